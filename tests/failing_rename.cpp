// Loaded into velmora-capture by LD_PRELOAD in one test: a rename onto a
// name ending in $VELMORA_FAIL_RENAME fails with EIO, as on a failing disk;
// every other rename goes through.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int rename(const char* from, const char* to) {
    const char* failing = std::getenv("VELMORA_FAIL_RENAME");
    size_t length = failing ? std::strlen(failing) : 0, toLength = std::strlen(to);
    if (length > 0 && toLength >= length && std::strcmp(to + toLength - length, failing) == 0) {
        errno = EIO;
        return -1;
    }
    using Rename = int (*)(const char*, const char*);
    static Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}
