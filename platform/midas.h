// Our own stand-in for the module player: the calls of a MIDAS-style player,
// over the backend's audio output (see midas.cpp; on the desktop libopenmpt
// decodes and SDL audio plays, platform/desktop/audio.cpp).
// When no audio device opens, a silent real-time thread stands in.
#pragma once

#include "platform/win32.h"

struct PlatformMusicModule;
typedef PlatformMusicModule* MIDASmodule;
typedef DWORD MIDASmodulePlayHandle;

BOOL MIDASstartup();
BOOL MIDASinit();
BOOL MIDASstartBackgroundPlay(DWORD pollRate);
MIDASmodule MIDASloadModule(const char* fileName);
MIDASmodulePlayHandle MIDASplayModule(MIDASmodule module, BOOL loopSong);
BOOL MIDASsetMusicVolume(MIDASmodulePlayHandle playHandle, unsigned volume);
BOOL MIDASstopModule(MIDASmodulePlayHandle playHandle);
BOOL MIDASfreeModule(MIDASmodule module);
BOOL MIDASstopBackgroundPlay();
BOOL MIDASclose();
