// The music calls and the module player, with a small module made here.
// Links and FIFOs, file modes and the disk driver's pipe are POSIX's; on
// Windows the cases that need them are left out and the rest run alike.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "music/music.h"
#include "platform/desktop/seam.h"
#include "platform/runtime.h"
#include "shell/shell.h"
#include "tests/test_files.h"
#include "tests/thread_count.h"

namespace {

constexpr int MixRate = 44100;
constexpr int RowFrames = 5292;  // speed 6, tempo 125: 6 ticks of 882 frames

// A four-channel ProTracker module, padded with zeros to ModuleSize: one looping
// one-cycle sine sample; pattern i (played at order position i) starts a note of
// its own pitch on row 0 that sounds through the pattern, and breaks after `rows` rows.
std::vector<uint8_t> MakeModule(int orders, int rows, uint8_t restart) {
    std::vector<uint8_t> m(ModuleSize, 0);
    std::memcpy(&m[0], "velmora test", 12);
    uint8_t* sample = &m[20];
    std::memcpy(sample, "sine", 4);
    sample[23] = 32;  // length 32 words
    sample[25] = 64;  // volume 64
    sample[29] = 32;  // loop from 0, 32 words
    m[950] = uint8_t(orders);
    m[951] = restart;
    for (int i = 0; i < orders; ++i) m[952 + i] = uint8_t(i);
    std::memcpy(&m[1080], "M.K.", 4);
    static const int periods[] = {428, 381, 339, 320};
    for (int p = 0; p < orders; ++p) {
        uint8_t* pattern = &m[1084 + p * 1024];
        int period = periods[p % 4];
        pattern[0] = uint8_t(period >> 8);  // sample 1, its high bits 0
        pattern[1] = uint8_t(period);
        pattern[2] = 0x10;
        if (rows < 64) pattern[(rows - 1) * 16 + 4 + 2] = 0x0D;  // channel 1: pattern break
    }
    uint8_t* data = &m[1084 + orders * 1024];
    for (int i = 0; i < 64; ++i) data[i] = uint8_t(int8_t(std::lrint(100 * std::sin(2 * std::numbers::pi * i / 64))));
    return m;
}

std::vector<int16_t> Mix(size_t frames) {
    std::vector<int16_t> out(frames * 2, 12345);
    EXPECT_EQ(SeamMixPlayer(out.data(), frames), frames);
    return out;
}

int Peak(const int16_t* samples, size_t count) {
    int peak = 0;
    for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

int Peak(const std::vector<int16_t>& samples) { return Peak(samples.data(), samples.size()); }

// Whether anything lies at the name, a link whose target is gone included.
bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

bool IsRegularFile(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored));
}

class MusicTest : public testing::Test {
protected:
    void SetUp() override {
        TempDir = MakeTestFolder("velmora-music").string();
        ASSERT_FALSE(TempDir.empty());
        SetEnvironment(TemporaryVariable, TempDir.c_str());
        SeamSetFastMode(true);
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(TempDir, ignored);
    }

    // Writes `module` to ModuleFile and starts the music; manual mixing unless told.
    void Start(const std::vector<uint8_t>& module, bool manual = true) {
        Module = module;
        ModuleBytes = Module.data();
        SeamSetPlayerManual(manual);
        WriteModuleFile();
        StartMusic();
    }

    // The file's own name, straight in the temporary directory.
    std::string FirstCandidate() const { return TempDir + "/tevarine.temp"; }

    // The files the music left in the temporary directory.
    std::vector<std::string> LeftFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(TempDir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string TempDir;
    std::vector<uint8_t> Module;
};

const std::string StartCalls = "startup;init;startBackgroundPlay 0;loadModule ";
const std::string StopCalls = "stopModule 1;freeModule;stopBackgroundPlay;close;";

TEST_F(MusicTest, StartAndStopCallThePlayerInOrderAndOnlyOnce) {
    Start(MakeModule(2, 16, 0));
    EXPECT_NE(MusicModule, nullptr);
    EXPECT_EQ(MusicPlayHandle, 1u);
    SetMusicVolume(40);
    StopMusic();
    const std::string expected = StartCalls + ModuleFile + ";playModule 1;setMusicVolume 1 40;" + StopCalls;
    EXPECT_EQ(SeamPlayerLog(), expected);
    EXPECT_EQ(MusicPlayHandle, 0u);
    EXPECT_STREQ(SeamPlayerOutput(), "none");
    EXPECT_FALSE(Exists(ModuleFile));

    // Once stopped, nothing reaches the player; the deletion is still tried.
    std::ofstream(ModuleFile) << "again";
    SetMusicVolume(10);
    StopMusic();
    EXPECT_EQ(SeamPlayerLog(), expected);
    EXPECT_FALSE(Exists(ModuleFile));
}

TEST_F(MusicTest, StopBeforeStartOnlyDeletesTheFile) {
    Module = MakeModule(2, 16, 0);
    ModuleBytes = Module.data();
    WriteModuleFile();
    ASSERT_TRUE(Exists(ModuleFile));
    StopMusic();
    StopMusic();
    EXPECT_STREQ(SeamPlayerLog(), "");
    EXPECT_FALSE(Exists(ModuleFile));
}

// The file lies in a folder of its own that nobody else can enter, so
// nobody can swap it for another before the player reads it back. (On
// Windows the folder's access list keeps others out; the Windows file
// tests check the one it is made with.)
TEST_F(MusicTest, ModuleFileIsPrivateHoldsTheModuleAndGoesAtStop) {
    Start(MakeModule(2, 16, 0));
    const std::string path = ModuleFile;
    std::filesystem::path name(path);
    const std::string folder = name.parent_path().string();
    EXPECT_EQ(name.parent_path().parent_path(), std::filesystem::path(TempDir));
    EXPECT_TRUE(name.parent_path().filename().string().starts_with("tevarine-" + std::to_string(_getpid()) + "-"));
    EXPECT_TRUE(name.filename().string().starts_with("tevarine"));
    EXPECT_TRUE(name.filename().string().ends_with(".temp"));
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder, ignored)));
    EXPECT_TRUE(IsRegularFile(path));
#ifndef _WIN32
    struct stat info;
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    EXPECT_EQ(ReadFile(path), std::string(Module.begin(), Module.end()));
    StopMusic();
    EXPECT_TRUE(LeftFiles().empty());
}

struct PlantCase {
    const char* name;
    bool link;            // a symbolic link, else a regular file
    bool targetExists;    // for a link: whether what it points to exists
};
void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class PlantedNameTest : public MusicTest, public testing::WithParamInterface<PlantCase> {};

// Whatever lies at the first name in advance is left as it was; the module goes
// to a fresh file of another name.
TEST_P(PlantedNameTest, IsNeverWrittenThrough) {
    const PlantCase& plant = GetParam();
    const std::string victim = TempDir + "/victim";
    const std::string planted = FirstCandidate();
    if (plant.link) {
        if (plant.targetExists) std::ofstream(victim) << "keep me";
        std::filesystem::create_symlink(victim, planted);
    } else {
        std::ofstream(planted) << "keep me";
    }

    Start(MakeModule(2, 16, 0));

    // Only the first name is taken: the next one is used and the music plays.
    ASSERT_NE(ModuleFile[0], '\0');
    EXPECT_NE(ModuleFile, planted);
    if (plant.link) {
        EXPECT_EQ(std::filesystem::read_symlink(planted), victim);
        if (plant.targetExists)
            EXPECT_EQ(ReadFile(victim), "keep me");
        else
            EXPECT_FALSE(Exists(victim));
    } else {
        EXPECT_EQ(ReadFile(planted), "keep me");
    }
    EXPECT_TRUE(IsRegularFile(ModuleFile));
#ifndef _WIN32
    struct stat info;
    ASSERT_EQ(lstat(ModuleFile, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    EXPECT_EQ(ReadFile(ModuleFile), std::string(Module.begin(), Module.end()));
    EXPECT_EQ(MusicPlayHandle, 1u);

    const std::string used = ModuleFile;
    StopMusic();
    EXPECT_TRUE(Exists(planted));
    EXPECT_FALSE(Exists(used));
}

// Wine makes no symbolic links, and Windows lets only some users make them:
// there the planted file is a regular one.
const PlantCase Plants[] = {
#ifndef _WIN32
    {"LinkToFile", true, true},
    {"DanglingLink", true, false},
#endif
    {"RegularFile", false, false},
};
INSTANTIATE_TEST_SUITE_P(Plants, PlantedNameTest, testing::ValuesIn(Plants),
                         [](const auto& info) { return std::string(info.param.name); });

enum class LoadFault { NotAModule, NoResource, NoTempDirectory };
const char* LoadFaultName(LoadFault fault) {
    switch (fault) {
    case LoadFault::NotAModule: return "NotAModule";
    case LoadFault::NoResource: return "NoResource";
    default: return "NoTempDirectory";
    }
}
void PrintTo(LoadFault fault, std::ostream* os) { *os << LoadFaultName(fault); }

class FailedLoadTest : public MusicTest, public testing::WithParamInterface<LoadFault> {};

// Without a module the intro goes on silent: no play, no volume calls, and the
// tear-down still releases the player and deletes whatever file there is.
TEST_P(FailedLoadTest, MakesNoPlayAndStillCleansUp) {
    Module.assign(ModuleSize, 0);
    const char text[] = "This is no module, only text. ";
    for (size_t i = 0; i < Module.size(); ++i) Module[i] = uint8_t(text[i % (sizeof text - 1)]);
    ModuleBytes = GetParam() == LoadFault::NoResource ? nullptr : Module.data();
    if (GetParam() == LoadFault::NoTempDirectory) SetEnvironment(TemporaryVariable, (TempDir + "/missing").c_str());
    SeamSetPlayerManual(true);
    WriteModuleFile();
    if (GetParam() != LoadFault::NotAModule) {
        EXPECT_STREQ(ModuleFile, "");
    }
    StartMusic();
    EXPECT_EQ(MusicPlayHandle, 0u);
    const std::string started = StartCalls + ModuleFile + ";";
    EXPECT_EQ(SeamPlayerLog(), started);
    SetMusicVolume(32);
    EXPECT_EQ(SeamPlayerLog(), started);
    StopMusic();
    EXPECT_EQ(SeamPlayerLog(), started + "stopBackgroundPlay;close;");
    EXPECT_TRUE(LeftFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedLoadTest,
                         testing::Values(LoadFault::NotAModule, LoadFault::NoResource, LoadFault::NoTempDirectory),
                         [](const auto& info) { return std::string(LoadFaultName(info.param)); });

// One note sounds steadily through the long pattern, so blocks mixed one after
// another differ only by the volume they were mixed at.
TEST_F(MusicTest, VolumeScalesTheOutputLinearlyFromTheNextBuffer) {
    Start(MakeModule(1, 64, 0));
    ASSERT_EQ(MusicPlayHandle, 1u);
    Mix(4410);  // past the note's attack
    const int full = Peak(Mix(4410));
    ASSERT_GT(full, 1000);

    for (int volume : {32, 0, 48, 16, 1, 64}) {
        SetMusicVolume(volume);
        std::vector<int16_t> block = Mix(4410);
        double expected = full * volume / 64.0;
        EXPECT_NEAR(Peak(block), expected, 2 + expected * 0.01) << "volume " << volume;
        // The first frames of the buffer already carry the new volume.
        EXPECT_NEAR(Peak(block.data(), 2 * 400), expected, 2 + expected * 0.02) << "volume " << volume;
    }
    SetMusicVolume(0);
    std::vector<int16_t> silent = Mix(4410);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](int16_t s) { return s == 0; }));
}

struct LoopCase {
    int orders;
    uint8_t restart;
    std::vector<int> positions;  // the order positions played, in turn
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << "restart " << int(c.restart) << " of " << c.orders; }

class LoopTest : public MusicTest, public testing::WithParamInterface<LoopCase> {};

// Past its last order position the song goes on at its restart position, and
// no stretch of the output falls silent on the way.
TEST_P(LoopTest, SongGoesOnAtTheRestartPositionWithoutAGap) {
    const LoopCase& loop = GetParam();
    const int rows = 4;
    Start(MakeModule(loop.orders, rows, loop.restart));
    ASSERT_EQ(MusicPlayHandle, 1u);

    const size_t block = 1024;
    const size_t blocks = loop.positions.size() * rows * RowFrames / block + 4;
    std::vector<int> positions;
    std::vector<int16_t> sound;
    for (size_t i = 0; i < blocks; ++i) {
        std::vector<int16_t> part = Mix(block);
        sound.insert(sound.end(), part.begin(), part.end());
        int order = SeamPlayerOrder(MusicPlayHandle);
        if (positions.empty() || positions.back() != order) positions.push_back(order);
    }
    positions.resize(std::min(positions.size(), loop.positions.size()));
    EXPECT_EQ(positions, loop.positions);

    const int peak = Peak(sound);
    ASSERT_GT(peak, 1000);
    const size_t window = 2 * MixRate / 100;  // 10 ms
    for (size_t at = 2 * 1024; at + window <= sound.size(); at += window)
        ASSERT_GT(Peak(&sound[at], window), peak / 5) << "silent at frame " << at / 2;
}

INSTANTIATE_TEST_SUITE_P(Restarts, LoopTest,
                         testing::Values(LoopCase{2, 0, {0, 1, 0, 1, 0, 1}}, LoopCase{3, 1, {0, 1, 2, 1, 2, 1, 2}},
                                         LoopCase{3, 127, {0, 1, 2, 0, 1, 2, 0}},
                                         LoopCase{3, 3, {0, 1, 2, 0, 1, 2, 0}}),
                         [](const auto& info) { return "Restart" + std::to_string(info.param.restart); });

// Waits until the player has mixed more than `frames`, at most two seconds.
bool MixesPast(uint64_t frames) {
    for (int i = 0; i < 200 && SeamPlayerFramesMixed() <= frames; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return SeamPlayerFramesMixed() > frames;
}

// Once the stop has returned, the mixing thread is gone and nothing mixes any more.
void ExpectStoppedMixing(int threadsBefore = -1) {
    if (threadsBefore >= 0) {
        EXPECT_EQ(ThreadCount(), threadsBefore);
    }
    const uint64_t frames = SeamPlayerFramesMixed();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(SeamPlayerFramesMixed(), frames);
}

struct DriverCase {
    const char* name;
    const char* driver;
    bool mayOpen;  // whether a real device may stand behind it
};
void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class AudioDriverTest : public MusicTest, public testing::WithParamInterface<DriverCase> {};

// Whether or not an audio device opens, the song advances in real time and
// the tear-down returns.
TEST_P(AudioDriverTest, SongAdvancesAndStopReturns) {
    SetEnvironment("SDL_AUDIODRIVER", GetParam().driver);
    const int threads = ThreadCount();
    auto begin = std::chrono::steady_clock::now();
    Start(MakeModule(2, 16, 0), false);
    ASSERT_EQ(MusicPlayHandle, 1u);
    const std::string output = SeamPlayerOutput();
    if (GetParam().mayOpen)
        EXPECT_TRUE(output == "device" || output == "silent") << output;
    else
        EXPECT_EQ(output, "silent");

    EXPECT_TRUE(MixesPast(MixRate / 10));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The silent device keeps time rather than racing ahead.
    if (output == "silent") {
        EXPECT_LE(SeamPlayerFramesMixed(), uint64_t((seconds + 0.05) * MixRate));
    }

    StopMusic();
    EXPECT_STREQ(SeamPlayerOutput(), "none");
    ExpectStoppedMixing(threads);
}

INSTANTIATE_TEST_SUITE_P(Drivers, AudioDriverTest,
                         testing::Values(DriverCase{"NoDriver", "velmora-no-such-driver", false},
                                         DriverCase{"Dummy", "dummy", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A player that failed to initialise takes every later call without effect:
// no device, no thread, no play; the tear-down still deletes the file.
TEST_F(MusicTest, CallsAfterAFailedInitDoNothing) {
    SeamFailCall("MIDASinit", E_FAIL);
    const int threads = ThreadCount();
    Start(MakeModule(2, 16, 0), false);
    EXPECT_EQ(SeamPlayerLog(), StartCalls + ModuleFile + ";");
    EXPECT_EQ(MusicPlayHandle, 0u);
    EXPECT_STREQ(SeamPlayerOutput(), "none");

    EXPECT_FALSE(MIDASstartBackgroundPlay(0));
    EXPECT_EQ(MIDASloadModule(ModuleFile), nullptr);
    EXPECT_FALSE(MIDASsetMusicVolume(1, 32));
    EXPECT_FALSE(MIDASstopModule(1));

    StopMusic();
    EXPECT_TRUE(LeftFiles().empty());
    EXPECT_STREQ(SeamPlayerOutput(), "none");
    EXPECT_EQ(SeamPlayerFramesMixed(), 0u);
    EXPECT_EQ(ThreadCount(), threads);
}

enum class Swap { None, Link, Fifo, AtTheLimit, PastTheLimit };

struct SwapCase {
    const char* name;
    Swap swap;
    bool loads;
};

class SwappedFileTest : public MusicTest, public testing::WithParamInterface<SwapCase> {};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// What the load takes where the module file should be: only a regular file of
// at most 1 MiB, never one reached through a link, and it never waits on a FIFO.
TEST_P(SwappedFileTest, LoadTakesOnlyARegularFileOfAtMostOneMebibyte) {
    const SwapCase& c = GetParam();
    std::vector<uint8_t> module = MakeModule(2, 16, 0);
    const std::string real = TempDir + "/real.mod", path = TempDir + "/loaded.mod";
    WriteBytes(real, module);
    switch (c.swap) {
    case Swap::None: WriteBytes(path, module); break;
#ifndef _WIN32
    case Swap::Link: ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0); break;
    case Swap::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
#else
    case Swap::Link:
    case Swap::Fifo: FAIL() << "no such case on Windows";
#endif
    case Swap::AtTheLimit: module.resize(1 << 20); WriteBytes(path, module); break;
    case Swap::PastTheLimit: module.resize((1 << 20) + 1); WriteBytes(path, module); break;
    }
    SeamSetPlayerManual(true);
    ASSERT_TRUE(MIDASstartup());
    ASSERT_TRUE(MIDASinit());
    auto load = std::async(std::launch::async, [&path] { return MIDASloadModule(path.c_str()); });
    if (load.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
#ifndef _WIN32
        // It waits for the FIFO's writer: one that writes nothing lets it go.
        close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
#endif
        ADD_FAILURE() << "the load waited";
    }
    MIDASmodule loaded = load.get();
    EXPECT_EQ(loaded != nullptr, c.loads);
    if (loaded != nullptr) MIDASfreeModule(loaded);
    MIDASclose();
}

// Links and FIFOs are POSIX's (Wine makes no links at all).
const SwapCase Swaps[] = {
    {"RegularFile", Swap::None, true},
#ifndef _WIN32
    {"LinkToTheModule", Swap::Link, false},
    {"Fifo", Swap::Fifo, false},
#endif
    {"OneMebibyte", Swap::AtTheLimit, true},
    {"OneByteMore", Swap::PastTheLimit, false},
};
INSTANTIATE_TEST_SUITE_P(Files, SwappedFileTest, testing::ValuesIn(Swaps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MusicPlayer, InitWithoutStartupFails) {
    EXPECT_FALSE(MIDASinit());
    EXPECT_FALSE(MIDASstartBackgroundPlay(0));
    EXPECT_STREQ(SeamPlayerOutput(), "none");
}

// The intro waits only while it is inactive. A run that waits on and on with
// nothing to do is broken: it is closed, so that the test fails on its checks
// instead of hanging.
void CloseAfterLongIdle() {
    static int calls = 0;
    if (++calls == 10000) SeamQueueMessage(WM_CLOSE, 0, 0);
}

int RunIntro(void (*onFlip)(int)) {
    SeamSetFastMode(true);
    SeamSetFlipHook(onFlip);
    SeamSetIdleHook(CloseAfterLongIdle);
    return WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT);
}

// Escape at the third frame; a fade that never ends is closed at the 1000th.
void EscapeAtThirdFlip(int flip) {
    if (flip == 3) SeamQueueMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    if (flip == 1000) SeamQueueMessage(WM_CLOSE, 0, 0);
}

// The whole intro: the music starts at the end of start-up, the fade lowers it
// 64, 64, 63, 63, ... 1, 1, and the tear-down stops it and deletes the file.
TEST_F(MusicTest, IntroStartsFadesAndStopsTheMusic) {
    Module = MakeModule(2, 16, 0);
    ModuleBytes = Module.data();
    ASSERT_EQ(RunIntro(EscapeAtThirdFlip), 0);
    std::string fade;
    for (int step = 0; step < 128; ++step) fade += "setMusicVolume 1 " + std::to_string(64 - step / 2) + ";";
    EXPECT_EQ(SeamPlayerLog(), StartCalls + ModuleFile + ";playModule 1;" + fade + StopCalls);
    EXPECT_TRUE(LeftFiles().empty());
}

// Where no sound device opens, the intro says so in one line; alsa-lib's own
// lines about its search for a device stay off standard error. On Windows,
// where a sound device may always be there, the driver named opens none.
TEST_F(MusicTest, NoSoundDeviceIsOneLineOnStandardError) {
#ifdef _WIN32
    SetEnvironment("SDL_AUDIODRIVER", "velmora-no-such-driver");
#else
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("AUDIODEV", "velmora-no-such-device", 1);
#endif
    Module = MakeModule(2, 16, 0);
    ModuleBytes = Module.data();
    testing::internal::CaptureStderr();
    const int code = RunIntro(EscapeAtThirdFlip);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(err, "Velmora: no sound device, playing silently\n");
    EXPECT_TRUE(LeftFiles().empty());
}

// A temporary folder whose path leaves no room for the module file's name:
// the intro says so once, before it plays silently, and leaves nothing.
// (Windows names a temporary folder without looking for it, and its paths
// are shorter than this: there the folder is not made.)
TEST_F(MusicTest, TemporaryFolderPathTooLongIsSaidBeforeTheSilence) {
    std::string folder = TempDir;
    while (folder.size() < 4080) folder += "/" + std::string(std::min<size_t>(200, 4080 - folder.size() - 1), 'd');
#ifndef _WIN32
    ASSERT_TRUE(std::filesystem::create_directories(folder));
#endif
    Module = MakeModule(2, 16, 0);
    ModuleBytes = Module.data();
    // The capture's own file goes in the temporary folder as it is now.
    testing::internal::CaptureStderr();
    SetEnvironment(TemporaryVariable, folder.c_str());
    const int code = RunIntro(EscapeAtThirdFlip);
    const std::string err = testing::internal::GetCapturedStderr();
    SetEnvironment(TemporaryVariable, TempDir.c_str());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(err, "Velmora: the temporary folder's path is too long for the module file\n");
#ifdef _WIN32
    EXPECT_TRUE(LeftFiles().empty());
#else
    // Nothing in the long folder, which is the test's own.
    for (std::filesystem::path left = folder; left != TempDir; left = left.parent_path()) {
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(left), {}), left == folder ? 0 : 1) << left;
    }
#endif
}

enum class Removal {
    EventOnly,   // SDL's removal event for the open device, as the window's pump gets it
    SinkClosed,  // the disk driver's output pipe loses its reader: SDL itself finds the device gone
};
void PrintTo(Removal removal, std::ostream* os) { *os << (removal == Removal::EventOnly ? "EventOnly" : "SinkClosed"); }

struct DeviceLossLog {
    Removal removal = Removal::EventOnly;
    uint32_t device = 0;
    int lostAtFlip = 0;
    int lastFlip = 0;
    std::string output;
    bool advanced = false;
    std::chrono::steady_clock::time_point deadline;
} Loss;

// Each flip until the song has left the device, then 100 more frames drawn.
void LoseTheDevice(int flip) {
    Loss.lastFlip = flip;
    if (flip == 1) {
        Loss.device = SeamPlayerAudioDevice();
        Loss.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if (Loss.device == 0) SeamQueueMessage(WM_CLOSE, 0, 0);
    }
    if (flip == 5 && Loss.removal == Removal::EventOnly) {
        SeamAudioDeviceRemoved(Loss.device + 1);  // someone else's device: no effect
        SeamAudioDeviceRemoved(Loss.device);
    }
    if (flip > 1 && Loss.lostAtFlip == 0 &&
        (std::string(SeamPlayerOutput()) != "device" || std::chrono::steady_clock::now() > Loss.deadline)) {
        Loss.lostAtFlip = flip;
        Loss.output = SeamPlayerOutput();
        Loss.advanced = MixesPast(SeamPlayerFramesMixed() + MixRate / 10);
    }
    if (Loss.lostAtFlip != 0 && flip == Loss.lostAtFlip + 100) SeamQueueMessage(WM_CLOSE, 0, 0);
}

// Reads what the disk driver writes into a pipe: a second of it, then leaves.
// (The pipe is POSIX's: on Windows the device goes by the event only.)
struct PipeReader {
    std::string path;
    std::thread thread;
    size_t bytes = 0;
    int peak = 0;

#ifndef _WIN32
    void Start(const std::string& fifo) {
        path = fifo;
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Opened before the player opens the other end, without waiting for it.
        int pipe = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(pipe, 0);
        thread = std::thread([this, pipe] {
            int16_t block[4096];
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (bytes < size_t(MixRate) * 4 && std::chrono::steady_clock::now() < give_up) {
                pollfd ready{pipe, POLLIN, 0};
                if (poll(&ready, 1, 50) <= 0) continue;
                ssize_t got = read(pipe, block, sizeof block);
                if (got <= 0) continue;
                bytes += size_t(got);
                peak = std::max(peak, Peak(block, size_t(got) / 2));
            }
            close(pipe);
        });
    }
#endif
};

class DeviceLossTest : public MusicTest, public testing::WithParamInterface<Removal> {};

// The device goes away mid-song: the song moves to the silent device, goes on,
// and the intro runs on and ends normally.
TEST_P(DeviceLossTest, MovesTheSongToTheSilentDevice) {
    Loss.removal = GetParam();
    const int threads = ThreadCount();
    PipeReader sink;
    if (Loss.removal == Removal::SinkClosed) {
#ifndef _WIN32
        signal(SIGPIPE, SIG_IGN);  // as the intro's entry does
        sink.Start(TempDir + "/sink");
        ASSERT_FALSE(HasFatalFailure());
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", sink.path.c_str(), 1);
#endif
    } else {
        SetEnvironment("SDL_AUDIODRIVER", "dummy");
    }
    Module = MakeModule(2, 16, 0);
    ModuleBytes = Module.data();
    EXPECT_EQ(RunIntro(LoseTheDevice), 0);
    if (sink.thread.joinable()) sink.thread.join();
    if (!sink.path.empty()) std::filesystem::remove(sink.path);

    // Both drivers open a device; the song played on it before it went.
    ASSERT_NE(Loss.device, 0u) << "no audio device opened";
    if (Loss.removal == Removal::SinkClosed) {
        EXPECT_GE(sink.bytes, size_t(MixRate) * 4);
        EXPECT_GT(sink.peak, 1000);
    }
    EXPECT_EQ(Loss.output, "silent");
    EXPECT_TRUE(Loss.advanced);
    EXPECT_EQ(Loss.lastFlip, Loss.lostAtFlip + 100);
    EXPECT_TRUE(std::string(SeamPlayerLog()).ends_with(StopCalls));
    EXPECT_STREQ(SeamPlayerOutput(), "none");
    ExpectStoppedMixing();
    EXPECT_TRUE(LeftFiles().empty());
    SeamShutdown();
    EXPECT_EQ(ThreadCount(), threads);
}

const Removal Removals[] = {
    Removal::EventOnly,
#ifndef _WIN32
    Removal::SinkClosed,
#endif
};
INSTANTIATE_TEST_SUITE_P(Ways, DeviceLossTest, testing::ValuesIn(Removals),
                         [](const auto& info) {
                             return info.param == Removal::EventOnly ? "EventOnly" : "SinkClosed";
                         });

}  // namespace
