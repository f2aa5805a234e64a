// The music: the embedded module, its temporary file and the player calls.
#pragma once

#include <cstdint>

#include "platform/midas.h"

constexpr int ModuleSize = 31858;
extern const uint8_t* ModuleBytes;
extern char ModuleFile[];
extern MIDASmodule MusicModule;
extern MIDASmodulePlayHandle MusicPlayHandle;

// The module copied into a fresh private folder, named by ModuleFile:
// ModuleWritten, or the step that failed, errno telling why; or no try at
// all, the temporary folder's path leaving no room for the file's name.
enum ModuleCopyResult { ModuleWritten, ModulePathTooLong, ModuleNoFolder, ModuleNotWritten };
constexpr const char* ModulePathTooLongText = "the temporary folder's path is too long for the module file";
ModuleCopyResult WriteModuleCopy();
void RemoveModuleFile();  // the file, then its folder; tried every time
// The copy, then the start-up pause.
void WriteModuleFile();
void StartMusic();
void SetMusicVolume(int volume);
void StopMusic();
