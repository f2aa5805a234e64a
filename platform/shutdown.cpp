// Ends the layer's use of SDL once the program has returned.
#include "platform/objects.h"

namespace platform {

void Shutdown() {
    ClosePresenter();
    SDL_Quit();
    ReleaseIcons();
}

}  // namespace platform
