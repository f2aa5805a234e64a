// A process that sets up the program's ending handlers, makes a module folder
// and file in it through the runtime as the intro does, notes the folder's
// path in the file its second argument names, and then ends by the fault its
// first argument names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/desktop/signals.h"
#include "platform/runtime.h"

namespace {

// The lowest pages of the address space are never mapped.
void WriteToAnUnmappedPage() {
    volatile int* volatile page = reinterpret_cast<int*>(64);
    *page = 1;
}

void DivideByZero() {
    volatile int zero = 0, hundred = 100;
    std::printf("%d\n", hundred / zero);
}

struct Fault {
    const char* name;
    void (*make)();
};
constexpr Fault Faults[] = {
    {"access", WriteToAnUnmappedPage},
    {"divide", DivideByZero},
    {"illegal", [] { __builtin_trap(); }},
    {"abort", [] { std::abort(); }},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const Fault* fault = nullptr;
    for (const Fault& f : Faults)
        if (std::strcmp(f.name, argv[1]) == 0) fault = &f;
    if (!fault) return 2;
    platform::CatchEndingSignals();
    char directory[260];
    GetTempPathA(sizeof directory, directory);
    std::string folder = std::string(directory) + "tevarine-fault-XXXXXX";
    if (_mkdtemp(folder.data()) == nullptr) return 126;
    std::string file = folder + "\\tevarine.temp";
    int made = _open(file.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (made == -1) return 125;
    _close(made);
    FILE* note = std::fopen(argv[2], "w");
    if (!note || std::fputs(folder.c_str(), note) < 0 || std::fclose(note) != 0) return 124;
    fault->make();
    return 0;
}
