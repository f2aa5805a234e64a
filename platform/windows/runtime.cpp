// The runtime library's old-style file calls on Windows, over Win32 handles
// (see files.cpp): the same rules as on POSIX, in the system's own terms.
#include "platform/runtime.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/core/backend.h"
#include "platform/core/internal.h"
#include "platform/windows/files.h"

namespace {

bool Separator(char c) { return c == '\\' || c == '/'; }

// In the temporary folder: what the program makes there is its own
// temporary file or folder, removed should the process die of a fault.
// Windows takes '/' and '\\' alike, and names in any case.
bool Temporary(const char* path) {
    char directory[4096];
    DWORD length = GetTempPathA(sizeof directory, directory);
    if (length == 0 || length >= sizeof directory || std::strlen(path) < length) return false;
    for (DWORD i = 0; i < length; ++i) {
        bool same = Separator(path[i]) ? Separator(directory[i])
                                       : std::tolower(uint8_t(path[i])) == std::tolower(uint8_t(directory[i]));
        if (!same) return false;
    }
    return true;
}

}  // namespace

// Never follows a reparse point at the last path element; with _O_CREAT and
// _O_EXCL the file is made new (CREATE_NEW). Files are always binary.
int _open(const char* path, int flags, int) {
    HRESULT injected;
    if (path == nullptr) return -1;
    if (platform::InjectedFailure("_open", &injected)) return errno = EACCES, -1;
    bool write = flags & (_O_WRONLY | _O_RDWR), read = !(flags & _O_WRONLY);
    bool createNew = (flags & _O_CREAT) && (flags & _O_EXCL);
    int file = platform::windows::Open(path, write, read, createNew, flags & _O_CREAT, flags & _O_TRUNC);
    if (file != -1 && createNew && Temporary(path)) platform::backend::TemporaryEntryMade(path, -1, path, false);
    return file;
}

// Writes all of the buffer unless an error stops it; the count written, or -1
// when nothing could be written.
int _write(int file, const void* buffer, unsigned count) {
    const char* bytes = static_cast<const char*>(buffer);
    unsigned done = 0;
    while (done < count) {
        int written = platform::windows::Write(file, bytes + done, count - done);
        if (written <= 0) return done > 0 ? int(done) : -1;
        done += unsigned(written);
    }
    return int(done);
}

int _close(int file) { return platform::windows::Close(file) == 0 ? 0 : -1; }

int _getpid() { return platform::windows::ProcessId(); }

char* _mkdtemp(char* pathTemplate) {
    if (pathTemplate == nullptr || !platform::windows::MakePrivateFolder(pathTemplate)) return nullptr;
    if (Temporary(pathTemplate)) platform::backend::TemporaryEntryMade(pathTemplate, -1, pathTemplate, true);
    return pathTemplate;
}

// The private folder's entry admits nobody else, so no one can move it away
// and put a link in its place: the path is the folder made.
int _rmdir(const char* path) { return path != nullptr && platform::windows::RemoveFolder(path) ? 0 : -1; }

// _unlink is the runtime library's own here: <stdio.h> declares it, so the
// program's calls reach the system's, which deletes the name it is given.

HFILE _lopen(LPCSTR path, int mode) {
    if (path == nullptr) return HFILE_ERROR;
    bool write = mode & (_O_WRONLY | _O_RDWR), read = !(mode & _O_WRONLY);
    int file = platform::windows::Open(path, write, read, false, false, false);
    return file == -1 ? HFILE_ERROR : file;
}

// Reads until `count` bytes or the end of the file.
UINT _lread(HFILE file, LPVOID buffer, UINT count) {
    char* bytes = static_cast<char*>(buffer);
    UINT done = 0;
    while (done < count) {
        int got = platform::windows::Read(file, bytes + done, count - done);
        if (got < 0) return UINT(HFILE_ERROR);
        if (got == 0) break;
        done += UINT(got);
    }
    return done;
}

HFILE _lclose(HFILE file) { return platform::windows::Close(file) == 0 ? 0 : HFILE_ERROR; }

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    return platform::windows::TemporaryFolder(buffer, bufferLength);
}

namespace platform {

bool ReadRegularFile(const char* path, size_t maxBytes, std::vector<uint8_t>& bytes) {
    return path != nullptr && windows::ReadRegularFile(path, maxBytes, bytes);
}

}  // namespace platform
