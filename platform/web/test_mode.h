// The page's test mode (test_mode.cpp).
#pragma once

namespace platform {

// Sets the intro up to run the page's timeline; before WinMain. False when
// the page's options are refused (the page is told why): nothing is to run.
bool StartTestMode();

}  // namespace platform
