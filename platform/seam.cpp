// The test seam: injected failures and a record of what the layer saw.
#include "platform/seam.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/internal.h"

namespace platform {

bool FastMode = false;

namespace {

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

char PlayerCalls[16384];
size_t PlayerCallsLength = 0;

}  // namespace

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
    size_t used = std::strlen(DebugLog);
    std::snprintf(DebugLog + used, sizeof DebugLog - used, "%s", text);
}

void RecordPostedMessage(HWND window, UINT message) {
    for (PostedRecord& p : Posted) {
        if (p.count == 0 || p.message == message) {
            p.message = message;
            ++p.count;
            p.lastWindow = window;
            return;
        }
    }
}

void RecordFlip(const uint8_t* pixels, int pitch, const PALETTEENTRY* shown) {
    ShownPixels = pixels;
    ShownPitch = pitch;
    std::memcpy(ShownPalette, shown, sizeof ShownPalette);
    ++Flips;
    if (FlipHook) FlipHook(Flips);
}

void RecordPlayerCall(const char* format, ...) {
    if (PlayerCallsLength >= sizeof PlayerCalls - 1) return;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(PlayerCalls + PlayerCallsLength, sizeof PlayerCalls - PlayerCallsLength, format, args);
    va_end(args);
    if (written < 0) return;
    PlayerCallsLength = std::min(sizeof PlayerCalls - 1, PlayerCallsLength + size_t(written));
    if (PlayerCallsLength < sizeof PlayerCalls - 1) {
        PlayerCalls[PlayerCallsLength++] = ';';
        PlayerCalls[PlayerCallsLength] = '\0';
    }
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
const char* SeamPlayerLog() { return platform::PlayerCalls; }

int SeamPostedCount(UINT message, HWND* lastWindow) {
    for (const platform::PostedRecord& p : platform::Posted) {
        if (p.count > 0 && p.message == message) {
            if (lastWindow) *lastWindow = p.lastWindow;
            return p.count;
        }
    }
    return 0;
}

SeamPixels SeamScreenPixels() {
    return {platform::ShownPixels, platform::DisplayWidth, platform::DisplayHeight, platform::ShownPitch};
}

void SeamScreenPalette(PALETTEENTRY entries[256]) {
    std::memcpy(entries, platform::ShownPalette, sizeof platform::ShownPalette);
}
