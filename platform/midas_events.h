// Hooks from the window layer's event pump into the module player (midas.cpp).
// Platform-internal: the intro never includes this.
#pragma once

#include <cstdint>

// The audio device `deviceId` (SDL_AUDIODEVICEREMOVED, output side) has gone.
// When it is the player's device, the music moves to the silent device and
// goes on. Call on the thread that makes the player calls.
void PlayerAudioDeviceRemoved(uint32_t deviceId);
