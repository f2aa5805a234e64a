// One fire step and one starfield frame, each timed beside plain memset and
// memcpy calls over the same bytes in the same loop, so that the reported
// ratio does not depend on the machine's speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "display/display.h"
#include "effects/effects.h"

namespace {

uint8_t Screen[ScreenWidth * ScreenHeight];
int32_t CellCopy[FireRows * FireColumns];
Star StarCopy[StarCount];

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The fire's pixels: 100 rows of 287 bytes.
void ClearFireArea() {
    for (int y = 2; y <= 101; ++y) {
        std::memset(Screen + ScreenWidth * y + 178, 32, 287);
    }
}

// Fire step against the least any in-place step must do: read and write the
// 102 rows of cells it touches (memcpy) and write its 28,700 pixels (memset).
void BM_FireStep(benchmark::State& state) {
    LockDesc.lpSurface = Screen;
    RandomState = 1;
    InitFire();
    for (int i = 0; i < 500; ++i) {
        DrawFire();  // let the fire burn up to its usual height
    }
    double fire = 0, pixels = 0, cells = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        DrawFire();
        benchmark::ClobberMemory();
        Clock::time_point t1 = Clock::now();
        ClearFireArea();
        benchmark::ClobberMemory();
        Clock::time_point t2 = Clock::now();
        std::memcpy(CellCopy + FireColumns, FireGrid + FireColumns, 102 * FireColumns * sizeof(int32_t));
        benchmark::ClobberMemory();
        Clock::time_point t3 = Clock::now();
        fire += Seconds(t0, t1);
        pixels += Seconds(t1, t2);
        cells += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t1));
    }
    double steps = static_cast<double>(state.iterations());
    state.counters["fire_us"] = fire / steps * 1e6;
    state.counters["copy_us"] = (pixels + cells) / steps * 1e6;
    state.counters["ratio"] = fire / (pixels + cells);
    state.counters["ratio_to_memset"] = fire / pixels;
}
BENCHMARK(BM_FireStep)->UseManualTime();

// Starfield frame against a copy of the 700 records and a memset of the
// 700 bytes at most that it plots.
void BM_StarsFrame(benchmark::State& state) {
    LockDesc.lpSurface = Screen;
    BuildSineTable(SineTableSize, 56, SineTable);
    RandomState = 1;
    InitStars();
    double stars = 0, copy = 0;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        DrawStars();
        benchmark::ClobberMemory();
        Clock::time_point t1 = Clock::now();
        std::memcpy(StarCopy, Stars, sizeof Stars);
        std::memset(Screen + ScreenWidth * 300, 0, StarCount);
        benchmark::ClobberMemory();
        Clock::time_point t2 = Clock::now();
        stars += Seconds(t0, t1);
        copy += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    double frames = static_cast<double>(state.iterations());
    state.counters["stars_us"] = stars / frames * 1e6;
    state.counters["copy_us"] = copy / frames * 1e6;
    state.counters["ratio"] = stars / copy;
}
BENCHMARK(BM_StarsFrame)->UseManualTime();

}  // namespace
