#include "tools/capture/spawn_windows.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Programs started and not yet waited for; the capture runs one at a time.
struct StartedProgram {
    DWORD id;
    HANDLE process;  // null: the slot is free
};
StartedProgram Started[4];

bool IsFile(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// An inheritable copy of one of the capture's handles, or null when it has
// none; the capture's own handle stays as it is.
HANDLE InheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle && handle != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        copy = nullptr;
    return copy;
}

}  // namespace

// One argument as the C runtime and CommandLineToArgvW read it back: bare
// when it is not empty and holds no blank or quote; otherwise in quotes,
// where a quote is escaped by a backslash, and backslashes are doubled where
// a quote (the escaped one or the closing one) follows them.
void AppendCommandLineArgument(std::string& line, const char* argument) {
    if (*argument && !std::strpbrk(argument, " \t\n\v\"")) {
        line += argument;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (const char* c = argument;; ++c) {
        if (*c == '\\') {
            ++backslashes;
            continue;
        }
        if (*c == '"' || *c == '\0') backslashes = 2 * backslashes + (*c == '"');
        line.append(backslashes, '\\');
        backslashes = 0;
        if (*c == '\0') break;
        line += *c;
    }
    line += '"';
}

bool FindProgramOnPath(const char* name, std::string* path) {
    std::string file(name);
    if (!std::strchr(name, '.')) file += ".exe";
    const char* entries = std::getenv("PATH");
    while (entries && *entries) {
        const char* end = std::strchr(entries, ';');
        std::string folder(entries, end ? size_t(end - entries) : std::strlen(entries));
        entries = end ? end + 1 : nullptr;
        // Quotes only group; a folder name cannot hold one.
        folder.erase(std::remove(folder.begin(), folder.end(), '"'), folder.end());
        if (folder.empty()) continue;
        if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
        if (IsFile(folder + file)) {
            *path = folder + file;
            return true;
        }
    }
    return false;
}

bool StartProgram(const char* const* arguments, pid_t* id, int* input) {
    std::string program;
    if (!FindProgramOnPath(arguments[0], &program) || std::strchr(program.c_str(), '"')) return false;
    StartedProgram* slot = nullptr;
    for (StartedProgram& s : Started)
        if (!s.process) slot = &s;
    if (!slot) return false;
    // The program's own name is read up to the next quote, with no escapes.
    std::string line = '"' + program + '"';
    for (const char* const* argument = arguments + 1; *argument; ++argument) {
        line += ' ';
        AppendCommandLineArgument(line, *argument);
    }

    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (input && !CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return false;
    HANDLE given[3] = {InheritableCopy(input ? readEnd : GetStdHandle(STD_INPUT_HANDLE)),
                       InheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE)),
                       InheritableCopy(GetStdHandle(STD_ERROR_HANDLE))};
    // Only these go to the program, whatever else of the capture's is
    // inheritable: the list names each once.
    HANDLE inherited[3];
    size_t count = 0;
    for (HANDLE handle : given)
        if (handle) inherited[count++] = handle;
    STARTUPINFOEXA startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = given[0];
    startup.StartupInfo.hStdOutput = given[1];
    startup.StartupInfo.hStdError = given[2];
    alignas(8) static unsigned char attributes[256];
    SIZE_T size = sizeof attributes;
    bool listed = false;
    if (count > 0) {
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes);
        listed = InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) &&
                 UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                           count * sizeof(HANDLE), nullptr, nullptr);
    }
    PROCESS_INFORMATION started = {};
    bool good = (count == 0 || listed) &&
                CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, count > 0,
                               CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                               &startup.StartupInfo, &started);
    if (count > 0) DeleteProcThreadAttributeList(startup.lpAttributeList);
    for (HANDLE handle : given)
        if (handle) CloseHandle(handle);
    if (readEnd) CloseHandle(readEnd);
    if (!good) {
        if (writeEnd) CloseHandle(writeEnd);
        return false;
    }
    CloseHandle(started.hThread);
    *slot = {started.dwProcessId, started.hProcess};
    *id = pid_t(started.dwProcessId);
    if (input) {
        *input = _open_osfhandle(intptr_t(writeEnd), _O_WRONLY | _O_BINARY);
        if (*input < 0) {
            // Its input ends at once: it ends, and is waited for here.
            CloseHandle(writeEnd);
            ProgramSucceeded(*id);
            return false;
        }
    }
    return true;
}

bool ProgramSucceeded(pid_t id) {
    for (StartedProgram& slot : Started) {
        if (!slot.process || pid_t(slot.id) != id) continue;
        DWORD code = 1;
        bool ended = WaitForSingleObject(slot.process, INFINITE) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(slot.process, &code);
        CloseHandle(slot.process);
        slot.process = nullptr;
        return ended && code == 0;
    }
    return false;
}
