// The capture's calls on the system, in POSIX terms: the process's set-up,
// its files, folders and devices, and ffmpeg started as a process of its own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/desktop/signals.h"
#include "tools/capture/capture.h"

extern char** environ;

namespace {

std::vector<std::string> MadeDirectories;  // in the order made

}  // namespace

void PrepareProcess() {
    // Headless, whatever the caller's environment says; set before anything starts SDL.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A dead ffmpeg and a write past the file size limit show as failed writes.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool IsFolderSeparator(char c) { return c == '/'; }

bool ErrorIsTerminal() { return isatty(STDERR_FILENO); }

void CloseFile(int descriptor) { close(descriptor); }

// Starts `arguments` (a null-ended list, found on PATH) in a process group of
// its own, so that the terminal's Ctrl+C, meant for the capture, does not
// reach it; the capture ends it by closing its input. With `input`, its
// standard input reads from the pipe whose write end lands there.
bool Spawn(const char* const* arguments, pid_t* process, int* input) {
    int ends[2] = {-1, -1};
    if (input && pipe2(ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int failed =
        posix_spawnp(process, arguments[0], &actions, &attributes, const_cast<char* const*>(arguments), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        close(ends[0]);
        if (failed) close(ends[1]);
        else *input = ends[1];
    }
    return failed == 0;
}

bool Finished(pid_t process) {
    int status = 0;
    while (waitpid(process, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int MakeTempBeside(const char* path, const char* suffix, std::string* temp) {
    *temp = std::string(path, size_t(BaseName(path) - path)) + ".velmora-XXXXXX" + suffix;
    int descriptor = mkostemps(temp->data(), int(std::strlen(suffix)), O_CLOEXEC);
    // The mode a new file of the user's would have, not the private 0600.
    mode_t mask = umask(0);
    umask(mask);
    if (descriptor >= 0) fchmod(descriptor, 0666 & ~mask), platform::RemoveOnFault(temp->c_str());
    return descriptor;
}

void RemoveTemp(const std::string& temp) {
    if (temp.empty()) return;
    unlink(temp.c_str());
    platform::ForgetOnFault(temp.c_str());
}

const char* NonFileAt(const char* path) {
    struct stat info;
    if (!path || stat(path, &info) != 0 || S_ISREG(info.st_mode)) return nullptr;
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISCHR(info.st_mode)) return CharacterDevice;
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    return "a block device";
}

// Opened without waiting (a FIFO swapped in since the check would block
// the open), then checked through the descriptor: what is written to is
// the device, whatever stands at the path by now.
int OpenDevice(const char* path) {
    int descriptor = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return -1;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISCHR(info.st_mode)) {
        close(descriptor);
        errno = ENODEV;
        return -1;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return descriptor;
}

bool CopyToDevice(const std::string& from, const char* device) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC), out = in >= 0 ? OpenDevice(device) : -1;
    char block[1 << 16];
    bool good = out >= 0;
    while (good) {
        ssize_t got = read(in, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            good = got == 0;
            break;
        }
        for (ssize_t done = 0; good && done < got;) {
            ssize_t written = write(out, block + done, size_t(got - done));
            good = written > 0 || (written < 0 && errno == EINTR);
            done += written > 0 ? written : 0;
        }
    }
    int error = errno;
    if (out >= 0 && close(out) != 0 && good) good = false, error = errno;
    if (in >= 0) close(in);
    errno = error;
    return good;
}

bool PlaceFile(const std::string& temp, const char* path) {
    bool placed = std::rename(temp.c_str(), path) == 0;
    int error = errno;
    if (placed) platform::ForgetOnFault(temp.c_str());
    else RemoveTemp(temp);
    errno = error;
    return placed;
}

bool MakeDirectory(const char* path) {
    std::string partial(path);
    for (size_t i = 1; i <= partial.size(); ++i) {
        if (i < partial.size() && partial[i] != '/') continue;
        std::string part = partial.substr(0, i);
        if (mkdir(part.c_str(), 0777) == 0) MadeDirectories.push_back(part);
        else if (errno != EEXIST) return false;
    }
    struct stat info;
    if (stat(path, &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

void RemoveMadeDirectories() {
    while (!MadeDirectories.empty()) {
        rmdir(MadeDirectories.back().c_str());
        MadeDirectories.pop_back();
    }
}

bool FindOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    while (path && *path) {
        const char* end = std::strchr(path, ':');
        size_t length = end ? size_t(end - path) : std::strlen(path);
        std::string candidate = (length ? std::string(path, length) : std::string(".")) + "/" + program;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
        path = end ? end + 1 : nullptr;
    }
    return false;
}

