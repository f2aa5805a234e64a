// velmora-capture: runs the intro headless, one frame per step with no
// waiting, and keeps its frames as PNG files, its music as a WAV file, or
// both as one video made by ffmpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// output.cpp: each returns false when the file could not be written.
bool MakeDirectory(const char* path);
bool WritePng(const char* path, const uint8_t* pixels, int pitch, const PALETTEENTRY* palette);
bool OpenWav(const char* path);
bool AppendWav(const int16_t* frames, size_t count);
bool CloseWav();
bool FindOnPath(const char* program);
bool StartVideo(const char* tempVideo, int32_t fps, int32_t scale);
bool AppendVideoFrame(const uint8_t* pixels, int pitch, const PALETTEENTRY* palette);
bool FinishVideo(const char* tempVideo, const char* wav, const char* output, int32_t fps);
