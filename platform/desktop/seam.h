// The test and capture interface of the desktop backend only, beside what
// every backend offers (platform/seam.h).
#pragma once

#include "platform/seam.h"

// The module player's output (audio.cpp). Manual mixing, chosen before
// MIDASinit: no device and no thread; while background play runs,
// SeamMixPlayer renders `count` stereo frames of every play at its current
// volume into `frames` and returns `count` (0 otherwise).
void SeamSetPlayerManual(bool manual);
size_t SeamMixPlayer(int16_t* frames, size_t count);
// Where the mixed sound goes: "none", "device", "silent" or "manual".
const char* SeamPlayerOutput();
uint32_t SeamPlayerAudioDevice();  // the SDL audio device, 0 when none is open
// Report the output device `device` gone, as the system does when it is
// unplugged; the window's event pump hands it to the player.
void SeamAudioDeviceRemoved(uint32_t device);
uint64_t SeamPlayerFramesMixed();  // stereo frames mixed since start, on any output
int SeamPlayerOrder(MIDASmodulePlayHandle playHandle);  // order position of a play, -1 when none

// The desktop presenter (present_surface.cpp), where it draws into
// the window surface: the window's picture as the surface holds it (writable,
// so that a test can give a new surface any content, as memory fresh from the
// allocator has). And (window.cpp) the window out of full screen at
// another size, as after Alt+Enter and the user's resizing.
struct SeamWindowPicture {
    uint8_t* pixels;  // 32-bit pixels, `pitch` bytes a row; null when none
    int width;
    int height;
    int pitch;
    int redShift, greenShift, blueShift;  // where each 8-bit channel sits in a pixel
};
SeamWindowPicture SeamWindowSurface();
void SeamResizeWindow(int width, int height);
