// The desktop's audio output: libopenmpt decodes, SDL audio plays.
//
// Each play owns its own decoder, so a module can be freed while it plays.
// Sound is mixed at 44100 Hz, 16-bit stereo, in SDL's audio callback. When no
// audio device opens, a silent device stands in: a thread of our own that
// every poll period mixes as much as real time asks for and discards it, so
// the song advances unheard. The same happens when the device goes away
// mid-song. The capture tool mixes by hand instead (SeamMixPlayer).
//
// Threads: every call here, the device-removed hook (from the window's event
// pump) and the seam run on the caller's thread. The mixer (SDL's callback or
// the silent thread) shares only the plays with it, under PlayMutex; a volume
// change is one atomic store.
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/desktop/desktop.h"
#include "platform/desktop/seam.h"

namespace platform::desktop {
namespace {

using backend::MaxPlays;
using backend::MaxVolume;

constexpr int MixRate = 44100;
constexpr int StereoSeparationPercent = 50;
constexpr int ChunkFrames = 1024;  // frames mixed per pass over the plays
constexpr int DevicePeriodFrames = 1024;

enum class Output { None, Device, Silent, Manual };

struct Play {
    openmpt_module* decoder = nullptr;  // written by the caller's thread under PlayMutex
    bool ended = false;                 // the decoder gave no more sound; mixer only
    std::atomic<unsigned> volume{MaxVolume};
};

bool Playing = false;  // background play runs
bool ManualMixing = false;
bool AudioSubsystem = false;
Output CurrentOutput = Output::None;
SDL_AudioDeviceID AudioDevice = 0;
unsigned PeriodMs = 20;

std::mutex PlayMutex;
Play Plays[MaxPlays];
float MixBuffer[ChunkFrames * 2];   // under PlayMutex
float PlayBuffer[ChunkFrames * 2];  // under PlayMutex
std::atomic<uint64_t> FramesMixed{0};

std::thread SilentThread;
std::atomic<bool> SilentStop{false};
std::mutex SilentSleep;  // with SilentWake: a stop ends the silent device's wait at once
std::condition_variable SilentWake;

int16_t ToSample(float value) {
    long s = std::lrint(value * 32767.0f);
    return int16_t(std::clamp(s, -32768L, 32767L));
}

// Mixes `frames` stereo frames of every play into `out`. Volumes are read once,
// so a change shows from the next mixed buffer. Caller holds PlayMutex.
void MixLocked(int16_t* out, size_t frames) {
    float gains[MaxPlays];
    for (int i = 0; i < MaxPlays; ++i)
        gains[i] = float(std::min(Plays[i].volume.load(std::memory_order_relaxed), MaxVolume)) / float(MaxVolume);

    while (frames > 0) {
        size_t count = std::min(frames, size_t(ChunkFrames));
        std::fill(MixBuffer, MixBuffer + count * 2, 0.0f);
        for (int i = 0; i < MaxPlays; ++i) {
            Play& play = Plays[i];
            if (play.decoder == nullptr || play.ended) continue;
            size_t got = openmpt_module_read_interleaved_float_stereo(play.decoder, MixRate, count, PlayBuffer);
            // A looping play never runs out; a short read means the song ended
            // (no loop) or the decoder failed. Either way it falls silent.
            if (got < count) play.ended = true;
            for (size_t s = 0; s < got * 2; ++s) MixBuffer[s] += PlayBuffer[s] * gains[i];
        }
        for (size_t s = 0; s < count * 2; ++s) out[s] = ToSample(MixBuffer[s]);
        out += count * 2;
        frames -= count;
        FramesMixed.fetch_add(count, std::memory_order_relaxed);
    }
}

void AudioCallback(void*, Uint8* stream, int length) {
    std::lock_guard<std::mutex> lock(PlayMutex);
    MixLocked(reinterpret_cast<int16_t*>(stream), size_t(length) / (2 * sizeof(int16_t)));
}

// The silent device: keeps the song moving in real time, unheard.
void RunSilentDevice(unsigned periodMs) {
    using Clock = std::chrono::steady_clock;
    int16_t discard[ChunkFrames * 2];
    const Clock::time_point start = Clock::now();
    uint64_t done = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> sleep(SilentSleep);
            auto stopped = [] { return SilentStop.load(); };
            if (SilentWake.wait_for(sleep, std::chrono::milliseconds(periodMs), stopped)) break;
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        uint64_t due = uint64_t(elapsed) * MixRate / 1000000;
        // After a long stall (a suspended process) catch up at most one second.
        if (due - done > uint64_t(MixRate)) done = due - MixRate;
        while (done < due && !SilentStop.load()) {
            size_t count = size_t(std::min<uint64_t>(due - done, ChunkFrames));
            std::lock_guard<std::mutex> lock(PlayMutex);
            MixLocked(discard, count);
            done += count;
        }
    }
}

void StartSilentDevice() {
    SilentStop.store(false);
    try {
        SilentThread = std::thread(RunSilentDevice, PeriodMs);
    } catch (...) {
        // No thread: the music stands still, the intro goes on.
    }
}

void StopSilentDevice() {
    {
        std::lock_guard<std::mutex> sleep(SilentSleep);
        SilentStop.store(true);
    }
    SilentWake.notify_all();
    if (SilentThread.joinable()) SilentThread.join();
}

void ReportNoDevice() {
    const char* title = MainWindowTitle();
    std::fprintf(stderr, "%s%sno sound device, playing silently\n", title, *title ? ": " : "");
}

void CloseAudioDevice() {
    if (AudioDevice != 0) SDL_CloseAudioDevice(AudioDevice);
    AudioDevice = 0;
}

// A process that ends without closing the player still ends cleanly: the
// mixing stops before the player's state goes.
struct PlayerAtExit {
    ~PlayerAtExit() {
        StopSilentDevice();
        CloseAudioDevice();
    }
} ClosePlayerAtExit;

// alsa-lib writes each error of its search for a device to standard error,
// eight lines or more on a machine without sound; the player says it in one.
// SDL loads the library itself when it tries ALSA: loaded here first, it
// gets a handler that drops them, and SDL's load finds the same library.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);
void* AlsaLibrary = nullptr;

void DropAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SetAlsaErrorHandler(AlsaErrorHandler handler) {
    if (!AlsaLibrary) return;
    auto set = reinterpret_cast<int (*)(AlsaErrorHandler)>(
        SDL_LoadFunction(AlsaLibrary, "snd_lib_error_set_handler"));
    if (set) set(handler);
}

void QuietenAlsa() {
    if (!AlsaLibrary) AlsaLibrary = SDL_LoadObject("libasound.so.2");
    SetAlsaErrorHandler(DropAlsaError);
}

void ReleaseAlsa() {
    SetAlsaErrorHandler(nullptr);
    if (AlsaLibrary) SDL_UnloadObject(AlsaLibrary);
    AlsaLibrary = nullptr;
}

SDL_AudioDeviceID OpenAudioDevice() {
    QuietenAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    AudioSubsystem = true;
    SDL_AudioSpec want{};
    want.freq = MixRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = DevicePeriodFrames;
    want.callback = AudioCallback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts our format to whatever the device wants.
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

openmpt_module* CreateDecoder(const uint8_t* bytes, size_t size) {
    return openmpt_module_create_from_memory2(bytes, size, openmpt_log_func_silent, nullptr,
                                              openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
}

void ReleasePlay(Play& play) {
    openmpt_module* decoder;
    {
        std::lock_guard<std::mutex> lock(PlayMutex);
        decoder = play.decoder;
        play.decoder = nullptr;
    }
    if (decoder != nullptr) openmpt_module_destroy(decoder);
}

}  // namespace

// SDL no longer calls back for a lost device: close it (this waits for its
// thread) and let the silent device carry the song on.
void AudioDeviceRemoved(uint32_t device) {
    if (CurrentOutput != Output::Device || device != AudioDevice) return;
    CloseAudioDevice();
    CurrentOutput = Output::Silent;
    if (Playing) StartSilentDevice();
}

}  // namespace platform::desktop

namespace platform::backend {

using namespace platform::desktop;

void OpenAudio() {
    if (ManualMixing) {
        CurrentOutput = Output::Manual;
    } else {
        AudioDevice = OpenAudioDevice();
        CurrentOutput = AudioDevice != 0 ? Output::Device : Output::Silent;
        if (AudioDevice == 0) ReportNoDevice();
    }
}

void StartAudio(unsigned periodMs) {
    PeriodMs = periodMs;
    if (CurrentOutput == Output::Device) SDL_PauseAudioDevice(AudioDevice, 0);
    if (CurrentOutput == Output::Silent) StartSilentDevice();
    Playing = true;
}

// Pausing waits for a running callback; joining waits for the silent thread.
void StopAudio() {
    if (CurrentOutput == Output::Device) SDL_PauseAudioDevice(AudioDevice, 1);
    if (CurrentOutput == Output::Silent) StopSilentDevice();
    Playing = false;
}

void CloseAudio() {
    if (Playing && CurrentOutput == Output::Silent) StopSilentDevice();
    Playing = false;
    CloseAudioDevice();
    if (AudioSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    AudioSubsystem = false;
    ReleaseAlsa();
    for (Play& play : Plays) ReleasePlay(play);
    CurrentOutput = Output::None;
}

// libopenmpt picks the format from the content.
bool ReadableModule(const uint8_t* bytes, size_t size) {
    openmpt_module* probe = CreateDecoder(bytes, size);
    if (probe == nullptr) return false;
    openmpt_module_destroy(probe);
    return true;
}

bool StartPlay(int slot, const uint8_t* bytes, size_t size, bool loop) {
    openmpt_module* decoder = CreateDecoder(bytes, size);
    if (decoder == nullptr) return false;
    // Looping: past the last order position the song goes on at its restart position.
    openmpt_module_set_repeat_count(decoder, loop ? -1 : 0);
    // Half the hard left and right of a four-channel module, kinder to headphones;
    // the browser's player is set alike.
    openmpt_module_set_render_param(decoder, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, StereoSeparationPercent);
    std::lock_guard<std::mutex> lock(PlayMutex);
    Plays[slot].decoder = decoder;
    Plays[slot].ended = false;
    Plays[slot].volume.store(MaxVolume);
    return true;
}

void SetPlayVolume(int slot, unsigned volume) { Plays[slot].volume.store(volume, std::memory_order_relaxed); }

void StopPlay(int slot) { ReleasePlay(Plays[slot]); }

}  // namespace platform::backend

using namespace platform::desktop;

void SeamSetPlayerManual(bool manual) { ManualMixing = manual; }

size_t SeamMixPlayer(int16_t* frames, size_t count) {
    if (CurrentOutput != Output::Manual || !Playing) return 0;
    std::lock_guard<std::mutex> lock(PlayMutex);
    MixLocked(frames, count);
    return count;
}

const char* SeamPlayerOutput() {
    switch (CurrentOutput) {
    case Output::Device: return "device";
    case Output::Silent: return "silent";
    case Output::Manual: return "manual";
    default: return "none";
    }
}

uint32_t SeamPlayerAudioDevice() { return AudioDevice; }

void SeamAudioDeviceRemoved(uint32_t device) {
    SDL_Event event{};
    event.type = SDL_AUDIODEVICEREMOVED;
    event.adevice.which = device;
    event.adevice.iscapture = 0;
    SDL_PushEvent(&event);
}

uint64_t SeamPlayerFramesMixed() { return FramesMixed.load(); }

int SeamPlayerOrder(MIDASmodulePlayHandle playHandle) {
    if (playHandle < 1 || playHandle > DWORD(MaxPlays)) return -1;
    std::lock_guard<std::mutex> lock(PlayMutex);
    openmpt_module* decoder = Plays[playHandle - 1].decoder;
    return decoder != nullptr ? openmpt_module_get_current_order(decoder) : -1;
}
