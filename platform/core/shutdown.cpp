// Ends the layer's use of the system once the program has returned.
#include "platform/core/internal.h"

namespace platform {

void Shutdown() {
    backend::ClosePresenter();
    backend::Shutdown();
    ReleaseIcons();
}

}  // namespace platform
