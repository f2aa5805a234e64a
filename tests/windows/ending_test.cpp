// How a Windows process of the program ends other than by its own close: a
// fault removes the module's folder before the process goes (the child of
// ending-child.cpp), and Ctrl+C in the console velmora-capture.exe shares
// closes the intro, so the capture ends early with its module folder gone and
// its files complete.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;

// The folder this test program lies in: the child lies beside it.
fs::path OwnFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length > 0 && length < sizeof path ? fs::path(path).parent_path() : fs::path();
}

// A path from the build, which on Linux names Wine's view of the Unix root.
std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') path.insert(0, "Z:");
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// A process started with the command line, its standard output and error
// in the file `output`, its input from NUL; null when it could not start.
HANDLE Start(std::string commandLine, const fs::path& output) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE written = CreateFileA(output.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, output == "NUL" ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = written;
    startup.hStdError = written;
    PROCESS_INFORMATION started;
    bool ok = input != INVALID_HANDLE_VALUE && written != INVALID_HANDLE_VALUE &&
              CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &started);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (written != INVALID_HANDLE_VALUE) CloseHandle(written);
    if (!ok) return nullptr;
    CloseHandle(started.hThread);
    return started.hProcess;
}

// A started process, ended at the latest when the test is.
struct Process {
    HANDLE handle;
    explicit Process(HANDLE started) : handle(started) {}
    ~Process() {
        if (!handle) return;
        TerminateProcess(handle, 1);
        WaitForSingleObject(handle, 10000);
        CloseHandle(handle);
    }
    // The exit code once the process has ended within `limitMs`, else STILL_ACTIVE.
    DWORD ExitCodeWithin(DWORD limitMs) const {
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(handle, limitMs) == WAIT_OBJECT_0) GetExitCodeProcess(handle, &code);
        return code;
    }
};

// The module folders (tevarine-*) in `folder`.
int ModuleFolders(const fs::path& folder) {
    int count = 0;
    std::error_code failed;
    for (const auto& entry : fs::directory_iterator(folder, failed))
        if (entry.path().filename().string().rfind("tevarine-", 0) == 0) ++count;
    return count;
}

struct Fault {
    const char* name;
    DWORD exitCode;  // how the process ends once the folder is gone
};
void PrintTo(const Fault& f, std::ostream* out) { *out << f.name; }
class FaultTest : public testing::TestWithParam<Fault> {};

TEST_P(FaultTest, RemovesTheModuleFolderThenEndsAsTheFaultWould) {
    const fs::path temporary = fs::temp_directory_path();
    const fs::path note = temporary / (std::string(GetParam().name) + ".folder");
    const fs::path child = OwnFolder() / "velmora-ending-child.exe";
    // The child's output goes nowhere: a debugger the system starts for the
    // fault (Wine's does) takes the child's handles and may keep them open
    // long after, a file of ours or the pipe the test runner reads.
    Process process(Start("\"" + child.string() + "\" " + GetParam().name + " \"" + note.string() + "\"", "NUL"));
    ASSERT_NE(process.handle, nullptr) << "could not start " << child;
    DWORD code = process.ExitCodeWithin(30000);
    const std::string made = ReadFile(note);
    ASSERT_NE(code, STILL_ACTIVE) << "the child did not end";
    ASSERT_FALSE(made.empty()) << "the child made no module folder; exit code " << code;
    EXPECT_FALSE(fs::exists(made)) << "left behind: " << made;
    EXPECT_EQ(code, GetParam().exitCode) << std::hex << code;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest,
                         testing::Values(Fault{"access", EXCEPTION_ACCESS_VIOLATION},
                                         Fault{"divide", EXCEPTION_INT_DIVIDE_BY_ZERO},
                                         Fault{"illegal", EXCEPTION_ILLEGAL_INSTRUCTION},
                                         Fault{"abort", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// velmora-capture.exe in a console of this process's own; Ctrl+C goes to
// every process of the console, this one excepted.
TEST(ConsoleEventTest, CtrlCClosesTheCaptureWithItsFilesComplete) {
    const char* capture = std::getenv("VELMORA_CAPTURE_EXE");
    ASSERT_NE(capture, nullptr) << "VELMORA_CAPTURE_EXE names no capture program";
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    const fs::path temporary = fs::temp_directory_path();
    const fs::path wav = temporary / "music.wav", err = temporary / "capture.stderr";
    Process process(Start("\"" + WindowsPath(capture) + "\" --frames 1000000 --wav \"" + wav.string() + "\"", err));
    ASSERT_NE(process.handle, nullptr) << "could not start " << capture;
    // The module's folder is there once the intro has started; the close
    // comes once more than a second of music is written.
    constexpr uintmax_t SecondOfMusic = 44 + 44100 * 4;
    // The WAV file is written under a hidden name beside its own, renamed
    // into place at the end.
    auto written = [&] {
        uintmax_t most = 0;
        std::error_code failed;
        for (const auto& entry : fs::directory_iterator(temporary, failed))
            if (entry.path().filename().string().rfind(".velmora-", 0) == 0) {
                std::error_code unread;
                uintmax_t size = entry.file_size(unread);
                if (!unread) most = std::max(most, size);
            }
        return most;
    };
    for (int waited = 0; waited < 300 && written() <= SecondOfMusic; ++waited) Sleep(100);
    ASSERT_EQ(ModuleFolders(temporary), 1) << ReadFile(err);
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    DWORD code = process.ExitCodeWithin(15000);
    const std::string report = ReadFile(err);
    ASSERT_NE(code, STILL_ACTIVE) << "still running 15 s after Ctrl+C\n" << report;
    EXPECT_EQ(code, 1u) << std::hex << code << "\n" << report;
    EXPECT_NE(report.find("the intro was closed after"), std::string::npos) << report;
    EXPECT_EQ(ModuleFolders(temporary), 0);
    // The music up to the close, as a whole WAV file: its sizes are the file's.
    const std::string music = ReadFile(wav);
    ASSERT_GT(music.size(), SecondOfMusic) << "less than a second of music";
    auto field = [&](size_t at) {
        return uint32_t(uint8_t(music[at])) | uint32_t(uint8_t(music[at + 1])) << 8 |
               uint32_t(uint8_t(music[at + 2])) << 16 | uint32_t(uint8_t(music[at + 3])) << 24;
    };
    EXPECT_EQ(music.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(field(4), music.size() - 8);
}

}  // namespace
