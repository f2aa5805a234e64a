// The suite runs headless: no window on a display, no sound card, unless a
// test asks for a driver of its own. Each test process gets a temporary
// directory of its own, removed at the end, so that module files left by
// tests that stop mid-run never pile up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/test_files.h"

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::filesystem::path own = MakeTestFolder("velmora-test");
    if (!own.empty()) setenv("TMPDIR", own.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (!own.empty()) std::filesystem::remove_all(own);
    return result;
}
