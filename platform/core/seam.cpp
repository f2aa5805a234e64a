// The test seam: injected failures and a record of what the layer saw.
#include "platform/seam.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/core/internal.h"

namespace platform {

// Holds in static tables of fixed size what tests inject and what the layer reports back. The
// layer asks InjectedFailure at the start of a call and reports events through the Record
// functions; a test arms failures and reads the results through the Seam functions. Full tables
// drop new entries and full text buffers cut them short, so recording cannot fail the caller.
// Nothing here resets the counts or logs, so they build up over the life of the process.
bool FastMode = false;

namespace {

// The name is kept as a pointer, not copied, so it must outlive the entry; string literals do.
struct Failure {
    const char* call;
    HRESULT result;
    int callsToSkip;
};
Failure Failures[16];
int FailureCount = 0;

int MessageBoxes = 0;
char LastMessageBox[256];
char DebugLog[4096];

struct PostedRecord {
    UINT message;
    int count;
    HWND lastWindow;
};
PostedRecord Posted[32];

int Flips = 0;
void (*FlipHook)(int) = nullptr;
const uint8_t* ShownPixels = nullptr;
int ShownPitch = 0;
PALETTEENTRY ShownPalette[256];

// The player's calls as they came, put into words only when a test asks:
// the name, then its numbers or the file it named.
struct PlayerCall {
    const char* name;
    int numbers;  // 0, 1 or 2
    long long first;
    long long second;
    int path;  // into PlayerPaths, or -1
};
constexpr int MaxPlayerCalls = 1024;
PlayerCall PlayerCalls[MaxPlayerCalls];
int PlayerCallCount = 0;
constexpr int MaxPlayerPaths = 16;  // past these, the last one is written over
char PlayerPaths[MaxPlayerPaths][512];
int PlayerPathCount = 0;
char PlayerLog[16384];

void AddPlayerCall(const PlayerCall& call) {
    if (PlayerCallCount < MaxPlayerCalls) PlayerCalls[PlayerCallCount++] = call;
}

// The calls so far, each followed by ';', as much as the log holds.
void WritePlayerLog() {
    size_t length = 0;
    PlayerLog[0] = '\0';
    for (int i = 0; i < PlayerCallCount && length < sizeof PlayerLog - 1; ++i) {
        const PlayerCall& c = PlayerCalls[i];
        char* at = PlayerLog + length;
        size_t room = sizeof PlayerLog - length;
        int written = c.path >= 0    ? std::snprintf(at, room, "%s %s", c.name, PlayerPaths[c.path])
                      : c.numbers == 2 ? std::snprintf(at, room, "%s %lld %lld", c.name, c.first, c.second)
                      : c.numbers == 1 ? std::snprintf(at, room, "%s %lld", c.name, c.first)
                                       : std::snprintf(at, room, "%s", c.name);
        if (written < 0) continue;
        // snprintf returns the length the text would have had, so a cut entry reports more than
        // was stored. The clamp keeps the length on the terminator, which also ends the loop.
        length = std::min(sizeof PlayerLog - 1, length + size_t(written));
        if (length < sizeof PlayerLog - 1) {
            PlayerLog[length++] = ';';
            PlayerLog[length] = '\0';
        }
    }
}

}  // namespace

// The first entry with this name decides. With callsToSkip 2, two calls see 2 and 1 and pass, and
// the third sees 0 and fails. An entry fires once, then the last entry takes its place, so the
// table's order is not kept.
bool InjectedFailure(const char* call, HRESULT* result) {
    for (int i = 0; i < FailureCount; ++i) {
        Failure& f = Failures[i];
        if (std::strcmp(f.call, call) != 0) continue;
        if (f.callsToSkip-- > 0) return false;
        *result = f.result;
        Failures[i] = Failures[--FailureCount];
        return true;
    }
    return false;
}

void RecordMessageBox(const char* text) {
    ++MessageBoxes;
    std::snprintf(LastMessageBox, sizeof LastMessageBox, "%s", text);
}

void RecordDebugOutput(const char* text) {
    // The text stops at 4095 characters at most, so the room left is at least 1 and a full log
    // just stays as it is.
    size_t used = std::strlen(DebugLog);
    std::snprintf(DebugLog + used, sizeof DebugLog - used, "%s", text);
}

void RecordPostedMessage(HWND window, UINT message) {
    for (PostedRecord& p : Posted) {
        // Slots fill from the front and counts never fall, so the first slot with count 0 proves
        // the message has no slot yet. After 32 different messages a new one goes unrecorded.
        if (p.count == 0 || p.message == message) {
            p.message = message;
            ++p.count;
            p.lastWindow = window;
            return;
        }
    }
}

// The pixels are kept as a pointer and the palette as a copy, so later drawing into that buffer
// shows through. The hook runs last, so it can already read this flip's picture, palette and
// number.
void RecordFlip(const uint8_t* pixels, int pitch, const PALETTEENTRY* shown) {
    ShownPixels = pixels;
    ShownPitch = pitch;
    std::memcpy(ShownPalette, shown, sizeof ShownPalette);
    ++Flips;
    if (FlipHook) FlipHook(Flips);
}

void RecordPlayerCall(const char* name) { AddPlayerCall({name, 0, 0, 0, -1}); }

void RecordPlayerCall(const char* name, long long number) { AddPlayerCall({name, 1, number, 0, -1}); }

void RecordPlayerCall(const char* name, long long first, long long second) {
    AddPlayerCall({name, 2, first, second, -1});
}

void RecordPlayerFile(const char* name, const char* path) {
    int slot = PlayerPathCount < MaxPlayerPaths ? PlayerPathCount++ : MaxPlayerPaths - 1;
    size_t length = strnlen(path, sizeof PlayerPaths[slot] - 1);
    std::memcpy(PlayerPaths[slot], path, length);
    PlayerPaths[slot][length] = '\0';
    AddPlayerCall({name, 0, 0, 0, slot});
}

}  // namespace platform

void SeamFailCall(const char* call, HRESULT result, int callsToSkip) {
    using namespace platform;
    if (FailureCount < static_cast<int>(sizeof Failures / sizeof Failures[0]))
        Failures[FailureCount++] = {call, result, callsToSkip};
}

void SeamSetFastMode(bool fast) { platform::FastMode = fast; }
void SeamSetFlipHook(void (*hook)(int)) { platform::FlipHook = hook; }
int SeamFlipCount() { return platform::Flips; }
int SeamMessageBoxCount() { return platform::MessageBoxes; }
const char* SeamLastMessageBoxText() { return platform::LastMessageBox; }
const char* SeamDebugOutput() { return platform::DebugLog; }
int SeamLiveDisplayObjects() { return platform::LiveDisplayObjects(); }
void SeamLoseSurfaces() { platform::LoseAllSurfaces(); }
void SeamShutdown() { platform::Shutdown(); }
const char* SeamPlayerLog() {
    platform::WritePlayerLog();
    return platform::PlayerLog;
}

int SeamPostedCount(UINT message, HWND* lastWindow) {
    for (const platform::PostedRecord& p : platform::Posted) {
        if (p.count > 0 && p.message == message) {
            if (lastWindow) *lastWindow = p.lastWindow;
            return p.count;
        }
    }
    return 0;
}

// The pixels are null until the first flip, though the size is already the display's.
SeamPixels SeamScreenPixels() {
    return {platform::ShownPixels, platform::DisplayWidth, platform::DisplayHeight, platform::ShownPitch};
}

void SeamScreenPalette(PALETTEENTRY entries[256]) {
    std::memcpy(entries, platform::ShownPalette, sizeof platform::ShownPalette);
}
