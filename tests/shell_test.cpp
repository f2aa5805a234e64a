// The intro's life from start-up to exit, driven headless through the layer's
// test seam: start-up failures, the exit fade, activation and close requests.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <algorithm>
#include <vector>

#include "display/display.h"
#include "effects/effects.h"
#include "music/music.h"
#include "platform/seam.h"
#include "shell/shell.h"
#include "writer/writer.h"

namespace {

// The intro waits only while it is inactive. A run that waits on and on with
// nothing to do is broken: it is closed, so that the test fails on its checks
// instead of hanging.
void CloseAfterLongIdle() {
    static int calls = 0;
    if (++calls == 10000) SeamQueueMessage(WM_CLOSE, 0, 0);
}

int RunIntro(void (*onFlip)(int) = nullptr, void (*onIdle)() = CloseAfterLongIdle) {
    SeamSetFastMode(true);
    SeamSetFlipHook(onFlip);
    SeamSetIdleHook(onIdle);
    return WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT);
}

// The module was written before start-up ended and is gone again, its folder too.
void ExpectModuleFileGone() {
    ASSERT_NE(ModuleFile[0], '\0');
    EXPECT_FALSE(std::filesystem::exists(ModuleFile)) << ModuleFile;
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::temp_directory_path()));
}

struct StartupFailure {
    const char* call;
    int callsToSkip;
    HRESULT result;
    const char* message;
    HRESULT code;  // what InitIntro answers
};

const StartupFailure StartupFailures[] = {
    {"DirectDrawCreate", 0, E_FAIL, "DirectDrawCreate FAILED", E_FAIL},
    {"QueryInterface", 0, E_NOINTERFACE, "QueryInterface FAILED", E_NOINTERFACE},
    {"SetCooperativeLevel", 0, DDERR_INVALIDPARAMS, "SetCooperativeLevel FAILED", DDERR_INVALIDPARAMS},
    {"SetDisplayMode", 0, DDERR_INVALIDMODE, "SetDisplayMode FAILED", DDERR_INVALIDMODE},
    {"CreateSurface", 0, E_OUTOFMEMORY, "CreateSurface FAILED", E_OUTOFMEMORY},
    {"GetAttachedSurface", 0, DDERR_NOTFOUND, "GetAttachedSurface FAILED", DDERR_NOTFOUND},
    {"CreateSurface", 1, E_OUTOFMEMORY, "Writer Surface FAILED", E_OUTOFMEMORY},
    {"CreateSurface", 2, E_OUTOFMEMORY, "Loading logo failed!", 0},
    {"CreateSurface", 3, E_OUTOFMEMORY, "Loading Talvor&Brisko failed!", 0},
    {"CreateSurface", 4, E_OUTOFMEMORY, "Loading font failed!", 0},
};

void PrintTo(const StartupFailure& f, std::ostream* os) { *os << f.message; }

class StartupFailureTest : public testing::TestWithParam<StartupFailure> {};

TEST_P(StartupFailureTest, ShowsOneMessageReleasesEverythingAndExitsWithOne) {
    const StartupFailure& f = GetParam();
    SeamFailCall(f.call, f.result, f.callsToSkip);
    EXPECT_EQ(RunIntro(), 1);
    EXPECT_EQ(SeamMessageBoxCount(), 1);
    EXPECT_STREQ(SeamLastMessageBoxText(), f.message);
    EXPECT_EQ(SeamLiveDisplayObjects(), 0);
    EXPECT_EQ(DirectDrawObject, nullptr);
    EXPECT_EQ(BaseDirectDraw, nullptr);
    EXPECT_EQ(SeamFlipCount(), 0);
    ExpectModuleFileGone();
}

// The display steps answer the failed call's result; a missing bitmap answers 0.
TEST_P(StartupFailureTest, StartUpAnswersTheStepsCode) {
    const StartupFailure& f = GetParam();
    SeamSetFastMode(true);
    SeamFailCall(f.call, f.result, f.callsToSkip);
    EXPECT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), f.code);
    EXPECT_EQ(SeamMessageBoxCount(), 1);
}

std::string CaseName(const testing::TestParamInfo<StartupFailure>& info) {
    std::string name;
    for (const char* c = info.param.message; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, StartupFailureTest, testing::ValuesIn(StartupFailures), CaseName);

TEST(Startup, WindowThatCannotBeCreatedEndsWithExitCodeOneAndNoMessageBox) {
    SeamFailCall("CreateWindowExA", E_FAIL);
    EXPECT_EQ(RunIntro(), 1);
    EXPECT_EQ(SeamMessageBoxCount(), 0);
    ExpectModuleFileGone();
}

// The window is made with the intro's title and icon, and start-up pauses
// twice: after the module file is written and at its end.
TEST(Startup, MakesTheWindowWithTitleAndIconAndPausesTwice) {
    SeamSetFastMode(true);
    ASSERT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), 0);
    EXPECT_STREQ(SeamWindowTitle(), "Velmora");
    EXPECT_EQ(SeamWindowIconWidth(), 32) << "the larger image of icon group 101";
    EXPECT_EQ(SeamSleptMilliseconds(), 2000u + 300u);
    ReleaseAll();
}

// Start-up leaves every effect at its first step: the sine table built, the
// stars placed from the generator's first 2100 draws and nothing drawn since,
// the fire at rest, the credit at 30, the writer's first line laid out and its
// rectangle the whole surface.
TEST(Startup, LeavesTheEffectsAndTheWriterReadyForTheFirstFrame) {
    SeamSetFastMode(true);
    ASSERT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), 0);
    EXPECT_EQ(IntroMode, 0);
    EXPECT_EQ(SineTable[0], 58);
    EXPECT_EQ(SineTable[32], 111);
    EXPECT_EQ(SineTable[127], 55);
    EXPECT_EQ(Stars[0].x, -208);
    EXPECT_EQ(Stars[0].y, 182);
    EXPECT_EQ(Stars[0].z, 26);
    uint32_t state = 1;
    for (int i = 0; i < 3 * StarCount; ++i) state = state * 214013u + 2531011u;
    EXPECT_EQ(RandomState, state);
    int restless = 0;
    for (int32_t cell : FireGrid) restless += cell != 32;
    EXPECT_EQ(restless, 0);
    EXPECT_EQ(CreditOffset, 30u);
    EXPECT_EQ(TextCursor, 37) << "the top rule and its mark";
    EXPECT_EQ(LineLength, 36);
    EXPECT_EQ(LineY, 0);
    EXPECT_EQ(WriterPhase, Typing);
    EXPECT_EQ(WriterRect.left, 0);
    EXPECT_EQ(WriterRect.top, 0);
    EXPECT_EQ(WriterRect.right, 400);
    EXPECT_EQ(WriterRect.bottom, 300);
    ReleaseAll();
}

// The pointer never shows over the window: the system asks for it whenever
// the pointer enters, and the answer hides it.
TEST(Pointer, IsHiddenWheneverTheWindowIsAskedForIt) {
    SeamSetFastMode(true);
    ASSERT_EQ(InitIntro(GetModuleHandleA(nullptr), SW_SHOWDEFAULT), 0);
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    ASSERT_TRUE(SeamPointerShown());
    EXPECT_EQ(WindowProc(nullptr, WM_SETCURSOR, 0, 1), 1);
    EXPECT_FALSE(SeamPointerShown());
    ReleaseAll();
}

}  // namespace

namespace {

// What the flips of one run showed.
struct RunLog {
    int escapeAtFlip = 0;
    int secondEscapeAtFlip = 0;
    int closeAtFlip = 0;
    UINT closeMessage = WM_CLOSE;
    WPARAM closeKey = 0;
    int deactivateAtLeavingFrame = 0;
    int idleCalls = 0;
    int flipsWhenIdle = -1;
    int fadeWhenIdle = -1;
    WPARAM reactivateWith = 1;
    WPARAM deactivateWith = 0;
    std::vector<int> modes;
    std::vector<std::vector<PALETTEENTRY>> palettes;
    std::vector<bool> pointerShown;
};
RunLog Log;

// A run that goes on past these bounds is broken: it is closed, so that the
// test fails on its checks instead of hanging.
constexpr int MaxFlips = 1000;
constexpr int MaxIdleCalls = 10000;

void RecordFlip(int flip) {
    if (flip == MaxFlips) SeamQueueMessage(WM_CLOSE, 0, 0);
    Log.modes.push_back(IntroMode);
    Log.pointerShown.push_back(SeamPointerShown());
    std::vector<PALETTEENTRY> palette(256);
    SeamScreenPalette(palette.data());
    Log.palettes.push_back(palette);
    if (flip == Log.escapeAtFlip || flip == Log.secondEscapeAtFlip) SeamQueueMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    if (flip == Log.closeAtFlip) SeamQueueMessage(Log.closeMessage, Log.closeKey, 0);
    if (Log.deactivateAtLeavingFrame && FadeCounter == 2 * Log.deactivateAtLeavingFrame && IntroMode == 2 &&
        Log.flipsWhenIdle < 0)
        SeamQueueMessage(WM_ACTIVATEAPP, Log.deactivateWith, 0);
}

void RecordIdle() {
    if (++Log.idleCalls == MaxIdleCalls) SeamQueueMessage(WM_CLOSE, 0, 0);
    if (Log.idleCalls == 3) {
        Log.flipsWhenIdle = SeamFlipCount();
        Log.fadeWhenIdle = FadeCounter;
        SeamQueueMessage(WM_ACTIVATEAPP, Log.reactivateWith, 0);
    }
}

int LeavingFrames() {
    int n = 0;
    for (int mode : Log.modes) n += mode == 2;
    return n;
}

TEST(ExitFade, EscapeGivesExactly128DarkeningFramesThenOneCloseAndExitZero) {
    Log.escapeAtFlip = 3;
    EXPECT_EQ(RunIntro(RecordFlip), 0);
    ASSERT_EQ(LeavingFrames(), 128);
    EXPECT_EQ(Log.modes.size(), 3u + 128u);
    HWND closedWindow = nullptr;
    EXPECT_EQ(SeamPostedCount(WM_CLOSE, &closedWindow), 1);
    EXPECT_EQ(closedWindow, MainWindow);
    EXPECT_NE(MainWindow, nullptr);
    EXPECT_EQ(FadeCounter, 256);
    EXPECT_EQ(SeamLiveDisplayObjects(), 0);

    // Leaving frame k shows each channel v as the larger of v - 2k and v's parity.
    const std::vector<PALETTEENTRY>& before = Log.palettes[2];
    for (int k = 1; k <= 128; ++k) {
        const std::vector<PALETTEENTRY>& shown = Log.palettes[2 + k];
        for (int i = 0; i < 256; ++i) {
            for (int c = 0; c < 3; ++c) {
                int v = (&before[i].peRed)[c];
                int expected = std::max(v - 2 * k, v & 1);
                ASSERT_EQ((&shown[i].peRed)[c], expected) << "frame " << k << " entry " << i << " channel " << c;
            }
        }
    }
}

TEST(ExitFade, SecondEscapeChangesNothing) {
    Log.escapeAtFlip = 3;
    Log.secondEscapeAtFlip = 40;
    EXPECT_EQ(RunIntro(RecordFlip), 0);
    EXPECT_EQ(LeavingFrames(), 128);
    EXPECT_EQ(SeamPostedCount(WM_CLOSE), 1);
}

TEST(ExitFade, EscapeDuringStartupMakesTheFirstFrameALeavingOne) {
    SeamQueueMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(RunIntro(RecordFlip), 0);
    ASSERT_FALSE(Log.modes.empty());
    EXPECT_EQ(Log.modes.front(), 2);
    EXPECT_EQ(Log.modes.size(), 128u);
}

// Activation by wParam 1 or 2; any other wParam deactivates.
struct Reactivation {
    const char* name;
    WPARAM wParam;
    WPARAM deactivateWith;
};
void PrintTo(const Reactivation& r, std::ostream* os) { *os << r.name; }
class ActivationTest : public testing::TestWithParam<Reactivation> {};

TEST_P(ActivationTest, DeactivationFreezesTheFadeAndReactivationResumesIt) {
    Log.escapeAtFlip = 3;
    Log.deactivateAtLeavingFrame = 10;
    Log.reactivateWith = GetParam().wParam;
    Log.deactivateWith = GetParam().deactivateWith;
    EXPECT_EQ(RunIntro(RecordFlip, RecordIdle), 0);
    // Nothing was drawn while inactive, and the fade stood at its step.
    EXPECT_EQ(Log.fadeWhenIdle, 20);
    EXPECT_EQ(Log.flipsWhenIdle, 3 + 10);
    EXPECT_GE(Log.idleCalls, 3);
    EXPECT_EQ(LeavingFrames(), 128);
    EXPECT_EQ(SeamPostedCount(WM_CLOSE), 1);
}

INSTANTIATE_TEST_SUITE_P(WithWParam, ActivationTest,
                         testing::Values(Reactivation{"One", 1, 0}, Reactivation{"Two", 2, 0},
                                         Reactivation{"DeactivatedByThree", 1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CloseRequest {
    const char* name;
    UINT message;
    WPARAM key;
};
void PrintTo(const CloseRequest& r, std::ostream* os) { *os << r.name; }
class CloseRequestTest : public testing::TestWithParam<CloseRequest> {};

TEST_P(CloseRequestTest, EndsAtOnceWithoutTheFade) {
    Log.closeAtFlip = 5;
    Log.closeMessage = GetParam().message;
    Log.closeKey = GetParam().key;
    EXPECT_EQ(RunIntro(RecordFlip), 0);
    EXPECT_EQ(Log.modes.size(), 5u);
    EXPECT_EQ(FadeCounter, 0);
    EXPECT_EQ(IntroMode, 0);
    EXPECT_EQ(SeamPostedCount(WM_CLOSE), 0);
    EXPECT_EQ(SeamLiveDisplayObjects(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CloseRequestTest,
                         testing::Values(CloseRequest{"WindowManager", WM_CLOSE, 0},
                                         CloseRequest{"AltF4", WM_SYSKEYDOWN, VK_F4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pointer, IsHiddenFromTheFirstFrameOn) {
    Log.closeAtFlip = 5;
    EXPECT_EQ(RunIntro(RecordFlip), 0);
    EXPECT_EQ(Log.pointerShown, std::vector<bool>(5, false));
}

TEST(Keys, OtherKeysDoNothingOfTheirOwn) {
    Log.closeAtFlip = 5;
    Log.closeMessage = WM_KEYDOWN;
    Log.closeKey = VK_SPACE;
    Log.escapeAtFlip = 8;
    EXPECT_EQ(RunIntro(RecordFlip), 0);
    ASSERT_GT(Log.modes.size(), 6u);
    EXPECT_EQ(Log.modes[6], 0);
    EXPECT_EQ(LeavingFrames(), 128);
}

}  // namespace
