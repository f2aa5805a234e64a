// velmora-capture: the real intro, run headless through the layer's seam.
//
// The capture's timeline is a row of steps of 1/fps seconds after the 0.3 s
// in which the music plays alone. A step is a drawn frame (a flip) or, while
// the intro is inactive, an idle step in which the music plays on and the
// screen keeps its last picture. Events for frame k are queued from the flip
// of frame k - 1, so they are handled before frame k is drawn.
//
// Every output is written under a temporary name beside it and renamed into
// place when the run ends, however it ends: at its last frame, by a close
// request (Ctrl+C, a signal) or by a write error, which removes only the file
// that failed.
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
int32_t IdleLeft = 0;    // idle steps still to take in the inactive span
int32_t PngsWritten = 0;
bool Closing = false;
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
    if (!Closing) SeamQueueMessage(WM_CLOSE, 0, 0);
    Closing = true;
}

// Reports a write error and ends the run; `error` is errno's value or 0.
void Fail(bool* failed, const char* what, const char* path, int error) {
    std::fprintf(stderr, "%svelmora-capture: could not write %s %s%s%s\n", ProgressShown ? "\n" : "", what, path,
                 error ? ": " : "", error ? std::strerror(error) : "");
    *failed = true;
    OutputFailed = true;
    Stop();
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

// What arrives before frame `frame` is drawn.
void QueueEventsBefore(int32_t frame) {
    if (frame == Options.escapeAt) SeamQueueMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    if (frame == Options.inactiveFrom) {
        SeamQueueMessage(WM_ACTIVATEAPP, 0, 0);
        IdleLeft = Options.inactiveUntil - Options.inactiveFrom;
    }
    if (frame == Options.loseSurfacesAt) SeamLoseSurfaces();
}

void WriteFramePng(int frame) {
    std::snprintf(PngPath.data() + std::strlen(Options.pngDir), PngPath.size() - std::strlen(Options.pngDir),
                  "/frame-%06d.png", frame);
    SeamPixels screen = SeamScreenPixels();
    PALETTEENTRY palette[256];
    SeamScreenPalette(palette);
    if (WritePng(PngPath.c_str(), screen.pixels, screen.pitch, palette)) ++PngsWritten;
    else Fail(&PngFailed, "the PNG file", PngPath.c_str(), errno);
}

void OnFlip(int frame) {
    // The intro has started, and the player with it: without its module the
    // music would be silence.
    if (frame == 1 && WavOpen && (MusicModule == nullptr || MusicPlayHandle == 0)) {
        std::fprintf(stderr, "velmora-capture: no music: the player did not load %s\n", ModuleFile);
        MusicMissing = true;
        return Stop();
    }
    if (Options.pngDir && PngFrameWanted(Options, frame) && !OutputFailed) WriteFramePng(frame);
    TakeStep();
    if (Closing) return;
    if (frame >= Options.frames) return Stop();
    QueueEventsBefore(frame + 1);
}

// The loop waits only while the intro is inactive: each wait is one idle step,
// and after the last one the intro is active again.
void OnIdle() {
    if (IdleLeft > 0) {
        TakeStep();
        ++IdleSteps;
        --IdleLeft;
    }
    if (IdleLeft == 0) SeamQueueMessage(WM_ACTIVATEAPP, 1, 0);
}

// The timeline's length when nothing closes the intro early.
int32_t PlannedSteps() {
    bool idle = Options.inactiveFrom > 0;
    return LastFrame(Options) + (idle ? Options.inactiveUntil - Options.inactiveFrom : 0);
}

// The intro writes its module to a file in the temporary folder and the
// player loads it from there. Tries the same in a folder of its own, so that
// a folder that is missing, read-only or full is found before anything is
// written, and says why.
bool MusicFolderWorks() {
    char folder[4096];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder) return false;
    const char* step = "";
    bool good = WriteTrialFile(std::string(folder) + "velmora-capture-XXXXXX", ModuleBytes, ModuleSize, &step);
    if (!good)
        std::fprintf(stderr, "velmora-capture: no music: could not %s the temporary folder %s: %s\n", step, folder,
                     std::strerror(errno));
    return good;
}

// The extension of the video's file name, which tells ffmpeg what to make.
const char* VideoExtension(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash + 1 : path, '.');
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
        int descriptor = -1;
        if (!MakeTemp(Options.wavFile ? Options.wavFile : Options.videoFile, ".wav", &WavTemp, &descriptor))
            return false;
        WavOpen = OpenWav(descriptor);
        if (!WavOpen) {
            std::fprintf(stderr, "velmora-capture: could not write the WAV file %s\n", WavTemp.c_str());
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

void RemoveTemp(const std::string& temp) {
    if (!temp.empty()) RemoveFile(temp);
}

// Ends every output: with `keep`, each complete one is renamed into place;
// otherwise all are removed, with the folders made for them.
void CloseOutputs(bool keep) {
    // The run is over: a failure from here on needs no close request, and
    // the progress bar has had its last line.
    Closing = true;
    ProgressShown = false;
    if (WavOpen && !CloseWav() && !WavFailed)
        Fail(&WavFailed, "the WAV file", Options.wavFile ? Options.wavFile : WavTemp.c_str(), errno);
    if (VideoStarted) {
        bool framesDone = EndVideoFrames();
        bool muxed = keep && framesDone && !WavFailed && MuxVideo(FramesTemp, WavTemp, VideoTemp, Options.fps);
        if (keep && !VideoFailed && !muxed) Fail(&VideoFailed, "the video through ffmpeg", Options.videoFile, 0);
    }
    if (keep && Options.videoFile && !VideoFailed) {
        VideoPlaced = PlaceFile(VideoTemp, Options.videoFile);
        if (!VideoPlaced) Fail(&VideoFailed, "the video", Options.videoFile, errno);
    }
    if (keep && Options.wavFile && !WavFailed) {
        WavPlaced = PlaceFile(WavTemp, Options.wavFile);
        if (!WavPlaced) Fail(&WavFailed, "the WAV file", Options.wavFile, errno);
    }
    if (!VideoPlaced) RemoveTemp(VideoTemp);
    if (!WavPlaced) RemoveTemp(WavTemp);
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

}  // namespace

int main(int argc, char** argv) {
    char error[512];
    switch (ParseOptions(argc, argv, &Options, error, sizeof error)) {
        case ParseHelp:
            PrintHelp(stdout);
            return 0;
        case ParseFailed:
            std::fprintf(stderr, "velmora-capture: %s\n", error);
            PrintUsage(stderr);
            return 2;
        case ParseOk:
            break;
    }
    PrepareProcess();
    // Every signal that would end the capture closes the intro instead, so the
    // files are complete up to the last frame; a fault removes the module file.
    platform::CatchEndingSignals();
    if (!OpenOutputs()) {
        CloseOutputs(false);
        return 1;
    }
    ProgressShown = ErrorIsTerminal();
    ExpectedSteps = PlannedSteps();

    SeamSetFastMode(true);
    SeamSetPlayerManual(true);
    SeamSetFlipHook(OnFlip);
    SeamSetIdleHook(OnIdle);
    QueueEventsBefore(1);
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
    if (OutputFailed) return 1;
    if (Steps < ExpectedSteps) {
        std::fprintf(stderr, "velmora-capture: the intro was closed after %d of %d steps\n", Steps, ExpectedSteps);
        return 1;
    }
    return 0;
}
