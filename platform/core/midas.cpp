// The module player's calls, MIDAS-style, over the backend's audio output.
//
// The player keeps its state here: started, initialised, background play,
// the modules' bytes read from their files, and which play handles are in
// use; the backend decodes, mixes and plays. Failures never end the process;
// calls made after a failed initialise return without effect.
#include "platform/midas.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/core/internal.h"

struct PlatformMusicModule {
    std::vector<uint8_t> bytes;  // the whole file; each play gets its own copy
};

namespace {

using platform::backend::MaxPlays;
using platform::backend::MaxVolume;

// The background period for poll rate 0.
constexpr DWORD DefaultPollMs = 20;
// The largest module file loaded: far above any module the intro plays.
constexpr size_t MaxModuleBytes = size_t(1) << 20;

bool Started = false;
bool Initialised = false;
bool Playing = false;  // background play runs
bool PlayInUse[MaxPlays];

// The slot of a handle in use, or -1.
int PlaySlot(MIDASmodulePlayHandle playHandle) {
    if (playHandle < 1 || playHandle > DWORD(MaxPlays) || !PlayInUse[playHandle - 1]) return -1;
    return int(playHandle - 1);
}

}  // namespace

using platform::RecordPlayerCall;
using platform::RecordPlayerFile;
namespace backend = platform::backend;

BOOL MIDASstartup() {
    RecordPlayerCall("startup");
    if (Initialised) return FALSE;
    Started = true;
    return TRUE;
}

BOOL MIDASinit() {
    RecordPlayerCall("init");
    HRESULT injected;
    if (!Started || Initialised || platform::InjectedFailure("MIDASinit", &injected)) return FALSE;
    backend::OpenAudio();
    Initialised = true;
    return TRUE;
}

BOOL MIDASstartBackgroundPlay(DWORD pollRate) {
    RecordPlayerCall("startBackgroundPlay", pollRate);
    if (!Initialised || Playing) return FALSE;
    // The rate is in polls per second; 0 keeps the default period.
    backend::StartAudio(pollRate == 0 ? DefaultPollMs : std::max<DWORD>(1, 1000 / pollRate));
    Playing = true;
    return TRUE;
}

MIDASmodule MIDASloadModule(const char* fileName) {
    RecordPlayerFile("loadModule", fileName != nullptr ? fileName : "");
    if (!Initialised || fileName == nullptr) return nullptr;
    PlatformMusicModule* module = new (std::nothrow) PlatformMusicModule;
    if (module == nullptr) return nullptr;
    // A file the output cannot play is no module.
    const std::vector<uint8_t>& bytes = module->bytes;
    // The module file is read back whole, as a regular file of at most MaxModuleBytes.
    if (!platform::ReadRegularFile(fileName, MaxModuleBytes, module->bytes) ||
        !backend::ReadableModule(bytes.data(), bytes.size())) {
        delete module;
        return nullptr;
    }
    return module;
}

MIDASmodulePlayHandle MIDASplayModule(MIDASmodule module, BOOL loopSong) {
    RecordPlayerCall("playModule", loopSong);
    if (!Initialised || module == nullptr) return 0;
    int slot = 0;
    while (slot < MaxPlays && PlayInUse[slot]) ++slot;
    if (slot == MaxPlays) return 0;
    if (!backend::StartPlay(slot, module->bytes.data(), module->bytes.size(), loopSong != FALSE)) return 0;
    PlayInUse[slot] = true;
    return MIDASmodulePlayHandle(slot + 1);
}

BOOL MIDASsetMusicVolume(MIDASmodulePlayHandle playHandle, unsigned volume) {
    RecordPlayerCall("setMusicVolume", playHandle, volume);
    int slot = PlaySlot(playHandle);
    if (!Initialised || slot < 0) return FALSE;
    backend::SetPlayVolume(slot, std::min(volume, MaxVolume));
    return TRUE;
}

BOOL MIDASstopModule(MIDASmodulePlayHandle playHandle) {
    RecordPlayerCall("stopModule", playHandle);
    int slot = PlaySlot(playHandle);
    if (!Initialised || slot < 0) return FALSE;
    backend::StopPlay(slot);
    PlayInUse[slot] = false;
    return TRUE;
}

BOOL MIDASfreeModule(MIDASmodule module) {
    RecordPlayerCall("freeModule");
    if (!Initialised || module == nullptr) return FALSE;
    delete module;
    return TRUE;
}

BOOL MIDASstopBackgroundPlay() {
    RecordPlayerCall("stopBackgroundPlay");
    if (!Initialised || !Playing) return FALSE;
    backend::StopAudio();
    Playing = false;
    return TRUE;
}

BOOL MIDASclose() {
    RecordPlayerCall("close");
    Started = false;
    if (!Initialised) return FALSE;
    backend::CloseAudio();
    std::fill(PlayInUse, PlayInUse + MaxPlays, false);
    Playing = false;
    Initialised = false;
    return TRUE;
}
