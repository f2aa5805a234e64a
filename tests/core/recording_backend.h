// A backend for the core's tests: it records what the core asks of it, and
// hands the core the events and answers a test sets up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/backend.h"

struct RecordedPlay {
    bool playing = false;
    std::vector<uint8_t> bytes;
    bool loop = false;
    unsigned volume = 0;
};

struct RecordingBackend {
    // Window and events.
    bool windowOpen = false;
    std::string title;
    int iconWidth = 0, iconHeight = 0;
    std::vector<uint32_t> iconPixels;
    bool fullScreen = true;
    std::function<void()> events;  // the system's events, run once at the next PollEvents
    uint64_t clock = 0;            // milliseconds, moved on by Delay and WaitForEvents
    std::vector<int> delays;
    bool pointerShown = true;
    // Presenting.
    bool presenterOpen = false;
    int presents = 0;
    std::vector<uint8_t> shownPixels;  // 640x480, the last present
    PALETTEENTRY shownEntries[256] = {};
    // Audio.
    bool audioOpen = false;
    bool audioStarted = false;
    unsigned periodMs = 0;
    RecordedPlay plays[platform::backend::MaxPlays];
    int backendPlayCalls = 0;  // StartPlay, SetPlayVolume and StopPlay calls
    // Files and folders the program made in the temporary directory, in order;
    // a folder's name ends in '/'.
    std::vector<std::string> temporaryEntries;
};

// The backend's state, fresh for each test (see Reset).
extern RecordingBackend Backend;
void ResetBackend();
