// The runtime library's old-style file calls on POSIX descriptors.
#include "platform/runtime.h"

#include "platform/core/backend.h"
#include "platform/core/internal.h"

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The folders _mkdtemp made, held open with their parent: every later step
// on the folder or on a name in it goes through these descriptors, so the
// folder used is the folder made, even after someone with write access to
// the parent (a world-writable TMPDIR without the sticky bit) moved it away
// and put a link in its place.
struct MadeFolder {
    char path[PATH_MAX];  // as made; empty when the slot was never used
    bool held;            // false once removed: names in it are gone, not looked up anew
    int folder;
    int parent;
    char name[NAME_MAX + 1];  // its name in the parent
};
constexpr int MaxMadeFolders = 4;
MadeFolder MadeFolders[MaxMadeFolders];

// The made folder that `path` names (`inside` empty) or holds as
// <folder>/<inside>, or null.
MadeFolder* MadeFolderOf(const char* path, const char** inside) {
    for (MadeFolder& made : MadeFolders) {
        size_t length = std::strlen(made.path);
        if (length == 0 || std::strncmp(path, made.path, length) != 0) continue;
        if (path[length] == '\0') return *inside = path + length, &made;
        if (path[length] == '/' && path[length + 1] != '\0' && !std::strchr(path + length + 1, '/'))
            return *inside = path + length + 1, &made;
    }
    return nullptr;
}

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens `made` and its parent, and checks through the descriptor that the
// folder is ours and private: false (all closed) when it is not.
bool HoldFolder(MadeFolder* made, const char* path) {
    const char* slash = std::strrchr(path, '/');
    std::string parent = slash == nullptr ? "." : slash == path ? "/" : std::string(path, size_t(slash - path));
    const char* name = slash ? slash + 1 : path;
    if (std::strlen(path) >= sizeof made->path || std::strlen(name) >= sizeof made->name) return false;
    made->parent = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    made->folder = made->parent < 0 ? -1 : openat(made->parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (made->folder >= 0 && fstat(made->folder, &info) == 0 && info.st_uid == geteuid() &&
        (info.st_mode & 07777) == 0700) {
        std::strcpy(made->path, path);
        std::strcpy(made->name, name);
        made->held = true;
        return true;
    }
    if (made->folder >= 0) close(made->folder);
    if (made->parent >= 0) close(made->parent);
    errno = EPERM;
    return false;
}

// Removes the made folder wherever it now is, never what took its place.
int RemoveFolder(MadeFolder* made) {
    struct stat own, there;
    int removed = -1;
    if (fstat(made->folder, &own) == 0) {
        if (fstatat(made->parent, made->name, &there, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(own, there)) {
            removed = unlinkat(made->parent, made->name, AT_REMOVEDIR);
        } else {
            // Moved away: the system knows where it lies now.
            char link[64], now[PATH_MAX];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", made->folder);
            ssize_t length = readlink(link, now, sizeof now - 1);
            const char* slash = length > 0 ? static_cast<const char*>(std::memchr(now, '/', size_t(length))) : nullptr;
            if (slash) {
                now[length] = '\0';
                char* last = std::strrchr(now, '/');
                *last = '\0';
                int parent = open(last == now ? "/" : now, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (parent >= 0 && fstatat(parent, last + 1, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                    SameEntry(own, there))
                    removed = unlinkat(parent, last + 1, AT_REMOVEDIR);
                if (parent >= 0) close(parent);
            }
        }
    }
    close(made->folder);
    close(made->parent);
    made->folder = made->parent = -1;
    made->held = false;
    return removed == 0 ? 0 : -1;
}

}  // namespace

namespace platform {

int OpenFile(const char* path, int posixFlags, unsigned mode) {
    const char* inside = nullptr;
    MadeFolder* made = MadeFolderOf(path, &inside);
    if (made && !made->held) return errno = ENOENT, -1;
    int file;
    do {
        file = made && *inside ? openat(made->folder, inside, posixFlags | O_NOFOLLOW, mode_t(mode))
                               : open(path, posixFlags, mode_t(mode));
    } while (file == -1 && errno == EINTR);
    if (file != -1 && (posixFlags & O_CREAT) && (posixFlags & O_EXCL)) {
        if (made && *inside) backend::TemporaryEntryMade(path, made->folder, inside, false);
        else if (Temporary(path)) backend::TemporaryEntryMade(path, AT_FDCWD, path, false);
    }
    return file;
}

}  // namespace platform

// Never follows a link at the last path element and never leaks the
// descriptor into a child; _O_BINARY means nothing here.
int _open(const char* path, int flags, int permission) {
    HRESULT injected;
    if (path == nullptr) return -1;
    if (platform::InjectedFailure("_open", &injected)) return errno = EACCES, -1;
    int posixFlags = AccessMode(flags) | O_NOFOLLOW | O_CLOEXEC;
    if (flags & _O_CREAT) posixFlags |= O_CREAT;
    if (flags & _O_TRUNC) posixFlags |= O_TRUNC;
    if (flags & _O_EXCL) posixFlags |= O_EXCL;
    mode_t mode = 0;
    if (permission & _S_IREAD) mode |= S_IRUSR;
    if (permission & _S_IWRITE) mode |= S_IWUSR;
    return platform::OpenFile(path, posixFlags, mode);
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
    MadeFolder* free = nullptr;
    for (MadeFolder& made : MadeFolders)
        if (!made.held && (free == nullptr || made.path[0] == '\0')) free = &made;
    char* made = pathTemplate == nullptr || free == nullptr ? nullptr : mkdtemp(pathTemplate);
    if (made == nullptr) return nullptr;
    // Not held (no descriptor left, or swapped at once): not ours to use.
    // rmdir removes only an empty folder and never follows a link.
    if (!HoldFolder(free, made)) return rmdir(made), nullptr;
    if (Temporary(made)) platform::backend::TemporaryEntryMade(made, free->parent, free->name, true);
    return made;
}

int _rmdir(const char* path) {
    if (path == nullptr) return -1;
    const char* inside = nullptr;
    MadeFolder* made = MadeFolderOf(path, &inside);
    if (made && !made->held) return -1;
    if (made && *inside == '\0') return RemoveFolder(made);
    return rmdir(path) == 0 ? 0 : -1;
}

int _unlink(const char* path) {
    if (path == nullptr) return -1;
    const char* inside = nullptr;
    MadeFolder* made = MadeFolderOf(path, &inside);
    if (made && !made->held) return -1;
    int removed = made && *inside ? unlinkat(made->folder, inside, 0) : unlink(path);
    return removed == 0 ? 0 : -1;
}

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
    int file = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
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
        // A file that grows past the limit while it is read is refused too.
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
