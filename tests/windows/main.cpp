// The Windows suites' main: headless (SDL's dummy video and audio unless a
// test names its own), and each test process with a temporary folder of its
// own (TMP), removed at the end, so that files left by a case that stops
// mid-run never pile up in Wine's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/test_files.h"

int main(int argc, char** argv) {
    for (const char* driver : {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER"})
        if (!std::getenv(driver)) SetEnvironment(driver, "dummy");
    const std::filesystem::path own = MakeTestFolder("velmora-test");
    if (!own.empty()) SetEnvironment(TemporaryVariable, own.string().c_str());
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // A folder that cannot go holds something still open: the run fails and
    // says so, rather than ending in an exception (under Wine, a crash dialog
    // that waits for ever).
    if (!own.empty() && !RemoveTestFolder(own)) {
        std::fprintf(stderr, "could not remove the test's folder %s\n", own.string().c_str());
        result = 1;
    }
    return result;
}
