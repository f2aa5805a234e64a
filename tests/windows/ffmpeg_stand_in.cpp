// ffmpeg.exe for the tests: records how it was started and acts as told,
// so that the capture's starting, feeding and waiting can be checked without
// a Windows ffmpeg.
//   VELMORA_STAND_IN_LOG    appends its arguments, as CommandLineToArgvW reads
//                           them (as ffmpeg does), one "LENGTH ARGUMENT" line
//                           each, then "end"; standard input, when an argument
//                           is pipe:0, to LOG.input
//   VELMORA_STAND_IN_CASE   ok (the default): the last argument, a file:
//                           name, gets a line of text;
//                           encode-fails: the call reading pipe:0 reads all,
//                           writes its file, exits 1; encode-dies: exits 1
//                           before reading anything; mux-fails: the call
//                           without pipe:0 exits 1; mux-writes-nothing: it
//                           exits 0 and writes nothing
//   VELMORA_STAND_IN_EXIT   the exit code of a call that does not fail above
//   VELMORA_STAND_IN_PROBE  a handle value: "inherited" is logged when it is
//                           a file handle here, which it is only if it came
//                           from the starting process
// Exits 3 when the C runtime's and CommandLineToArgvW's arguments differ.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Narrow(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::string Setting(const char* name, const char* otherwise) {
    const char* value = std::getenv(name);
    return value ? value : otherwise;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    bool same = wide && count == argc;
    std::string record;
    bool readsInput = false;
    for (int i = 1; same && i < count; ++i) {
        std::string argument = Narrow(wide[i]);
        same = argument == argv[i];
        record += std::to_string(argument.size()) + " " + argument + "\n";
        readsInput = readsInput || argument == "pipe:0";
    }
    record += "end\n";
    if (!same) return 3;
    const std::string log = Setting("VELMORA_STAND_IN_LOG", "");
    const std::string what = Setting("VELMORA_STAND_IN_CASE", "ok");
    if (const char* probe = std::getenv("VELMORA_STAND_IN_PROBE")) {
        HANDLE handle = reinterpret_cast<HANDLE>(std::strtoull(probe, nullptr, 10));
        if (GetFileType(handle) == FILE_TYPE_DISK) record += "inherited\n";
    }
    if (!log.empty()) {
        FILE* out = std::fopen(log.c_str(), "ab");
        if (!out) return 4;
        std::fwrite(record.data(), 1, record.size(), out);
        std::fclose(out);
    }
    if (readsInput && what == "encode-dies") return 1;
    if (readsInput) {
        _setmode(_fileno(stdin), _O_BINARY);
        FILE* out = log.empty() ? nullptr : std::fopen((log + ".input").c_str(), "ab");
        static char block[1 << 16];
        for (size_t got; (got = std::fread(block, 1, sizeof block, stdin)) > 0;)
            if (out) std::fwrite(block, 1, got, out);
        if (out) std::fclose(out);
    }
    if (!readsInput && what == "mux-fails") return 1;
    if (!(!readsInput && what == "mux-writes-nothing") && argc > 1 && std::strncmp(argv[argc - 1], "file:", 5) == 0) {
        FILE* out = std::fopen(argv[argc - 1] + 5, "wb");
        if (!out) return 4;
        std::fprintf(out, "made by the stand-in\n");
        std::fclose(out);
    }
    if (readsInput && what == "encode-fails") return 1;
    return std::atoi(Setting("VELMORA_STAND_IN_EXIT", "0").c_str());
}
