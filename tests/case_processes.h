// The test binaries run each case in a process of its own, as ctest does,
// also when started by hand with several cases selected: the program's state
// is process-wide, and a case that starts the intro leaves its window,
// surfaces and player behind for the next.
#pragma once

// After testing::InitGoogleTest: runs the selected cases (--gtest_filter,
// in the order --gtest_shuffle and --gtest_random_seed give, --gtest_repeat
// times, stopping early with --gtest_fail_fast), each in a child forked from
// this untouched process that calls `runCases` with only that case selected.
// One case, or --gtest_list_tests, runs here through `runCases` itself.
// Returns the exit code for main.
int RunEachCaseInItsOwnProcess(int (*runCases)());
