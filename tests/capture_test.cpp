// velmora-capture, run as its own process: its frames against the intro's
// own pieces, the events it injects, its WAV file, its determinism and its
// command line. Signals, device nodes, FIFOs, file size limits, a rename
// made to fail by a preloaded library and the video through ffmpeg are
// POSIX's: on Windows those cases are left out and the rest run alike.
#include <gtest/gtest.h>
#include <png.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "platform/desktop/seam.h"
#include "shell/shell.h"
#include "tests/surface_pixels.h"
#include "tests/test_files.h"
#ifdef _WIN32
#include "tests/windows/process.h"
#endif
#include "writer/writer.h"

namespace {

namespace fs = std::filesystem;

// A started tool: its process id, or on Windows its process handle.
#ifdef _WIN32
using Child = intptr_t;
#else
using Child = pid_t;
#endif

constexpr int Width = 640;
constexpr int Height = 480;

struct Picture {
    bool read = false;
    std::vector<uint8_t> pixels;  // 640 x 480 palette indices
    std::array<PALETTEENTRY, 256> palette = {};

    uint8_t At(int x, int y) const { return pixels[y * Width + x]; }
};

// An 8-bit indexed 640x480 PNG with a 256-entry palette, or read == false.
Picture ReadPng(const fs::path& path) {
    Picture picture;
    FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) return picture;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        if (png_get_image_width(png, info) == Width && png_get_image_height(png, info) == Height &&
            png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
            count == 256) {
            for (int i = 0; i < 256; ++i)
                picture.palette[i] = {colours[i].red, colours[i].green, colours[i].blue, 0};
            picture.pixels.resize(Width * Height);
            for (int y = 0; y < Height; ++y) png_read_row(png, picture.pixels.data() + y * Width, nullptr);
            picture.read = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return picture;
}

struct Wav {
    bool read = false;
    uint32_t format = 0;  // 1 plain PCM, 0xFFFE extensible
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t bits = 0;
    std::vector<int16_t> samples;  // interleaved left, right
};

uint32_t Little(const std::string& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
    return value;
}

// A 16-bit PCM file: RIFF chunks whose sizes agree with the file's length,
// a "fmt " chunk (plain or extensible PCM) and a "data" chunk that runs to the end.
Wav ReadWav(const fs::path& path) {
    Wav wav;
    std::string bytes = ReadFile(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0 ||
        Little(bytes, 4, 4) != bytes.size() - 8)
        return wav;
    bool pcm = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        std::string id = bytes.substr(at, 4);
        size_t size = Little(bytes, at + 4, 4), body = at + 8;
        if (body + size > bytes.size()) return wav;
        if (id == "fmt " && size >= 16) {
            uint32_t tag = Little(bytes, body, 2);
            pcm = tag == 1 || (tag == 0xFFFE && size >= 26 && Little(bytes, body + 24, 2) == 1);
            wav.format = tag;
            wav.channels = uint16_t(Little(bytes, body + 2, 2));
            wav.rate = Little(bytes, body + 4, 4);
            wav.bits = uint16_t(Little(bytes, body + 14, 2));
        }
        if (id == "data") {
            if (!pcm || body + size != bytes.size()) return wav;
            for (size_t i = body; i + 1 < bytes.size(); i += 2) wav.samples.push_back(int16_t(Little(bytes, i, 2)));
            wav.read = true;
            return wav;
        }
        at = body + size + (size & 1);
    }
    return wav;
}

// Root mean square of the stereo frames [first, last).
double Level(const Wav& wav, size_t first, size_t last) {
    double sum = 0;
    for (size_t i = 2 * first; i < 2 * last; ++i) sum += double(wav.samples[i]) * wav.samples[i];
    return std::sqrt(sum / double(2 * (last - first)));
}

// Where frame k's music begins: 0.3 s + (k - 1) / fps, in stereo frames.
size_t FrameStart(int frame, int fps) { return size_t(std::llround(44100.0 * (0.3 + double(frame - 1) / fps))); }

class CaptureTest : public testing::Test {
protected:
    void SetUp() override {
        dir = MakeTestFolder("capture");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { EXPECT_TRUE(RemoveTestFolder(dir)) << dir; }

    // Starts the tool with `arguments` in the test's folder, its output kept;
    // `path` replaces PATH. The child's settings below apply too.
#ifdef _WIN32
    Child Start(const std::vector<std::string>& arguments, const char* path = nullptr) {
        std::vector<std::pair<std::string, std::string>> environment;
        if (path) environment.emplace_back("PATH", path);
        if (tmpdir) environment.emplace_back(TemporaryVariable, tmpdir);
        return StartProcess(VELMORA_CAPTURE, arguments, dir.string(),
                            stdoutPath.empty() ? (dir / "stdout.txt").string() : stdoutPath,
                            (dir / "stderr.txt").string(), environment);
    }
#else
    Child Start(const std::vector<std::string>& arguments, const char* path = nullptr) {
        pid_t child = fork();
        if (child == 0) {
            if (!std::freopen(stdoutPath.empty() ? (dir / "stdout.txt").c_str() : stdoutPath.c_str(), "w", stdout) ||
                !std::freopen((dir / "stderr.txt").c_str(), "w", stderr) || chdir(dir.c_str()) != 0)
                _exit(127);
            if (stderrClosed) close(STDERR_FILENO);
            if (failingRename) {
                setenv("LD_PRELOAD", VELMORA_FAILING_RENAME, 1);
                setenv("VELMORA_FAIL_RENAME", failingRename, 1);
                // Under AddressSanitizer, whose runtime then is not the first library.
                setenv("ASAN_OPTIONS", (std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                                        ":verify_asan_link_order=0").c_str(), 1);
            }
            if (path) setenv("PATH", path, 1);
            if (tmpdir) setenv("TMPDIR", tmpdir, 1);
            // As a terminal's job: a process group of its own, which Ctrl+C
            // reaches as a whole, and SIGINT not ignored even when the suite
            // itself was started in the background.
            if (ownGroup) setpgid(0, 0), std::signal(SIGINT, SIG_DFL);
            rlimit limit = {fileSizeLimit, fileSizeLimit};
            if (fileSizeLimit) setrlimit(RLIMIT_FSIZE, &limit);
            std::vector<char*> argv{const_cast<char*>(VELMORA_CAPTURE)};
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(VELMORA_CAPTURE, argv.data());
            _exit(127);
        }
        return child;
    }
#endif

    // Waits at most 45 seconds, inside the case's own minute: a tool that hangs
    // is killed, and the test fails on its result instead of timing out.
    ProgramRun Wait(Child child) {
        ProgramRun result;
#ifdef _WIN32
        result.code = WaitProcess(child, 45000);
        const bool killed = child != 0 && result.code == -1;
#else
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 4500 && child > 0 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(10000);
        bool killed = child > 0 && ended == 0;
        if (killed) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (ended == child && WIFEXITED(status)) {
            result.code = WEXITSTATUS(status);
        }
#endif
        result.out = ReadFile(dir / "stdout.txt");
        result.err = ReadFile(dir / "stderr.txt") + (killed ? "(killed: still running after 45 s)\n" : "");
        return result;
    }

    ProgramRun Capture(const std::vector<std::string>& arguments, const char* path = nullptr) {
        return Wait(Start(arguments, path));
    }

    Picture Frame(const char* folder, int frame) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", frame);
        return ReadPng(dir / folder / name);
    }

    int FrameFiles(const char* folder) {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(dir / folder)) count += entry.path().extension() == ".png";
        return count;
    }

    std::string Path(const char* name) { return (dir / name).string(); }

    // Until the WAV being written, under its temporary name (none yet under
    // the name asked for), is past 400,000 bytes.
    void WaitForWavUnderway() {
        fs::path temp;
        for (int i = 0; i < 1000 && !(fs::exists(temp) && fs::file_size(temp) > 400000); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const std::string& name : Names())
                if (name.rfind(".velmora-", 0) == 0 && fs::path(name).extension() == ".wav") temp = dir / name;
        }
        EXPECT_FALSE(temp.empty());
        EXPECT_FALSE(fs::exists(dir / "music.wav"));
    }

    // The names in the test's folder, beside the two captured streams.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    const char* tmpdir = nullptr;  // TMPDIR for the tool
    bool ownGroup = false;
    uint64_t fileSizeLimit = 0;    // bytes a file may hold, 0 unlimited (POSIX only)
    std::string stdoutPath;        // where standard output goes, when not stdout.txt
    bool stderrClosed = false;     // started with standard error closed
    const char* failingRename = nullptr;  // a rename onto a name ending so fails
};

// The intro's first frames, run in this process, and the pieces they are made of.
struct Reference {
    std::vector<Picture> frames;
    Picture logo, font, credit;  // pixels only, at the surface's own width
    int logoWidth = 0, fontWidth = 0, creditWidth = 0;
};
Reference Intro;
constexpr int ReferenceFrames = 3;

void CopySurface(IDirectDrawSurface* surface, Picture* picture, int* width) {
    SeamPixels p = SeamSurfacePixels(surface);
    *width = p.width;
    picture->pixels = Pixels(p);
}

void RecordReference(int flip) {
    Picture shown;
    shown.pixels = Pixels(SeamScreenPixels());
    SeamScreenPalette(shown.palette.data());
    Intro.frames.push_back(shown);
    if (flip == 1) {
        CopySurface(LogoSurface, &Intro.logo, &Intro.logoWidth);
        CopySurface(FontSurface, &Intro.font, &Intro.fontWidth);
        CopySurface(CreditSurface, &Intro.credit, &Intro.creditWidth);
    }
    if (flip == ReferenceFrames) SeamQueueMessage(WM_CLOSE, 0, 0);
}

bool SamePalette(const Picture& a, const Picture& b) {
    for (int i = 0; i < 256; ++i)
        if (a.palette[i].peRed != b.palette[i].peRed || a.palette[i].peGreen != b.palette[i].peGreen ||
            a.palette[i].peBlue != b.palette[i].peBlue)
            return false;
    return true;
}

TEST_F(CaptureTest, FirstFramesAreTheIntrosOwnPixelForPixel) {
    ProgramRun run = Capture({"--frames", "3", "--png", Path("png")});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(FrameFiles("png"), 3);
    EXPECT_NE(run.out.find("written: 3 PNG files in " + Path("png")), std::string::npos) << run.out;

    SeamSetFastMode(true);
    SeamSetPlayerManual(true);
    SeamSetFlipHook(RecordReference);
    // The intro waits only while inactive: one that waits on and on is closed.
    SeamSetIdleHook([] {
        static int calls = 0;
        if (++calls == 10000) SeamQueueMessage(WM_CLOSE, 0, 0);
    });
    ASSERT_EQ(WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT), 0);
    ASSERT_EQ(Intro.frames.size(), size_t(ReferenceFrames));

    int fireShown = 0, glyphPixels = 0;
    for (int f = 1; f <= ReferenceFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        Picture frame = Frame("png", f);
        ASSERT_TRUE(frame.read);
        EXPECT_EQ(frame.pixels, Intro.frames[f - 1].pixels);
        EXPECT_TRUE(SamePalette(frame, Intro.frames[f - 1]));

        // The logo at x 169 over the fire, which on frame 1 is index 32 throughout.
        for (int y = 0; y < 107; ++y) {
            for (int x = 169; x < 470; ++x) {
                uint8_t logo = Intro.logo.pixels[y * Intro.logoWidth + x - 169];
                bool fire = x >= 178 && x <= 464 && y >= 2 && y <= 101;
                if (logo != 1) {
                    ASSERT_EQ(frame.At(x, y), logo) << x << "," << y;
                } else if (fire && f == 1) {
                    ASSERT_EQ(frame.At(x, y), 32) << x << "," << y;
                    ++fireShown;
                }
            }
        }
        // The first glyph of the first line rises 6 rows a frame from the
        // writer's bottom edge (screen y 480): frame f shows its top 6f rows
        // (at most the cell's 15) from y 480 - 6f.
        int glyph = TextPages[0] - 32, top = 480 - 6 * f, rows = std::min(6 * f, 15);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < 10; ++c) {
                uint8_t ink = Intro.font.pixels[r * Intro.fontWidth + 10 * glyph + c];
                if (ink == 0) continue;
                ASSERT_EQ(frame.At(120 + c, top + r), ink);
                ++glyphPixels;
            }
        }
        // The credit plate slides in from the left: frame f shows its last f columns at x 0.
        for (int y = 0; y < 14; ++y) {
            for (int x = 0; x < 31; ++x) {
                int column = 31 - f + x;
                uint8_t ink = x < f ? Intro.credit.pixels[y * Intro.creditWidth + column] : 0;
                ASSERT_EQ(frame.At(x, y), ink) << x << "," << y;
            }
        }
    }
    EXPECT_GT(fireShown, 1000);
    EXPECT_GT(glyphPixels, 0);
    EXPECT_NE(std::count(Intro.credit.pixels.begin(), Intro.credit.pixels.end(), 0), 31 * 14);
}

TEST_F(CaptureTest, EscapeGives128FadingFramesThenTheCaptureEnds) {
    constexpr int Escape = 10, Last = Escape + 127;
    ProgramRun run = Capture({"--frames", "1000", "--escape-at", std::to_string(Escape), "--png", Path("png"),
                          "--png-frames", "9-300", "--wav", Path("music.wav")});
    ASSERT_EQ(run.code, 0) << run.err;
    // Frames 9 to 137 were drawn: one running frame, then 128 leaving frames.
    EXPECT_EQ(FrameFiles("png"), Last - 8);
    EXPECT_FALSE(fs::exists(dir / "png" / "frame-000138.png"));

    // Each PNG holds the palette of its own flip: every channel v lowered by
    // 2 a frame down to its parity, the last frame nearly black.
    Picture before = Frame("png", Escape - 1);
    ASSERT_TRUE(before.read);
    int bright = 0;
    for (int k = 1; k <= 128; ++k) {
        Picture shown = Frame("png", Escape - 1 + k);
        ASSERT_TRUE(shown.read) << "leaving frame " << k;
        for (int i = 0; i < 256; ++i) {
            for (int c = 0; c < 3; ++c) {
                int v = (&before.palette[i].peRed)[c];
                bright += k == 1 && v > 1;
                ASSERT_EQ((&shown.palette[i].peRed)[c], std::max(v - 2 * k, v & 1)) << "leaving frame " << k;
            }
        }
    }
    EXPECT_GT(bright, 0);
    Picture last = Frame("png", Last);
    for (const PALETTEENTRY& e : last.palette) ASSERT_TRUE(e.peRed <= 1 && e.peGreen <= 1 && e.peBlue <= 1);

    // The music lasts to the end of the last frame and fades with the picture.
    Wav wav = ReadWav(dir / "music.wav");
    ASSERT_TRUE(wav.read);
    EXPECT_EQ(wav.samples.size(), 2 * FrameStart(Last + 1, 60));
    double early = Level(wav, FrameStart(Escape, 60), FrameStart(Escape + 16, 60));
    double late = Level(wav, FrameStart(Last - 15, 60), FrameStart(Last + 1, 60));
    EXPECT_GT(early, 500.0);
    EXPECT_LT(late, early / 5);
}

struct Timeline {
    const char* name;
    int frames;
    int fps;
};
void PrintTo(const Timeline& t, std::ostream* out) { *out << t.name; }
class WavLengthTest : public CaptureTest, public testing::WithParamInterface<Timeline> {};

TEST_P(WavLengthTest, HoldsTheMusicUpToTheEndOfTheLastFrame) {
    const Timeline& t = GetParam();
    ProgramRun run = Capture({"--frames", std::to_string(t.frames), "--fps", std::to_string(t.fps), "--wav",
                          Path("music.wav")});
    ASSERT_EQ(run.code, 0) << run.err;
    Wav wav = ReadWav(dir / "music.wav");
    ASSERT_TRUE(wav.read);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bits, 16);
    EXPECT_EQ(wav.samples.size(), 2 * FrameStart(t.frames + 1, t.fps));
    EXPECT_GT(Level(wav, 0, wav.samples.size() / 2), 500.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, WavLengthTest,
                         testing::Values(Timeline{"Sixty", 60, 60}, Timeline{"Thirty", 45, 30},
                                         Timeline{"FortyEightRoundsHalfUp", 30, 48}, Timeline{"OneFrame", 1, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

// The player halves the module's hard left and right: at separation s the
// side (L - R) / 2 is s times that of hard panning, its energy s^2 times.
// Hard-panned, the song's first ten seconds have a side of 0.24 of the mid's
// energy; at 50 % that is 0.06. Full separation (0.24) or none (0) is a fault.
TEST_F(CaptureTest, MusicSidesAreMixedAtHalfSeparation) {
    ProgramRun run = Capture({"--frames", "600", "--wav", Path("music.wav")});
    ASSERT_EQ(run.code, 0) << run.err;
    Wav wav = ReadWav(dir / "music.wav");
    ASSERT_TRUE(wav.read);
    double mid = 0.0, side = 0.0;
    for (size_t i = 0; i + 1 < wav.samples.size(); i += 2) {
        double left = wav.samples[i], right = wav.samples[i + 1];
        mid += (left + right) * (left + right) / 4;
        side += (left - right) * (left - right) / 4;
    }
    ASSERT_GT(mid, 0.0);
    double separation = std::sqrt(side / mid / 0.24);
    EXPECT_NEAR(separation, 0.5, 0.1) << "side / mid energy " << side / mid;
}

TEST_F(CaptureTest, InactiveSpanMovesOnlyTheTimeline) {
    ProgramRun plain = Capture({"--frames", "40", "--png", Path("plain"), "--wav", Path("plain.wav")});
    ASSERT_EQ(plain.code, 0) << plain.err;
    ProgramRun away = Capture({"--frames", "40", "--inactive", "5:9", "--png", Path("away"), "--wav", Path("away.wav")});
    ASSERT_EQ(away.code, 0) << away.err;

    EXPECT_EQ(FrameFiles("away"), 40);
    for (int f = 1; f <= 40; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", f);
        ASSERT_EQ(ReadFile(dir / "away" / name), ReadFile(dir / "plain" / name)) << "frame " << f;
    }
    // The music played on through the 4 idle steps.
    Wav a = ReadWav(dir / "plain.wav"), b = ReadWav(dir / "away.wav");
    ASSERT_TRUE(a.read && b.read);
    EXPECT_EQ(b.samples.size(), 2 * FrameStart(40 + 4 + 1, 60));
    ASSERT_GT(b.samples.size(), a.samples.size());
    EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.end(), b.samples.begin()));
}

TEST_F(CaptureTest, LostSurfacesDropTheLinesAlreadyTypedOnThePage) {
    // By frame 305 the first five lines of the first page are typed (screen
    // rows 180 to 275) and the sixth is rising below them.
    constexpr int Loss = 305, TypedBottom = 276;
    ProgramRun plain = Capture({"--frames", "310", "--png", Path("plain"), "--png-frames", "300-310"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    ProgramRun lost = Capture({"--frames", "310", "--lose-surfaces-at", std::to_string(Loss), "--png", Path("lost"),
                           "--png-frames", "300-310"});
    ASSERT_EQ(lost.code, 0) << lost.err;

    for (int f = 300; f <= 310; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        Picture a = Frame("plain", f), b = Frame("lost", f);
        ASSERT_TRUE(a.read && b.read);
        EXPECT_TRUE(SamePalette(a, b));
        int typedInk = 0;
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                bool typedLines = x >= 120 && x < 520 && y >= 180 && y < TypedBottom;
                if (f < Loss || !typedLines || a.At(x, y) != 2) {
                    ASSERT_EQ(b.At(x, y), a.At(x, y)) << x << "," << y;
                    continue;
                }
                // Where the typed lines had ink (white, index 2), the stars or black show now.
                ASSERT_TRUE(b.At(x, y) == 0 || b.At(x, y) >= 246) << x << "," << y;
                ++typedInk;
            }
        }
        if (f >= Loss) {
            EXPECT_GT(typedInk, 500);
        }
    }
}

// Surfaces lost during the exit fade come back with the colours they had at
// start-up, not mapped to the dimmed palette: every frame from the loss on is
// the frame of a run that lost nothing, but for the ink of lines already typed.
TEST_F(CaptureTest, SurfacesLostDuringTheFadeComeBackWithTheirColours) {
    constexpr int Loss = 120;
    const std::vector<std::string> fade = {"--frames", "140", "--escape-at", "50", "--png-frames", "118-140"};
    std::vector<std::string> plainRun = fade, lostRun = fade;
    plainRun.insert(plainRun.end(), {"--png", Path("plain")});
    lostRun.insert(lostRun.end(), {"--lose-surfaces-at", std::to_string(Loss), "--png", Path("lost")});
    ProgramRun plain = Capture(plainRun);
    ASSERT_EQ(plain.code, 0) << plain.err;
    ProgramRun lost = Capture(lostRun);
    ASSERT_EQ(lost.code, 0) << lost.err;

    for (int f = 118; f <= 140; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        Picture a = Frame("plain", f), b = Frame("lost", f);
        ASSERT_TRUE(a.read && b.read);
        EXPECT_TRUE(SamePalette(a, b));
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                bool page = x >= 120 && x < 520 && y >= 180;
                if (f >= Loss && page && a.At(x, y) == 2) {
                    ASSERT_TRUE(b.At(x, y) == 2 || b.At(x, y) == 0 || b.At(x, y) >= 246) << x << "," << y;
                    continue;
                }
                ASSERT_EQ(b.At(x, y), a.At(x, y)) << x << "," << y;
            }
        }
    }
}

TEST_F(CaptureTest, TwoCapturesWithTheSameOptionsAreByteIdentical) {
    const std::vector<std::string> options = {"--frames", "200", "--escape-at", "60", "--inactive", "30:40",
                                              "--lose-surfaces-at", "20", "--png-frames", "1-3,50,100-190"};
    for (const char* run : {"first", "second"}) {
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"--png", Path(run), "--wav", Path(run) + ".wav"});
        ProgramRun result = Capture(arguments);
        ASSERT_EQ(result.code, 0) << result.err;
    }
    // The fade closes the intro after frame 60 + 127.
    EXPECT_EQ(FrameFiles("first"), 3 + 1 + (187 - 100 + 1));
    for (const auto& entry : fs::directory_iterator(dir / "first"))
        ASSERT_EQ(ReadFile(entry.path()), ReadFile(dir / "second" / entry.path().filename())) << entry.path();
    std::string music = ReadFile(dir / "first.wav");
    EXPECT_GT(music.size(), 44u);
    EXPECT_EQ(music, ReadFile(dir / "second.wav"));
}

#ifndef _WIN32
// Nothing of the capture's module file is left in the temporary directory.
void ExpectNoModuleFile(pid_t child) {
    for (const auto& entry : fs::directory_iterator(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp"))
        EXPECT_EQ(entry.path().filename().string().rfind("tevarine-" + std::to_string(child), 0), std::string::npos)
            << entry.path();
}

class SignalTest : public CaptureTest, public testing::WithParamInterface<int> {
protected:
    // The capture under way with a WAV and ten PNGs, its WAV still under its
    // temporary name (none yet under the name asked for) and past 400,000
    // bytes: the moment to send it a signal.
    pid_t StartLongCapture() {
        pid_t child = Start({"--frames", "100000000", "--wav", Path("music.wav"), "--png", Path("png"),
                             "--png-frames", "1-10"});
        WaitForWavUnderway();
        return child;
    }
};

class CloseSignalTest : public SignalTest {};

// A close request, and every other signal that would end the capture, ends
// it early: exit 1, the WAV's header agreeing with its length, which ends on
// a frame's end, the PNGs asked for, and the intro's tear-down run.
TEST_P(CloseSignalTest, EndsTheCaptureWithCompleteFilesAndExitOne) {
    pid_t child = StartLongCapture();
    ASSERT_GT(child, 0);
    kill(child, GetParam());
    ProgramRun run = Wait(child);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("closed after"), std::string::npos) << run.err;
    Wav wav = ReadWav(dir / "music.wav");
    ASSERT_TRUE(wav.read);
    size_t frames = (wav.samples.size() / 2 - FrameStart(1, 60)) / 735;
    EXPECT_GT(frames, 10u);
    EXPECT_EQ(wav.samples.size(), 2 * FrameStart(int(frames) + 1, 60));
    EXPECT_EQ(FrameFiles("png"), 10);
    EXPECT_EQ(Names(), (std::vector<std::string>{"music.wav", "png"}));
    ExpectNoModuleFile(child);
}

// A signal's short name; the real-time ones as RTMIN, RTMIN_N, RTMAX.
std::string SignalName(int signal) {
    if (signal == SIGRTMAX) return "RTMAX";
    if (signal >= SIGRTMIN && signal < SIGRTMAX)
        return signal == SIGRTMIN ? "RTMIN" : "RTMIN_" + std::to_string(signal - SIGRTMIN);
    return sigabbrev_np(signal);
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseSignalTest,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                         SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 7,
                                         SIGRTMAX),
                         [](const auto& info) { return SignalName(info.param); });

class FaultSignalCaptureTest : public SignalTest {};

// A fault sent to the capture removes its module file and ends it as the
// signal would have (or as AddressSanitizer, which handles some, does).
TEST_P(FaultSignalCaptureTest, RemovesTheModuleFileAndEndsOfTheSignal) {
    pid_t child = StartLongCapture();
    ASSERT_GT(child, 0);
    kill(child, GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string err = ReadFile(dir / "stderr.txt");
#if defined(__SANITIZE_ADDRESS__)
    if (GetParam() == SIGSEGV || GetParam() == SIGBUS || GetParam() == SIGFPE) {
        EXPECT_NE(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
        ExpectNoModuleFile(child);
        EXPECT_EQ(Names(), std::vector<std::string>{"png"});
        return;
    }
#endif
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << err;
    EXPECT_EQ(WTERMSIG(status), GetParam());
    ExpectNoModuleFile(child);
    // The WAV under its temporary name goes too; the finished PNGs stay.
    EXPECT_EQ(Names(), std::vector<std::string>{"png"});
}

INSTANTIATE_TEST_SUITE_P(Signals, FaultSignalCaptureTest,
                         testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS),
                         [](const auto& info) { return SignalName(info.param); });
#endif

// A relative path of `length` characters in parts of at most 200.
std::string LongPath(size_t length) {
    std::string path;
    while (path.size() < length) {
        if (!path.empty()) path += '/';
        path += std::string(std::min<size_t>(200, length - path.size()), 'd');
    }
    return path;
}

// "1,2,...,count".
std::string FrameList(int count) {
    std::string list = "1";
    for (int i = 2; i <= count; ++i) list += "," + std::to_string(i);
    return list;
}

struct BadOptions {
    const char* name;
    std::vector<std::string> arguments;
    const char* said = "";  // in the message
};
void PrintTo(const BadOptions& b, std::ostream* out) { *out << b.name; }
class BadOptionsTest : public CaptureTest, public testing::WithParamInterface<BadOptions> {};

TEST_P(BadOptionsTest, ExitTwoWithAUsageLine) {
    ProgramRun run = Capture(GetParam().arguments);
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("usage: velmora-capture"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);  // only the two captured streams
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadOptionsTest,
    testing::Values(BadOptions{"UnknownOption", {"--colour", "red"}},
                    BadOptions{"StrayArgument", {"frames"}},
                    BadOptions{"MissingValue", {"--png"}},
                    BadOptions{"ZeroFrames", {"--frames", "0"}},
                    BadOptions{"NotANumber", {"--frames", "ten"}},
                    BadOptions{"TrailingJunk", {"--fps", "60x"}},
                    BadOptions{"NegativeRate", {"--fps", "-5"}},
                    BadOptions{"SpanWithoutEnd", {"--inactive", "5"}},
                    BadOptions{"SpanBackwards", {"--inactive", "9:5"}},
                    BadOptions{"LossBeforeAnyFrame", {"--lose-surfaces-at", "1"}},
                    BadOptions{"RangeBackwards", {"--png-frames", "5-3"}},
                    BadOptions{"EmptyListEntry", {"--png-frames", "1,,3"}},
                    BadOptions{"RepeatedOption", {"--frames", "5", "--frames=6"}, "--frames is given twice"},
                    BadOptions{"SixtyFiveEntries", {"--png", "shots", "--png-frames", FrameList(65)}, "at most 64"},
                    BadOptions{"ScaleZero", {"--scale", "0"}},
                    BadOptions{"EmptyFileName", {"--wav", ""}},
                    // A value that looks like an option is taken for the option it is.
                    BadOptions{"OptionAsValue", {"--png", "--frames", "5"}},
                    BadOptions{"DashedValueApart", {"--wav", "-music.wav"}},
                    // Options that would do nothing.
                    BadOptions{"ScaleWithoutVideo", {"--scale", "3", "--png", "shots"}},
                    BadOptions{"FramesListWithoutPng", {"--png-frames", "1-5", "--wav", "music.wav"}},
                    BadOptions{"EscapePastTheEnd", {"--frames", "100", "--escape-at", "101"}},
                    BadOptions{"LossPastTheEnd", {"--frames", "100", "--lose-surfaces-at", "101"}},
                    BadOptions{"LossPastTheFade",
                               {"--frames", "1000", "--escape-at", "10", "--lose-surfaces-at", "138"}},
                    BadOptions{"InactivePastTheEnd", {"--frames", "100", "--inactive", "101:120"}},
                    BadOptions{"NoFrameSelected", {"--frames", "100", "--png", "shots", "--png-frames", "101,200-300"}},
                    // Two outputs in one place.
                    BadOptions{"WavAndVideoOnePath", {"--wav", "x.mp4", "--video", "x.mp4"}},
                    BadOptions{"WavAndVideoOneFileTwoSpellings", {"--wav", "x.mkv", "--video", "././x.mkv"}},
                    BadOptions{"PngFolderIsTheWav", {"--png", "out", "--wav", "out"}},
                    BadOptions{"WavNamedLikeAFrame", {"--png", "out", "--wav", "out/frame-000001.png"}},
                    BadOptions{"VideoNamedLikeALaterFrame", {"--png", "./out/", "--video", "out/frame-1234567.png"}},
                    // Paths the system would not take, or not with a name made beside them.
                    BadOptions{"PngFolderTooLong", {"--png", LongPath(4080)}},
                    BadOptions{"WavPathTooLong", {"--wav", LongPath(4100) + ".wav"}},
                    BadOptions{"TempNameWouldNotFit", {"--wav", LongPath(4085) + "/a.wav"}},
                    BadOptions{"NamePartTooLong", {"--wav", std::string(256, 'n') + ".wav"}},
                    BadOptions{"TempNameWouldBeTooLong", {"--video", "v." + std::string(245, 'e')}},
                    // ffmpeg would write a playlist and segments beside it, under names of its own.
                    BadOptions{"PlaylistOfSegments", {"--video", "v.m3u8"}, "playlist of segments"},
                    BadOptions{"DashManifest", {"--video", "v.MPD"}, "playlist of segments"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Outputs named where a device node, a FIFO or a link to one stands: a
// character device is written directly, anything else is refused, and
// nothing there is ever replaced by a file. The nodes are the test's own.
struct NodeOutput {
    const char* name;
    std::vector<std::string> arguments;
    int code;
    const char* said;  // in what it printed
};
void PrintTo(const NodeOutput& n, std::ostream* out) { *out << n.name; }
class NodeOutputTest : public CaptureTest, public testing::WithParamInterface<NodeOutput> {};

TEST_P(NodeOutputTest, DevicesAreWrittenDirectlyAndNothingIsReplaced) {
    const NodeOutput& n = GetParam();
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no device nodes can be made here (not root)";
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_symlink("null", dir / "null.wav");
    fs::create_symlink("null", dir / "null.mkv");
    fs::create_directory(dir / "png");
    fs::create_symlink("../full", dir / "png" / "frame-000001.png");
    fs::create_symlink("../null", dir / "png" / "frame-000002.png");
    const std::vector<std::string> before = Names();

    ProgramRun run = Capture(n.arguments);
    EXPECT_EQ(run.code, n.code) << run.err;
    EXPECT_NE((run.out + run.err).find(n.said), std::string::npos) << run.out << run.err;
    EXPECT_EQ(Names(), before);  // nothing new, no temporary name left
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "png"), {}), 2);
    for (const char* node : {"null", "full", "null.wav", "null.mkv", "png/frame-000001.png", "png/frame-000002.png"})
        EXPECT_TRUE(fs::is_character_file(dir / node)) << node;
    EXPECT_TRUE(fs::is_symlink(dir / "null.wav"));
    EXPECT_TRUE(fs::is_symlink(dir / "png" / "frame-000002.png"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeOutputTest,
    testing::Values(NodeOutput{"WavToNull", {"--frames", "5", "--wav", "null"}, 0, "written: null (0.383 s"},
                    NodeOutput{"WavThroughALink", {"--frames", "5", "--wav", "null.wav"}, 0, "written: null.wav"},
                    NodeOutput{"WavToAFullDevice", {"--frames", "5", "--wav", "full"}, 1, "No space left on device"},
                    NodeOutput{"WavToAFifo", {"--frames", "5", "--wav", "fifo"}, 2, "fifo is a FIFO"},
                    NodeOutput{"VideoToALinkToNull", {"--frames", "5", "--video", "null.mkv"}, 2,
                               "null.mkv is a character device"},
                    NodeOutput{"PngFrameThroughALink",
                               {"--frames", "2", "--png", "png", "--png-frames", "2"}, 0, "written: 1 PNG file in png"},
                    NodeOutput{"PngFrameAtAFullDevice", {"--frames", "2", "--png", "png", "--png-frames", "1"}, 1,
                               "could not write the PNG file png/frame-000001.png: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST_F(CaptureTest, HelpListsEveryOptionAndExitsZero) {
    ProgramRun run = Capture({"--help"});
    EXPECT_EQ(run.code, 0);
    for (const char* option : {"--frames", "--fps", "--escape-at", "--inactive", "--lose-surfaces-at", "--png ",
                               "--png-frames", "--wav", "--video", "--scale", "--help"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

#ifndef _WIN32
// Standard output on a device that takes no byte, as a full disk: the help
// or the summary asked for is not written, and the exit code says so.
TEST_F(CaptureTest, StandardOutputThatCannotBeWrittenIsAnError) {
    if (mknod(Path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no device node can be made here (not root)";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--frames", "2", "--png", "png"}}) {
        SCOPED_TRACE(arguments[0]);
        stdoutPath = Path("full");
        ProgramRun run = Capture(arguments);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("velmora-capture: could not write to standard output: No space left on device"),
                  std::string::npos) << run.err;
    }
}

// A PNG whose rename into place fails: the run ends as after a write error,
// and its temporary file goes with it; the frames before it stay.
TEST_F(CaptureTest, PngWhoseRenameFailsLeavesNoTemporaryFile) {
    failingRename = "frame-000003.png";
    ProgramRun run = Capture({"--frames", "10", "--png", "png"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("could not write the PNG file png/frame-000003.png: Input/output error"),
              std::string::npos) << run.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "png")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame-000001.png", "frame-000002.png"}));
}

// Started with standard error closed, the capture's messages go nowhere,
// not into the file that would take its number: the WAV equals one made with
// standard error open.
TEST_F(CaptureTest, ClosedStandardErrorLeavesTheWavAlone) {
    // A folder where frame 3's PNG would go: a message while the WAV is written.
    fs::create_directories(dir / "png" / "frame-000003.png");
    ProgramRun open = Capture({"--frames", "10", "--png", "png", "--wav", "open.wav"});
    EXPECT_EQ(open.code, 1);
    EXPECT_NE(open.err.find("png/frame-000003.png: a folder stands there"), std::string::npos) << open.err;
    stderrClosed = true;
    ProgramRun closed = Capture({"--frames", "10", "--png", "png", "--wav", "closed.wav"});
    EXPECT_EQ(closed.code, 1);
    std::string wav = ReadFile(dir / "open.wav");
    EXPECT_TRUE(ReadWav(dir / "open.wav").read);
    EXPECT_EQ(ReadFile(dir / "closed.wav"), wav);
}

// Runs a shell command and returns what it printed.
std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    return text;
}

// Simple readers, such as Python's own wave module, which refuses the
// extensible format, take the WAV with every frame of its music.
TEST_F(CaptureTest, PythonsWaveModuleReadsEveryFrameOfTheWav) {
    if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "no python3 here";
    ProgramRun run = Capture({"--frames", "300", "--wav", Path("music.wav")});
    ASSERT_EQ(run.code, 0) << run.err;
    std::string read = Output("python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
                              "print(w.getnframes(), w.getnchannels(), w.getsampwidth(), w.getframerate())' '" +
                              Path("music.wav") + "' 2>&1");
    EXPECT_EQ(read, std::to_string(FrameStart(301, 60)) + " 2 2 44100\n");
}

// The format follows the length the frames asked for would give: a plain
// WAV up to 4 GiB, RF64 past it, which falls back to the extensible WAV
// format when the capture is ended early.
struct PlannedLength {
    const char* name;
    int frames;
    uint32_t format;
};
void PrintTo(const PlannedLength& p, std::ostream* out) { *out << p.name; }
class PlannedLengthTest : public CaptureTest, public testing::WithParamInterface<PlannedLength> {};

TEST_P(PlannedLengthTest, PicksTheWavFormat) {
    pid_t child = Start({"--frames", std::to_string(GetParam().frames), "--wav", Path("music.wav")});
    ASSERT_GT(child, 0);
    WaitForWavUnderway();
    kill(child, SIGTERM);
    ProgramRun run = Wait(child);
    EXPECT_EQ(run.code, 1) << run.err;
    Wav wav = ReadWav(dir / "music.wav");
    ASSERT_TRUE(wav.read);
    EXPECT_EQ(wav.format, GetParam().format);
}

// 1,460,000 frames at 60 fps are 4,292,452,920 bytes of music; 1,461,000
// are 4,295,392,920, past 2^32.
INSTANTIATE_TEST_SUITE_P(Lengths, PlannedLengthTest,
                         testing::Values(PlannedLength{"Under4GiB", 1460000, 1},
                                         PlannedLength{"Past4GiB", 1461000, 0xFFFE}),
                         [](const auto& info) { return std::string(info.param.name); });

bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") == 0; }

TEST_F(CaptureTest, VideoIsBlackFramesForTheFirstTenthsThenTheFramesWithMusic) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg here";
    for (const char* name : {"first.mkv", "second.mkv"}) {
        ProgramRun run = Capture({"--frames", "30", "--fps", "30", "--scale", "1", "--video", Path(name)});
        ASSERT_EQ(run.code, 0) << run.err;
    }
    std::string video = ReadFile(dir / "first.mkv");
    EXPECT_FALSE(video.empty());
    EXPECT_EQ(video, ReadFile(dir / "second.mkv"));
    // 0.3 s at 30 frames a second is 9 black frames before the 30 of the intro.
    std::string streams = Output("ffprobe -v error -count_frames -show_entries stream=codec_type,width,nb_read_frames "
                                 "-of csv=p=0 " + Path("first.mkv"));
    EXPECT_NE(streams.find("video,640,39"), std::string::npos) << streams;
    EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
}

#endif

TEST_F(CaptureTest, VideoWithoutFfmpegOnPathFailsClearly) {
    fs::create_directory(dir / "empty");
    const std::string empty = (dir / "empty").string();
    ProgramRun run = Capture({"--frames", "5", "--video", Path("out.mp4")}, empty.c_str());
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("--video needs ffmpeg, and there is no ffmpeg on PATH"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
}

TEST_F(CaptureTest, OptionsTakeTheirValuesWithAnEqualsSign) {
    ProgramRun run = Capture({"--frames=2", "--png=-shots", "--wav=-music.wav"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(FrameFiles("-shots"), 2);
    EXPECT_TRUE(ReadWav(dir / "-music.wav").read);
    EXPECT_NE(run.out.find("written: 2 PNG files in -shots, -music.wav (0.333 s of music)"), std::string::npos)
        << run.out;
}

#ifndef _WIN32
// Paths near the system's limit are written exactly where asked.
TEST_F(CaptureTest, LongPathsNameTheFilesAsked) {
    std::string folder = LongPath(4000);
    fs::create_directories(dir / folder);
    std::string shots = folder + "/shots", music = folder + "/music-take-1.wav";
    ASSERT_LT((dir / music).string().size(), size_t(4096 - 20));
    ProgramRun run = Capture({"--frames", "2", "--png", shots, "--wav", music});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(ReadPng(dir / shots / "frame-000001.png").read);
    EXPECT_TRUE(ReadPng(dir / shots / "frame-000002.png").read);
    EXPECT_TRUE(ReadWav(dir / music).read);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"music-take-1.wav", "shots"}));
    EXPECT_EQ(FrameFiles((folder + "/shots").c_str()), 2);
}
#endif

// Where the module file cannot be written, a capture of the music fails
// before its first frame and leaves nothing behind.
struct MusicFolder {
    const char* name;
    const char* tmpdir;  // relative to the test's folder, or absolute; "long": one made, 4080 characters long
    uint64_t fileSizeLimit;
    const char* said = "no music";
};
void PrintTo(const MusicFolder& m, std::ostream* out) { *out << m.name; }
class MusicFolderTest : public CaptureTest, public testing::WithParamInterface<MusicFolder> {};

TEST_P(MusicFolderTest, CaptureWithMusicFailsBeforeTheFirstFrame) {
    const MusicFolder& m = GetParam();
    std::ofstream(dir / "plain-file") << "x";
    std::string folder = fs::path(m.tmpdir).is_absolute() ? m.tmpdir : Path(m.tmpdir);
    std::vector<std::string> names = {"plain-file"};
    if (std::string(m.tmpdir) == "long") {
        std::string relative = LongPath(4080 - dir.string().size() - 1);
        folder = Path(relative.c_str());
        ASSERT_TRUE(fs::create_directories(folder));
        names.insert(names.begin(), relative.substr(0, relative.find('/')));
    }
    tmpdir = folder.c_str();
    fileSizeLimit = m.fileSizeLimit;
    // (Under Wine no ffmpeg.exe is on PATH, and the capture looks for it first.)
    for (const std::vector<std::string>& outputs : {
             std::vector<std::string>{"--wav", "music.wav", "--png", "shots"},
#ifndef _WIN32
             std::vector<std::string>{"--video", "video.mkv", "--png", "shots"},
#endif
         }) {
        SCOPED_TRACE(outputs[0]);
        std::vector<std::string> arguments = {"--frames", "5"};
        arguments.insert(arguments.end(), outputs.begin(), outputs.end());
        ProgramRun run = Capture(arguments);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(m.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Names(), names);
    }
    // Pictures alone need no music.
    ProgramRun pictures = Capture({"--frames", "5", "--png", "shots"});
    EXPECT_EQ(pictures.code, 0) << pictures.err;
    EXPECT_EQ(FrameFiles("shots"), 5);
}

// A read-only file system, a file size limit and paths past Windows' own
// limit are POSIX's.
const MusicFolder MusicFolders[] = {
    {"Missing", "no-such-folder", 0},
    {"NotAFolder", "plain-file", 0},
#ifndef _WIN32
    {"ReadOnlyFileSystem", "/proc", 0},
    {"NoRoomForTheModule", "", 20000},
    {"PathTooLongForTheModule", "long", 0,
     "velmora-capture: no music: the temporary folder's path is too long for the module file\n"},
#endif
};
INSTANTIATE_TEST_SUITE_P(TemporaryFolders, MusicFolderTest, testing::ValuesIn(MusicFolders),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Lowers the running child's file size limit to `limit` bytes once `path` exists.
void LimitFileSizeWhen(pid_t child, const fs::path& path, rlim_t limit) {
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) usleep(10000);
    if (!fs::exists(path)) kill(child, SIGKILL);
    rlimit lower = {limit, limit};
    prlimit(child, RLIMIT_FSIZE, &lower, nullptr);
}

// A write error ends the run: the file that failed is gone, every other
// output is complete, and no file is left under a temporary name.
TEST_F(CaptureTest, WriteErrorRemovesOnlyTheFailedFile) {
    // Past frame 100 each PNG holds more than 10000 bytes.
    pid_t child = Start({"--frames", "100000000", "--png", "png"});
    LimitFileSizeWhen(child, dir / "png" / "frame-000100.png", 10000);
    ProgramRun png = Wait(child);
    EXPECT_EQ(png.code, 1);
    EXPECT_NE(png.err.find("could not write the PNG file png/frame-"), std::string::npos) << png.err;
    int written = FrameFiles("png");
    EXPECT_GE(written, 100);
    for (const auto& entry : fs::directory_iterator(dir / "png")) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_NE(entry.path().filename().string()[0], '.');
        EXPECT_TRUE(ReadPng(entry.path()).read);
    }
    EXPECT_NE(png.out.find("written: " + std::to_string(written) + " PNG files in png\n"), std::string::npos)
        << png.out;

    // Now the WAV fails: it goes, the pictures stay.
    fs::remove_all(dir / "png");
    child = Start({"--frames", "100000000", "--png", "png", "--png-frames", "1-10", "--wav", "music.wav"});
    LimitFileSizeWhen(child, dir / "png" / "frame-000010.png", 10000);
    ProgramRun wav = Wait(child);
    EXPECT_EQ(wav.code, 1);
    EXPECT_NE(wav.err.find("could not write the WAV file music.wav"), std::string::npos) << wav.err;
    EXPECT_EQ(Names(), std::vector<std::string>{"png"});
    EXPECT_EQ(FrameFiles("png"), 10);
}

// ffmpeg stand-ins that fail, each in its own way.
struct FailingFfmpeg {
    const char* name;
    const char* script;
    const char* said;
    bool cutShort;  // the run ends before its last frame
};
void PrintTo(const FailingFfmpeg& f, std::ostream* out) { *out << f.name; }
class FailingFfmpegTest : public CaptureTest, public testing::WithParamInterface<FailingFfmpeg> {};

TEST_P(FailingFfmpegTest, LosesTheVideoAlone) {
    const FailingFfmpeg& f = GetParam();
    fs::create_directory(dir / "bin");
    std::ofstream(dir / "bin" / "ffmpeg") << "#!/bin/sh\n" << f.script;
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    std::string path = (dir / "bin").string() + ":/usr/bin:/bin";
    ProgramRun run = Capture({"--frames", "100", "--scale", "1", "--video", "video.mkv", "--wav", "music.wav"},
                         path.c_str());
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(std::string("could not write the video through ffmpeg video.mkv") + f.said),
              std::string::npos) << run.err;
    EXPECT_EQ(Names(), (std::vector<std::string>{"bin", "music.wav"}));
    Wav music = ReadWav(dir / "music.wav");
    ASSERT_TRUE(music.read);
    if (f.cutShort) EXPECT_LT(music.samples.size(), 2 * FrameStart(100 + 1, 60));
    else EXPECT_EQ(music.samples.size(), 2 * FrameStart(100 + 1, 60));
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, FailingFfmpegTest,
    testing::Values(
        // Takes a few frames and gives up.
        FailingFfmpeg{"GivesUp", "head -c 30000000 >\"${0%/*}/swallowed\"\nexit 1\n", "", true},
        // Takes every frame, ends well and writes nothing.
        FailingFfmpeg{"WritesNothing", "case \" $* \" in *' pipe:0 '*) cat >\"${0%/*}/swallowed\";; esac\nexit 0\n",
                      ": ffmpeg wrote nothing", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C in a terminal reaches the whole job, the capture and its ffmpeg.
TEST_F(CaptureTest, CtrlCKeepsAPlayableVideoUpToTheLastFrame) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg here";
    ownGroup = true;
    pid_t child = Start({"--frames", "100000000", "--fps", "30", "--scale", "1", "--video", "video.mkv", "--wav",
                         "music.wav", "--png", "png", "--png-frames", "40"});
    ASSERT_GT(child, 0);
    for (int i = 0; i < 2000 && !fs::exists(dir / "png" / "frame-000040.png"); ++i) usleep(10000);
    kill(-child, SIGINT);
    ProgramRun run = Wait(child);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("closed after"), std::string::npos) << run.err;
    EXPECT_EQ(Names(), (std::vector<std::string>{"music.wav", "png", "video.mkv"}));
    Wav music = ReadWav(dir / "music.wav");
    ASSERT_TRUE(music.read);
    size_t frames = (music.samples.size() / 2 - FrameStart(1, 30)) / 1470;
    EXPECT_GE(frames, 40u);
    EXPECT_EQ(music.samples.size(), 2 * FrameStart(int(frames) + 1, 30));
    // Every frame of the WAV's span is in the video, after the 9 black ones.
    std::string streams = Output("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames "
                                 "-of csv=p=0 file:" + Path("video.mkv"));
    EXPECT_NE(streams.find("video," + std::to_string(9 + frames)), std::string::npos) << streams;
    EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
}

// Paths that ffmpeg would read as an option or a protocol are plain files too.
TEST_F(CaptureTest, VideoPathsAreAlwaysFiles) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg here";
    for (const char* folder : {"-videos", "take:1", "file:2"}) fs::create_directory(dir / folder);
    for (const char* name : {"-video.mkv", "-videos/video.mkv", "take:1/video.mkv", "file:2/video.mkv"}) {
        SCOPED_TRACE(name);
        ProgramRun run = Capture({"--frames", "3", "--fps", "30", "--scale", "1", "--video=" + std::string(name)});
        EXPECT_EQ(run.code, 0) << run.err;
        std::string streams = Output("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames "
                                     "-of csv=p=0 file:" + Path(name));
        EXPECT_NE(streams.find("video,12"), std::string::npos) << streams;
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"-video.mkv", "-videos", "file:2", "take:1"}));
    for (const char* folder : {"-videos", "file:2", "take:1"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / folder), {}), 1);
    }
}

TEST_F(CaptureTest, VideoFolderIsCheckedBeforeTheRun) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg here";
    ProgramRun run = Capture({"--frames", "5", "--png", "png", "--video", "missing/video.mkv"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("missing/video.mkv"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Names(), std::vector<std::string>{});
}
#endif

}  // namespace
