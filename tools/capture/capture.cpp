// velmora-capture: the real intro, run headless through the layer's seam.
//
// The capture's timeline is a row of steps of 1/fps seconds after the 0.3 s
// in which the music plays alone. A step is a drawn frame (a flip) or, while
// the intro is inactive, an idle step in which the music plays on and the
// screen keeps its last picture. Events for frame k are queued from the flip
// of frame k - 1, so they are handled before frame k is drawn.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/seam.h"
#include "platform/signals.h"
#include "platform/win32.h"
#include "tools/capture/capture.h"

namespace {

CaptureOptions Options;
int32_t Steps = 0;       // timeline steps so far: frames and idle steps
int32_t IdleSteps = 0;
int64_t FramesMixed = 0;
int32_t IdleLeft = 0;    // idle steps still to take in the inactive span
bool OutputFailed = false;
bool Closing = false;
bool VideoStarted = false;
bool ProgressShown = false;
int32_t ExpectedSteps = 0;

char WavPath[4096];
char TempWav[4096];
char TempVideo[4096];
int16_t MixBuffer[4096 * 2];

// Where step `step` (1 for frame 1's) begins on the music's timeline, in
// stereo frames: round(44100 * (0.3 + (step - 1) / fps)).
int64_t StepStart(int32_t step) {
    int64_t numerator = int64_t(MixRate) * (10 * (step - 1) + PreRollTenths * Options.fps);
    int64_t denominator = 10 * int64_t(Options.fps);
    return (2 * numerator + denominator) / (2 * denominator);
}

void Fail(const char* what, const char* path) {
    std::fprintf(stderr, "%svelmora-capture: could not write %s %s\n", ProgressShown ? "\n" : "", what, path);
    OutputFailed = true;
    if (!Closing) SeamQueueMessage(WM_CLOSE, 0, 0);
    Closing = true;
}

// Mixes the music up to the end of the step just taken.
void MixStep() {
    if (!WavPath[0] || OutputFailed) return;
    int64_t end = StepStart(Steps + 1);
    while (FramesMixed < end) {
        size_t count = size_t(end - FramesMixed < 4096 ? end - FramesMixed : 4096);
        if (SeamMixPlayer(MixBuffer, count) != count) std::memset(MixBuffer, 0, sizeof MixBuffer);
        if (!AppendWav(MixBuffer, count)) return Fail("the WAV file", WavPath);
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
    if (Options.videoFile && !OutputFailed) {
        SeamPixels screen = SeamScreenPixels();
        PALETTEENTRY palette[256];
        SeamScreenPalette(palette);
        if (!AppendVideoFrame(screen.pixels, screen.pitch, palette)) Fail("the video through ffmpeg", Options.videoFile);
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

void OnFlip(int frame) {
    if (Options.pngDir && PngFrameWanted(Options, frame) && !OutputFailed) {
        char path[4096];
        std::snprintf(path, sizeof path, "%s/frame-%06d.png", Options.pngDir, frame);
        SeamPixels screen = SeamScreenPixels();
        PALETTEENTRY palette[256];
        SeamScreenPalette(palette);
        if (!WritePng(path, screen.pixels, screen.pitch, palette)) Fail("the PNG file", path);
    }
    TakeStep();
    if (Closing) return;
    if (frame >= Options.frames) {
        SeamQueueMessage(WM_CLOSE, 0, 0);
        Closing = true;
        return;
    }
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
    int32_t frames = Options.frames;
    if (Options.escapeAt > 0 && Options.escapeAt + 127 < frames) frames = Options.escapeAt + 127;
    bool idle = Options.inactiveFrom > 0 && Options.inactiveFrom <= frames;
    return frames + (idle ? Options.inactiveUntil - Options.inactiveFrom : 0);
}

// A new empty file in the temporary directory, named velmora-capture-XXXXXX<suffix>.
bool MakeTempFile(char* path, size_t size, const char* suffix) {
    const char* directory = std::getenv("TMPDIR");
    if (!directory || !*directory) directory = "/tmp";
    std::snprintf(path, size, "%s/velmora-capture-XXXXXX%s", directory, suffix);
    int file = mkstemps(path, int(std::strlen(suffix)));
    if (file < 0) return false;
    close(file);
    return true;
}

// The extension of the video's file name, which tells ffmpeg what to make.
const char* VideoExtension(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash + 1 : path, '.');
    return dot && dot[1] ? dot : nullptr;
}

int OpenOutputs() {
    if (Options.pngDir && !MakeDirectory(Options.pngDir)) {
        std::fprintf(stderr, "velmora-capture: could not make the directory %s\n", Options.pngDir);
        return 1;
    }
    if (Options.wavFile) std::snprintf(WavPath, sizeof WavPath, "%s", Options.wavFile);
    if (Options.videoFile) {
        if (!FindOnPath("ffmpeg")) {
            std::fprintf(stderr, "velmora-capture: --video needs ffmpeg, and there is no ffmpeg on PATH\n");
            return 1;
        }
        const char* extension = VideoExtension(Options.videoFile);
        if (!extension) {
            std::fprintf(stderr, "velmora-capture: the video's file name needs an extension, such as .mp4\n");
            return 1;
        }
        if (!MakeTempFile(TempVideo, sizeof TempVideo, extension) ||
            (!Options.wavFile && !MakeTempFile(TempWav, sizeof TempWav, ".wav"))) {
            std::fprintf(stderr, "velmora-capture: could not make a temporary file\n");
            return 1;
        }
        if (!Options.wavFile) std::snprintf(WavPath, sizeof WavPath, "%s", TempWav);
        VideoStarted = StartVideo(TempVideo, Options.fps, Options.scale);
        if (!VideoStarted) {
            std::fprintf(stderr, "velmora-capture: could not start ffmpeg\n");
            return 1;
        }
        // Black until the first frame, 0.3 s in.
        PALETTEENTRY black[256] = {};
        for (int32_t i = 0; i < PreRollTenths * Options.fps / 10; ++i) {
            if (!AppendVideoFrame(nullptr, 0, black)) {
                std::fprintf(stderr, "velmora-capture: ffmpeg took no frames for %s\n", Options.videoFile);
                return 1;
            }
        }
    }
    if (WavPath[0] && !OpenWav(WavPath)) {
        std::fprintf(stderr, "velmora-capture: could not write the WAV file %s\n", WavPath);
        return 1;
    }
    return 0;
}

int CloseOutputs() {
    if (WavPath[0] && !CloseWav() && !OutputFailed) Fail("the WAV file", WavPath);
    if (VideoStarted) {
        if (!FinishVideo(TempVideo, WavPath, Options.videoFile, Options.fps) && !OutputFailed)
            Fail("the video through ffmpeg", Options.videoFile);
    }
    if (TempVideo[0]) std::remove(TempVideo);
    if (TempWav[0]) std::remove(TempWav);
    return OutputFailed ? 1 : 0;
}

void PrintSummary(double seconds) {
    int32_t frames = Steps - IdleSteps;
    std::printf("velmora-capture: %d frames", frames);
    if (IdleSteps) std::printf(" and %d idle steps", IdleSteps);
    std::printf(", %.3f s at %d fps, in %.2f s (%.0f frames/s)", double(StepStart(Steps + 1)) / MixRate,
                Options.fps, seconds, seconds > 0 ? frames / seconds : 0.0);
    if (Options.pngDir) std::printf("; PNG files in %s", Options.pngDir);
    if (Options.wavFile) std::printf("; %s", Options.wavFile);
    if (Options.videoFile) std::printf("; %s", Options.videoFile);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    char error[256];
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
    // Headless, whatever the caller's environment says; set before anything starts SDL.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg shows as a failed write
    // Every signal that would end the capture closes the intro instead, so the
    // files are complete up to the last frame; a fault removes the module file.
    platform::CatchEndingSignals();
    if (OpenOutputs() != 0) {
        OutputFailed = true;  // reported already
        CloseOutputs();
        return 1;
    }
    ProgressShown = isatty(STDERR_FILENO);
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

    int closed = CloseOutputs();
    SeamShutdown();
    if (closed != 0) return 1;
    if (code != 0) {
        std::fprintf(stderr, "velmora-capture: the intro did not start\n");
        return 1;
    }
    PrintSummary(seconds);
    // A close request (Ctrl+C, a signal) ends the intro early; what was
    // captured until then is complete in itself.
    if (Steps < ExpectedSteps) {
        std::fprintf(stderr, "velmora-capture: the intro was closed after %d of %d steps\n", Steps, ExpectedSteps);
        return 1;
    }
    return 0;
}
