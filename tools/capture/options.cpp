// The command line of velmora-capture.
#include <getopt.h>
#include <limits.h>
#include <strings.h>

// Windows names no limit for a path's part; its file systems take 255 characters.
#ifndef NAME_MAX
#define NAME_MAX 255
#endif

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/capture/capture.h"

namespace {

// The longest names the tool makes in an output's folder: the hidden
// temporary ".velmora-XXXXXX" with the output's extension, and in the PNG
// folder "frame-NNNNNNNNN.png".
constexpr size_t TempNameLength = 15;
// Six letters of "frame-", up to nine digits and ".png" make 6 + 9 + 4 = 19. The temporary name of
// a PNG, 15 + 4 characters, is just as long, so one check of the folder covers both.
constexpr size_t PngNameLength = 19;

// ReadTimelineNumber moves `text` past the digits it took, so the test for the end is what refuses
// a value such as "30x".
bool ReadWholeNumber(const char* text, int32_t low, int32_t high, int32_t* value) {
    return ReadTimelineNumber(text, low, high, value) && *text == '\0';
}

// "1,5,10-20": numbers and ranges A-B with A <= B.
bool ReadFrameList(const char* text, CaptureOptions* options) {
    // Starting from zero makes a repeated --png-frames replace the earlier list instead of adding
    // to it.
    options->pngFrameRanges = 0;
    for (;;) {
        // Tested before the slot is taken, so entry 64 still fits and a 65th never writes past the
        // array.
        if (options->pngFrameRanges == MaxFrameRanges) return false;
        FrameRange& range = options->pngFrames[options->pngFrameRanges++];
        if (!ReadTimelineNumber(text, 1, TimelineMaxFrames, &range.first)) return false;
        range.last = range.first;
        if (*text == '-') {
            ++text;
            // The lower bound is the range's own start, so "20-10" is refused here and the other
            // functions can rely on first <= last.
            if (!ReadTimelineNumber(text, range.first, TimelineMaxFrames, &range.last)) return false;
        }
        if (*text == '\0') return true;
        if (*text++ != ',') return false;
    }
}

// Whether the system takes `path` as it stands, and a name of `nameLength`
// characters in place of its last part: the whole within PATH_MAX, each
// part within NAME_MAX.
bool PathFits(const char* path, size_t nameLength) {
    size_t length = std::strlen(path), part = 0;
    // The last part's length is swapped for `nameLength`: "out/a.wav" with 19 gives 9 - 5 + 19 =
    // 23. The comparison is >= because PATH_MAX counts the closing null as well.
    if (length >= PATH_MAX || length - std::strlen(BaseName(path)) + nameLength >= PATH_MAX) return false;
    for (const char* c = path; *c; ++c) {
        part = IsFolderSeparator(*c) ? 0 : part + 1;
        if (part > NAME_MAX) return false;
    }
    return nameLength <= NAME_MAX;
}

// The dot counts: "a.mp4" gives 4, and a name with no dot gives 0. Looking only at the last part
// keeps a dot in a folder's name from being taken for an extension.
size_t ExtensionLength(const char* path) {
    const char* dot = std::strrchr(BaseName(path), '.');
    return dot ? std::strlen(dot) : 0;
}

// A name whose extension makes ffmpeg write a playlist and its segments
// (HLS, DASH): files the capture could neither name nor rename into place.
bool Segmented(const char* path) {
    const char* dot = std::strrchr(BaseName(path), '.');
    return dot && (strcasecmp(dot, ".m3u8") == 0 || strcasecmp(dot, ".mpd") == 0);
}

// Testing the start of each range is enough, since no range ends before it starts. With a last
// frame of 600, 500-900 selects something and 700-900 does not. An empty list means every frame,
// hence the final test.
bool SelectsAFrame(const CaptureOptions& options, int32_t last) {
    for (int32_t i = 0; i < options.pngFrameRanges; ++i)
        if (options.pngFrames[i].first <= last) return true;
    return options.pngFrameRanges == 0;
}

bool SamePlace(const char* a, const char* b) {
    // An output that was not asked for is null and matches nothing, so CheckTogether can compare
    // all pairs without testing them first.
    if (!a || !b) return false;
    std::error_code error;
    // weakly_canonical resolves links in the part of the path that exists and keeps the rest, so
    // outputs not yet made can be compared too. When the system reports an error, the names are
    // compared as written.
    std::filesystem::path first = std::filesystem::weakly_canonical(std::filesystem::absolute(a, error), error);
    if (error) return std::strcmp(a, b) == 0;
    std::filesystem::path second = std::filesystem::weakly_canonical(std::filesystem::absolute(b, error), error);
    if (error) return std::strcmp(a, b) == 0;
    // A folder written with a trailing '/' is the same folder.
    first = first.lexically_normal(), second = second.lexically_normal();
    // After a trailing separator the path has no filename, and its parent is the same folder
    // without that separator: "out/" becomes "out".
    if (!first.has_filename()) first = first.parent_path();
    if (!second.has_filename()) second = second.parent_path();
    return first == second;
}

// Whether `path` names a file in `folder` as the PNG frames are named.
bool NamedLikeAFrame(const char* folder, const char* path) {
    if (!folder || !path) return false;
    const char* name = BaseName(path);
    size_t length = std::strlen(name);
    // Sixteen is the shortest frame name: 6 for "frame-", 6 digits, 4 for ".png". The length test
    // comes first so that `name + length - 4` stays inside the name.
    if (length < 16 || std::strncmp(name, "frame-", 6) != 0 || std::strcmp(name + length - 4, ".png") != 0)
        return false;
    for (const char* c = name + 6; c < name + length - 4; ++c)
        if (*c < '0' || *c > '9') return false;
    // Three cases: a bare name lies in ".", a name right after a leading separator lies in "/",
    // and otherwise the folder is all before the last separator, so "out/frame-000001.png" gives
    // "out".
    std::string parent = name == path ? "." : name == path + 1 ? "/" : std::string(path, name - 1 - path);
    return SamePlace(folder, parent.c_str());
}

// The codes start at 1 and follow the order of LongOptions, because ParseOptions finds an option's
// name at LongOptions[code - 1]. Keep both in step when adding one. They must also stay clear of
// '?', ':' and 'h', which getopt_long returns as well.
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

// The timeline's own options, read by the driver's code as the page's are.
int TimelineOptionOf(int code) {
    // A result of -1 sends the option to ReadValue instead of TakeTimelineOption.
    switch (code) {
        case Frames: return TimelineFrames;
        case EscapeAt: return TimelineEscapeAt;
        case Inactive: return TimelineInactive;
        case LoseSurfacesAt: return TimelineLoseSurfacesAt;
        default: return -1;
    }
}

// Number and list options return their reader's verdict at once; the path options store the
// pointer and fall through to the test for an empty value, so "--wav=" is refused. The paths are
// not copied: they point into argv, which must outlive the options.
bool ReadValue(int code, const char* value, CaptureOptions* options) {
    switch (code) {
        case Fps: return ReadWholeNumber(value, 1, 1000, &options->fps);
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
    // The first check that fails decides the message, and `last` is used only once CheckTimeline
    // has accepted the timeline.
    int32_t last = TimelineLastFrame(o.timeline);
    // The scale has a default of 2, so its value cannot tell whether the user gave it; the flag
    // can.
    if (scaleGiven && !o.videoFile) {
        std::snprintf(error, errorSize, "--scale needs --video");
    } else if (o.pngFrameRanges > 0 && !o.pngDir) {
        std::snprintf(error, errorSize, "--png-frames needs --png");
    } else if (!CheckTimeline(o.timeline, "--", error, errorSize)) {
        // CheckTimeline is handed the error buffer and words its own message, so none is written
        // here.
        return false;
    } else if (!SelectsAFrame(o, last)) {
        std::snprintf(error, errorSize, "--png-frames selects no frame up to the last one, %d", last);
    } else if (o.pngDir && !PathFits((std::string(o.pngDir) + "/").c_str(), PngNameLength)) {
        // The '/' added to the folder leaves an empty last part, so nothing is subtracted and the
        // 19 characters of a frame's name come on top of the whole path.
        std::snprintf(error, errorSize, "the path given to --png is too long for the system");
    } else if (o.wavFile && !PathFits(o.wavFile, TempNameLength + 4)) {
        std::snprintf(error, errorSize, "the path given to --wav is too long for the system");
    } else if (o.videoFile &&
               !PathFits(o.videoFile, TempNameLength + std::max<size_t>(4, ExtensionLength(o.videoFile)))) {
        // At least 4 characters are reserved for the extension, and a longer one counts in full: a
        // 9-character extension needs 15 + 9 = 24.
        std::snprintf(error, errorSize, "the path given to --video is too long for the system");
    } else if (SamePlace(o.pngDir, o.wavFile) || SamePlace(o.pngDir, o.videoFile) ||
               SamePlace(o.wavFile, o.videoFile) || NamedLikeAFrame(o.pngDir, o.wavFile) ||
               NamedLikeAFrame(o.pngDir, o.videoFile)) {
        // This also catches a WAV or video named like a frame inside the PNG folder, such as
        // out/frame-000010.png with --png out, where one output could replace the other.
        std::snprintf(error, errorSize, "two outputs name the same path");
    } else if (const char* other = NonFileAt(o.wavFile); other && other != CharacterDevice) {
        // CharacterDevice is compared by address, not by text, which works because it is a single
        // inline array shared by all files.
        std::snprintf(error, errorSize, "--wav %s is %s: the music is written to a file or a character device",
                      o.wavFile, other);
    } else if (o.videoFile && Segmented(o.videoFile)) {
        std::snprintf(error, errorSize,
                      "--video %s: a playlist of segments is many files; write one file (such as .mp4) and cut it "
                      "into segments afterwards", o.videoFile);
    } else if (const char* there = NonFileAt(o.videoFile)) {
        std::snprintf(error, errorSize, "--video %s is %s: the video is made in files beside it, so it must name a file",
                      o.videoFile, there);
    } else {
        return true;
    }
    return false;
}

}  // namespace

// The result points into `path`, so it lives no longer than that string. Without a separator it is
// `path` itself, which NamedLikeAFrame relies on; after a trailing separator it is the empty
// string.
const char* BaseName(const char* path) {
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (IsFolderSeparator(*c)) name = c + 1;
    return name;
}

void PrintUsage(FILE* out) {
    std::fputs(
        "usage: velmora-capture [--frames N] [--fps R] [--escape-at F] [--inactive F:G]\n"
        "                       [--lose-surfaces-at F] [--png DIR] [--png-frames LIST]\n"
        "                       [--wav FILE] [--video FILE] [--scale K] [--help]\n",
        out);
}

// The text repeats numbers kept elsewhere, such as PreRollTenths, MixRate and the defaults in
// CaptureOptions, so a change there needs one here.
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

// Options are stored as they are met, over the defaults the caller's struct holds, and reading
// stops at the first bad one. After ParseFailed `error` holds the message and `options` may be
// half filled; ParseHelp returns at once, with the rest of the line unread.
ParseResult ParseOptions(int argc, char** argv, CaptureOptions* options, char* error, size_t errorSize) {
    bool scaleGiven = false;
    unsigned timelineGiven = 0;
    // getopt_long would otherwise print its own messages to standard error besides the ones made
    // here.
    opterr = 0;
    optind = 1;
    for (;;) {
        // getopt_long moves optind on, so the place of the option about to be read is kept for the
        // messages.
        int index = optind;
        // The '+' stops at the first argument that is no option instead of reordering argv, and
        // the ':' makes a missing value come back as ':' rather than '?'.
        int code = getopt_long(argc, argv, "+:h", LongOptions, nullptr);
        if (code == -1) break;
        const char* written = argv[index < argc ? index : argc - 1];
        if (code == 'h') return ParseHelp;
        if (code == '?') {
            // optopt is 0 for an unknown long option, and 'h' when --help was given a value; both
            // are reported by the whole argument instead of a letter.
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
            // When the value is an argument of its own, the option stands just before it, at
            // optind - 2. In "--wav --video x.mp4" the value would be "--video". A value joined by
            // '=' starts inside its argument, so it does not match and passes.
            std::snprintf(error, errorSize, "%s needs a value (write %s=%s for a value that begins with '-')",
                          argv[optind - 2], argv[optind - 2], optarg);
            return ParseFailed;
        }
        scaleGiven = scaleGiven || code == Scale;
        // 63 commas separate 64 entries, the most that fit. ReadFrameList would refuse a longer
        // list too, but only as a bad value, without saying why.
        if (code == PngFrames && std::count(optarg, optarg + std::strlen(optarg), ',') >= MaxFrameRanges) {
            std::snprintf(error, errorSize,
                          "--png-frames takes at most %d entries; join neighbouring frames as ranges (10-20)",
                          MaxFrameRanges);
            return ParseFailed;
        }
        int timelineOption = TimelineOptionOf(code);
        if (timelineOption >= 0) {
            if (!TakeTimelineOption(TimelineOption(timelineOption), optarg, "--", &timelineGiven, &options->timeline,
                                    error, errorSize))
                return ParseFailed;
        } else if (!ReadValue(code, optarg, options)) {
            std::snprintf(error, errorSize, "bad value '%s' for --%s", optarg, LongOptions[code - 1].name);
            return ParseFailed;
        }
    }
    // Reading ended at the first argument that is no option, or after "--", so whatever is left
    // was not asked for.
    if (optind < argc) {
        std::snprintf(error, errorSize, "unexpected argument '%s'", argv[optind]);
        return ParseFailed;
    }
    // Run only after the whole line is read, so the order of the options does not matter: --scale
    // may come before --video.
    return CheckTogether(*options, scaleGiven, error, errorSize) ? ParseOk : ParseFailed;
}

// Both ends of a range count, and ranges may overlap or come in any order, since each is tried in
// turn. With 1,50,100-120, frame 120 is wanted and frame 99 is not.
bool PngFrameWanted(const CaptureOptions& options, int32_t frame) {
    if (options.pngFrameRanges == 0) return true;
    for (int32_t i = 0; i < options.pngFrameRanges; ++i)
        if (frame >= options.pngFrames[i].first && frame <= options.pngFrames[i].last) return true;
    return false;
}
