// The music: the embedded module, its temporary file and the player calls.
#pragma once

#include <cstdint>

#include "platform/midas.h"

constexpr int ModuleSize = 31858;
extern const uint8_t* ModuleBytes;
extern char ModuleFile[];
extern MIDASmodule MusicModule;
extern MIDASmodulePlayHandle MusicPlayHandle;

void WriteModuleFile();
void StartMusic();
void SetMusicVolume(int volume);
void StopMusic();
