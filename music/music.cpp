// The music: the embedded module is copied to a private temporary file, which
// the player loads by name and plays looping until tear-down.
#include "music/music.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/runtime.h"

namespace {

// The one limit on the module file's path: the system's own.
constexpr int ModuleFileLength = 4096;

// Set between StartMusic and the first StopMusic after it.
bool PlayerStarted = false;

// The folder that holds the module file, empty while there is none.
char ModuleFolder[ModuleFileLength];

// Makes a fresh folder of our own, tevarine-<pid>-XXXXXX, in the temporary
// directory, that nobody else can enter (mode 0700), so that nobody can swap
// the module file for another or plant one beside it before the player reads
// it back; then a new file tevarine.temp in it. Leaves its name in ModuleFile,
// or ModuleFile and ModuleFolder empty and -1 when no file could be made
// (`failed` tells which step, errno why). Both names are checked to fit
// before anything is made.
int CreateModuleFile(ModuleCopyResult* failed) {
    ModuleFolder[0] = ModuleFile[0] = '\0';
    char directory[ModuleFileLength];
    DWORD length = GetTempPathA(sizeof directory, directory);
    char folder[ModuleFileLength];
    int written = length > 0 && length < sizeof directory
                      ? std::snprintf(folder, sizeof folder, "%stevarine-%d-XXXXXX", directory, _getpid())
                      : -1;
    if (written < 0 || written + int(sizeof "/tevarine.temp") > ModuleFileLength) {
        *failed = ModulePathTooLong;
        errno = ENAMETOOLONG;
        return -1;
    }
    *failed = ModuleNoFolder;
    std::snprintf(ModuleFolder, sizeof ModuleFolder, "%s", folder);
    if (_mkdtemp(ModuleFolder) == nullptr) {
        ModuleFolder[0] = '\0';
        return -1;
    }
    *failed = ModuleNotWritten;
    std::snprintf(ModuleFile, ModuleFileLength, "%s/tevarine.temp", ModuleFolder);
    int file = _open(ModuleFile, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (file == -1) {
        int error = errno;
        _rmdir(ModuleFolder);
        ModuleFolder[0] = ModuleFile[0] = '\0';
        errno = error;
    }
    return file;
}

}  // namespace

// Raw-data resource 100, located before WinMain runs; the handle is the address of the bytes.
const uint8_t* ModuleBytes = static_cast<const uint8_t*>(
    LoadResource(GetModuleHandleA(nullptr), FindResourceA(GetModuleHandleA(nullptr), "#100", RT_RCDATA)));

char ModuleFile[ModuleFileLength];
MIDASmodule MusicModule = nullptr;
MIDASmodulePlayHandle MusicPlayHandle = 0;

ModuleCopyResult WriteModuleCopy() {
    ModuleCopyResult failed = ModuleNoFolder;
    int file = ModuleBytes != nullptr ? CreateModuleFile(&failed) : -1;
    if (file == -1) return failed;
    // A library that ends the process on its own (Xlib, when the display's
    // connection is lost) skips the tear-down; the file goes all the same.
    static const bool removedAtExit = std::atexit(RemoveModuleFile) == 0;
    (void)removedAtExit;
    bool whole = true;
    for (int done = 0; whole && done < ModuleSize;) {
        int written = _write(file, ModuleBytes + done, unsigned(ModuleSize - done));
        whole = written > 0;
        done += whole ? written : 0;
    }
    int error = errno;
    if (_close(file) != 0 && whole) whole = false, error = errno;
    errno = error;
    return whole ? ModuleWritten : ModuleNotWritten;
}

// The file, then its folder. Tried every time: a second try fails quietly.
void RemoveModuleFile() {
    _unlink(ModuleFile);
    if (ModuleFolder[0] != '\0') _rmdir(ModuleFolder);
}

// Without a file the load fails later and the intro is silent; a path that
// could never hold the file is said once, so that silence has a reason.
void WriteModuleFile() {
    if (WriteModuleCopy() == ModulePathTooLong) std::fprintf(stderr, "Velmora: %s\n", ModulePathTooLongText);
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
    RemoveModuleFile();
}
