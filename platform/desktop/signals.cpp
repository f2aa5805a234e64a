// Signals that would end the process: close requests, and faults that first
// remove the program's temporary files.
#include "platform/desktop/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <new>

#include "platform/desktop/desktop.h"
#include "platform/core/internal.h"

namespace platform {
namespace {

// Every signal whose default action ends the process is one or the other,
// but for SIGPIPE and SIGXFSZ, which are ignored; the real-time signals, from
// SIGRTMIN to SIGRTMAX, close too.
constexpr int CloseSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Gives every close signal `action`.
void SetCloseSignals(const struct sigaction& action) {
    for (int signal : CloseSignals) sigaction(signal, &action, nullptr);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaction(signal, &action, nullptr);
}

struct sigaction Previous[NSIG];

// The program's temporary entries; an entry counts once it is complete.
constexpr int MaxEntries = 8;
// Each is a name in the folder open as its descriptor (or a whole path).
char EntryNames[MaxEntries][PATH_MAX];
int EntryDirectories[MaxEntries];
bool EntryIsFolder[MaxEntries];
volatile std::sig_atomic_t EntryCount = 0;

// Files registered through RemoveOnFault: a slot counts while it is in use.
constexpr int MaxOutputs = 8;
char OutputPaths[MaxOutputs][PATH_MAX];
volatile std::sig_atomic_t OutputInUse[MaxOutputs];

// A stack for the fault handlers, so that a stack overflow still reaches them.
alignas(16) char FaultStack[64 * 1024];

// While a message box is up: the child process that shows it, and whether a
// close signal asked for it to go. Shared with that child, which writes its
// pid; each side writes first and reads the other's after, so that however
// the child's start and the signal fall, one of them sees the other.
struct BoxProcess {
    std::atomic<pid_t> child;
    std::atomic<int> closeWanted;
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
BoxProcess* Box = nullptr;
volatile std::sig_atomic_t BoxShown = 0;
pid_t BoxOwner = 0;

// A close request the message loop has not taken within this time, while a
// display server may hold a call of ours (Xlib waits on an X server that
// never answers, or one that was stopped, without end), is stuck: a thread
// of our own then ends the process. Once taken, the tear-down (slow under
// a sanitizer's slow unwinder) is given far longer.
constexpr int CloseDeadlineMs = 700;
constexpr int TearDownDeadlineMs = 10000;
sem_t CloseSignalled;
volatile std::sig_atomic_t FirstCloseSignal = 0;
std::atomic<bool> DisplayWaitPossible{false};
std::atomic<bool> WatcherStopping{false};
static_assert(std::atomic<bool>::is_always_lock_free);
pthread_t Watcher;
bool WatcherRunning = false;

void RemoveTemporaryEntries();

// The watching thread: waits for the first close signal, then for the
// deadline; past it, with a display still in use, ends the process as the
// signal would have, the temporary files removed first. CloseRequested()
// stays true until the message loop has taken the request.
void* WatchCloseRequest(void*) {
    while (sem_wait(&CloseSignalled) != 0) continue;
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (WatcherStopping.load()) return nullptr;
        usleep(20000);
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        long deadline = CloseRequested() ? CloseDeadlineMs : TearDownDeadlineMs;
        if (elapsed >= deadline && DisplayWaitPossible.load()) break;
    }
    int signal = FirstCloseSignal;
    RemoveTemporaryEntries();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void OnCloseSignal(int signal) {
    RequestClose();
    if (!FirstCloseSignal) {
        FirstCloseSignal = signal;
        sem_post(&CloseSignalled);
    }
    if (BoxShown && Box) {
        Box->closeWanted.store(1);
        pid_t child = Box->child.load();
        if (child > 0) kill(child, SIGTERM);
    }
}

// In a child forked while a box is up: it shows the box, it ends on a close
// signal sent to it and when we end, and it goes at once when the box was
// closed before it started.
void OnForkedChild() {
    if (!BoxShown || !Box) return;
    BoxShown = 0;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    SetCloseSignals(action);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != BoxOwner) _exit(1);
    Box->child.store(getpid());
    if (Box->closeWanted.load()) _exit(1);
}

// unlink and unlinkat are async-signal-safe; an entry already gone fails quietly.
void RemoveTemporaryEntries() {
    int saved = errno;
    for (int i = 0; i < MaxOutputs; ++i)
        if (OutputInUse[i]) unlink(OutputPaths[i]);
    for (int i = EntryCount - 1; i >= 0; --i)
        unlinkat(EntryDirectories[i], EntryNames[i], EntryIsFolder[i] ? AT_REMOVEDIR : 0);
    errno = saved;
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    RemoveTemporaryEntries();
    sigaction(signal, &Previous[signal], nullptr);
    // A fault of the processor strikes again on return, now at the handler
    // that was there before; a signal sent by someone is sent again, and
    // arrives once this handler has returned.
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

}  // namespace

void CatchEndingSignals() {
    // SDL sets no handlers of its own over these when it starts.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    struct sigaction close = {};
    close.sa_handler = OnCloseSignal;
    close.sa_flags = SA_RESTART;
    sigemptyset(&close.sa_mask);
    SetCloseSignals(close);

    // Keep a sanitizer's own alternate stack when it has set one up.
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t own = {};
        own.ss_sp = FaultStack;
        own.ss_size = sizeof FaultStack;
        sigaltstack(&own, nullptr);
    }
    struct sigaction fatal = {};
    fatal.sa_sigaction = OnFatalSignal;
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&fatal.sa_mask);
    for (int signal : FatalSignals) sigaction(signal, &fatal, &Previous[signal]);

    sem_init(&CloseSignalled, 0, 0);

    void* shared = mmap(nullptr, sizeof(BoxProcess), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) {
        Box = new (shared) BoxProcess{};
        pthread_atfork(nullptr, nullptr, OnForkedChild);
    }

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void OpenStandardStreams() {
    // Each is the lowest number free when it is opened, the lower ones open.
    for (int stream = 0; stream <= 2; ++stream)
        if (fcntl(stream, F_GETFD) == -1 && errno == EBADF) open("/dev/null", O_RDWR);
}

void RemoveOnFault(const char* path) {
    if (std::strlen(path) >= PATH_MAX) return;
    for (int i = 0; i < MaxOutputs; ++i) {
        if (OutputInUse[i]) continue;
        std::strcpy(OutputPaths[i], path);
        std::atomic_signal_fence(std::memory_order_release);
        OutputInUse[i] = 1;
        return;
    }
}

void ForgetOnFault(const char* path) {
    for (int i = 0; i < MaxOutputs; ++i)
        if (OutputInUse[i] && std::strcmp(OutputPaths[i], path) == 0) OutputInUse[i] = 0;
}

}  // namespace platform

namespace platform::backend {

void TemporaryEntryMade(const char*, int directory, const char* name, bool folder) {
    int count = EntryCount;
    if (count == MaxEntries || std::strlen(name) >= PATH_MAX) return;
    std::strcpy(EntryNames[count], name);
    EntryDirectories[count] = directory;
    EntryIsFolder[count] = folder;
    std::atomic_signal_fence(std::memory_order_release);
    EntryCount = count + 1;
}

}  // namespace platform::backend

namespace platform::desktop {

// The watching thread runs only while a display is in use, and takes no
// signal: they go to the program's threads.
void DisplayInUse(bool inUse) {
    DisplayWaitPossible.store(inUse);
    if (inUse && !WatcherRunning) {
        WatcherStopping.store(false);
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        WatcherRunning = pthread_create(&Watcher, nullptr, WatchCloseRequest, nullptr) == 0;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    } else if (!inUse && WatcherRunning) {
        WatcherStopping.store(true);
        sem_post(&CloseSignalled);
        pthread_join(Watcher, nullptr);
        WatcherRunning = false;
    }
}

bool ShowUntilClosed(bool (*show)(const void* context), const void* context) {
    if (!Box) return show(context);
    Box->child.store(0);
    Box->closeWanted.store(0);
    BoxOwner = getpid();
    BoxShown = 1;
    bool shown = show(context);
    BoxShown = 0;
    Box->child.store(0);
    return shown || Box->closeWanted.load();
}

}  // namespace platform::desktop
