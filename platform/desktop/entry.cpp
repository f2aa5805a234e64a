// The process entry: the command line, the signals, then the program's WinMain.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/internal.h"
#include "platform/desktop/signals.h"

namespace {

void PrintUsage() {
    std::printf(
        "usage: velmora [--help | --version]\n"
        "A small full-screen demo intro: a fire behind the logo, a starfield and a\n"
        "text writer, while a tracker module plays. Started without options it\n"
        "takes over the screen.\n"
        "\n"
        "  Escape      fade picture and music out, then end\n"
        "  Alt+Enter   switch between full screen and a window\n"
        "\n"
        "  -h, --help  show this text and end\n"
        "  --version   show the version and end\n"
        "\n"
        "velmora-capture(1) writes the intro's frames and music to files.\n"
        "More in the manual page: man 6 velmora\n");
}

enum CommandLine { RunIntro, ShowUsage, ShowVersion, BadOption };

// Any argument that is not an option we know is refused: nothing is shown on
// the screen before the command line has been read.
CommandLine ReadCommandLine(int argc, char** argv) {
    enum { VersionOption = 1 };
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VersionOption},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine wanted = RunIntro;
    opterr = 0;
    int found;
    while ((found = getopt_long(argc, argv, "+h", options, nullptr)) != -1) {
        if (found == '?') {
            // A short option names its letter in optopt; a long one, unknown or
            // given a value it does not take, is the argument just read.
            bool letter = optopt != 0 && optopt != 'h' && optopt != VersionOption;
            if (letter)
                std::fprintf(stderr, "velmora: unknown option '-%c' (try --help)\n", optopt);
            else
                std::fprintf(stderr, "velmora: unknown option '%s' (try --help)\n", argv[optind - 1]);
            return BadOption;
        }
        if (wanted == RunIntro) wanted = found == 'h' ? ShowUsage : ShowVersion;
    }
    // "--", which would end the options, is an argument like any other.
    if (optind < argc || (optind > 1 && std::strcmp(argv[optind - 1], "--") == 0)) {
        std::fprintf(stderr, "velmora: unknown option '%s' (try --help)\n", argv[optind < argc ? optind : optind - 1]);
        return BadOption;
    }
    return wanted;
}

// What was asked for on standard output reached it: 0, else 1 with the
// reason on standard error (a full disk, a closed pipe).
int EndStandardOutput() {
    bool failedBefore = std::ferror(stdout) != 0;
    if (std::fclose(stdout) == 0 && !failedBefore) return 0;
    std::fprintf(stderr, "velmora: could not write to standard output: %s\n", std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    platform::OpenStandardStreams();
    switch (ReadCommandLine(argc, argv)) {
        case ShowUsage: PrintUsage(); return EndStandardOutput();
        case ShowVersion: std::printf("velmora %s\n", VELMORA_VERSION); return EndStandardOutput();
        case BadOption: return 2;
        case RunIntro: break;
    }
    // Ctrl+C, a kill, a closed terminal and the like ask the window to close,
    // so the tear-down runs and the module file goes; a write to a closed pipe
    // (an audio sink that went away) or past the file size limit fails with an
    // error instead of ending the process.
    platform::CatchEndingSignals();
    int code = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT);
    platform::Shutdown();
    return code;
}
