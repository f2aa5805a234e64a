// The signals that would end a program built on the layer. Its process entry
// calls CatchEndingSignals once, before anything else starts.
#pragma once

namespace platform {

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF and SIGXCPU ask the window to close, so the program's own tear-down
// runs. SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT first remove the
// temporary files and folders the program made through the layer, then go
// on to the handler that was there before (a sanitizer's) or the default
// action (a core dump). SIGPIPE and SIGXFSZ are ignored: such a write fails
// with an error instead. SIGKILL and SIGSTOP cannot be caught.
void CatchEndingSignals();

// runtime.cpp: a file or folder the program made in the temporary directory,
// removed on a fatal signal (the last made first). Not async-signal-safe.
void RememberTemporaryEntry(const char* path, bool folder);

// Runs show(context), which may show its box from a child process (SDL's
// message boxes on X11 and Wayland do): a close signal meanwhile ends that
// child, as answering the box would, and the child never outlives us.
// True when the box was shown or closed so, false when show() failed.
bool ShowUntilClosed(bool (*show)(const void* context), const void* context);

}  // namespace platform
