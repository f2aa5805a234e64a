// The layer's core over the recording backend, with no system library: the
// system's events become the window's messages (and a focus lost in full
// screen loses every surface); a flip hands the backend the front buffer and
// its colours as shown; pauses go by in the backend's short delays; the
// player's calls reach the output with the module file's bytes, clamped
// volumes and only handles in use; the palette lookup stores each channel
// where the texture, the canvas and a window surface want it; what the
// program makes in the temporary directory is told to the backend.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ddraw.h"
#include "platform/core/internal.h"
#include "platform/midas.h"
#include "platform/core/pixels.h"
#include "platform/runtime.h"
#include "platform/seam.h"
#include "platform/win32.h"
#include "tests/core/recording_backend.h"
#include "tests/test_files.h"

namespace {

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND OpenShownWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = "Core";
    windowClass.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101));
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "Core", "Core", 0, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    if (window) ShowWindow(window, SW_SHOWDEFAULT);
    return window;
}

// The messages waiting for the window, taken out of the queue.
std::vector<MSG> TakeMessages() {
    std::vector<MSG> taken;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) && m.message != WM_QUIT) taken.push_back(m);
    return taken;
}

IDirectDraw4* OpenDirectDraw(HWND window) {
    IDirectDraw* first = nullptr;
    IDirectDraw4* dd = nullptr;
    if (DirectDrawCreate(nullptr, &first, nullptr) != DD_OK) return nullptr;
    first->QueryInterface(IID_IDirectDraw4, reinterpret_cast<LPVOID*>(&dd));
    first->Release();
    dd->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN);
    dd->SetDisplayMode(640, 480, 8, 0, 0);
    return dd;
}

IDirectDrawSurface4* PlainSurface(IDirectDraw4* dd) {
    DDSURFACEDESC2 desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = 16;
    desc.dwHeight = 8;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    IDirectDrawSurface4* surface = nullptr;
    dd->CreateSurface(&desc, &surface, nullptr);
    return surface;
}

constexpr WPARAM TheWindow = ~WPARAM(0);  // stands for the window's handle in a table

struct Expected {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct EventCase {
    const char* what;
    std::function<void()> events;
    bool fullScreen;
    std::vector<Expected> messages;
    bool surfacesLost;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.what; }

class EventTest : public testing::TestWithParam<EventCase> {
protected:
    void SetUp() override { ResetBackend(); }
};

TEST_P(EventTest, BecomeTheWindowsMessages) {
    const EventCase& c = GetParam();
    HWND window = OpenShownWindow();
    ASSERT_NE(window, nullptr);
    IDirectDraw4* dd = OpenDirectDraw(window);
    ASSERT_NE(dd, nullptr);
    IDirectDrawSurface4* surface = PlainSurface(dd);
    ASSERT_NE(surface, nullptr);
    TakeMessages();  // those of showing the window

    Backend.fullScreen = c.fullScreen;
    Backend.events = c.events;
    std::vector<MSG> got = TakeMessages();
    ASSERT_EQ(got.size(), c.messages.size());
    for (size_t i = 0; i < got.size(); ++i) {
        WPARAM wParam = c.messages[i].wParam == TheWindow ? reinterpret_cast<WPARAM>(window) : c.messages[i].wParam;
        EXPECT_EQ(got[i].hwnd, window);
        EXPECT_EQ(got[i].message, c.messages[i].message) << "message " << i;
        EXPECT_EQ(got[i].wParam, wParam) << "message " << i;
        EXPECT_EQ(got[i].lParam, c.messages[i].lParam) << "message " << i;
    }
    EXPECT_EQ(surface->IsLost(), c.surfacesLost ? DDERR_SURFACELOST : DD_OK);
    surface->Release();
    dd->Release();
}

using platform::ActivateEvent;
using platform::CloseEvent;
using platform::KeyEvent;
using platform::PointerEvent;

INSTANTIATE_TEST_SUITE_P(
    System, EventTest,
    testing::Values(
        EventCase{"key down", [] { KeyEvent(VK_ESCAPE, true, false, false); }, true,
                  {{WM_KEYDOWN, VK_ESCAPE, 0}}, false},
        EventCase{"key held", [] { KeyEvent('A', true, false, true); }, true,
                  {{WM_KEYDOWN, 'A', 1 << 30}}, false},
        EventCase{"key with Alt", [] { KeyEvent(VK_F4, true, true, false); }, true,
                  {{WM_SYSKEYDOWN, VK_F4, 1 << 29}}, false},
        EventCase{"key up", [] { KeyEvent(VK_SPACE, false, false, false); }, true,
                  {{WM_KEYUP, VK_SPACE, 0}}, false},
        EventCase{"key up with Alt", [] { KeyEvent(VK_RETURN, false, true, false); }, true,
                  {{WM_SYSKEYUP, VK_RETURN, 0}}, false},
        EventCase{"key without a code", [] { KeyEvent(0, true, false, false); }, true, {}, false},
        EventCase{"keys in order", [] { KeyEvent('B', true, false, false), KeyEvent('B', false, false, false); },
                  true, {{WM_KEYDOWN, 'B', 0}, {WM_KEYUP, 'B', 0}}, false},
        EventCase{"two close requests", [] { CloseEvent(), CloseEvent(); }, true, {{WM_CLOSE, 0, 0}}, false},
        EventCase{"pointer moved twice", [] { PointerEvent(), PointerEvent(); }, true,
                  {{WM_SETCURSOR, TheWindow, 1}}, false},
        EventCase{"focus lost in full screen", [] { ActivateEvent(false); }, true,
                  {{WM_ACTIVATEAPP, 0, 0}}, true},
        EventCase{"focus lost in a window", [] { ActivateEvent(false); }, false,
                  {{WM_ACTIVATEAPP, 0, 0}}, false},
        EventCase{"focus won while active", [] { ActivateEvent(true); }, true, {}, false},
        EventCase{"focus lost and won", [] { ActivateEvent(false), ActivateEvent(true); }, true,
                  {{WM_ACTIVATEAPP, 0, 0}, {WM_ACTIVATEAPP, 1, 0}}, true}));

TEST(CoreWindowTest, TheBackendGetsTheTitleAndTheIconsLargestImage) {
    ResetBackend();
    ASSERT_NE(OpenShownWindow(), nullptr);
    EXPECT_EQ(Backend.title, "Core");
    ASSERT_GT(Backend.iconWidth, 16);
    EXPECT_EQ(Backend.iconWidth, Backend.iconHeight);
    int opaque = 0;
    for (uint32_t pixel : Backend.iconPixels) {
        ASSERT_TRUE(pixel >> 24 == 0xFF || pixel == 0) << std::hex << pixel;
        opaque += pixel >> 24 == 0xFF;
    }
    EXPECT_GT(opaque, 0);
}

TEST(CoreFlipTest, HandsTheBackendTheFrontBufferAndItsColoursAsShown) {
    ResetBackend();
    HWND window = OpenShownWindow();
    IDirectDraw4* dd = OpenDirectDraw(window);
    ASSERT_NE(dd, nullptr);
    DDSURFACEDESC2 desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.dwBackBufferCount = 1;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    IDirectDrawSurface4* front = nullptr;
    ASSERT_EQ(dd->CreateSurface(&desc, &front, nullptr), DD_OK);
    PALETTEENTRY entries[256];
    for (int i = 0; i < 256; ++i) entries[i] = {BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
    IDirectDrawPalette* palette = nullptr;
    ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT, entries, &palette, nullptr), DD_OK);
    front->SetPalette(palette);
    DDSCAPS2 caps = {DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface4* back = nullptr;
    ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);

    DDSURFACEDESC2 locked = {};
    locked.dwSize = sizeof locked;
    ASSERT_EQ(back->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) static_cast<uint8_t*>(locked.lpSurface)[y * locked.lPitch + x] = uint8_t(x ^ y);
    back->Unlock(nullptr);
    ASSERT_EQ(front->Flip(nullptr, 0), DD_OK);

    ASSERT_EQ(Backend.presents, 1);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(Backend.shownPixels[y * 640 + x], uint8_t(x ^ y)) << x << "," << y;
    // Without DDPCAPS_ALLOW256, 0 shows black and 255 white.
    EXPECT_EQ(Backend.shownEntries[0].peGreen, 0);
    EXPECT_EQ(Backend.shownEntries[255].peRed, 255);
    EXPECT_EQ(Backend.shownEntries[255].peBlue, 255);
    EXPECT_EQ(Backend.shownEntries[7].peGreen, 248);
    back->Release();
    palette->Release();
    front->Release();
    dd->Release();
    EXPECT_EQ(SeamLiveDisplayObjects(), 0);
}

// The palette in each presenter's pixel layout, read back byte by byte as
// each one's consumer reads it (a little-endian machine, as both targets are).
struct LayoutCase {
    const char* what;
    int redShift, greenShift, blueShift;
    uint32_t alpha;
    uint8_t bytes[4];  // entry {0x11, 0x22, 0x33} as stored
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

class ColourLookupTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(ColourLookupTest, StoresEachChannelWhereTheLayoutWantsIt) {
    const LayoutCase& c = GetParam();
    PALETTEENTRY entries[256] = {};
    entries[9] = {0x11, 0x22, 0x33, 0x7F};  // flags never show
    uint32_t lookup[256];
    platform::ColourLookup(entries, c.redShift, c.greenShift, c.blueShift, c.alpha, lookup);
    uint8_t stored[4];
    std::memcpy(stored, &lookup[9], 4);
    EXPECT_EQ(std::vector<uint8_t>(stored, stored + 4), std::vector<uint8_t>(c.bytes, c.bytes + 4));
    EXPECT_EQ(lookup[0], c.alpha);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ColourLookupTest,
                         testing::Values(LayoutCase{"texture ARGB", 16, 8, 0, 0xFF000000u, {0x33, 0x22, 0x11, 0xFF}},
                                         LayoutCase{"canvas RGBA", 0, 8, 16, 0xFF000000u, {0x11, 0x22, 0x33, 0xFF}},
                                         LayoutCase{"window without alpha", 16, 8, 0, 0, {0x33, 0x22, 0x11, 0}}));

struct SleepCase {
    const char* what;
    DWORD milliseconds;
    bool fast;
    bool closeRequested;
    std::vector<int> delays;
};

void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.what; }

class SleepTest : public testing::TestWithParam<SleepCase> {};

TEST_P(SleepTest, GoesByInShortDelays) {
    const SleepCase& c = GetParam();
    ResetBackend();
    SeamSetFastMode(c.fast);
    if (c.closeRequested) platform::RequestClose();
    Sleep(c.milliseconds);
    EXPECT_EQ(Backend.delays, c.delays);
}

INSTANTIATE_TEST_SUITE_P(Pauses, SleepTest,
                         testing::Values(SleepCase{"a pause", 25, false, false, {10, 10, 5}},
                                         SleepCase{"a short one", 3, false, false, {3}},
                                         SleepCase{"in fast mode", 2000, true, false, {}},
                                         SleepCase{"cut short by a close request", 2000, false, true, {}}));

// The player's calls, with module files written for the test.
class PlayerTest : public testing::Test {
protected:
    void SetUp() override {
        ResetBackend();
        folder = std::filesystem::temp_directory_path() / ("velmora-core-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        module = Write("song.mod", "MODULE and its patterns");
        ASSERT_TRUE(MIDASstartup());
        ASSERT_TRUE(MIDASinit());
        ASSERT_TRUE(MIDASstartBackgroundPlay(0));
        song = MIDASloadModule(module.c_str());
        ASSERT_NE(song, nullptr);
    }
    void TearDown() override {
        if (song) MIDASfreeModule(song);
        MIDASstopBackgroundPlay();
        MIDASclose();
        std::filesystem::remove_all(folder);
    }
    std::string Write(const char* name, const std::string& bytes) {
        std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::filesystem::path folder;
    std::string module;
    MIDASmodule song = nullptr;
};

TEST_F(PlayerTest, APlayGetsTheFilesBytesAndItsLoop) {
    EXPECT_TRUE(Backend.audioOpen);
    EXPECT_TRUE(Backend.audioStarted);
    EXPECT_EQ(Backend.periodMs, 20u);
    ASSERT_EQ(MIDASplayModule(song, TRUE), 1u);
    ASSERT_EQ(MIDASplayModule(song, FALSE), 2u);
    const std::string text = "MODULE and its patterns";
    EXPECT_EQ(Backend.plays[0].bytes, std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(Backend.plays[0].loop);
    EXPECT_FALSE(Backend.plays[1].loop);
    EXPECT_EQ(Backend.plays[0].volume, 64u);
    // The module can go while its plays go on: they hold their own bytes.
    EXPECT_TRUE(MIDASfreeModule(song));
    song = nullptr;
    EXPECT_TRUE(Backend.plays[0].playing);
}

TEST_F(PlayerTest, VolumesAboveTheTopAreTheTop) {
    MIDASmodulePlayHandle play = MIDASplayModule(song, TRUE);
    for (auto [asked, given] : {std::pair{0u, 0u}, {32u, 32u}, {64u, 64u}, {65u, 64u}, {100000u, 64u}}) {
        EXPECT_TRUE(MIDASsetMusicVolume(play, asked));
        EXPECT_EQ(Backend.plays[play - 1].volume, given) << "asked " << asked;
    }
}

TEST_F(PlayerTest, HandlesNotInUseNeverReachTheOutput) {
    MIDASmodulePlayHandle play = MIDASplayModule(song, TRUE);
    ASSERT_TRUE(MIDASstopModule(play));
    int calls = Backend.backendPlayCalls;
    for (MIDASmodulePlayHandle handle : {MIDASmodulePlayHandle(0), play, MIDASmodulePlayHandle(5),
                                         MIDASmodulePlayHandle(16), MIDASmodulePlayHandle(17)}) {
        EXPECT_FALSE(MIDASsetMusicVolume(handle, 10)) << handle;
        EXPECT_FALSE(MIDASstopModule(handle)) << handle;
    }
    EXPECT_EQ(Backend.backendPlayCalls, calls);
}

TEST_F(PlayerTest, AStoppedPlaysHandleIsGivenAgain) {
    ASSERT_EQ(MIDASplayModule(song, TRUE), 1u);
    ASSERT_EQ(MIDASplayModule(song, TRUE), 2u);
    ASSERT_TRUE(MIDASstopModule(1));
    EXPECT_FALSE(Backend.plays[0].playing);
    EXPECT_EQ(MIDASplayModule(song, FALSE), 1u);
    EXPECT_TRUE(Backend.plays[0].playing);
}

TEST_F(PlayerTest, SixteenPlaysAtMost) {
    for (DWORD i = 1; i <= 16; ++i) ASSERT_EQ(MIDASplayModule(song, TRUE), i);
    EXPECT_EQ(MIDASplayModule(song, TRUE), 0u);
}

TEST_F(PlayerTest, FilesTheOutputCannotPlayAreNoModules) {
    EXPECT_EQ(MIDASloadModule(Write("text.mod", "just some text").c_str()), nullptr);
    EXPECT_EQ(MIDASloadModule(Write("empty.mod", "").c_str()), nullptr);
    EXPECT_EQ(MIDASloadModule((folder / "missing.mod").string().c_str()), nullptr);
}

TEST_F(PlayerTest, CloseEndsEveryPlayAndTheHandles) {
    MIDASmodulePlayHandle play = MIDASplayModule(song, TRUE);
    MIDASfreeModule(song);
    song = nullptr;
    ASSERT_TRUE(MIDASstopBackgroundPlay());
    EXPECT_FALSE(Backend.audioStarted);
    ASSERT_TRUE(MIDASclose());
    EXPECT_FALSE(Backend.audioOpen);
    EXPECT_FALSE(MIDASsetMusicVolume(play, 10));
    // Started again, the first play has the first handle again.
    ASSERT_TRUE(MIDASstartup());
    ASSERT_TRUE(MIDASinit());
    song = MIDASloadModule(module.c_str());
    EXPECT_EQ(MIDASplayModule(song, TRUE), 1u);
}

TEST(PlayerPollTest, TheRateSetsTheOutputsPeriod) {
    for (auto [rate, period] : {std::pair{0u, 20u}, {50u, 20u}, {100u, 10u}, {1000u, 1u}, {5000u, 1u}}) {
        ResetBackend();
        ASSERT_TRUE(MIDASstartup());
        ASSERT_TRUE(MIDASinit());
        ASSERT_TRUE(MIDASstartBackgroundPlay(rate));
        EXPECT_EQ(Backend.periodMs, period) << "rate " << rate;
        MIDASstopBackgroundPlay();
        MIDASclose();
    }
}

TEST(PlayerInitTest, AFailedInitOpensNoOutput) {
    ResetBackend();
    SeamFailCall("MIDASinit", E_FAIL);
    ASSERT_TRUE(MIDASstartup());
    EXPECT_FALSE(MIDASinit());
    EXPECT_FALSE(Backend.audioOpen);
    EXPECT_FALSE(MIDASstartBackgroundPlay(0));
    EXPECT_FALSE(Backend.audioStarted);
    EXPECT_FALSE(MIDASclose());
}

// What the program makes in the temporary directory, and only that, is told
// to the backend, which removes it should the process die of a fault.
class TemporaryEntryTest : public testing::Test {
protected:
    void SetUp() override {
        ResetBackend();
        const char* base = std::getenv(TemporaryVariable);
        saved = base ? base : "";
        outside = MakeTestFolder("core-entries").string();
        ASSERT_FALSE(outside.empty());
        temporary = outside + "/tmp";
        std::filesystem::create_directory(temporary);
        SetEnvironment(TemporaryVariable, temporary.c_str());
    }
    void TearDown() override {
        SetEnvironment(TemporaryVariable, saved.empty() ? nullptr : saved.c_str());
        std::filesystem::remove_all(outside);
    }
    std::string saved, outside, temporary;
};

TEST_F(TemporaryEntryTest, FoldersAndNewFilesInTheTemporaryDirectory) {
    std::string folder = temporary + "/tevarine-XXXXXX";
    ASSERT_NE(_mkdtemp(folder.data()), nullptr);
    std::string file = folder + "/tevarine.temp";
    int made = _open(file.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_NE(made, -1);
    _close(made);
    EXPECT_EQ(Backend.temporaryEntries, (std::vector<std::string>{folder + "/", file}));
}

struct NotTemporary {
    const char* name;
    const char* where;  // "outside" or "temporary"
    int flags;
};
void PrintTo(const NotTemporary& n, std::ostream* out) { *out << n.name; }
class NotTemporaryTest : public TemporaryEntryTest, public testing::WithParamInterface<NotTemporary> {};

TEST_P(NotTemporaryTest, IsNotTold) {
    std::string base = std::string(GetParam().where) == "outside" ? outside : temporary;
    std::string file = base + "/kept";
    std::ofstream(base + "/there") << "already there";
    int opened = _open(file.c_str(), GetParam().flags, _S_IREAD | _S_IWRITE);
    if (opened != -1) _close(opened);
    opened = _open((base + "/there").c_str(), GetParam().flags, _S_IREAD | _S_IWRITE);
    if (opened != -1) _close(opened);
    std::string folder = outside + "/folder-XXXXXX";
    if (std::string(GetParam().where) == "outside") {
        ASSERT_NE(_mkdtemp(folder.data()), nullptr);
    }
    EXPECT_EQ(Backend.temporaryEntries, std::vector<std::string>{}) << "made " << file;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, NotTemporaryTest,
    testing::Values(NotTemporary{"NewFileOutside", "outside", _O_RDWR | _O_CREAT | _O_EXCL},
                    NotTemporary{"CreatedWithoutExcl", "temporary", _O_RDWR | _O_CREAT},
                    NotTemporary{"OpenedOnly", "temporary", _O_RDWR}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
