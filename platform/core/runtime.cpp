// The runtime library's old-style file calls on POSIX descriptors.
#include "platform/runtime.h"

#include "platform/core/backend.h"
#include "platform/core/internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int AccessMode(int flags) {
    switch (flags & (_O_WRONLY | _O_RDWR)) {
    case _O_WRONLY: return O_WRONLY;
    case _O_RDWR: return O_RDWR;
    default: return O_RDONLY;
    }
}

// In the temporary directory: what the program makes there is its own
// temporary file or folder, removed should the process die of a fault.
bool Temporary(const char* path) {
    char directory[4096];
    DWORD length = GetTempPathA(sizeof directory, directory);
    return length > 0 && length < sizeof directory && std::strncmp(path, directory, length) == 0;
}

}  // namespace

// Never follows a link at the last path element and never leaks the
// descriptor into a child; _O_BINARY means nothing here.
int _open(const char* path, int flags, int permission) {
    if (path == nullptr) return -1;
    int posixFlags = AccessMode(flags) | O_NOFOLLOW | O_CLOEXEC;
    if (flags & _O_CREAT) posixFlags |= O_CREAT;
    if (flags & _O_TRUNC) posixFlags |= O_TRUNC;
    if (flags & _O_EXCL) posixFlags |= O_EXCL;
    mode_t mode = 0;
    if (permission & _S_IREAD) mode |= S_IRUSR;
    if (permission & _S_IWRITE) mode |= S_IWUSR;
    int file;
    do {
        file = open(path, posixFlags, mode);
    } while (file == -1 && errno == EINTR);
    if (file != -1 && (flags & _O_CREAT) && (flags & _O_EXCL) && Temporary(path))
        platform::backend::TemporaryEntryMade(path, false);
    return file;
}

// Writes all of the buffer unless an error stops it; the count written, or -1
// when nothing could be written.
int _write(int file, const void* buffer, unsigned count) {
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t written = write(file, bytes + done, count - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return done > 0 ? int(done) : -1;
        done += size_t(written);
    }
    return int(done);
}

int _close(int file) { return close(file) == 0 ? 0 : -1; }

int _getpid() { return int(getpid()); }

char* _mkdtemp(char* pathTemplate) {
    char* made = pathTemplate == nullptr ? nullptr : mkdtemp(pathTemplate);
    if (made != nullptr && Temporary(made)) platform::backend::TemporaryEntryMade(made, true);
    return made;
}

int _rmdir(const char* path) { return path != nullptr && rmdir(path) == 0 ? 0 : -1; }

HFILE _lopen(LPCSTR path, int mode) {
    if (path == nullptr) return HFILE_ERROR;
    int file;
    do {
        file = open(path, AccessMode(mode) | O_CLOEXEC);
    } while (file == -1 && errno == EINTR);
    return file == -1 ? HFILE_ERROR : file;
}

// Reads until `count` bytes or the end of the file.
UINT _lread(HFILE file, LPVOID buffer, UINT count) {
    char* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t got = read(file, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return UINT(HFILE_ERROR);
        if (got == 0) break;
        done += size_t(got);
    }
    return UINT(done);
}

HFILE _lclose(HFILE file) { return close(file) == 0 ? 0 : HFILE_ERROR; }

// $TMPDIR when it is an absolute path, else /tmp, with a trailing '/'. Like
// Windows: the length copied without the terminator, or, when the buffer is
// too small, the size it needs including the terminator.
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || directory[0] != '/') directory = "/tmp";
    size_t length = std::strlen(directory);
    bool slash = directory[length - 1] != '/';
    size_t needed = length + (slash ? 1 : 0);
    if (buffer == nullptr || bufferLength <= needed) return DWORD(needed + 1);
    std::memcpy(buffer, directory, length);
    if (slash) buffer[length] = '/';
    buffer[needed] = '\0';
    return DWORD(needed);
}

namespace platform {

bool ReadRegularFile(const char* path, size_t maxBytes, std::vector<uint8_t>& bytes) {
    if (path == nullptr) return false;
    int file;
    do {
        file = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (file == -1 && errno == EINTR);
    if (file == -1) return false;
    struct stat info;
    bool ok = fstat(file, &info) == 0 && S_ISREG(info.st_mode) && uintmax_t(info.st_size) <= maxBytes;
    uint8_t block[8192];
    while (ok) {
        ssize_t got = read(file, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (bytes.size() + size_t(got) > maxBytes) ok = false;
        else try {
            bytes.insert(bytes.end(), block, block + got);
        } catch (...) {
            ok = false;
        }
    }
    close(file);
    return ok;
}

}  // namespace platform
