// The Windows forms of what would end the process: console events (Ctrl+C,
// Ctrl+Break, the console closed, log-off, shut-down) and the session's end
// seen by the window ask the window to close, so the program's own tear-down
// runs; a fault or an abort first removes the temporary files and folders the
// program made.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/signals.h"

// The layer's own calls this file serves or uses, declared here in plain
// types: their headers' Win32 declarations cannot meet <windows.h>.
namespace platform {
void RequestClose();
}
namespace platform::backend {
void TemporaryEntryMade(const char* path, int directory, const char* name, bool folder);
}
namespace platform::desktop {
bool ShowUntilClosed(bool (*show)(const void* context), const void* context);
void DisplayInUse(bool inUse);
}

namespace platform {
namespace {

// The program's temporary entries; an entry counts once it is complete.
constexpr int MaxEntries = 8;
char EntryPaths[MaxEntries][MAX_PATH];
bool EntryIsFolder[MaxEntries];
std::atomic<int> EntryCount = 0;

// Files registered through RemoveOnFault: a slot counts while it is in use.
constexpr int MaxOutputs = 8;
char OutputPaths[MaxOutputs][MAX_PATH];
std::atomic<bool> OutputInUse[MaxOutputs];

// Set once the process has finished its tear-down and is leaving.
HANDLE TornDown = nullptr;

// The system ends the process soon after these events' handler returns: the
// handler waits for the tear-down, but not past the system's own limit.
constexpr DWORD TearDownWaitMs = 4000;

// Kept back at the end of the main thread's stack for a stack overflow.
constexpr ULONG StackOverflowRoom = 64 * 1024;

// Newest first, then the outputs; an entry already gone fails quietly.
void RemoveTemporaryEntries() {
    for (int i = EntryCount.load() - 1; i >= 0; --i)
        EntryIsFolder[i] ? RemoveDirectoryA(EntryPaths[i]) : DeleteFileA(EntryPaths[i]);
    for (int i = 0; i < MaxOutputs; ++i)
        if (OutputInUse[i].load()) DeleteFileA(OutputPaths[i]);
}

// On a thread of its own, made by the system for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    RequestClose();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    if (WaitForSingleObject(TornDown, TearDownWaitMs) != WAIT_OBJECT_0) RemoveTemporaryEntries();
    return TRUE;
}

// The session ends once the window has answered WM_ENDSESSION, perhaps before
// the tear-down: the files go first. The system sends the message rather than
// posting it, so it never passes through the message loop: a hook on this
// thread's window procedures sees it before the window does.
LRESULT CALLBACK OnSentMessage(int code, WPARAM flag, LPARAM details) {
    const CWPSTRUCT* sent = reinterpret_cast<const CWPSTRUCT*>(details);
    if (code == HC_ACTION && sent->message == WM_ENDSESSION && sent->wParam) {
        RemoveTemporaryEntries();
        RequestClose();
    }
    return CallNextHookEx(nullptr, code, flag, details);
}

LONG WINAPI OnFault(EXCEPTION_POINTERS*) {
    RemoveTemporaryEntries();
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort() (std::terminate's end too) raises SIGABRT and then ends the process
// with exit code 3: no exception reaches the filter.
void OnAbort(int) { RemoveTemporaryEntries(); }

void MarkTornDown() { SetEvent(TornDown); }

}  // namespace

void CatchEndingSignals() {
    TornDown = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atexit(MarkTornDown);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // The window is made on this thread, later.
    SetWindowsHookExA(WH_CALLWNDPROC, OnSentMessage, nullptr, GetCurrentThreadId());
    SetUnhandledExceptionFilter(OnFault);
    // A stack overflow is reported on the stack that ran out: the room kept
    // back for it must hold the system's dispatch of the fault and the
    // filter's removals. The program's own code runs on this thread.
    ULONG overflowRoom = StackOverflowRoom;
    SetThreadStackGuarantee(&overflowRoom);
    std::signal(SIGABRT, OnAbort);
}

// A GUI program starts with no standard handles at all: descriptors 0, 1 and
// 2 are put on NUL where they lead nowhere, so that the runtime library's
// writes to them go somewhere harmless.
void OpenStandardStreams() {
    for (int stream = 0; stream <= 2; ++stream) {
        if (_get_osfhandle(stream) >= 0) continue;
        int null = _open("NUL", _O_RDWR | _O_BINARY);
        if (null >= 0 && null != stream) {
            _dup2(null, stream);
            _close(null);
        }
    }
}

void RemoveOnFault(const char* path) {
    if (std::strlen(path) >= MAX_PATH) return;
    for (int i = 0; i < MaxOutputs; ++i) {
        if (OutputInUse[i].load()) continue;
        std::strcpy(OutputPaths[i], path);
        OutputInUse[i].store(true);
        return;
    }
}

void ForgetOnFault(const char* path) {
    for (int i = 0; i < MaxOutputs; ++i)
        if (OutputInUse[i].load() && std::strcmp(OutputPaths[i], path) == 0) OutputInUse[i].store(false);
}

}  // namespace platform

namespace platform::backend {

// Windows removes by the whole path: the private folder admits nobody who
// could move it (see runtime.cpp).
void TemporaryEntryMade(const char* path, int, const char*, bool folder) {
    int count = EntryCount.load();
    if (count == MaxEntries || std::strlen(path) >= MAX_PATH) return;
    std::strcpy(EntryPaths[count], path);
    EntryIsFolder[count] = folder;
    EntryCount.store(count + 1);
}

}  // namespace platform::backend

namespace platform::desktop {

// SDL's message box on Windows is the system's own, modal in this process: a
// close request meanwhile is seen once it has been answered.
bool ShowUntilClosed(bool (*show)(const void* context), const void* context) { return show(context); }

// No display server of another process can keep a window call waiting on
// Windows: the window system is the system's own, so there is nothing to
// watch, and a close request is always seen by the event loop.
void DisplayInUse(bool) {}

}  // namespace platform::desktop
