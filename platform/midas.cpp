// The module player: MIDAS-style calls over libopenmpt and SDL audio.
//
// libopenmpt decodes; each play owns its own decoder, so a module can be freed
// while it plays. Sound is mixed at 44100 Hz, 16-bit stereo, in SDL's audio
// callback. When no audio device opens, a silent device stands in: a thread of
// our own that every poll period mixes as much as real time asks for and
// discards it, so the song advances unheard. The same happens when the device
// goes away mid-song. Failures never end the process; calls made after a
// failed initialise return without effect.
//
// Threads: every call here, the device-removed hook (from the window's event
// pump) and the seam run on the caller's thread. The mixer (SDL's callback or the silent thread) shares only
// the plays with it, under PlayMutex; a volume change is one atomic store.
#include "platform/midas.h"

#include <SDL.h>
#include <libopenmpt/libopenmpt.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/internal.h"
#include "platform/seam.h"

struct PlatformMusicModule {
    std::vector<uint8_t> bytes;  // the whole file; each play decodes its own copy
};

namespace {

constexpr int MixRate = 44100;
constexpr int MaxPlays = 16;
constexpr int ChunkFrames = 1024;  // frames mixed per pass over the plays
constexpr int DevicePeriodFrames = 1024;
// The background thread's period for poll rate 0.
constexpr DWORD DefaultPollMs = 20;
constexpr unsigned MaxVolume = 64;
// The largest module file loaded: far above any module the intro plays.
constexpr size_t MaxModuleBytes = size_t(1) << 20;

enum class Output { None, Device, Silent, Manual };

struct Play {
    openmpt_module* decoder = nullptr;  // written by the caller's thread under PlayMutex
    bool ended = false;                 // the decoder gave no more sound; mixer only
    std::atomic<unsigned> volume{MaxVolume};
};

bool Started = false;
bool Initialised = false;
bool Playing = false;  // background play runs
bool ManualMixing = false;
bool AudioSubsystem = false;
Output CurrentOutput = Output::None;
SDL_AudioDeviceID AudioDevice = 0;
DWORD PollMs = DefaultPollMs;

std::mutex PlayMutex;
Play Plays[MaxPlays];
float MixBuffer[ChunkFrames * 2];   // under PlayMutex
float PlayBuffer[ChunkFrames * 2];  // under PlayMutex
std::atomic<uint64_t> FramesMixed{0};

std::thread SilentThread;
std::atomic<bool> SilentStop{false};
std::mutex SilentSleep;  // with SilentWake: a stop ends the silent device's wait at once
std::condition_variable SilentWake;

char CallLog[16384];
size_t CallLogLength = 0;

void LogCall(const char* format, ...) {
    if (CallLogLength >= sizeof CallLog - 1) return;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(CallLog + CallLogLength, sizeof CallLog - CallLogLength, format, args);
    va_end(args);
    if (written < 0) return;
    CallLogLength = std::min(sizeof CallLog - 1, CallLogLength + size_t(written));
    if (CallLogLength < sizeof CallLog - 1) {
        CallLog[CallLogLength++] = ';';
        CallLog[CallLogLength] = '\0';
    }
}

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
void RunSilentDevice(DWORD periodMs) {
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
        SilentThread = std::thread(RunSilentDevice, PollMs);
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

// A process that ends without closing the player still ends cleanly: the
// mixing stops before the player's state goes.
struct PlayerAtExit {
    ~PlayerAtExit() {
        StopSilentDevice();
        if (AudioDevice != 0) SDL_CloseAudioDevice(AudioDevice);
        AudioDevice = 0;
    }
} ClosePlayerAtExit;

SDL_AudioDeviceID OpenAudioDevice() {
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

openmpt_module* CreateDecoder(const std::vector<uint8_t>& bytes) {
    return openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr,
                                              openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
}

// The module file as the player reads it back: never through a link, never
// waiting on a FIFO or a device, only a regular file of at most MaxModuleBytes.
bool ReadModuleFile(const char* path, std::vector<uint8_t>& bytes) {
    int file;
    do {
        file = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (file == -1 && errno == EINTR);
    if (file == -1) return false;
    struct stat info;
    bool ok = fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= off_t(MaxModuleBytes);
    uint8_t block[8192];
    while (ok) {
        ssize_t got = read(file, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        // A file that grows past the limit while it is read is refused too.
        if (bytes.size() + size_t(got) > MaxModuleBytes) ok = false;
        else try {
            bytes.insert(bytes.end(), block, block + got);
        } catch (...) {
            ok = false;
        }
    }
    close(file);
    return ok;
}

void ReleasePlays() {
    for (Play& play : Plays) {
        openmpt_module* decoder;
        {
            std::lock_guard<std::mutex> lock(PlayMutex);
            decoder = play.decoder;
            play.decoder = nullptr;
        }
        if (decoder != nullptr) openmpt_module_destroy(decoder);
    }
}

void CloseAudioDevice() {
    platform::AudioDeviceRemoved = nullptr;
    if (AudioDevice != 0) SDL_CloseAudioDevice(AudioDevice);
    AudioDevice = 0;
}

// The window's event pump saw an output device go. SDL no longer calls back
// for a lost device: close it (this waits for its thread) and let the silent
// device carry the song on.
void LoseAudioDevice(uint32_t device) {
    if (CurrentOutput != Output::Device || device != AudioDevice) return;
    CloseAudioDevice();
    CurrentOutput = Output::Silent;
    if (Playing) StartSilentDevice();
}

}  // namespace

BOOL MIDASstartup() {
    LogCall("startup");
    if (Initialised) return FALSE;
    Started = true;
    PollMs = DefaultPollMs;
    return TRUE;
}

BOOL MIDASinit() {
    LogCall("init");
    HRESULT injected;
    if (!Started || Initialised || platform::InjectedFailure("MIDASinit", &injected)) return FALSE;
    if (ManualMixing) {
        CurrentOutput = Output::Manual;
    } else {
        AudioDevice = OpenAudioDevice();
        CurrentOutput = AudioDevice != 0 ? Output::Device : Output::Silent;
        if (AudioDevice != 0) platform::AudioDeviceRemoved = LoseAudioDevice;
    }
    Initialised = true;
    return TRUE;
}

BOOL MIDASstartBackgroundPlay(DWORD pollRate) {
    LogCall("startBackgroundPlay %u", unsigned(pollRate));
    if (!Initialised || Playing) return FALSE;
    // The rate is in polls per second; 0 keeps the default period.
    PollMs = pollRate == 0 ? DefaultPollMs : std::max<DWORD>(1, 1000 / pollRate);
    if (CurrentOutput == Output::Device) SDL_PauseAudioDevice(AudioDevice, 0);
    if (CurrentOutput == Output::Silent) StartSilentDevice();
    Playing = true;
    return TRUE;
}

MIDASmodule MIDASloadModule(const char* fileName) {
    LogCall("loadModule %s", fileName != nullptr ? fileName : "");
    if (!Initialised || fileName == nullptr) return nullptr;
    PlatformMusicModule* module = new (std::nothrow) PlatformMusicModule;
    if (module == nullptr) return nullptr;
    if (!ReadModuleFile(fileName, module->bytes)) {
        delete module;
        return nullptr;
    }
    // libopenmpt picks the format from the content; a file it cannot read is no module.
    openmpt_module* probe = CreateDecoder(module->bytes);
    if (probe == nullptr) {
        delete module;
        return nullptr;
    }
    openmpt_module_destroy(probe);
    return module;
}

MIDASmodulePlayHandle MIDASplayModule(MIDASmodule module, BOOL loopSong) {
    LogCall("playModule %d", loopSong);
    if (!Initialised || module == nullptr) return 0;
    int slot = 0;
    while (slot < MaxPlays && Plays[slot].decoder != nullptr) ++slot;
    if (slot == MaxPlays) return 0;
    openmpt_module* decoder = CreateDecoder(module->bytes);
    if (decoder == nullptr) return 0;
    // Looping: past the last order position the song goes on at its restart position.
    openmpt_module_set_repeat_count(decoder, loopSong ? -1 : 0);
    {
        std::lock_guard<std::mutex> lock(PlayMutex);
        Plays[slot].decoder = decoder;
        Plays[slot].ended = false;
        Plays[slot].volume.store(MaxVolume);
    }
    return MIDASmodulePlayHandle(slot + 1);
}

BOOL MIDASsetMusicVolume(MIDASmodulePlayHandle playHandle, unsigned volume) {
    LogCall("setMusicVolume %u %u", unsigned(playHandle), volume);
    if (!Initialised || playHandle < 1 || playHandle > MaxPlays) return FALSE;
    Play& play = Plays[playHandle - 1];
    if (play.decoder == nullptr) return FALSE;
    play.volume.store(std::min(volume, MaxVolume), std::memory_order_relaxed);
    return TRUE;
}

BOOL MIDASstopModule(MIDASmodulePlayHandle playHandle) {
    LogCall("stopModule %u", unsigned(playHandle));
    if (!Initialised || playHandle < 1 || playHandle > MaxPlays) return FALSE;
    openmpt_module* decoder;
    {
        std::lock_guard<std::mutex> lock(PlayMutex);
        decoder = Plays[playHandle - 1].decoder;
        Plays[playHandle - 1].decoder = nullptr;
    }
    if (decoder == nullptr) return FALSE;
    openmpt_module_destroy(decoder);
    return TRUE;
}

BOOL MIDASfreeModule(MIDASmodule module) {
    LogCall("freeModule");
    if (!Initialised || module == nullptr) return FALSE;
    delete module;
    return TRUE;
}

BOOL MIDASstopBackgroundPlay() {
    LogCall("stopBackgroundPlay");
    if (!Initialised || !Playing) return FALSE;
    // Pausing waits for a running callback; joining waits for the silent thread.
    if (CurrentOutput == Output::Device) SDL_PauseAudioDevice(AudioDevice, 1);
    if (CurrentOutput == Output::Silent) StopSilentDevice();
    Playing = false;
    return TRUE;
}

BOOL MIDASclose() {
    LogCall("close");
    Started = false;
    if (!Initialised) return FALSE;
    if (Playing && CurrentOutput == Output::Silent) StopSilentDevice();
    Playing = false;
    CloseAudioDevice();
    if (AudioSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    AudioSubsystem = false;
    ReleasePlays();
    CurrentOutput = Output::None;
    Initialised = false;
    return TRUE;
}

void SeamSetPlayerManual(bool manual) { ManualMixing = manual; }

size_t SeamMixPlayer(int16_t* frames, size_t count) {
    if (CurrentOutput != Output::Manual || !Playing) return 0;
    std::lock_guard<std::mutex> lock(PlayMutex);
    MixLocked(frames, count);
    return count;
}

const char* SeamPlayerLog() { return CallLog; }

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
    if (playHandle < 1 || playHandle > MaxPlays) return -1;
    std::lock_guard<std::mutex> lock(PlayMutex);
    openmpt_module* decoder = Plays[playHandle - 1].decoder;
    return decoder != nullptr ? openmpt_module_get_current_order(decoder) : -1;
}
