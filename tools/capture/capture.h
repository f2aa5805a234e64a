// velmora-capture: runs the intro headless, one frame per step with no
// waiting, and keeps its frames as PNG files, its music as a WAV file, or
// both as one video made by ffmpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

#include "platform/ddraw.h"
#include "platform/timeline.h"

constexpr int32_t MixRate = 44100;        // stereo frames per second of the WAV
constexpr int32_t PreRollTenths = 3;      // the music starts 0.3 s before frame 1
constexpr int32_t MaxFrameRanges = 64;    // entries of --png-frames
constexpr int32_t MaxScale = 8;

struct FrameRange {
    int32_t first;
    int32_t last;
};

// What the command line asks for; 0 or null means "not asked".
struct CaptureOptions {
    Timeline timeline;  // --frames, --escape-at, --inactive, --lose-surfaces-at
    int32_t fps = 60;
    const char* pngDir = nullptr;
    FrameRange pngFrames[MaxFrameRanges] = {};
    int32_t pngFrameRanges = 0;  // 0: every frame
    const char* wavFile = nullptr;
    const char* videoFile = nullptr;
    int32_t scale = 2;
};

enum ParseResult { ParseOk, ParseHelp, ParseFailed };

// options.cpp
ParseResult ParseOptions(int argc, char** argv, CaptureOptions* options, char* error, size_t errorSize);
void PrintUsage(FILE* out);
void PrintHelp(FILE* out);
bool PngFrameWanted(const CaptureOptions& options, int32_t frame);
const char* BaseName(const char* path);  // the last part of `path`, after its last folder separator

// system_posix.cpp or system_windows.cpp: the process's set-up (the dummy
// drivers; write errors instead of signals), whether standard error is a
// terminal, and the outputs' files, folders, devices and processes. Each
// returns false when the file could not be written, errno telling why where
// the system said.
void PrepareProcess();
bool IsFolderSeparator(char c);  // '/', and on Windows '\\' too
bool ErrorIsTerminal();
void CloseFile(int descriptor);
// What stands at `path` when it is there and no regular file: "a folder",
// CharacterDevice, "a FIFO", "a socket" or "a block device"; else null.
// Only a character device (/dev/null, a terminal) is written as an output,
// directly: a rename would put a file in its place.
inline const char CharacterDevice[] = "a character device";
const char* NonFileAt(const char* path);
int OpenDevice(const char* path);  // a descriptor writing to the device, or -1
// A new empty file <folder of path>/.velmora-XXXXXX<suffix>: its descriptor
// and name, or -1. It goes should the capture die of a fault.
int MakeTempBeside(const char* path, const char* suffix, std::string* temp);
bool PlaceFile(const std::string& temp, const char* path);  // renamed into place, or removed
bool CopyToDevice(const std::string& from, const char* device);
void RemoveTemp(const std::string& temp);  // when not empty
bool MakeDirectory(const char* path);  // with its parents
void RemoveMadeDirectories();          // those MakeDirectory made, when empty
bool FindOnPath(const char* program);
// Starts `arguments` (a null-ended list, found on PATH) in a process group of
// its own, its standard input the pipe whose write end lands in `input` when
// given; Finished waits for its end and tells whether it went well.
bool Spawn(const char* const* arguments, pid_t* process, int* input);
bool Finished(pid_t process);

// output.cpp
bool WritePng(const char* path, const uint8_t* pixels, int pitch, const PALETTEENTRY* palette);
bool OpenWav(int descriptor, int64_t frames);  // takes the descriptor over
bool AppendWav(const int16_t* frames, size_t count);
bool CloseWav();
bool StartVideo(const std::string& framesFile, int32_t fps, int32_t scale);
bool AppendVideoFrame(const uint8_t* pixels, int pitch, const PALETTEENTRY* palette);
bool EndVideoFrames();
bool MuxVideo(const std::string& framesFile, const std::string& wav, const std::string& output, int32_t fps);
