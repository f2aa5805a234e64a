// Each selected case in a child forked before any case ran, so that every
// case starts from the program's fresh process-wide state, as under ctest.
// The parent prints one line per case in GoogleTest's own words and a
// child's whole output when its case fails.
#include "tests/case_processes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

// GoogleTest's filter patterns: '*' stands for any run of characters, '?'
// for any one.
bool GlobMatches(const char* pattern, const char* patternEnd, const char* name) {
    if (pattern == patternEnd) return *name == '\0';
    if (*pattern == '*')
        return GlobMatches(pattern + 1, patternEnd, name) || (*name && GlobMatches(pattern, patternEnd, name + 1));
    return *name && (*pattern == '?' || *pattern == *name) && GlobMatches(pattern + 1, patternEnd, name + 1);
}

// Whether one of the ':'-separated patterns matches `name`.
bool AnyPatternMatches(const std::string& patterns, const std::string& name) {
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = std::min(patterns.find(':', start), patterns.size());
        if (end > start && GlobMatches(patterns.data() + start, patterns.data() + end, name.c_str())) return true;
        start = end + 1;
    }
    return false;
}

// "POSITIVE[-NEGATIVE]", an empty positive part selecting every case.
bool FilterSelects(const std::string& filter, const std::string& name) {
    size_t dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
    return AnyPatternMatches(positive.empty() ? "*" : positive, name) && !AnyPatternMatches(negative, name);
}

std::vector<std::string> SelectedCases() {
    std::vector<std::string> names;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    const std::string filter = GTEST_FLAG_GET(filter);
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestInfo& info = *suite.GetTestInfo(j);
            std::string name = std::string(info.test_suite_name()) + "." + info.name();
            bool disabled = name.rfind("DISABLED_", 0) == 0 || name.find(".DISABLED_") != std::string::npos;
            if ((!disabled || GTEST_FLAG_GET(also_run_disabled_tests)) && FilterSelects(filter, name))
                names.push_back(name);
        }
    }
    return names;
}

enum class Outcome { Passed, Skipped, Failed };

// Runs case `name` in a child and keeps what it printed.
Outcome RunInChild(const std::string& name, int (*runCases)(), std::string* output) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return Outcome::Failed;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        GTEST_FLAG_SET(filter, name);
        GTEST_FLAG_SET(shuffle, false);
        GTEST_FLAG_SET(repeat, 1);
        GTEST_FLAG_SET(output, "");  // one report file would be written over by every case
        int code = runCases();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    close(pipeEnds[1]);
    if (child < 0) {
        close(pipeEnds[0]);
        *output = "could not fork\n";
        return Outcome::Failed;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) output->append(buffer, size_t(got));
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) *output += "(ended by signal " + std::to_string(WTERMSIG(status)) + ")\n";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Outcome::Failed;
    return output->find("[  SKIPPED ]") != std::string::npos ? Outcome::Skipped : Outcome::Passed;
}

void PrintList(const char* tag, const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::printf("[%s] %zu test%s, listed below:\n", tag, names.size(), names.size() == 1 ? "" : "s");
    for (const std::string& name : names) std::printf("[%s] %s\n", tag, name.c_str());
}

}  // namespace

int RunEachCaseInItsOwnProcess(int (*runCases)()) {
    std::vector<std::string> cases = SelectedCases();
    const int repeat = GTEST_FLAG_GET(repeat);
    if (GTEST_FLAG_GET(list_tests) || (cases.size() <= 1 && repeat == 1)) return runCases();

    int seed = GTEST_FLAG_GET(random_seed);
    if (seed == 0) seed = int(std::time(nullptr) % 99999) + 1;
    std::vector<std::string> failed, skipped;
    size_t passed = 0;
    bool stop = false;
    auto start = std::chrono::steady_clock::now();
    for (int iteration = 0; !stop && (repeat < 0 || iteration < repeat); ++iteration) {
        if (repeat != 1) std::printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
        if (GTEST_FLAG_GET(shuffle)) {
            std::printf("Note: Randomizing tests' orders with a seed of %d .\n", seed + iteration);
            std::shuffle(cases.begin(), cases.end(), std::mt19937(unsigned(seed + iteration)));
        }
        std::printf("[==========] Running %zu tests, each in a process of its own.\n", cases.size());
        for (const std::string& name : cases) {
            auto caseStart = std::chrono::steady_clock::now();
            std::string output;
            Outcome outcome = RunInChild(name, runCases, &output);
            long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 caseStart).count();
            if (outcome == Outcome::Failed) std::fputs(output.c_str(), stdout);
            const char* tag = outcome == Outcome::Passed    ? "       OK "
                              : outcome == Outcome::Skipped ? "  SKIPPED "
                                                            : "  FAILED  ";
            std::printf("[%s] %s (%lld ms)\n", tag, name.c_str(), ms);
            std::fflush(stdout);
            if (outcome == Outcome::Passed) ++passed;
            if (outcome == Outcome::Skipped) skipped.push_back(name);
            if (outcome == Outcome::Failed) failed.push_back(name);
            if (outcome == Outcome::Failed && GTEST_FLAG_GET(fail_fast)) stop = true;
            if (stop) break;
        }
    }
    long long total =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[==========] %zu test runs, each in a process of its own. (%lld ms total)\n",
                passed + skipped.size() + failed.size(), total);
    std::printf("[  PASSED  ] %zu test runs.\n", passed);
    PrintList("  SKIPPED ", skipped);
    PrintList("  FAILED  ", failed);
    return failed.empty() ? 0 : 1;
}
