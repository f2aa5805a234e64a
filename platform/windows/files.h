// The Win32 file and folder calls behind the runtime's file calls on Windows,
// declared in plain types so that the layer's own Win32 declarations and the
// system's <windows.h> never meet in one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::windows {

// The system's temporary folder (GetTempPathA), with its trailing '\'.
uint32_t TemporaryFolder(char* buffer, uint32_t length);

// A new folder that only the current user may enter or list: its security
// descriptor grants that user alone full access, nothing inherited. The last
// six characters of `pathTemplate`, "XXXXXX", are replaced by a fresh name.
bool MakePrivateFolder(char* pathTemplate);
bool RemoveFolder(const char* path);

// A runtime library descriptor for the file, opened without following a
// reparse point (a link or junction) at its last element. With `createNew` the
// file must not exist yet (CREATE_NEW). -1 on failure.
int Open(const char* path, bool write, bool read, bool createNew, bool create, bool truncate);
int Write(int file, const void* buffer, unsigned count);
int Read(int file, void* buffer, unsigned count);  // -1 on error, 0 at the end
int Close(int file);
int ProcessId();

// The whole file, when it is a regular file of at most `maxBytes` that is no
// reparse point; never a device, a pipe or a folder.
bool ReadRegularFile(const char* path, size_t maxBytes, std::vector<uint8_t>& bytes);

}  // namespace platform::windows
