// The runtime library's old-style file calls on POSIX. Files are never
// opened through a symbolic link, and never leak into child processes.
#include "platform/runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int _open(const char* path, int flags, int permission) {
    int access = (flags & _O_RDWR) ? O_RDWR : (flags & _O_WRONLY) ? O_WRONLY : O_RDONLY;
    int posix = access | O_NOFOLLOW | O_CLOEXEC;
    if (flags & _O_CREAT) posix |= O_CREAT;
    if (flags & _O_TRUNC) posix |= O_TRUNC;
    if (flags & _O_EXCL) posix |= O_EXCL;
    mode_t mode = 0;
    if (permission & _S_IREAD) mode |= S_IRUSR;
    if (permission & _S_IWRITE) mode |= S_IWUSR;
    return path ? open(path, posix, mode) : -1;
}

int _write(int file, const void* buffer, unsigned count) {
    const char* at = static_cast<const char*>(buffer);
    unsigned done = 0;
    while (done < count) {
        ssize_t n = write(file, at + done, count - done);
        if (n <= 0) return done ? static_cast<int>(done) : -1;
        done += static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

int _close(int file) { return close(file); }

int _getpid() { return getpid(); }

HFILE _lopen(LPCSTR path, int) { return path ? open(path, O_RDONLY | O_CLOEXEC) : HFILE_ERROR; }

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
    UINT done = 0;
    while (done < count) {
        ssize_t n = read(file, static_cast<char*>(buffer) + done, count - done);
        if (n <= 0) break;
        done += static_cast<UINT>(n);
    }
    return done;
}

HFILE _lclose(HFILE file) { return close(file) == 0 ? 0 : HFILE_ERROR; }

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || dir[0] != '/') dir = "/tmp";
    size_t length = std::strlen(dir);
    bool slash = dir[length - 1] == '/';
    DWORD needed = static_cast<DWORD>(length + (slash ? 0 : 1));
    if (!buffer || bufferLength <= needed) return needed + 1;
    std::memcpy(buffer, dir, length);
    if (!slash) buffer[length] = '/';
    buffer[needed] = '\0';
    return needed;
}
