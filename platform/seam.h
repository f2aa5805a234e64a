// The layer's test and capture interface. The intro itself never includes it:
// tests and the capture tool use it to drive the real program code headless.
#pragma once

#include "platform/ddraw.h"
#include "platform/midas.h"

// The next calls of the named platform function (e.g. "DirectDrawCreate",
// "CreateSurface", "CreateWindowExA") after skipping `callsToSkip` of them
// fail once with `result`.
void SeamFailCall(const char* call, HRESULT result, int callsToSkip = 0);

// Queue a message for the main window as if the system had sent it.
void SeamQueueMessage(UINT message, WPARAM wParam, LPARAM lParam);

// Lose every surface, as when another application takes the screen.
void SeamLoseSurfaces();

struct SeamPixels {
    const uint8_t* pixels;
    int width;
    int height;
    int pitch;
};
SeamPixels SeamSurfacePixels(IDirectDrawSurface4* surface);

// The 8-bit picture and the palette of the last presented flip.
SeamPixels SeamScreenPixels();
void SeamScreenPalette(PALETTEENTRY entries[256]);

// Present without waiting for the display's refresh and skip Sleep pauses.
void SeamSetFastMode(bool fast);

// Called after each presented flip with the count of flips so far (1 for the first).
void SeamSetFlipHook(void (*hook)(int flipCount));
int SeamFlipCount();

// Called whenever the message loop waits with nothing to do.
void SeamSetIdleHook(void (*hook)());

// Whether the mouse pointer shows over the window, as the last SetCursor left it.
bool SeamPointerShown();

// The milliseconds of all Sleep calls so far, skipped or not.
uint64_t SeamSleptMilliseconds();

// The title and the icon's width (0: no icon) the window was made with.
const char* SeamWindowTitle();
int SeamWindowIconWidth();

// What the process entry does once WinMain has returned: the layer lets go of the system.
void SeamShutdown();

// What the layer saw: message boxes, debugger output, posted messages,
// the DirectDraw objects still alive.
int SeamMessageBoxCount();
const char* SeamLastMessageBoxText();
const char* SeamDebugOutput();
int SeamPostedCount(UINT message, HWND* lastWindow = nullptr);
int SeamLiveDisplayObjects();

// The module player (midas.cpp; the desktop's output, platform/desktop/audio.cpp).
// Manual mixing, chosen before MIDASinit: no device and no thread; while
// background play runs, SeamMixPlayer renders `count` stereo frames of every
// play at its current volume into `frames` and returns `count` (0 otherwise).
void SeamSetPlayerManual(bool manual);
size_t SeamMixPlayer(int16_t* frames, size_t count);
// Every player call so far with its arguments, each followed by ';', e.g.
// "startup;init;startBackgroundPlay 0;loadModule /tmp/x.temp;playModule 1;".
const char* SeamPlayerLog();
// Where the mixed sound goes: "none", "device", "silent" or "manual".
const char* SeamPlayerOutput();
uint32_t SeamPlayerAudioDevice();  // the SDL audio device, 0 when none is open
// Report the output device `device` gone, as the system does when it is
// unplugged; the window's event pump hands it to the player.
void SeamAudioDeviceRemoved(uint32_t device);
uint64_t SeamPlayerFramesMixed();  // stereo frames mixed since start, on any output
int SeamPlayerOrder(MIDASmodulePlayHandle playHandle);  // order position of a play, -1 when none

// The desktop presenter (desktop/present_surface.cpp), where it draws into
// the window surface: the window's picture as the surface holds it (writable,
// so that a test can give a new surface any content, as memory fresh from the
// allocator has). And (desktop/window.cpp) the window out of full screen at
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
