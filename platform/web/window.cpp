// The window in the browser: the page's canvas stands for it. Keys, the pointer
// and the page's visibility come from the page as events; waits and pauses
// give the browser its turn. Alt+Enter and double-clicks (full screen) stay
// in the page.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>

#include "platform/core/backend.h"
#include "platform/web/page.h"

namespace platform {
namespace {

// Set while a page hidden in full screen is handed on: the browser may have
// left full screen by the time the event is polled.
bool HiddenInFullScreen = false;

// Win32 virtual-key codes by the browser's KeyboardEvent.code: the key's place
// on the keyboard, as the desktop's SDL scancodes are.
struct NamedKey {
    const char* code;
    WPARAM virtualKey;
};
constexpr NamedKey NamedKeys[] = {
    {"Escape", VK_ESCAPE},     {"Enter", VK_RETURN},      {"NumpadEnter", VK_RETURN}, {"Space", VK_SPACE},
    {"Backspace", VK_BACK},    {"Tab", VK_TAB},           {"ArrowLeft", VK_LEFT},     {"ArrowUp", VK_UP},
    {"ArrowRight", VK_RIGHT},  {"ArrowDown", VK_DOWN},    {"ShiftLeft", VK_SHIFT},    {"ShiftRight", VK_SHIFT},
    {"ControlLeft", VK_CONTROL}, {"ControlRight", VK_CONTROL}, {"AltLeft", VK_MENU},  {"AltRight", VK_MENU},
};
constexpr WPARAM NumpadZero = 0x60;  // VK_NUMPAD0; the others follow it

bool Same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// 0 for a key the program is not handed.
WPARAM VirtualKey(const char* code) {
    size_t length = std::strlen(code);
    if (length == 4 && std::strncmp(code, "Key", 3) == 0 && code[3] >= 'A' && code[3] <= 'Z') return WPARAM(code[3]);
    if (length == 6 && std::strncmp(code, "Digit", 5) == 0 && code[5] >= '0' && code[5] <= '9') return WPARAM(code[5]);
    if (length == 7 && std::strncmp(code, "Numpad", 6) == 0 && code[6] >= '0' && code[6] <= '9')
        return NumpadZero + WPARAM(code[6] - '0');
    if (code[0] == 'F' && length >= 2 && length <= 3) {
        int number = std::atoi(code + 1);
        if (number >= 1 && number <= 12 && code[1] != '0') return VK_F1 + WPARAM(number - 1);
    }
    for (const NamedKey& key : NamedKeys)
        if (Same(code, key.code)) return key.virtualKey;
    return 0;
}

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
    char type[32], code[32];
    int32_t repeat, alt;
    while (PageNextEvent(type, code, sizeof type, &repeat, &alt)) {
        bool down = Same(type, "keydown");
        if (down || Same(type, "keyup")) {
            WPARAM key = VirtualKey(code);
            if (key != 0) KeyEvent(key, down, alt != 0, down && repeat != 0);
        } else if (Same(type, "hidden") || Same(type, "hidden-in-full-screen")) {
            HiddenInFullScreen = Same(type, "hidden-in-full-screen");
            ActivateEvent(false);
            HiddenInFullScreen = false;
        } else if (Same(type, "visible")) {
            ActivateEvent(true);
        } else if (Same(type, "mousemove")) {
            PointerEvent();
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
