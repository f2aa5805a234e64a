// How the capture starts ffmpeg on Windows, with the stand-in ffmpeg.exe in
// its place: found on PATH as Windows looks, every argument read back by the
// program exactly as given (no shell, whatever the characters), the input
// pipe carrying bytes unchanged to their end, nothing inherited but the
// standard handles, and its exit code told.
#include <gtest/gtest.h>

#include <windows.h>

#include <io.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_files.h"
#include "tools/capture/spawn_windows.h"

namespace {

namespace fs = std::filesystem;

class SpawnTest : public testing::Test {
protected:
    void SetUp() override {
        folder = MakeTestFolder("velmora-spawn");
        ASSERT_FALSE(folder.empty());
        log = (folder / "log").string();
        SetEnvironment("VELMORA_STAND_IN_LOG", log.c_str());
        SetEnvironment("PATH", VELMORA_STAND_IN_DIR);
    }
    void TearDown() override {
        for (const char* name : {"VELMORA_STAND_IN_LOG", "VELMORA_STAND_IN_EXIT", "VELMORA_STAND_IN_PROBE"})
            SetEnvironment(name, nullptr);
        fs::remove_all(folder);
    }

    // Starts the stand-in with `arguments` after its name and waits for it.
    bool Run(const std::vector<std::string>& arguments) {
        std::vector<const char*> list = {"ffmpeg"};
        for (const std::string& argument : arguments) list.push_back(argument.c_str());
        list.push_back(nullptr);
        pid_t id = 0;
        return StartProgram(list.data(), &id, nullptr) && ProgramSucceeded(id);
    }

    // The log's record of one call with `arguments`.
    static std::string Record(const std::vector<std::string>& arguments) {
        std::string record;
        for (const std::string& argument : arguments) record += std::to_string(argument.size()) + " " + argument + "\n";
        return record + "end\n";
    }

    fs::path folder;
    std::string log;
};

struct Arguments {
    const char* name;
    std::vector<std::string> list;
};
void PrintTo(const Arguments& a, std::ostream* out) { *out << a.name; }
class ArgumentTest : public SpawnTest, public testing::WithParamInterface<Arguments> {};

// The stand-in reads its arguments with CommandLineToArgvW, as ffmpeg does,
// and with the C runtime; it fails when the two differ.
TEST_P(ArgumentTest, ArriveAsGiven) {
    ASSERT_TRUE(Run(GetParam().list));
    EXPECT_EQ(ReadFile(log), Record(GetParam().list));
}

INSTANTIATE_TEST_SUITE_P(
    Spawn, ArgumentTest,
    testing::Values(
        Arguments{"Plain", {"-hide_banner", "-i", "file:C:\\videos\\out.mkv", "-y"}},
        Arguments{"Blanks", {"file:C:\\My Videos\\the intro.mkv", "a\tb", "two\nlines", " "}},
        Arguments{"Empty", {"", "x", ""}},
        Arguments{"Quotes", {"\"", "say \"hi\"", "\"\"", "a\"b"}},
        // Backslashes count only before a quote or the closing quote.
        Arguments{"Backslashes", {"C:\\folder\\", "C:\\my folder\\", "\\\"", "a\\\\\"b", "\\\\server\\share x\\"}},
        // Nothing a shell would take: no command runs, no variable expands.
        Arguments{"ShellCharacters", {"a&b", "x | y", "<in", ">out", "%PATH%", "^", "!x!", "(a)", "a;b"}}));

TEST_F(SpawnTest, InputArrivesUnchangedToItsEnd) {
    // Every byte value, line ends and the text-mode end-of-file byte among
    // them, across many pipe buffers.
    std::string bytes;
    for (int i = 0; i < (3 << 20); ++i) bytes += char((i * 7 + i / 256) & 0xff);
    bytes += "\r\n\n\x1a\r";
    const char* arguments[] = {"ffmpeg", "-i", "pipe:0", nullptr};
    pid_t id = 0;
    int input = -1;
    ASSERT_TRUE(StartProgram(arguments, &id, &input));
    ASSERT_GE(input, 0);
    for (size_t done = 0; done < bytes.size();) {
        int written = _write(input, bytes.data() + done, unsigned(std::min<size_t>(bytes.size() - done, 1 << 16)));
        ASSERT_GT(written, 0);
        done += size_t(written);
    }
    // The stand-in reads to the end of its input, which comes only once no
    // write end is left open anywhere, in the stand-in too.
    ASSERT_EQ(_close(input), 0);
    EXPECT_TRUE(ProgramSucceeded(id));
    EXPECT_EQ(ReadFile(log + ".input"), bytes);
}

TEST_F(SpawnTest, WriteToAProgramThatEndedFails) {
    SetEnvironment("VELMORA_STAND_IN_EXIT", "0");
    const char* arguments[] = {"ffmpeg", nullptr};  // no pipe:0: it reads nothing and ends
    pid_t id = 0;
    int input = -1;
    ASSERT_TRUE(StartProgram(arguments, &id, &input));
    EXPECT_TRUE(ProgramSucceeded(id));
    const std::string block(1 << 16, 'v');
    EXPECT_LT(_write(input, block.data(), unsigned(block.size())), 0);
    _close(input);
}

TEST_F(SpawnTest, ExitCodeTellsSuccess) {
    const struct {
        const char* code;
        bool succeeded;
    } cases[] = {{"0", true}, {"1", false}, {"255", false}, {"-1073741819", false}};
    for (const auto& c : cases) {
        SetEnvironment("VELMORA_STAND_IN_EXIT", c.code);
        EXPECT_EQ(Run({}), c.succeeded) << "exit code " << c.code;
    }
    // An id that was never started, or was waited for already, is no success.
    pid_t id = 0;
    const char* arguments[] = {"ffmpeg", nullptr};
    SetEnvironment("VELMORA_STAND_IN_EXIT", "0");
    ASSERT_TRUE(StartProgram(arguments, &id, nullptr));
    EXPECT_TRUE(ProgramSucceeded(id));
    EXPECT_FALSE(ProgramSucceeded(id));
}

TEST_F(SpawnTest, InheritsNothingButTheStandardHandles) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    const std::string held = (folder / "held").string();
    HANDLE file = CreateFileA(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    SetEnvironment("VELMORA_STAND_IN_PROBE", std::to_string(reinterpret_cast<uintptr_t>(file)).c_str());
    EXPECT_TRUE(Run({"x"}));
    CloseHandle(file);
    EXPECT_EQ(ReadFile(log), Record({"x"}));
}

TEST_F(SpawnTest, FindsTheProgramAsWindowsDoes) {
    const fs::path first = folder / "first", spaced = folder / "with space", other = folder / "other";
    for (const fs::path& f : {first, spaced, other}) fs::create_directory(f);
    // A folder named like the program is passed by; the first file found counts.
    fs::create_directory(first / "ffmpeg.exe");
    std::ofstream(spaced / "ffmpeg.exe") << "x";
    std::ofstream(other / "ffmpeg.exe") << "x";
    std::ofstream(other / "tool.com") << "x";
    std::ofstream(other / "ffmpeg") << "x";
    const std::string path = (folder / "missing").string() + ";;" + first.string() + ";\"" + spaced.string() +
                             "\";" + other.string() + "\\";
    SetEnvironment("PATH", path.c_str());
    std::string found;
    ASSERT_TRUE(FindProgramOnPath("ffmpeg", &found));
    EXPECT_TRUE(fs::equivalent(found, spaced / "ffmpeg.exe")) << found;
    ASSERT_TRUE(FindProgramOnPath("tool.com", &found));
    EXPECT_TRUE(fs::equivalent(found, other / "tool.com")) << found;
    EXPECT_FALSE(FindProgramOnPath("tool", &found));
    SetEnvironment("PATH", nullptr);
    EXPECT_FALSE(FindProgramOnPath("ffmpeg", &found));
    const char* arguments[] = {"ffmpeg", nullptr};
    pid_t id = 0;
    EXPECT_FALSE(StartProgram(arguments, &id, nullptr));
}

}  // namespace
