// The intro's command line, run as its own process: help and version end at
// once, anything else is refused; in no case does the intro itself start. It
// runs with no display and the X11 driver (on Windows a screen driver that
// does not exist), so an intro that did start would say so on standard error
// and exit 1.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_files.h"
#ifdef _WIN32
#include "tests/windows/process.h"
#endif

namespace {

namespace fs = std::filesystem;

// Lines as the intro's text streams end them: with CR LF on Windows.
std::string TextLines(const std::string& text) {
#ifdef _WIN32
    std::string lines;
    for (char c : text) lines += c == '\n' ? "\r\n" : std::string(1, c);
    return lines;
#else
    return text;
#endif
}

class CommandLineTest : public testing::Test {
protected:
    void SetUp() override {
        dir = MakeTestFolder("command-line");
        ASSERT_FALSE(dir.empty());
        fs::create_directory(dir / "tmp");
    }
    void TearDown() override { EXPECT_TRUE(RemoveTestFolder(dir)) << dir; }

    // Standard output goes to `out` when given (a device node of the test's).
#ifdef _WIN32
    ProgramRun Intro(const std::vector<std::string>& arguments, const fs::path& out = {}) {
        intptr_t child = StartProcess(VELMORA_INTRO, arguments, "", (out.empty() ? dir / "stdout" : out).string(),
                                      (dir / "stderr").string(),
                                      {{"SDL_VIDEODRIVER", "velmora-no-such-driver"}, {"TMP", (dir / "tmp").string()}});
        ProgramRun run;
        run.code = WaitProcess(child, 45000);
        run.out = ReadFile(dir / "stdout");
        run.err = ReadFile(dir / "stderr");
        return run;
    }
#else
    ProgramRun Intro(const std::vector<std::string>& arguments, const fs::path& out = {}) {
        pid_t child = fork();
        if (child == 0) {
            if (!std::freopen((out.empty() ? dir / "stdout" : out).c_str(), "w", stdout) ||
                !std::freopen((dir / "stderr").c_str(), "w", stderr))
                _exit(127);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("TMPDIR", (dir / "tmp").c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(VELMORA_INTRO)};
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(VELMORA_INTRO, argv.data());
            _exit(127);
        }
        ProgramRun run;
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.code = WEXITSTATUS(status);
        run.out = ReadFile(dir / "stdout");
        run.err = ReadFile(dir / "stderr");
        return run;
    }
#endif

    fs::path dir;
};

TEST_F(CommandLineTest, HelpPrintsTheUsageAndEndsAtOnce) {
    for (const char* option : {"--help", "-h", "--he"}) {
        ProgramRun run = Intro({option});
        EXPECT_EQ(run.code, 0) << option;
        EXPECT_EQ(run.err, "") << option;
        EXPECT_EQ(run.out.rfind("usage: velmora", 0), 0u) << option << ": " << run.out;
        for (const char* topic : {"Escape", "Alt+Enter", "velmora-capture", "man 6 velmora"})
            EXPECT_NE(run.out.find(topic), std::string::npos) << option << " says nothing of " << topic;
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the intro wrote its module file";
    }
}

TEST_F(CommandLineTest, VersionIsTheProjectsVersion) {
    ProgramRun run = Intro({"--version"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, TextLines("velmora " VELMORA_VERSION "\n"));
    EXPECT_EQ(run.err, "");
#ifndef _WIN32
    // The manual pages carry the same version.
    for (const char* page : {"velmora.6", "velmora-capture.1"}) {
        std::string text = ReadFile(fs::path(VELMORA_BINARY_DIR) / "docs" / page);
        std::string title = text.substr(0, text.find('\n'));
        EXPECT_NE(title.find("\"Velmora " VELMORA_VERSION "\""), std::string::npos) << page << ": " << title;
    }
#endif
}

#ifndef _WIN32
// A device that takes no byte, as a full disk: what was asked for could not
// be written, and the exit code and standard error say so. (Windows has no
// such device.)
TEST_F(CommandLineTest, HelpOrVersionThatCannotBeWrittenIsAnError) {
    if (mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no device node can be made here (not root)";
    for (const char* option : {"--help", "--version"}) {
        ProgramRun run = Intro({option}, dir / "full");
        EXPECT_EQ(run.code, 1) << option;
        EXPECT_EQ(run.err, "velmora: could not write to standard output: No space left on device\n") << option;
    }
}
#endif

struct Refused {
    const char* name;
    std::vector<std::string> arguments;
    const char* named;  // what the message calls the argument
};
void PrintTo(const Refused& r, std::ostream* out) { *out << r.name; }
class RefusedTest : public CommandLineTest, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedTest, ExitTwoNamingTheArgument) {
    ProgramRun run = Intro(GetParam().arguments);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, TextLines(std::string("velmora: unknown option '") + GetParam().named + "' (try --help)\n"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the intro wrote its module file";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, RefusedTest,
    testing::Values(Refused{"UnknownLongOption", {"--fullscreen"}, "--fullscreen"},
                    Refused{"UnknownLetter", {"-x"}, "-x"},
                    Refused{"LetterAfterHelp", {"-hq"}, "-q"},
                    Refused{"LetterBeforeHelp", {"--version", "-qh"}, "-q"},
                    Refused{"PlainWord", {"play"}, "play"},
                    Refused{"WordAfterHelp", {"--help", "now"}, "now"},
                    Refused{"ValueForHelp", {"--help=all"}, "--help=all"},
                    Refused{"ValueForVersion", {"--version=2"}, "--version=2"},
                    Refused{"EmptyArgument", {""}, ""},
                    Refused{"LoneDash", {"-"}, "-"},
                    Refused{"EndOfOptions", {"--"}, "--"},
                    Refused{"EndOfOptionsAfterHelp", {"--help", "--"}, "--"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
