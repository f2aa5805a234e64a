// The window in the browser: the page's canvas stands for it. Keys, the pointer
// and the page's visibility come from the page as events; waits and pauses
// give the browser its turn. Alt+Enter and double-clicks (full screen) stay
// in the page.
#include <emscripten.h>

#include "platform/core/backend.h"
#include "platform/web/page.h"

namespace platform {
namespace {

// Set while a page hidden in full screen is handed on: the browser may have
// left full screen by the time the event is polled.
bool HiddenInFullScreen = false;

}  // namespace

namespace backend {

// The title and the icon are the page's own (its title and favicon).
bool OpenWindow(const char*, int, int, int, int, const IconPicture*) { return true; }

const char* LastError() { return "the page has no canvas"; }

void ShowWindow() {}

void CloseWindow() {}

bool FullScreen() { return HiddenInFullScreen || PageFullScreen(); }

// The screen the intro sees is the canvas.
bool ScreenSize(int* width, int* height) {
    *width = DisplayWidth;
    *height = DisplayHeight;
    return true;
}

// Never waits: the message loop polls twice a pass.
void PollEvents() {
    int32_t value;
    for (int kind; (kind = PageNextEvent(&value)) != PageNoEvent;) {
        switch (kind) {
            case PageKeyDown:
            case PageKeyUp:
                KeyEvent(WPARAM(value & 0xFFFF), kind == PageKeyDown, (value & 0x20000) != 0, (value & 0x10000) != 0);
                break;
            case PageHidden:
                HiddenInFullScreen = value != 0;
                ActivateEvent(false);
                HiddenInFullScreen = false;
                break;
            case PageShown:
                ActivateEvent(true);
                break;
            case PagePointerMoved:
                PointerEvent();
                break;
            default:
                break;
        }
    }
}

void WaitForEvents(int milliseconds) { PageWaitForEvent(milliseconds); }

void Delay(int milliseconds) { emscripten_sleep(unsigned(milliseconds)); }

uint64_t Milliseconds() { return uint64_t(emscripten_get_now()); }

void ShowPointer(bool shown) { PageShowPointer(shown); }

bool ShowMessageBox(bool, const char* caption, const char* text) {
    PageShowMessage(caption, text);
    return true;
}

void DebugOutput(const char* text) { PageDebugOutput(text); }

// The files live in the page's memory and go with it.
void TemporaryEntryMade(const char*, int, const char*, bool) {}

void Shutdown() { PageEnded(); }

}  // namespace backend
}  // namespace platform
