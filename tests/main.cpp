// The suite runs headless: no window on a display, no sound card, unless a
// test asks for a driver of its own. Each test process gets a temporary
// directory of its own, removed at the end, so that module files left by
// tests that stop mid-run never pile up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/velmora-test-XXXXXX";
    const char* own = mkdtemp(pattern.data());
    if (own) setenv("TMPDIR", own, 1);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    if (own) std::filesystem::remove_all(own);
    return result;
}
