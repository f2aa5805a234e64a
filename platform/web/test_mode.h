// The page's test mode (test_mode.cpp).
#pragma once

#include <cstddef>

namespace platform {

// Sets the intro up to run the timeline the page's address gives, its
// options read as velmora-capture reads them; before WinMain. False, with the
// reason in `error`, for a value it cannot take.
bool StartTestMode(char* error, size_t errorSize);

}  // namespace platform
