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

// Every module player call so far (core/midas.cpp) with its arguments, each
// followed by ';', e.g.
// "startup;init;startBackgroundPlay 0;loadModule /tmp/x.temp;playModule 1;".
const char* SeamPlayerLog();
