// Ends the layer's use of the system once the program has returned.
#include "platform/internal.h"

namespace platform {

void Shutdown() {
    backend::ClosePresenter();
    backend::Shutdown();
    ReleaseIcons();
}

}  // namespace platform
