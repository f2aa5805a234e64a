// The capture's calls on the system, in the Windows runtime library's terms:
// the process's set-up, its files, folders and devices; ffmpeg is started
// by spawn_windows.cpp.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/desktop/signals.h"
#include "tools/capture/capture.h"
#include "tools/capture/spawn_windows.h"

namespace {

std::vector<std::string> MadeDirectories;  // in the order made

// Replaces the six characters at `at` with random letters and digits.
void FillName(std::string& name, size_t at) {
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::random_device random;
    for (size_t i = at; i < at + 6; ++i) name[i] = Letters[random() % (sizeof Letters - 1)];
}

}  // namespace

void PrepareProcess() {
    _putenv_s("SDL_VIDEODRIVER", "dummy");
    _putenv_s("SDL_AUDIODRIVER", "dummy");
}

bool IsFolderSeparator(char c) { return c == '/' || c == '\\'; }

bool ErrorIsTerminal() { return _isatty(_fileno(stderr)); }

void CloseFile(int descriptor) { _close(descriptor); }

int MakeTempBeside(const char* path, const char* suffix, std::string* temp) {
    const std::string folder(path, size_t(BaseName(path) - path));
    // A name somebody already holds is tried again with other letters.
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = folder + ".velmora-XXXXXX" + suffix;
        FillName(*temp, folder.size() + 9);
        int descriptor = _open(temp->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                               _S_IREAD | _S_IWRITE);
        if (descriptor >= 0) platform::RemoveOnFault(temp->c_str());
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

void RemoveTemp(const std::string& temp) {
    if (temp.empty()) return;
    _unlink(temp.c_str());
    platform::ForgetOnFault(temp.c_str());
}

// Windows has folders and character devices (NUL, CON) beside its files.
const char* NonFileAt(const char* path) {
    struct _stat64 info;
    if (!path || _stat64(path, &info) != 0 || (info.st_mode & _S_IFREG)) return nullptr;
    if (info.st_mode & _S_IFDIR) return "a folder";
    if (info.st_mode & _S_IFCHR) return CharacterDevice;
    return "a FIFO";
}

int OpenDevice(const char* path) {
    int descriptor = _open(path, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (descriptor < 0) return -1;
    struct _stat64 info;
    if (_fstat64(descriptor, &info) != 0 || !(info.st_mode & _S_IFCHR)) {
        _close(descriptor);
        errno = ENODEV;
        return -1;
    }
    return descriptor;
}

bool CopyToDevice(const std::string& from, const char* device) {
    int in = _open(from.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT), out = in >= 0 ? OpenDevice(device) : -1;
    static char block[1 << 16];
    bool good = out >= 0;
    while (good) {
        int got = _read(in, block, sizeof block);
        if (got <= 0) {
            good = got == 0;
            break;
        }
        for (int done = 0; good && done < got;) {
            int written = _write(out, block + done, unsigned(got - done));
            good = written > 0;
            done += good ? written : 0;
        }
    }
    int error = errno;
    if (out >= 0 && _close(out) != 0 && good) good = false, error = errno;
    if (in >= 0) _close(in);
    errno = error;
    return good;
}

// Replaces a file already at `path`, as rename does on POSIX.
bool PlaceFile(const std::string& temp, const char* path) {
    std::error_code failure;
    std::filesystem::rename(temp, path, failure);
    if (!failure) {
        platform::ForgetOnFault(temp.c_str());
        return true;
    }
    RemoveTemp(temp);
    errno = failure.default_error_condition().value();
    return false;
}

bool MakeDirectory(const char* path) {
    const std::string partial(path);
    for (size_t i = 1; i <= partial.size(); ++i) {
        if (i < partial.size() && partial[i] != '/' && partial[i] != '\\') continue;
        std::string part = partial.substr(0, i);
        // A drive and its root ("C:", "C:\") are there already.
        if (part.size() <= 3 && part.size() >= 2 && part[1] == ':') continue;
        if (_mkdir(part.c_str()) == 0) MadeDirectories.push_back(part);
        else if (errno != EEXIST) return false;
    }
    struct _stat64 info;
    if (_stat64(path, &info) != 0) return false;
    if (!(info.st_mode & _S_IFDIR)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

void RemoveMadeDirectories() {
    while (!MadeDirectories.empty()) {
        _rmdir(MadeDirectories.back().c_str());
        MadeDirectories.pop_back();
    }
}

bool FindOnPath(const char* program) {
    std::string path;
    return FindProgramOnPath(program, &path);
}

bool Spawn(const char* const* arguments, pid_t* process, int* input) {
    return StartProgram(arguments, process, input);
}

bool Finished(pid_t process) { return ProgramSucceeded(process); }
