// The command line of velmora-capture.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tools/capture/capture.h"

namespace {

constexpr int32_t MaxFrames = 100000000;

// A decimal number from `low` to `high` at the start of `text`; moves `text` past it.
bool ReadNumber(const char*& text, int32_t low, int32_t high, int32_t* value) {
    if (*text < '0' || *text > '9') return false;
    errno = 0;
    char* after = nullptr;
    long number = std::strtol(text, &after, 10);
    if (errno != 0 || number < low || number > high) return false;
    *value = static_cast<int32_t>(number);
    text = after;
    return true;
}

bool ReadWholeNumber(const char* text, int32_t low, int32_t high, int32_t* value) {
    return ReadNumber(text, low, high, value) && *text == '\0';
}

// "F:G" with 1 <= F < G.
bool ReadSpan(const char* text, int32_t* from, int32_t* until) {
    return ReadNumber(text, 1, MaxFrames, from) && *text++ == ':' && ReadNumber(text, 1, MaxFrames, until) &&
           *text == '\0' && *from < *until;
}

// "1,5,10-20": numbers and ranges A-B with A <= B.
bool ReadFrameList(const char* text, CaptureOptions* options) {
    options->pngFrameRanges = 0;
    for (;;) {
        if (options->pngFrameRanges == MaxFrameRanges) return false;
        FrameRange& range = options->pngFrames[options->pngFrameRanges++];
        if (!ReadNumber(text, 1, MaxFrames, &range.first)) return false;
        range.last = range.first;
        if (*text == '-') {
            ++text;
            if (!ReadNumber(text, range.first, MaxFrames, &range.last)) return false;
        }
        if (*text == '\0') return true;
        if (*text++ != ',') return false;
    }
}

}  // namespace

void PrintUsage(FILE* out) {
    std::fputs(
        "usage: velmora-capture [--frames N] [--fps R] [--escape-at F] [--inactive F:G]\n"
        "                       [--lose-surfaces-at F] [--png DIR] [--png-frames LIST]\n"
        "                       [--wav FILE] [--video FILE] [--scale K] [--help]\n",
        out);
}

void PrintHelp(FILE* out) {
    PrintUsage(out);
    std::fputs(
        "\n"
        "Runs the intro headless, one frame per step without waiting, and keeps\n"
        "what it shows and plays. Frame 1 is the first frame drawn; the music\n"
        "starts 0.3 s before it, and frame k stands at 0.3 s + (k - 1) / R.\n"
        "\n"
        "  --frames N            run N frames, then close the intro (default 600)\n"
        "  --fps R               frames per second of the timeline (default 60)\n"
        "  --escape-at F         press Escape before frame F; the capture ends when\n"
        "                        the 128-frame fade has closed the intro\n"
        "  --inactive F:G        switch away before frame F and back before timeline\n"
        "                        step G; nothing is drawn meanwhile, the music plays on\n"
        "  --lose-surfaces-at F  lose every surface before frame F (F >= 2), as after\n"
        "                        Alt+Tab and back\n"
        "  --png DIR             write DIR/frame-NNNNNN.png, 640x480 with 256 colours\n"
        "  --png-frames LIST     only these frames, e.g. 1,50,100-120 (default: all)\n"
        "  --wav FILE            the music, 44100 Hz 16-bit stereo\n"
        "  --video FILE          picture and music in one file, made by ffmpeg\n"
        "  --scale K             video picture size 640K x 480K (default 2)\n"
        "  --help                show this text\n",
        out);
}

ParseResult ParseOptions(int argc, char** argv, CaptureOptions* options, char* error, size_t errorSize) {
    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) return ParseHelp;
        bool known = false;
        for (const char* withValue : {"--frames", "--fps", "--escape-at", "--inactive", "--lose-surfaces-at", "--png",
                                      "--png-frames", "--wav", "--video", "--scale"})
            known = known || std::strcmp(name, withValue) == 0;
        if (!known) {
            std::snprintf(error, errorSize, "unknown option '%s'", name);
            return ParseFailed;
        }
        if (i + 1 == argc) {
            std::snprintf(error, errorSize, "%s needs a value", name);
            return ParseFailed;
        }
        const char* value = argv[++i];
        bool good = true;
        if (std::strcmp(name, "--frames") == 0) good = ReadWholeNumber(value, 1, MaxFrames, &options->frames);
        else if (std::strcmp(name, "--fps") == 0) good = ReadWholeNumber(value, 1, 1000, &options->fps);
        else if (std::strcmp(name, "--escape-at") == 0) good = ReadWholeNumber(value, 1, MaxFrames, &options->escapeAt);
        else if (std::strcmp(name, "--inactive") == 0)
            good = ReadSpan(value, &options->inactiveFrom, &options->inactiveUntil);
        else if (std::strcmp(name, "--lose-surfaces-at") == 0)
            good = ReadWholeNumber(value, 2, MaxFrames, &options->loseSurfacesAt);
        else if (std::strcmp(name, "--png-frames") == 0) good = ReadFrameList(value, options);
        else if (std::strcmp(name, "--scale") == 0) good = ReadWholeNumber(value, 1, MaxScale, &options->scale);
        else if (*value == '\0') good = false;
        else if (std::strcmp(name, "--png") == 0) options->pngDir = value;
        else if (std::strcmp(name, "--wav") == 0) options->wavFile = value;
        else options->videoFile = value;
        if (!good) {
            std::snprintf(error, errorSize, "bad value '%s' for %s", value, name);
            return ParseFailed;
        }
    }
    return ParseOk;
}

bool PngFrameWanted(const CaptureOptions& options, int32_t frame) {
    if (options.pngFrameRanges == 0) return true;
    for (int32_t i = 0; i < options.pngFrameRanges; ++i)
        if (frame >= options.pngFrames[i].first && frame <= options.pngFrames[i].last) return true;
    return false;
}
