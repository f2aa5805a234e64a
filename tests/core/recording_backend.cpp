// The recording backend: every platform::backend call the core makes.
#include "tests/core/recording_backend.h"

#include <cstring>
#include <utility>

// Stands in for the real platform with one global record, so a test can drive the core with no
// window, sound device or real time. Requests land in the fields of Backend, and some answers,
// such as FullScreen and Milliseconds, are read back from fields a test may set beforehand. Time
// is a counter that Delay and WaitForEvents move forward without sleeping.
RecordingBackend Backend;

void ResetBackend() { Backend = RecordingBackend{}; }

namespace platform::backend {

bool OpenWindow(const char* title, int, int, int, int, const IconPicture* icon) {
    Backend.windowOpen = true;
    Backend.title = title;
    if (icon) {
        Backend.iconWidth = icon->width;
        Backend.iconHeight = icon->height;
        // Copies the pixels, so the record doesn't depend on the caller's icon staying alive. The
        // cast widens the product before it is multiplied.
        Backend.iconPixels.assign(icon->pixels, icon->pixels + size_t(icon->width) * icon->height);
    }
    return true;
}
const char* LastError() { return "no window here"; }
void ShowWindow() {}
void CloseWindow() { Backend.windowOpen = false; }
bool FullScreen() { return Backend.fullScreen; }
bool ScreenSize(int* width, int* height) {
    *width = 1920;
    *height = 1080;
    return true;
}
void PollEvents() {
    // Taken out and cleared before it runs, so a callback may queue the next events itself;
    // clearing afterwards would wipe them. The explicit nullptr is needed because a moved-from
    // std::function has no specified state.
    std::function<void()> events = std::move(Backend.events);
    Backend.events = nullptr;
    if (events) events();
}
// Counts the whole timeout as elapsed and leaves queued events for PollEvents.
void WaitForEvents(int milliseconds) { Backend.clock += uint64_t(milliseconds); }
void Delay(int milliseconds) {
    Backend.delays.push_back(milliseconds);
    Backend.clock += uint64_t(milliseconds);
}
uint64_t Milliseconds() { return Backend.clock; }
void ShowPointer(bool shown) { Backend.pointerShown = shown; }
bool ShowMessageBox(bool, const char*, const char*) { return true; }
void DebugOutput(const char*) {}
void TemporaryEntryMade(const char* path, int, const char*, bool folder) {
    Backend.temporaryEntries.push_back(std::string(path) + (folder ? "/" : ""));
}
void Shutdown() {}

bool OpenPresenter() {
    Backend.presenterOpen = true;
    return true;
}
void ClosePresenter() { Backend.presenterOpen = false; }
void Present(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries) {
    ++Backend.presents;
    Backend.shownPixels.resize(size_t(DisplayWidth) * DisplayHeight);
    // Row by row, because the source pitch may exceed the width: with a pitch of 1024, row 2 is
    // read at byte 2048 and stored at 1280.
    for (int y = 0; y < DisplayHeight; ++y)
        std::memcpy(&Backend.shownPixels[size_t(y) * DisplayWidth], pixels + size_t(y) * pitch, DisplayWidth);
    std::memcpy(Backend.shownEntries, entries, sizeof Backend.shownEntries);
}

void OpenAudio() { Backend.audioOpen = true; }
void StartAudio(unsigned periodMs) {
    Backend.audioStarted = true;
    Backend.periodMs = periodMs;
}
void StopAudio() { Backend.audioStarted = false; }
void CloseAudio() {
    Backend.audioOpen = Backend.audioStarted = false;
    // Clears the slots without raising backendPlayCalls, which counts calls made for single plays.
    for (RecordedPlay& play : Backend.plays) play = RecordedPlay{};
}
// This output plays what starts with "MODULE".
bool ReadableModule(const uint8_t* bytes, size_t size) { return size >= 6 && std::memcmp(bytes, "MODULE", 6) == 0; }
bool StartPlay(int slot, const uint8_t* bytes, size_t size, bool loop) {
    ++Backend.backendPlayCalls;
    // Replaces whatever the slot held and starts at full volume until SetPlayVolume says
    // otherwise.
    Backend.plays[slot] = RecordedPlay{true, std::vector<uint8_t>(bytes, bytes + size), loop, MaxVolume};
    return true;
}
void SetPlayVolume(int slot, unsigned volume) {
    ++Backend.backendPlayCalls;
    Backend.plays[slot].volume = volume;
}
void StopPlay(int slot) {
    ++Backend.backendPlayCalls;
    Backend.plays[slot] = RecordedPlay{};
}

}  // namespace platform::backend
