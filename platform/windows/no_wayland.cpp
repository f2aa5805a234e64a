// Windows has no Wayland compositor: the desktop backend's Wayland extras
// answer that there is none, as off Wayland on Linux.
#include "platform/desktop/desktop.h"

namespace platform::desktop {

bool ProbeWayland(WaylandOffer*) { return false; }
bool CompositorWithoutGpuBuffers(SDL_Window*) { return false; }
bool WaylandConnectionLost(SDL_Window*) { return false; }
bool OpenShmWindow(SDL_Window*) { return false; }
bool ShmWindowOpen() { return false; }
SDL_Surface* ShmWindowPixels(SDL_Window*, int*) { return nullptr; }
void SendShmWindow(const SDL_Rect*) {}
void CloseShmWindow() {}

}  // namespace platform::desktop
