// Our own stand-in for the runtime library's old-style file calls, on POSIX.
#pragma once

#include "platform/win32.h"

#include <cstdio>

#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_RDWR 0x0002
#define _O_CREAT 0x0100
#define _O_TRUNC 0x0200
#define _O_EXCL 0x0400
#define _O_BINARY 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080

typedef int HFILE;
#define HFILE_ERROR (-1)
#define OF_READ 0x0000

int _open(const char* path, int flags, int permission);
int _write(int file, const void* buffer, unsigned count);
int _close(int file);
int _getpid();
// A new folder that only we can enter (mode 0700): the last six characters of
// `pathTemplate`, "XXXXXX", are replaced by a fresh name. Null when none is made.
char* _mkdtemp(char* pathTemplate);
// A folder _mkdtemp made is removed wherever it now lies, never what was put
// in its place; so is a file in it by _unlink, and _open of a name in it
// opens that name in the folder made.
int _rmdir(const char* path);
int _unlink(const char* path);

HFILE _lopen(LPCSTR path, int mode);
UINT _lread(HFILE file, LPVOID buffer, UINT count);
HFILE _lclose(HFILE file);

// The directory for temporary files, with a trailing '/': $TMPDIR, else /tmp/.
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer);
