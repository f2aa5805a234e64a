// The whole frame after a real start-up, headless: RenderFrame's composition
// (clear, separator, stars, fire, credit, logo, writer, flip) and the picture
// step that turns the 8-bit frame into the presented picture, each timed in
// the same loop beside memset/memcpy of exactly the bytes it must write and
// read, so that the ratios do not depend on the machine's speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "effects/effects.h"
#include "platform/desktop/present.h"
#include "platform/seam.h"
#include "shell/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

bool Started = false;

bool StartIntro() {
    static bool ok = false;
    if (!Started) {
        Started = true;
        SeamSetFastMode(true);
        ok = InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT) == 0;
    }
    return ok;
}

// What a frame must touch at the least. Composition: write every byte of the
// 640x480 frame once, read the source pixels of the three keyed layers (logo
// 301x107, text page 400x300, credit 31x14), read and write the fire's 102 rows
// of cells and the 700 stars. The picture step: read the 307,200 indices and
// write 307,200 ARGB pixels.
constexpr size_t FrameBytes = ScreenWidth * ScreenHeight;
constexpr size_t LogoBytes = 301 * 107, PageBytes = 400 * 300, CreditBytes = 31 * 14;
constexpr size_t LayerBytes = LogoBytes + PageBytes + CreditBytes;
constexpr size_t CellBytes = 102 * FireColumns * sizeof(int32_t);
constexpr size_t PictureBytes = FrameBytes * sizeof(uint32_t);

uint8_t BoundFrame[FrameBytes];
uint8_t BoundLayers[LayerBytes];
int32_t BoundCells[102 * FireColumns];
Star BoundStars[StarCount];
uint32_t BoundPicture[FrameBytes];

void ComposeBound() {
    std::memcpy(BoundFrame, BoundLayers, LayerBytes);
    std::memset(BoundFrame + LayerBytes, 0, FrameBytes - LayerBytes);
    std::memcpy(BoundCells, FireGrid + FireColumns, CellBytes);
    std::memcpy(BoundStars, Stars, sizeof Stars);
    benchmark::ClobberMemory();
}

void PictureBound() {
    std::memcpy(BoundPicture, BoundFrame, FrameBytes);
    std::memset(reinterpret_cast<uint8_t*>(BoundPicture) + FrameBytes, 0, PictureBytes - FrameBytes);
    benchmark::ClobberMemory();
}

// The frame just flipped to the front, with the palette it shows.
PALETTEENTRY ShownPalette[256];
SeamPixels Front;

void TakeShownFrame() {
    SeamScreenPalette(ShownPalette);
    Front = SeamScreenPixels();
}

void DrawShownPicture() {
    platform::DrawPicture(Front.pixels, Front.pitch, ShownPalette);
    benchmark::ClobberMemory();
}

// RenderFrame and the picture step through the streaming texture, frame after
// frame as the intro runs them, beside the bounds of both.
void BM_WholeFrame(benchmark::State& state) {
    if (!StartIntro() || !platform::OpenPresenterForTiming(false)) return state.SkipWithError("no start-up");
    double compose = 0, picture = 0, composeBound = 0, pictureBound = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        RenderFrame();
        benchmark::ClobberMemory();
        Clock::time_point t1 = Clock::now();
        TakeShownFrame();
        DrawShownPicture();
        Clock::time_point t2 = Clock::now();
        ComposeBound();
        Clock::time_point t3 = Clock::now();
        PictureBound();
        Clock::time_point t4 = Clock::now();
        compose += Seconds(t0, t1);
        picture += Seconds(t1, t2);
        composeBound += Seconds(t2, t3);
        pictureBound += Seconds(t3, t4);
        state.SetIterationTime(Seconds(t0, t2));
    }
    double n = static_cast<double>(state.iterations());
    state.counters["compose_us"] = compose / n * 1e6;
    state.counters["compose_bound_us"] = composeBound / n * 1e6;
    state.counters["compose_ratio"] = compose / composeBound;
    state.counters["picture_us"] = picture / n * 1e6;
    state.counters["picture_bound_us"] = pictureBound / n * 1e6;
    state.counters["picture_ratio"] = picture / pictureBound;
    state.counters["frame_us"] = (compose + picture) / n * 1e6;
    state.counters["frame_bound_us"] = (composeBound + pictureBound) / n * 1e6;
    state.counters["frame_ratio"] = (compose + picture) / (composeBound + pictureBound);
}
BENCHMARK(BM_WholeFrame)->UseManualTime()->MinTime(2.0);

// The picture step alone, on each of the presenter's two ways: into the
// streaming texture (arg 0) or into the window surface (arg 1). The frames
// come from RenderFrame, untimed, so the picture changes as it does in a run.
void BM_PictureStep(benchmark::State& state) {
    bool windowSurface = state.range(0) == 1;
    if (!StartIntro() || !platform::OpenPresenterForTiming(windowSurface)) return state.SkipWithError("no presenter");
    state.SetLabel(windowSurface ? "window surface" : "streaming texture");
    double picture = 0, bound = 0;
    for (auto _ : state) {
        RenderFrame();
        TakeShownFrame();
        Clock::time_point t0 = Clock::now();
        DrawShownPicture();
        Clock::time_point t1 = Clock::now();
        PictureBound();
        Clock::time_point t2 = Clock::now();
        picture += Seconds(t0, t1);
        bound += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    double n = static_cast<double>(state.iterations());
    state.counters["picture_us"] = picture / n * 1e6;
    state.counters["bound_us"] = bound / n * 1e6;
    state.counters["ratio"] = picture / bound;
}
BENCHMARK(BM_PictureStep)->Arg(0)->Arg(1)->UseManualTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (Started) ReleaseAll();  // stops the music and removes its file
    return 0;
}
