// Real faults in a process that set up the layer's signal handling: the
// module file and its folder go, and the process still ends as the fault
// would have ended it (killed by the signal, or reported by AddressSanitizer,
// which handled the signal first).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/runtime.h"
#include "platform/desktop/signals.h"
#include "tests/test_files.h"

#if defined(__SANITIZE_ADDRESS__)
// Runs each fault in a forked child, which sets up the signal handling, makes a temporary folder
// and then faults, while the parent waits and judges the exit status and what is left on disk. The
// child's memory is its own, so it passes the folder's name back through a note file; an empty
// note means it never got as far as the fault. One suite expects the fault's normal ending, the
// other expects a handler installed earlier to have the last word.
#define VELMORA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested rather than joined with &&, since a preprocessor without __has_feature could not parse
// the call.
#define VELMORA_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

void WriteToAProtectedPage() {
    // PROT_NONE reserves the page but forbids access, so the write raises SIGSEGV; volatile keeps
    // the compiler from dropping it.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

volatile bool Deepest = false;  // never set: the stack runs out first
int Deeper(int depth) {
    volatile char frame[1024];
    frame[0] = char(depth);
    // Adding frame[0] after the call leaves work to do on return, so the recursion can't become a
    // loop. Each level holds at least 1 KB, so a stack of 8 MB is gone before depth 8192.
    return Deepest ? 0 : Deeper(depth + 1) + frame[0];
}
void OverflowTheStack() { Deeper(0); }

void ReadPastAFilesEnd() {
    int file = fileno(std::tmpfile());
    // Mapping a page of an empty file succeeds; only touching it fails, with SIGBUS, because no
    // file data lies behind it.
    void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, file, 0);  // the file is empty
    std::printf("%d\n", *static_cast<volatile char*>(mapped));
}

void DivideByZero() {
    // Floating-point division by zero normally just yields infinity; unmasking the exception turns
    // it into SIGFPE.
    feenableexcept(FE_DIVBYZERO);
    // Volatile forces the division to happen at run time, after the exception is unmasked.
    volatile double zero = 0;
    std::printf("%f\n", 1.0 / zero);
}

void Trap() { __builtin_trap(); }

void Abort() { std::abort(); }

struct Fault {
    // Also part of the note's file name and of the test's name, so it must be unique within a
    // suite and use only characters valid in both.
    const char* name;
    void (*make)();
    int signal;
    bool sanitizerHandles;  // AddressSanitizer's own handler reports it
};
void PrintTo(const Fault& f, std::ostream* out) { *out << f.name; }
class FaultSignalTest : public testing::TestWithParam<Fault> {};

TEST_P(FaultSignalTest, RemovesTheModuleFileThenEndsAsTheFaultWould) {
    const fs::path temporary = fs::temp_directory_path();
    const fs::path err = temporary / (std::string(GetParam().name) + ".stderr");
    std::string folder = (temporary / "tevarine-fault-XXXXXX").string();
    pid_t child = fork();
    if (child == 0) {
        // Sends a sanitizer's report to a file the parent can read. Setup failures leave with
        // their own codes, 127 down to 125, and _exit skips the exit handlers and unflushed
        // buffers inherited from the test program.
        if (!std::freopen(err.c_str(), "w", stderr)) _exit(127);
        rlimit noCore = {0, 0};
        // Applies to the child alone, so the deliberate crashes leave no core files.
        setrlimit(RLIMIT_CORE, &noCore);
        platform::CatchEndingSignals();
        if (_mkdtemp(folder.data()) == nullptr) _exit(126);
        std::string file = folder + "/tevarine.temp";
        int made = _open(file.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (made == -1) _exit(125);
        _close(made);
        // The unnamed stream is closed at the end of this statement, so the name is on file before
        // the fault can discard a buffer. Written last, it also shows that the folder and file
        // were made.
        std::ofstream(temporary / (std::string(GetParam().name) + ".folder")) << folder;
        GetParam().make();
        // Reached only if the fault did not end the process; exit code 0 then fails the parent's
        // checks.
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string report = ReadFile(err);
    std::string made = ReadFile(temporary / (std::string(GetParam().name) + ".folder"));
    // Both helper files go before the assertions, so a failing test doesn't leave them behind.
    fs::remove(err);
    fs::remove(temporary / (std::string(GetParam().name) + ".folder"));
    ASSERT_FALSE(made.empty()) << "the child made no module file; status " << status;
    EXPECT_FALSE(fs::exists(made)) << "left behind: " << made;
#ifdef VELMORA_ADDRESS_SANITIZER
    // The sanitizer reports and exits by itself, so the status holds a nonzero exit code and no
    // signal.
    if (GetParam().sanitizerHandles) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        EXPECT_NE(report.find("ERROR: AddressSanitizer"), std::string::npos) << report;
        return;
    }
#endif
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << report;
    EXPECT_EQ(WTERMSIG(status), GetParam().signal) << report;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSignalTest,
                         testing::Values(Fault{"ProtectedPage", WriteToAProtectedPage, SIGSEGV, true},
                                         Fault{"StackOverflow", OverflowTheStack, SIGSEGV, true},
                                         Fault{"PastTheFilesEnd", ReadPastAFilesEnd, SIGBUS, true},
                                         Fault{"DivisionByZero", DivideByZero, SIGFPE, true},
                                         Fault{"Trap", Trap, SIGILL, false},
                                         Fault{"Abort", Abort, SIGABRT, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A handler that was there before ours (a crash reporter's, a sanitizer's)
// still runs once the temporary files are gone: for a fault of the processor
// and for a signal raised by the program alike.
void EndInPreviousHandler(int signal) { _exit(100 + signal); }

class PreviousHandlerTest : public testing::TestWithParam<Fault> {};

TEST_P(PreviousHandlerTest, RunsAfterTheCleanup) {
    // The suffix keeps this note apart from the other suite's, which uses the same fault names.
    const fs::path folderNote = fs::temp_directory_path() / (std::string(GetParam().name) + ".before");
    std::string folder = (fs::temp_directory_path() / "tevarine-before-XXXXXX").string();
    pid_t child = fork();
    if (child == 0) {
        struct sigaction previous = {};
        previous.sa_handler = EndInPreviousHandler;
        sigemptyset(&previous.sa_mask);
        // Must come before CatchEndingSignals, so that this handler is already in place when the
        // layer installs its own.
        sigaction(GetParam().signal, &previous, nullptr);
        platform::CatchEndingSignals();
        if (_mkdtemp(folder.data()) == nullptr) _exit(126);
        std::ofstream(folderNote) << folder;
        GetParam().make();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string made = ReadFile(folderNote);
    fs::remove(folderNote);
    ASSERT_FALSE(made.empty()) << "status " << status;
    EXPECT_FALSE(fs::exists(made)) << "left behind: " << made;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    // The code proves which handler ended the child: on Linux SIGSEGV is 11, giving 111, and
    // SIGABRT is 6, giving 106.
    EXPECT_EQ(WEXITSTATUS(status), 100 + GetParam().signal);
}

INSTANTIATE_TEST_SUITE_P(Faults, PreviousHandlerTest,
                         testing::Values(Fault{"ProtectedPage", WriteToAProtectedPage, SIGSEGV, true},
                                         Fault{"Abort", Abort, SIGABRT, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
