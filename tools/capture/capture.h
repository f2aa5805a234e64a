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
    int32_t frames = 600;
    int32_t fps = 60;
    int32_t escapeAt = 0;
    int32_t inactiveFrom = 0;
    int32_t inactiveUntil = 0;
    int32_t loseSurfacesAt = 0;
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
int32_t LastFrame(const CaptureOptions& options);  // the last frame drawn unless closed early

// system_posix.cpp or system_windows.cpp: the process's set-up (the dummy
// drivers, write errors instead of signals), whether standard error is a
// terminal, a trial module file in a fresh folder made from `folderTemplate`
// (false with errno and the step that failed), and the files and processes
// of the outputs. Each returns false when the file could not be written,
// errno telling why where the system said.
void PrepareProcess();
bool ErrorIsTerminal();
bool WriteTrialFile(const std::string& folderTemplate, const uint8_t* bytes, int size, const char** step);
void CloseFile(int descriptor);
void RemoveFile(const std::string& path);
// A new empty file <folder of path>/.velmora-XXXXXX<suffix>: its descriptor
// and name, or -1.
int MakeTempBeside(const char* path, const char* suffix, std::string* temp);
bool PlaceFile(const std::string& temp, const char* path);  // renamed into place, or removed
bool MakeDirectory(const char* path);  // with its parents
void RemoveMadeDirectories();          // those MakeDirectory made, when empty
bool FindOnPath(const char* program);
// Starts `arguments` (a null-ended list, found on PATH), its standard input
// the pipe whose write end lands in `input` when given; waits for its end.
bool Spawn(const char* const* arguments, pid_t* process, int* input);
bool Finished(pid_t process);

// output.cpp
bool WritePng(const char* path, const uint8_t* pixels, int pitch, const PALETTEENTRY* palette);
bool OpenWav(int descriptor);  // takes the descriptor over
bool AppendWav(const int16_t* frames, size_t count);
bool CloseWav();
bool StartVideo(const std::string& framesFile, int32_t fps, int32_t scale);
bool AppendVideoFrame(const uint8_t* pixels, int pitch, const PALETTEENTRY* palette);
bool EndVideoFrames();
bool MuxVideo(const std::string& framesFile, const std::string& wav, const std::string& output, int32_t fps);
