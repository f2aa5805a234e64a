// The process entry: close requests from signals, then the program's WinMain.
#include <csignal>

#include "platform/internal.h"

namespace {

void OnSignal(int) { platform::RequestClose(); }

}  // namespace

int main(int, char**) {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    int code = WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOWDEFAULT);
    platform::Shutdown();
    return code;
}
