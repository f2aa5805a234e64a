// The process entry: close requests from signals, then the program's WinMain.
#include <csignal>
#include <initializer_list>

#include "platform/internal.h"

namespace {

void OnSignal(int) { platform::RequestClose(); }

}  // namespace

int main(int, char**) {
    // Ctrl+C, a kill and a closed terminal ask the window to close, so the
    // tear-down runs and the module file goes.
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // A write to a closed pipe (an audio sink that went away) or past the file
    // size limit fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    platform::backend::LeaveSignalsToProgram();
    int code = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT);
    platform::Shutdown();
    return code;
}
