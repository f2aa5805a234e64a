// The command line of velmora-capture.
#include <getopt.h>
#include <limits.h>

// Windows names no limit for a path's part; its file systems take 255 characters.
#ifndef NAME_MAX
#define NAME_MAX 255
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/capture/capture.h"

namespace {

constexpr int32_t MaxFrames = 100000000;

// The longest names the tool makes in an output's folder: the hidden
// temporary ".velmora-XXXXXX" with the output's extension, and in the PNG
// folder "frame-NNNNNNNNN.png".
constexpr size_t TempNameLength = 15;
constexpr size_t PngNameLength = 19;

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

// The last part of `path` after its final '/'.
const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whether the system takes `path` as it stands, and a name of `nameLength`
// characters in place of its last part: the whole within PATH_MAX, each
// part within NAME_MAX.
bool PathFits(const char* path, size_t nameLength) {
    size_t length = std::strlen(path), part = 0;
    if (length >= PATH_MAX || length - std::strlen(BaseName(path)) + nameLength >= PATH_MAX) return false;
    for (const char* c = path; *c; ++c) {
        part = *c == '/' ? 0 : part + 1;
        if (part > NAME_MAX) return false;
    }
    return nameLength <= NAME_MAX;
}

size_t ExtensionLength(const char* path) {
    const char* dot = std::strrchr(BaseName(path), '.');
    return dot ? std::strlen(dot) : 0;
}

bool SelectsAFrame(const CaptureOptions& options, int32_t last) {
    for (int32_t i = 0; i < options.pngFrameRanges; ++i)
        if (options.pngFrames[i].first <= last) return true;
    return options.pngFrameRanges == 0;
}

bool SamePlace(const char* a, const char* b) {
    if (!a || !b) return false;
    std::error_code error;
    std::filesystem::path first = std::filesystem::weakly_canonical(std::filesystem::absolute(a, error), error);
    if (error) return std::strcmp(a, b) == 0;
    std::filesystem::path second = std::filesystem::weakly_canonical(std::filesystem::absolute(b, error), error);
    if (error) return std::strcmp(a, b) == 0;
    return first.lexically_normal() == second.lexically_normal();
}

enum OptionCode { Frames = 1, Fps, EscapeAt, Inactive, LoseSurfacesAt, Png, PngFrames, Wav, Video, Scale };

const option LongOptions[] = {
    {"frames", required_argument, nullptr, Frames},
    {"fps", required_argument, nullptr, Fps},
    {"escape-at", required_argument, nullptr, EscapeAt},
    {"inactive", required_argument, nullptr, Inactive},
    {"lose-surfaces-at", required_argument, nullptr, LoseSurfacesAt},
    {"png", required_argument, nullptr, Png},
    {"png-frames", required_argument, nullptr, PngFrames},
    {"wav", required_argument, nullptr, Wav},
    {"video", required_argument, nullptr, Video},
    {"scale", required_argument, nullptr, Scale},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

bool ReadValue(int code, const char* value, CaptureOptions* options) {
    switch (code) {
        case Frames: return ReadWholeNumber(value, 1, MaxFrames, &options->frames);
        case Fps: return ReadWholeNumber(value, 1, 1000, &options->fps);
        case EscapeAt: return ReadWholeNumber(value, 1, MaxFrames, &options->escapeAt);
        case Inactive: return ReadSpan(value, &options->inactiveFrom, &options->inactiveUntil);
        case LoseSurfacesAt: return ReadWholeNumber(value, 2, MaxFrames, &options->loseSurfacesAt);
        case PngFrames: return ReadFrameList(value, options);
        case Scale: return ReadWholeNumber(value, 1, MaxScale, &options->scale);
        case Png: options->pngDir = value; break;
        case Wav: options->wavFile = value; break;
        case Video: options->videoFile = value; break;
    }
    return *value != '\0';
}

// The checks that need the whole command line: what would do nothing, or
// write somewhere else than asked.
bool CheckTogether(const CaptureOptions& o, bool scaleGiven, char* error, size_t errorSize) {
    int32_t last = LastFrame(o);
    if (scaleGiven && !o.videoFile) {
        std::snprintf(error, errorSize, "--scale needs --video");
    } else if (o.pngFrameRanges > 0 && !o.pngDir) {
        std::snprintf(error, errorSize, "--png-frames needs --png");
    } else if (o.escapeAt > last) {
        std::snprintf(error, errorSize, "--escape-at %d is past the last frame, %d", o.escapeAt, last);
    } else if (o.loseSurfacesAt > last) {
        std::snprintf(error, errorSize, "--lose-surfaces-at %d is past the last frame, %d", o.loseSurfacesAt, last);
    } else if (o.inactiveFrom > last) {
        std::snprintf(error, errorSize, "--inactive %d:%d starts past the last frame, %d", o.inactiveFrom,
                      o.inactiveUntil, last);
    } else if (!SelectsAFrame(o, last)) {
        std::snprintf(error, errorSize, "--png-frames selects no frame up to the last one, %d", last);
    } else if (o.pngDir && !PathFits((std::string(o.pngDir) + "/").c_str(), PngNameLength)) {
        std::snprintf(error, errorSize, "the path given to --png is too long for the system");
    } else if (o.wavFile && !PathFits(o.wavFile, TempNameLength + 4)) {
        std::snprintf(error, errorSize, "the path given to --wav is too long for the system");
    } else if (o.videoFile &&
               !PathFits(o.videoFile, TempNameLength + std::max<size_t>(4, ExtensionLength(o.videoFile)))) {
        std::snprintf(error, errorSize, "the path given to --video is too long for the system");
    } else if (SamePlace(o.pngDir, o.wavFile) || SamePlace(o.pngDir, o.videoFile) ||
               SamePlace(o.wavFile, o.videoFile)) {
        std::snprintf(error, errorSize, "two outputs name the same path");
    } else {
        return true;
    }
    return false;
}

}  // namespace

int32_t LastFrame(const CaptureOptions& options) {
    if (options.escapeAt > 0 && options.escapeAt + 127 < options.frames) return options.escapeAt + 127;
    return options.frames;
}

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
        "  --help                show this text\n"
        "\n"
        "A value that begins with '-' is written --option=value.\n",
        out);
}

ParseResult ParseOptions(int argc, char** argv, CaptureOptions* options, char* error, size_t errorSize) {
    bool scaleGiven = false;
    opterr = 0;
    optind = 1;
    for (;;) {
        int index = optind;
        int code = getopt_long(argc, argv, "+:h", LongOptions, nullptr);
        if (code == -1) break;
        const char* written = argv[index < argc ? index : argc - 1];
        if (code == 'h') return ParseHelp;
        if (code == '?') {
            if (optopt && optopt != 'h') std::snprintf(error, errorSize, "unknown option '-%c'", optopt);
            else std::snprintf(error, errorSize, "unknown option '%s'", written);
            return ParseFailed;
        }
        if (code == ':') {
            std::snprintf(error, errorSize, "%s needs a value", written);
            return ParseFailed;
        }
        // A value in the next argument that looks like an option is most
        // likely one, its own value forgotten.
        if (optarg == argv[optind - 1] && optarg[0] == '-') {
            std::snprintf(error, errorSize, "%s needs a value (write %s=%s for a value that begins with '-')",
                          argv[optind - 2], argv[optind - 2], optarg);
            return ParseFailed;
        }
        scaleGiven = scaleGiven || code == Scale;
        if (!ReadValue(code, optarg, options)) {
            std::snprintf(error, errorSize, "bad value '%s' for --%s", optarg, LongOptions[code - 1].name);
            return ParseFailed;
        }
    }
    if (optind < argc) {
        std::snprintf(error, errorSize, "unexpected argument '%s'", argv[optind]);
        return ParseFailed;
    }
    return CheckTogether(*options, scaleGiven, error, errorSize) ? ParseOk : ParseFailed;
}

bool PngFrameWanted(const CaptureOptions& options, int32_t frame) {
    if (options.pngFrameRanges == 0) return true;
    for (int32_t i = 0; i < options.pngFrameRanges; ++i)
        if (frame >= options.pngFrames[i].first && frame <= options.pngFrames[i].last) return true;
    return false;
}
