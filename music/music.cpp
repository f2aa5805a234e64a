// The music: the embedded module is copied to a private temporary file, which
// the player loads by name and plays looping until tear-down.
#include "music/music.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/runtime.h"

namespace {

constexpr int ModuleFileLength = 1024;
constexpr int ModuleFileAttempts = 8;

// Set between StartMusic and the first StopMusic after it.
bool PlayerStarted = false;

// Creates a new file of our own for the module in the temporary directory, under
// the first free name of tevarine-<pid>.temp, tevarine-<pid>-1.temp, ...; a name
// already taken (a file or a link planted there) is never opened. Leaves its name
// in ModuleFile, or ModuleFile empty and -1 when no file could be made.
int CreateModuleFile() {
    char directory[ModuleFileLength];
    DWORD length = GetTempPathA(sizeof directory, directory);
    if (length > 0 && length < sizeof directory) {
        for (int attempt = 0; attempt < ModuleFileAttempts; ++attempt) {
            int written = attempt == 0
                              ? std::snprintf(ModuleFile, ModuleFileLength, "%stevarine-%d.temp", directory, _getpid())
                              : std::snprintf(ModuleFile, ModuleFileLength, "%stevarine-%d-%d.temp", directory,
                                              _getpid(), attempt);
            if (written < 0 || written >= ModuleFileLength) break;
            int file = _open(ModuleFile, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
            if (file != -1) return file;
            if (errno != EEXIST) break;
        }
    }
    ModuleFile[0] = '\0';
    return -1;
}

// A library that ends the process on its own (Xlib, when the display's
// connection is lost) skips the tear-down; the file goes all the same.
void RemoveModuleFileAtExit() { std::remove(ModuleFile); }

}  // namespace

// Raw-data resource 100, located before WinMain runs; the handle is the address of the bytes.
const uint8_t* ModuleBytes = static_cast<const uint8_t*>(
    LoadResource(GetModuleHandleA(nullptr), FindResourceA(GetModuleHandleA(nullptr), "#100", RT_RCDATA)));

char ModuleFile[ModuleFileLength];
MIDASmodule MusicModule = nullptr;
MIDASmodulePlayHandle MusicPlayHandle = 0;

// No result is looked at: without a file the load fails later and the intro is silent.
void WriteModuleFile() {
    if (ModuleBytes != nullptr) {
        int file = CreateModuleFile();
        if (file != -1) {
            static const bool removedAtExit = std::atexit(RemoveModuleFileAtExit) == 0;
            (void)removedAtExit;
            _write(file, ModuleBytes, ModuleSize);
            _close(file);
        }
    }
    Sleep(2000);
}

void StartMusic() {
    MIDASstartup();
    MIDASinit();
    MIDASstartBackgroundPlay(0);
    MusicModule = MIDASloadModule(ModuleFile);
    if (MusicModule != nullptr) MusicPlayHandle = MIDASplayModule(MusicModule, TRUE);
    PlayerStarted = true;
}

void SetMusicVolume(int volume) {
    if (MusicPlayHandle != 0) MIDASsetMusicVolume(MusicPlayHandle, unsigned(volume));
}

// Safe to call more than once: the player is released only the first time,
// the file's deletion is tried every time.
void StopMusic() {
    if (PlayerStarted) {
        if (MusicPlayHandle != 0) MIDASstopModule(MusicPlayHandle);
        MusicPlayHandle = 0;
        if (MusicModule != nullptr) MIDASfreeModule(MusicModule);
        MusicModule = nullptr;
        MIDASstopBackgroundPlay();
        MIDASclose();
        PlayerStarted = false;
    }
    std::remove(ModuleFile);
}
