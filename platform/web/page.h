// What the web backend asks of the page around the canvas (web/page.js, through
// web/library_velmora.js). The waits give the browser its turn (Asyncify).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The page's next event for the program, 0 when none is waiting. `type` gets
// the browser's name for it: "keydown", "keyup" (with the key's
// KeyboardEvent.code in `code` and its flags), "mousemove", "visible", and
// "hidden" or "hidden-in-full-screen"; both texts at most `size` bytes.
int PageNextEvent(char* type, char* code, int size, int32_t* repeat, int32_t* alt);
// Returns when an event is waiting or after `milliseconds`.
void PageWaitForEvent(int milliseconds);
bool PageFullScreen();
void PageShowPointer(bool shown);
void PageShowMessage(const char* caption, const char* text);
void PageDebugOutput(const char* text);
// The program has returned.
void PageEnded();

// 640x480 RGBA pixels onto the canvas as frame `frame`; `compositionMs`, when
// not negative, is how long the frame took to compose.
void PageShowFrame(const uint32_t* pixels, int frame, double compositionMs);
// Returns after `count` refreshes of the display with the last one's timestamp
// in milliseconds; where the page is or becomes hidden, within 1/60 s with -1.
double PageWaitRefreshes(int count);

// The test mode's options in the page's address, by name ("frames",
// "escape-at", ...): how many times the option is given, and the first
// value's text in `buffer` (at most `size` bytes).
bool PageTestMode();
int PageTestOptionText(const char* name, char* buffer, int size);
// The options are refused, for the reason in `text`: nothing runs.
void PageRefuseTestMode(const char* text);

// The music player: one module at a time, its bytes copied.
void PagePlayMusic(const uint8_t* bytes, size_t size, bool loop);
void PageSetMusicVolume(unsigned volume);  // 0 to 64
void PageStopMusic();
void PageRunMusic(bool running);  // sound output on or held
}
