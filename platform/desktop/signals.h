// The signals that would end a program built on the layer's desktop backend.
// Its process entry calls CatchEndingSignals once, before anything else starts.
#pragma once

namespace platform {

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals
// (SIGRTMIN to SIGRTMAX) ask the window to close, so the program's own
// tear-down runs. SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and
// SIGSYS first remove the
// temporary files and folders the program made through the layer, then go
// on to the handler that was there before (a sanitizer's) or the default
// action (a core dump). SIGPIPE and SIGXFSZ are ignored: such a write fails
// with an error instead. SIGKILL and SIGSTOP cannot be caught. SDL is told
// to set no handlers of its own over these.
void CatchEndingSignals();

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where one is
// closed, as careful command-line tools do: otherwise the next file or
// connection opened would take the number, and a message meant for standard
// error would land inside it. The first thing a process entry calls.
void OpenStandardStreams();

// A file made outside the layer (a tool's output under a temporary name):
// removed too should the process die of a fault, until it is forgotten.
// Up to eight at a time; the path must fit PATH_MAX.
void RemoveOnFault(const char* path);
void ForgetOnFault(const char* path);

}  // namespace platform
