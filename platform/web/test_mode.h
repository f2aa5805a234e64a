// The page's test mode (test_mode.cpp).
#pragma once

namespace platform {

// Sets the intro up to run the page's timeline; before WinMain.
void StartTestMode();

}  // namespace platform
