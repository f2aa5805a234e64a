// Processes through CreateProcessA, in a file of its own, so that <windows.h>
// never meets the layer's own Win32 declarations.
#include "tests/windows/process.h"

#include <windows.h>

#include <optional>

#include "tools/capture/spawn_windows.h"

namespace {

HANDLE OpenForWriting(const std::string& path, SECURITY_ATTRIBUTES* inherited) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The variable's value now, to put back; none where it is not set.
std::optional<std::string> Variable(const std::string& name) {
    char value[32768];
    DWORD length = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
    if (length == 0 || length >= sizeof value) return std::nullopt;
    return std::string(value, length);
}

}  // namespace

intptr_t StartProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
                      const std::string& out, const std::string& err,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
    std::string line;
    AppendCommandLineArgument(line, program.c_str());
    for (const std::string& argument : arguments) {
        line += ' ';
        AppendCommandLineArgument(line, argument.c_str());
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output = OpenForWriting(out, &inherited), error = OpenForWriting(err, &inherited);
    // The child takes the parent's environment as it is when it starts.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& [name, value] : environment) {
        saved.emplace_back(name, Variable(name));
        SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION started{};
    auto start = [&] {
        return CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                              folder.empty() ? nullptr : folder.c_str(), &startup, &started) != 0;
    };
    // On a busy machine Wine now and then fails to start a process at all;
    // a start that fails for a reason of ours fails the second time too.
    bool ok = output != INVALID_HANDLE_VALUE && error != INVALID_HANDLE_VALUE && (start() || (Sleep(100), start()));
    for (const auto& [name, value] : saved) SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (error != INVALID_HANDLE_VALUE) CloseHandle(error);
    if (!ok) return 0;
    CloseHandle(started.hThread);
    return reinterpret_cast<intptr_t>(started.hProcess);
}

int WaitProcess(intptr_t process, int milliseconds) {
    if (process == 0) return -1;
    HANDLE handle = reinterpret_cast<HANDLE>(process);
    DWORD code = 0;
    bool ended = WaitForSingleObject(handle, DWORD(milliseconds)) == WAIT_OBJECT_0 && GetExitCodeProcess(handle, &code);
    if (!ended) {
        TerminateProcess(handle, 1);
        WaitForSingleObject(handle, INFINITE);
    }
    // Wine says a process has ended before it has let go of all it held (its
    // working folder, its files): the process is gone once its id opens no
    // process any more, which is waited for up to five seconds.
    const DWORD id = GetProcessId(handle);
    CloseHandle(handle);
    for (int i = 0; i < 500; ++i) {
        HANDLE again = OpenProcess(SYNCHRONIZE, FALSE, id);
        if (again == nullptr) break;
        CloseHandle(again);
        Sleep(10);
    }
    return ended ? int(code) : -1;
}
