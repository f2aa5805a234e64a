// A keyboard for the Wayland cases: one virtual keyboard on the compositor's
// seat for the whole run, as a real keyboard stays plugged in, typing the
// keys named on standard input, one combination a line ("Escape",
// "alt+Return"): pressed in order, released in reverse, the modifiers sent
// after each key as a real keyboard's are. Prints "ready" once the keyboard
// is on the seat and "sent LINE" once the compositor has each line.
//
// A keyboard that appears for one key and goes (as a typing tool's does)
// changes the seat's keyboard each time: the compositor sends the focused
// window a new keymap, takes its focus away and gives it back, and where
// the seat had no keyboard before, the key is gone before the window could
// bind one.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The virtual-keyboard protocol, by hand: its two interfaces and the
// requests used here, in their order.
extern const wl_interface VirtualKeyboardInterface;
const wl_interface* CreateTypes[] = {&wl_seat_interface, &VirtualKeyboardInterface};
const wl_message ManagerRequests[] = {{"create_virtual_keyboard", "on", CreateTypes}};
const wl_interface ManagerInterface = {"zwp_virtual_keyboard_manager_v1", 1, 1, ManagerRequests, 0, nullptr};
const wl_interface* NoTypes[] = {nullptr, nullptr, nullptr, nullptr};
const wl_message KeyboardRequests[] = {
    {"keymap", "uhu", NoTypes}, {"key", "uuu", NoTypes}, {"modifiers", "uuuu", NoTypes}, {"destroy", "", NoTypes}};
const wl_interface VirtualKeyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4, KeyboardRequests, 0, nullptr};
enum { CreateKeyboard = 0, SendKeymap = 0, SendKey = 1, SendModifiers = 2 };

wl_seat* Seat = nullptr;
wl_proxy* Manager = nullptr;

void NoteGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (!Seat && std::strcmp(interface, "wl_seat") == 0)
        Seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, ManagerInterface.name) == 0)
        Manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &ManagerInterface, 1));
}
void ForgetGlobal(void*, wl_registry*, uint32_t) {}
const wl_registry_listener Registry = {NoteGlobal, ForgetGlobal};

struct Key {
    const char* name;
    uint32_t code;  // evdev
};
const Key Keys[] = {{"Escape", KEY_ESC},  {"Return", KEY_ENTER}, {"alt", KEY_LEFTALT}, {"ctrl", KEY_LEFTCTRL},
                    {"shift", KEY_LEFTSHIFT}, {"F4", KEY_F4},    {"Tab", KEY_TAB},     {"space", KEY_SPACE}};

bool Code(const std::string& name, uint32_t* code) {
    for (const Key& key : Keys)
        if (name == key.name) return *code = key.code, true;
    return false;
}

uint32_t Milliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// One key down or up, then the modifiers it leaves.
void Press(wl_proxy* keyboard, xkb_state* state, uint32_t code, bool down) {
    wl_proxy_marshal_flags(keyboard, SendKey, nullptr, 1, 0, Milliseconds(), code, down ? 1u : 0u);
    xkb_state_update_key(state, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);  // xkb codes are evdev's + 8
    wl_proxy_marshal_flags(keyboard, SendModifiers, nullptr, 1, 0, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                           xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                           xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                           xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
}

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return std::fprintf(stderr, "no Wayland compositor\n"), 1;
    wl_registry_add_listener(wl_display_get_registry(display), &Registry, nullptr);
    wl_display_roundtrip(display);
    if (!Seat || !Manager) return std::fprintf(stderr, "no seat or no virtual keyboards\n"), 1;

    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (!text) return std::fprintf(stderr, "no keymap\n"), 1;
    size_t size = std::strlen(text) + 1;
    int fd = memfd_create("velmora-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != ssize_t(size)) return std::perror("keymap file"), 1;
    xkb_state* state = xkb_state_new(keymap);

    wl_proxy* keyboard =
        wl_proxy_marshal_flags(Manager, CreateKeyboard, &VirtualKeyboardInterface, 1, 0, Seat, nullptr);
    wl_proxy_marshal_flags(keyboard, SendKeymap, nullptr, 1, 0, uint32_t(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1), fd,
                           uint32_t(size));
    if (wl_display_roundtrip(display) < 0) return std::fprintf(stderr, "the compositor refused the keyboard\n"), 1;
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        uint32_t codes[8];
        int count = 0;
        std::stringstream parts(line);
        for (std::string part; std::getline(parts, part, '+') && count < 8;) {
            if (!Code(part, &codes[count])) return std::fprintf(stderr, "unknown key %s\n", part.c_str()), 2;
            ++count;
        }
        for (int i = 0; i < count; ++i) Press(keyboard, state, codes[i], true);
        for (int i = count - 1; i >= 0; --i) Press(keyboard, state, codes[i], false);
        if (wl_display_roundtrip(display) < 0) return std::fprintf(stderr, "the compositor went\n"), 1;
        std::printf("sent %s\n", line.c_str());
        std::fflush(stdout);
    }
    return 0;
}
