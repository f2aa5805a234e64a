// Sound in the browser: the page's player (chiptune3, libopenmpt in an
// AudioWorklet) decodes and plays the module itself at the device's rate; the
// layer hands it the bytes, the volume and the stop. It plays one module at
// a time. In test mode the page has no player and all of this is silent.
#include "platform/core/backend.h"
#include "platform/web/page.h"

namespace platform {
namespace {

int PlayingSlot = -1;

}  // namespace

namespace backend {

void OpenAudio() {}

void StartAudio(unsigned) { PageRunMusic(true); }

void StopAudio() { PageRunMusic(false); }

void CloseAudio() {
    if (PlayingSlot >= 0) PageStopMusic();
    PlayingSlot = -1;
}

// The decoder is in the worklet and answers later: any bytes are taken, and
// a module it cannot read stays silent.
bool ReadableModule(const uint8_t*, size_t size) { return size > 0; }

bool StartPlay(int slot, const uint8_t* bytes, size_t size, bool loop) {
    if (PlayingSlot >= 0 && PlayingSlot != slot) return false;
    PagePlayMusic(bytes, size, loop);
    PlayingSlot = slot;
    return true;
}

void SetPlayVolume(int slot, unsigned volume) {
    if (slot == PlayingSlot) PageSetMusicVolume(volume);
}

void StopPlay(int slot) {
    if (slot != PlayingSlot) return;
    PageStopMusic();
    PlayingSlot = -1;
}

}  // namespace backend
}  // namespace platform
