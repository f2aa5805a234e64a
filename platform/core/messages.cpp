// The window's Win32-shaped message queue, fed by the backend's events, the
// test seam and close requests from signals.
#include <csignal>

#include "platform/core/internal.h"
#include "platform/seam.h"
#include "platform/win32.h"

namespace platform {
namespace {

// Keeps a ring of messages for the one main window. PeekMessageA first pumps close requests, test
// input and backend events into the ring, then hands out its head, and reports the quit flag only
// once the ring is empty. GetMessageA and WaitMessage repeat that peek, waiting in between.
// DispatchMessageA passes a message on to the window procedure. Event functions drop what arrives
// while there is no window.
bool Active = false;
// The signal side writes only this counter and the pump writes only CloseRequestsSeen; a close is
// due while they differ.
volatile std::sig_atomic_t CloseRequests = 0;
volatile std::sig_atomic_t CloseRequestsSeen = 0;  // read by the desktop's close watcher too

// The queue: posted messages in order; WM_QUIT is a flag read when it is empty.
constexpr int QueueSize = 256;
MSG Queue[QueueSize];
int QueueHead = 0;
int QueueCount = 0;
bool QuitPosted = false;
int QuitCode = 0;

// Messages a test queued as if from the system, delivered once a window exists.
MSG SystemInput[64];
int SystemInputCount = 0;

void (*IdleHook)() = nullptr;

DWORD Now() { return DWORD(backend::Milliseconds()); }

// When the ring is full the new message is dropped and false returned. The index wraps: head 250
// with 10 queued writes slot 4.
bool Enqueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (QueueCount == QueueSize) return false;
    MSG& m = Queue[(QueueHead + QueueCount++) % QueueSize];
    m = MSG{window, message, wParam, lParam, Now(), {0, 0}};
    return true;
}

bool Pending(UINT message) {
    for (int i = 0; i < QueueCount; ++i)
        if (Queue[(QueueHead + i) % QueueSize].message == message) return true;
    return false;
}

// Moves what the system has for us into the queue.
void PumpEvents() {
    HWND window = MainWindow();
    // Without a window nothing is drained, so close requests and test input wait for one.
    if (!window) return;
    if (CloseRequested()) {
        // Catches up with all requests so far, so several signals between two pumps give one
        // WM_CLOSE.
        CloseRequestsSeen = CloseRequests;
        CloseEvent();
    }
    for (int i = 0; i < SystemInputCount; ++i) {
        const MSG& m = SystemInput[i];
        Enqueue(window, m.message, m.wParam, m.lParam);
    }
    SystemInputCount = 0;
    backend::PollEvents();
}

// Waits a little for the system to have something; wakes for signals too.
void WaitForEvents() {
    // A hook replaces the wait entirely; the caller's loop then peeks again.
    if (IdleHook) return IdleHook();
    if (MainWindow()) backend::WaitForEvents(50);
    else backend::Delay(5);
}

}  // namespace

bool QueueMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = MainWindow();
    return window && Enqueue(window, message, wParam, lParam);
}

void ForgetWindowMessages(HWND window) {
    int kept = 0;
    for (int i = 0; i < QueueCount; ++i) {
        MSG m = Queue[(QueueHead + i) % QueueSize];
        // Closes the gaps in place, keeping the order. kept never passes i, so only slots already
        // read are overwritten.
        if (m.hwnd != window) Queue[(QueueHead + kept++) % QueueSize] = m;
    }
    QueueCount = kept;
    // Otherwise the next window's first activation would look like a repeat and be ignored.
    Active = false;
}

void KeyEvent(WPARAM virtualKey, bool down, bool alt, bool repeat) {
    if (!virtualKey) return;
    if (down) {
        // Bit 30 says the key was already down, bit 29 that Alt is held.
        LPARAM flags = (repeat ? 1 << 30 : 0) | (alt ? 1 << 29 : 0);
        QueueMessage(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, virtualKey, flags);
    } else {
        QueueMessage(alt ? WM_SYSKEYUP : WM_KEYUP, virtualKey, 0);
    }
}

void CloseEvent() {
    if (!Pending(WM_CLOSE)) QueueMessage(WM_CLOSE, 0, 0);
}

// Losing the focus in full screen loses every surface.
void ActivateEvent(bool active) {
    if (!MainWindow() || active == Active) return;
    Active = active;
    // Done before queueing, so the surfaces are already lost when the program handles the message.
    if (!active && IsFullScreen()) LoseAllSurfaces();
    QueueMessage(WM_ACTIVATEAPP, active ? 1 : 0, 0);
}

void PointerEvent() {
    // At most one is kept waiting, so pointer movement cannot fill the ring. The 1 is the
    // client-area hit code.
    if (!Pending(WM_SETCURSOR)) QueueMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(MainWindow()), 1);
}

// Touches nothing but the counter, since a signal may interrupt work on the queue.
void RequestClose() { CloseRequests = CloseRequests + 1; }

bool CloseRequested() { return CloseRequests != CloseRequestsSeen; }

}  // namespace platform

using namespace platform;

// The window and message filters are ignored: the head is returned whatever they ask for.
BOOL PeekMessageA(MSG* message, HWND, UINT, UINT, UINT removeFlags) {
    PumpEvents();
    if (QueueCount > 0) {
        *message = Queue[QueueHead];
        if (removeFlags & PM_REMOVE) {
            QueueHead = (QueueHead + 1) % QueueSize;
            --QueueCount;
        }
        return TRUE;
    }
    if (QuitPosted) {
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(QuitCode), 0, Now(), {0, 0}};
        // A peek without PM_REMOVE leaves the quit to be seen again.
        if (removeFlags & PM_REMOVE) QuitPosted = false;
        return TRUE;
    }
    return FALSE;
}

BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    while (!PeekMessageA(message, window, filterMin, filterMax, PM_REMOVE)) WaitForEvents();
    return message->message != WM_QUIT;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message) {
    // Drops messages without a window, such as WM_QUIT, or for one that is no longer the main
    // window.
    if (!message->hwnd || message->hwnd != MainWindow()) return 0;
    return SendToWindow(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL WaitMessage() {
    MSG m;
    while (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) WaitForEvents();
    return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window || window != MainWindow()) return FALSE;
    // Recorded before queueing, so a message that finds the ring full is recorded too.
    RecordPostedMessage(window, message);
    return Enqueue(window, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    // Messages already queued are still delivered first; a later call replaces the code.
    QuitPosted = true;
    QuitCode = exitCode;
}

void SeamSetIdleHook(void (*hook)()) { IdleHook = hook; }

void SeamQueueMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Input beyond the array's 64 entries is dropped. Window and time are filled in when the pump
    // queues it.
    if (SystemInputCount < static_cast<int>(sizeof SystemInput / sizeof SystemInput[0]))
        SystemInput[SystemInputCount++] = MSG{nullptr, message, wParam, lParam, 0, {0, 0}};
}
