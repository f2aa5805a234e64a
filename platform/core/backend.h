// What the layer's core asks of a backend (the desktop's SDL2 and libopenmpt,
// or the browser's canvas and AudioWorklet), and what the core offers the
// backend in return. One backend is linked into a program; it implements every
// function of namespace platform::backend below. The core keeps all state that
// the program can see (the message queue, surfaces, palettes, the player's
// plays), so a backend only moves pixels, events and sound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ddraw.h"

namespace platform {

// ---- Offered by the core ----

// The one display mode: 640x480, 8 bits per pixel.
constexpr int DisplayWidth = 640;
constexpr int DisplayHeight = 480;

// Set by the test seam: present without waiting for the display, skip pauses.
extern bool FastMode;

// The title the window was made with, for messages ("" before).
const char* MainWindowTitle();

// An icon's picture: `width` x `height` pixels 0xAARRGGBB, rows top down;
// alpha is 0 where the icon is transparent, 255 elsewhere.
struct IconPicture {
    int width;
    int height;
    const uint32_t* pixels;
};

// Events from the system, handed to the core while the backend polls.
// `virtualKey` is a Win32 virtual-key code (VK_ESCAPE, 'A'...); keys without
// one are not handed on. The backend keeps its own keys (Alt+Enter) to itself.
void KeyEvent(WPARAM virtualKey, bool down, bool alt, bool repeat);
void CloseEvent();                 // the user or the system asks the window to close
void ActivateEvent(bool active);   // focus or visibility won or lost
void PointerEvent();               // the pointer moved over the window

// ---- Implemented by the backend ----
namespace backend {

// Window and events.
// A hidden window with the title and icon (icon may be null), borderless and
// on top, made full screen once shown. False on failure, with LastError().
bool OpenWindow(const char* title, int x, int y, int width, int height, const IconPicture* icon);
const char* LastError();
void ShowWindow();     // shown, raised and given focus
void CloseWindow();    // the presenter is already closed
bool FullScreen();     // the window covers the screen (or is about to)
bool ScreenSize(int* width, int* height);
// Hands what the system has for the window to the core's event functions.
void PollEvents();
// Waits up to `milliseconds` for the system to have something (or a signal).
void WaitForEvents(int milliseconds);
// Pauses for `milliseconds` (short: at most 10), giving the system its turn.
void Delay(int milliseconds);
uint64_t Milliseconds();  // a monotonic clock
void ShowPointer(bool shown);
// False where no message box can be shown; the core then writes to stderr.
// `overWindow`: the box belongs to the window.
bool ShowMessageBox(bool overWindow, const char* caption, const char* text);
void DebugOutput(const char* text);
// The program made a file or folder in the temporary directory: it is removed
// should the process die of a fault, as `name` in the folder open as
// `directory` (AT_FDCWD: `name` is the whole path), so that a link put in
// place of a folder since is never followed. `path` is the whole name.
void TemporaryEntryMade(const char* path, int directory, const char* name, bool folder);
// The program has returned: let go of the system's libraries.
void Shutdown();

// Presenting and pacing.
// The presenter on the window; true at once in FastMode.
bool OpenPresenter();
void ClosePresenter();
// The 640x480 frame (`pitch` bytes a row) through the 256 `entries` onto the
// screen, then waits until the next frame is due (see platform/core/pacing.h);
// in FastMode nothing is shown and nothing waits.
void Present(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries);

// Audio output. The core keeps the player's calls and plays; a play is a
// slot 0..MaxPlays-1 holding its own copy of a module's bytes.
constexpr int MaxPlays = 16;
constexpr unsigned MaxVolume = 64;
// The output: a device, or a stand-in that keeps the song moving unheard;
// there is always one.
void OpenAudio();
// Background play: the output takes sound, mixed every `periodMs` or so.
void StartAudio(unsigned periodMs);
void StopAudio();
// Stops the output and ends every play.
void CloseAudio();
// True when the bytes are a module the output can play.
bool ReadableModule(const uint8_t* bytes, size_t size);
// Starts the module in `slot`, at volume MaxVolume; looping goes on past
// the last order at the song's restart position, else the play falls silent.
bool StartPlay(int slot, const uint8_t* bytes, size_t size, bool loop);
void SetPlayVolume(int slot, unsigned volume);  // 0..MaxVolume, from the next mixed sound
void StopPlay(int slot);

}  // namespace backend
}  // namespace platform
