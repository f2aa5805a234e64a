// velmora-capture: the real intro, run headless through the layer's seam.
//
// The capture's timeline (platform/timeline.h, the driver the page's test
// mode runs too) is a row of steps of 1/fps seconds after the 0.3 s in which
// the music plays alone. A step is a drawn frame (a flip) or, while the intro
// is inactive, an idle step in which the music plays on and the screen keeps
// its last picture.
//
// Every output is written under a temporary name beside it and renamed into
// place when the run ends, however it ends: at its last frame, by a close
// request (Ctrl+C, a signal) or by a write error, which removes only the file
// that failed.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "music/music.h"
#include "platform/runtime.h"
#include "platform/desktop/seam.h"
#include "platform/desktop/signals.h"
#include "platform/win32.h"
#include "tools/capture/capture.h"

namespace {

CaptureOptions Options;
int32_t Steps = 0;       // timeline steps so far: frames and idle steps
int32_t IdleSteps = 0;
int64_t FramesMixed = 0;
int32_t PngsWritten = 0;
bool RunOver = false;    // WinMain has returned: nothing left to ask the intro
bool ProgressShown = false;
int32_t ExpectedSteps = 0;

// What went wrong: a write error (which file), or no music to capture.
bool OutputFailed = false;
bool PngFailed = false;
bool WavFailed = false;
bool VideoFailed = false;
bool MusicMissing = false;

bool WavOpen = false;
bool VideoStarted = false;
std::string WavTemp;     // the music as it is written: beside --wav, or beside --video alone
std::string FramesTemp;  // the video's frames without music, beside --video
std::string VideoTemp;   // the finished video before it is renamed
bool WavPlaced = false;
bool WavToDevice = false;  // --wav names a character device
bool VideoPlaced = false;

std::string PngPath;  // DIR/frame-NNNNNN.png, rewritten for each frame
int16_t MixBuffer[4096 * 2];

// Where step `step` (1 for frame 1's) begins on the music's timeline, in
// stereo frames: round(44100 * (0.3 + (step - 1) / fps)).
int64_t StepStart(int32_t step) {
    int64_t numerator = int64_t(MixRate) * (10 * (step - 1) + PreRollTenths * Options.fps);
    int64_t denominator = 10 * int64_t(Options.fps);
    return (2 * numerator + denominator) / (2 * denominator);
}

void Stop() {
    if (!RunOver) StopTimeline();
}

// Reports a write error and ends the run; `reason` may be null.
void FailBecause(bool* failed, const char* what, const char* path, const char* reason) {
    std::fprintf(stderr, "%svelmora-capture: could not write %s %s%s%s\n", ProgressShown ? "\n" : "", what, path,
                 reason ? ": " : "", reason ? reason : "");
    *failed = true;
    OutputFailed = true;
    Stop();
}

// `error` is errno's value or 0.
void Fail(bool* failed, const char* what, const char* path, int error) {
    FailBecause(failed, what, path, error ? std::strerror(error) : nullptr);
}

// Mixes the music up to the end of the step just taken.
void MixStep() {
    if (!WavOpen || OutputFailed) return;
    int64_t end = StepStart(Steps + 1);
    while (FramesMixed < end) {
        size_t count = size_t(end - FramesMixed < 4096 ? end - FramesMixed : 4096);
        if (SeamMixPlayer(MixBuffer, count) != count) std::memset(MixBuffer, 0, sizeof MixBuffer);
        if (!AppendWav(MixBuffer, count))
            return Fail(&WavFailed, "the WAV file", Options.wavFile ? Options.wavFile : WavTemp.c_str(), errno);
        FramesMixed += int64_t(count);
    }
}

void ShowProgress() {
    if (!ProgressShown || (Steps % 4 != 0 && Steps != ExpectedSteps)) return;
    int32_t filled = ExpectedSteps > 0 ? int32_t(int64_t(40) * Steps / ExpectedSteps) : 0;
    if (filled > 40) filled = 40;
    std::fprintf(stderr, "\r[%.*s%*s] %d/%d", filled, "########################################", 40 - filled, "",
                 Steps, ExpectedSteps);
}

// One step of the timeline showing the current screen.
void TakeStep() {
    ++Steps;
    if (VideoStarted && !OutputFailed) {
        SeamPixels screen = SeamScreenPixels();
        PALETTEENTRY palette[256];
        SeamScreenPalette(palette);
        if (!AppendVideoFrame(screen.pixels, screen.pitch, palette))
            Fail(&VideoFailed, "the video through ffmpeg", Options.videoFile, 0);
    }
    MixStep();
    ShowProgress();
}

void WriteFramePng(int frame) {
    std::snprintf(PngPath.data() + std::strlen(Options.pngDir), PngPath.size() - std::strlen(Options.pngDir),
                  "/frame-%06d.png", frame);
    SeamPixels screen = SeamScreenPixels();
    PALETTEENTRY palette[256];
    SeamScreenPalette(palette);
    const char* other = NonFileAt(PngPath.c_str());
    if (other && other != CharacterDevice) {
        char reason[64];
        std::snprintf(reason, sizeof reason, "%s stands there, left as it is", other);
        return FailBecause(&PngFailed, "the PNG file", PngPath.c_str(), reason);
    }
    if (WritePng(PngPath.c_str(), screen.pixels, screen.pitch, palette)) ++PngsWritten;
    else Fail(&PngFailed, "the PNG file", PngPath.c_str(), errno);
}

void OnFrameShown(int32_t frame) {
    // The intro has started, and the player with it: without its module the
    // music would be silence.
    if (frame == 1 && WavOpen && (MusicModule == nullptr || MusicPlayHandle == 0)) {
        std::fprintf(stderr, "velmora-capture: no music: the player did not load %s\n", ModuleFile);
        MusicMissing = true;
        return Stop();
    }
    if (Options.pngDir && PngFrameWanted(Options, frame) && !OutputFailed) WriteFramePng(frame);
    TakeStep();
}

void OnIdleStep() {
    TakeStep();
    ++IdleSteps;
}

// The intro writes its module to a file in the temporary folder and the
// player loads it from there. Tries the same with the intro's own writer, so
// that a folder that is missing, read-only or full is found before anything
// is written, and says why.
bool MusicFolderWorks() {
    ModuleCopyResult result = WriteModuleCopy();
    int error = errno;
    RemoveModuleFile();
    if (result == ModuleWritten) return true;
    if (result == ModulePathTooLong) {
        std::fprintf(stderr, "velmora-capture: no music: %s\n", ModulePathTooLongText);
        return false;
    }
    char folder[4096];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder) folder[0] = '\0';
    std::fprintf(stderr, "velmora-capture: no music: could not %s the temporary folder %s: %s\n",
                 result == ModuleNoFolder ? "make a folder in" : "write the music's module file in", folder,
                 std::strerror(error));
    return false;
}

// The extension of the video's file name, which tells ffmpeg what to make.
const char* VideoExtension(const char* path) {
    const char* dot = std::strrchr(BaseName(path), '.');
    return dot && dot[1] ? dot : nullptr;
}

bool MakeTemp(const char* beside, const char* suffix, std::string* temp, int* descriptor = nullptr) {
    int made = MakeTempBeside(beside, suffix, temp);
    if (made < 0) {
        std::fprintf(stderr, "velmora-capture: could not write beside %s: %s\n", beside, std::strerror(errno));
        temp->clear();
        return false;
    }
    if (descriptor) *descriptor = made;
    else CloseFile(made);
    return true;
}

// Checks and opens every output before the first frame; false when one
// cannot be written (reported).
bool OpenOutputs() {
    const char* extension = nullptr;
    if (Options.videoFile) {
        if (!FindOnPath("ffmpeg")) {
            std::fprintf(stderr, "velmora-capture: --video needs ffmpeg, and there is no ffmpeg on PATH\n");
            return false;
        }
        extension = VideoExtension(Options.videoFile);
        if (!extension) {
            std::fprintf(stderr, "velmora-capture: the video's file name needs an extension, such as .mp4\n");
            return false;
        }
    }
    if ((Options.wavFile || Options.videoFile) && !MusicFolderWorks()) return false;
    if (Options.pngDir) {
        if (!MakeDirectory(Options.pngDir)) {
            std::fprintf(stderr, "velmora-capture: could not make the folder %s: %s\n", Options.pngDir,
                         std::strerror(errno));
            return false;
        }
        PngPath.assign(std::strlen(Options.pngDir) + 32, '\0');
        std::memcpy(PngPath.data(), Options.pngDir, std::strlen(Options.pngDir));
    }
    if (Options.videoFile &&
        (!MakeTemp(Options.videoFile, extension, &VideoTemp) || !MakeTemp(Options.videoFile, extension, &FramesTemp)))
        return false;
    if (Options.wavFile || Options.videoFile) {
        // The music goes straight to a device unless the video needs a file
        // of it, which is then copied there at the end.
        WavToDevice = Options.wavFile && NonFileAt(Options.wavFile) == CharacterDevice;
        int descriptor = -1;
        if (WavToDevice && !Options.videoFile) {
            descriptor = OpenDevice(Options.wavFile);
            if (descriptor < 0) {
                std::fprintf(stderr, "velmora-capture: could not write the WAV file %s: %s\n", Options.wavFile,
                             std::strerror(errno));
                return false;
            }
        } else if (!MakeTemp(Options.wavFile && !WavToDevice ? Options.wavFile : Options.videoFile, ".wav", &WavTemp,
                             &descriptor)) {
            return false;
        }
        errno = 0;
        WavOpen = OpenWav(descriptor, StepStart(TimelineStepCount(Options.timeline) + 1));
        if (!WavOpen) {
            const char* wav = WavTemp.empty() ? Options.wavFile : WavTemp.c_str();
            std::fprintf(stderr, "velmora-capture: could not write the WAV file %s%s%s\n", wav, errno ? ": " : "",
                         errno ? std::strerror(errno) : "");
            return false;
        }
    }
    if (Options.videoFile) {
        VideoStarted = StartVideo(FramesTemp, Options.fps, Options.scale);
        if (!VideoStarted) {
            std::fprintf(stderr, "velmora-capture: could not start ffmpeg\n");
            return false;
        }
        // Black until the first frame, 0.3 s in.
        PALETTEENTRY black[256] = {};
        for (int32_t i = 0; i < PreRollTenths * Options.fps / 10; ++i) {
            if (!AppendVideoFrame(nullptr, 0, black)) {
                std::fprintf(stderr, "velmora-capture: ffmpeg took no frames for %s\n", Options.videoFile);
                return false;
            }
        }
    }
    return true;
}

// Ends every output: with `keep`, each complete one is renamed into place;
// otherwise all are removed, with the folders made for them.
void CloseOutputs(bool keep) {
    // The run is over: a failure from here on needs no close request, and
    // the progress bar has had its last line.
    RunOver = true;
    ProgressShown = false;
    if (WavOpen && !CloseWav() && !WavFailed)
        Fail(&WavFailed, "the WAV file", Options.wavFile ? Options.wavFile : WavTemp.c_str(), errno);
    if (VideoStarted) {
        bool framesDone = EndVideoFrames();
        bool muxed = keep && framesDone && !WavFailed && MuxVideo(FramesTemp, WavTemp, VideoTemp, Options.fps);
        if (keep && !VideoFailed && !muxed) Fail(&VideoFailed, "the video through ffmpeg", Options.videoFile, 0);
        // An ffmpeg that ends well without writing is a failed one too.
        struct stat made;
        if (muxed && !VideoFailed && (stat(VideoTemp.c_str(), &made) != 0 || made.st_size == 0))
            FailBecause(&VideoFailed, "the video through ffmpeg", Options.videoFile, "ffmpeg wrote nothing");
    }
    if (keep && Options.videoFile && !VideoFailed) {
        VideoPlaced = PlaceFile(VideoTemp, Options.videoFile);
        if (!VideoPlaced) Fail(&VideoFailed, "the video", Options.videoFile, errno);
    }
    if (keep && Options.wavFile && !WavFailed) {
        if (!WavToDevice) WavPlaced = PlaceFile(WavTemp, Options.wavFile);
        else WavPlaced = WavTemp.empty() || CopyToDevice(WavTemp, Options.wavFile);
        if (!WavPlaced) Fail(&WavFailed, "the WAV file", Options.wavFile, errno);
    }
    if (!VideoPlaced) RemoveTemp(VideoTemp);
    if (!WavPlaced || WavToDevice) RemoveTemp(WavTemp);
    RemoveTemp(FramesTemp);
    if (!keep) RemoveMadeDirectories();
}

void PrintSummary(double seconds) {
    int32_t frames = Steps - IdleSteps;
    std::printf("velmora-capture: %d frames", frames);
    if (IdleSteps) std::printf(" and %d idle steps", IdleSteps);
    std::printf(", %.3f s at %d fps, in %.2f s (%.0f frames/s); ", double(StepStart(Steps + 1)) / MixRate,
                Options.fps, seconds, seconds > 0 ? frames / seconds : 0.0);
    const char* separator = "written: ";
    if (Options.pngDir && PngsWritten > 0) {
        std::printf("%s%d PNG file%s in %s", separator, PngsWritten, PngsWritten == 1 ? "" : "s", Options.pngDir);
        separator = ", ";
    }
    if (WavPlaced) {
        std::printf("%s%s (%.3f s of music)", separator, Options.wavFile, double(FramesMixed) / MixRate);
        separator = ", ";
    }
    if (VideoPlaced) {
        std::printf("%s%s (video)", separator, Options.videoFile);
        separator = ", ";
    }
    std::printf("%s\n", *separator == 'w' ? "nothing written" : "");
}

// What was asked for on standard output reached it; else says why.
bool EndStandardOutput() {
    bool failedBefore = std::ferror(stdout) != 0;
    if (std::fclose(stdout) == 0 && !failedBefore) return true;
    std::fprintf(stderr, "velmora-capture: could not write to standard output: %s\n", std::strerror(errno));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    platform::OpenStandardStreams();
    char error[512];
    switch (ParseOptions(argc, argv, &Options, error, sizeof error)) {
        case ParseHelp:
            PrintHelp(stdout);
            return EndStandardOutput() ? 0 : 1;
        case ParseFailed:
            std::fprintf(stderr, "velmora-capture: %s\n", error);
            PrintUsage(stderr);
            return 2;
        case ParseOk:
            break;
    }
    // Headless, whatever the caller's environment says, before anything starts
    // SDL; a dead ffmpeg and a write past the file size limit show as failed
    // writes.
    PrepareProcess();
    // Every signal that would end the capture closes the intro instead, so the
    // files are complete up to the last frame; a fault removes the module file.
    platform::CatchEndingSignals();
    if (!OpenOutputs()) {
        CloseOutputs(false);
        return 1;
    }
    ProgressShown = ErrorIsTerminal();
    ExpectedSteps = TimelineStepCount(Options.timeline);

    SeamSetPlayerManual(true);
    StartTimeline(Options.timeline, {OnFrameShown, OnIdleStep});
    auto start = std::chrono::steady_clock::now();
    int code = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ProgressShown) std::fprintf(stderr, "\n");

    // A close request (Ctrl+C, a signal) ends the intro early; what was
    // captured until then is complete in itself and kept.
    CloseOutputs(code == 0 && !MusicMissing);
    SeamShutdown();
    if (code != 0) {
        std::fprintf(stderr, "velmora-capture: the intro did not start\n");
        return 1;
    }
    if (MusicMissing) return 1;
    PrintSummary(seconds);
    if (!EndStandardOutput() || OutputFailed) return 1;
    if (Steps < ExpectedSteps) {
        std::fprintf(stderr, "velmora-capture: the intro was closed after %d of %d steps\n", Steps, ExpectedSteps);
        return 1;
    }
    return 0;
}
