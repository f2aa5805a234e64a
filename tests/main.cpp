// The suite runs headless: no window on a display, no sound card, unless a
// test asks for a driver of its own, and nothing of the caller's desktop
// session (its display, its session bus) reaches the cases. Each test
// process gets a temporary directory of its own, removed at the end, so that
// module files left by tests that stop mid-run never pile up; each case runs
// in a process of its own (tests/case_processes.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/case_processes.h"
#include "tests/test_files.h"

namespace {

int RunCasesInOwnFolder() {
    const std::filesystem::path own = MakeTestFolder("velmora-test");
    if (!own.empty()) setenv("TMPDIR", own.c_str(), 1);
    int result = RUN_ALL_TESTS();
    if (!own.empty()) std::filesystem::remove_all(own);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    for (const char* session : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) unsetenv(session);
    testing::InitGoogleTest(&argc, argv);
    return RunEachCaseInItsOwnProcess(RunCasesInOwnFolder);
}
