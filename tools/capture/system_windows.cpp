// The capture's calls on the system, in the Windows runtime library's terms:
// the process's set-up, its files and folders. Videos are not made here: no
// ffmpeg is started on Windows, and --video says that it finds none.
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

#include "tools/capture/capture.h"

namespace {

std::vector<std::string> MadeDirectories;  // in the order made

// Replaces the six characters at `at` with random letters and digits.
void FillName(std::string& name, size_t at) {
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::random_device random;
    for (size_t i = at; i < at + 6; ++i) name[i] = Letters[random() % (sizeof Letters - 1)];
}

int NewFile(const std::string& path) {
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

}  // namespace

void PrepareProcess() {
    // Headless, whatever the caller's environment says; set before anything starts SDL.
    _putenv_s("SDL_VIDEODRIVER", "dummy");
    _putenv_s("SDL_AUDIODRIVER", "dummy");
}

bool ErrorIsTerminal() { return _isatty(_fileno(stderr)); }

bool WriteTrialFile(const std::string& folderTemplate, const uint8_t* bytes, int size, const char** step) {
    std::string trial = folderTemplate;
    *step = "make a folder in";
    FillName(trial, trial.size() - 6);
    bool good = _mkdir(trial.c_str()) == 0;
    if (good) {
        std::string file = trial + "/module";
        *step = "write the music's module file in";
        int descriptor = NewFile(file);
        good = descriptor >= 0;
        for (int done = 0; good && done < size;) {
            int written = _write(descriptor, bytes + done, unsigned(size - done));
            good = written > 0;
            done += good ? written : 0;
        }
        int error = errno;
        if (descriptor >= 0 && _close(descriptor) != 0 && good) good = false, error = errno;
        _unlink(file.c_str());
        _rmdir(trial.c_str());
        errno = error;
    }
    return good;
}

void CloseFile(int descriptor) { _close(descriptor); }

void RemoveFile(const std::string& path) { _unlink(path.c_str()); }

int MakeTempBeside(const char* path, const char* suffix, std::string* temp) {
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    if (backslash > slash) slash = backslash;
    std::string folder(path, slash ? size_t(slash + 1 - path) : 0);
    // A name somebody already holds is tried again with other letters.
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temp = folder + ".velmora-XXXXXX" + suffix;
        FillName(*temp, folder.size() + 9);
        int descriptor = NewFile(*temp);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

// Replaces a file already at `path`, as rename does on POSIX.
bool PlaceFile(const std::string& temp, const char* path) {
    std::error_code failure;
    std::filesystem::rename(temp, path, failure);
    if (!failure) return true;
    _unlink(temp.c_str());
    errno = failure.default_error_condition().value();
    return false;
}

bool MakeDirectory(const char* path) {
    std::string partial(path);
    for (size_t i = 1; i <= partial.size(); ++i) {
        if (i < partial.size() && partial[i] != '/' && partial[i] != '\\') continue;
        std::string part = partial.substr(0, i);
        // A drive's root ("C:" or "C:\") is there already.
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

bool FindOnPath(const char*) { return false; }

bool Spawn(const char* const*, pid_t*, int*) { return false; }

bool Finished(pid_t) { return false; }
