// One frame, layer by layer on the BackBuffer, and the exit fade.
#include <initializer_list>

#include "display/display.h"
#include "effects/effects.h"
#include "music/music.h"
#include "shell/shell.h"
#include "writer/writer.h"

int FadeCounter;

namespace {

// Where the stars and the fire draw when the BackBuffer cannot be locked: they
// keep their step, and nothing is written through a stale address.
uint8_t UnshownFrame[ScreenWidth * ScreenHeight];

void DrawLockedLayers() {
    bool locked = BackBuffer->Lock(nullptr, &LockDesc, DDLOCK_WAIT, nullptr) == DD_OK;
    if (!locked) LockDesc.lpSurface = UnshownFrame;
    DrawStars();
    DrawFire();
    if (locked) BackBuffer->Unlock(nullptr);
}

// GetDC and ReleaseDC on the BackBuffer, drawing nothing.
void TouchDeviceContext() {
    HDC dc;
    if (BackBuffer->GetDC(&dc) == DD_OK) BackBuffer->ReleaseDC(dc);
}

}  // namespace

HRESULT RenderFrame() {
    if (IntroMode != 0 && IntroMode != 2) return DD_OK;
    if (IntroMode == 2) FadeOutStep();
    ClearBackBuffer();
    DrawSeparator();
    DrawLockedLayers();
    if (IntroMode == 0) SlideCreditIn();
    else SlideCreditOut();
    DrawLogo();
    DrawWriter();
    TouchDeviceContext();
    return FlipPages();
}

void FadeOutStep() {
    SetMusicVolume(64 - FadeCounter / 4);
    if (DisplayPalette) {
        PALETTEENTRY entries[256];
        DisplayPalette->GetEntries(0, 0, 256, entries);
        for (PALETTEENTRY& e : entries) {
            for (BYTE* channel : {&e.peRed, &e.peGreen, &e.peBlue})
                if (*channel > 1) *channel -= 2;
        }
        DisplayPalette->SetEntries(0, 0, 256, entries);
    }
    FadeCounter += 2;
    if (FadeCounter >= 255) PostMessageA(MainWindow, WM_CLOSE, 0, 0);
}
