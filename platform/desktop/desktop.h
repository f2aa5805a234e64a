// Shared state of the desktop backend's files (SDL2, libopenmpt, X11).
#pragma once

#include <SDL.h>

#include "platform/core/backend.h"

namespace platform::desktop {

// window.cpp: the intro's window while it exists.
SDL_Window* MainSdlWindow();

// x11.cpp: under X11, notices the window destroyed by someone else and keeps
// the X errors about it from ending the process; the two last calls go
// around SDL_DestroyWindow.
void WatchX11Window(SDL_Window* window);
bool WatchedWindowDestroyed(const SDL_Event& event);
void PrepareX11WindowEnd();
void FinishX11WindowEnd();
// True when the X server behind `window` has no direct rendering, so OpenGL
// would run on a software rasteriser; false off X11 or when unsure.
bool ServerWithoutDirectRendering(SDL_Window* window);
// How many more files the process may open, for an X connection that could
// not be made: the descriptor numbers under its limit that are free. -1 when
// there is no limit or it cannot be told, and off X11.
int FreeDescriptors();

// wayland.cpp: what the Wayland compositor at WAYLAND_DISPLAY offers, asked
// on a connection of our own before SDL makes its. False when
// libwayland-client cannot be loaded.
struct WaylandOffer {
    bool compositor = false;  // one answered
    bool seat = false;        // it offers an input seat
};
bool ProbeWayland(WaylandOffer* offer);
// True when `window` is on a Wayland compositor that offers no GPU buffers
// (dma-buf, wl_drm), so OpenGL would run on a software rasteriser; false off
// Wayland or when unsure.
bool CompositorWithoutGpuBuffers(SDL_Window* window);
// True when the connection to the compositor behind `window` has failed
// (the compositor died or closed it): SDL then reports only a quit.
bool WaylandConnectionLost(SDL_Window* window);
// A window surface of our own on Wayland, in shared memory: two buffers
// drawn in turn. The pixels to draw into (at the window's size, holding the
// picture before last; *which says which buffer), then the part that differs
// from the picture on the screen sent to the compositor (null: all of it).
bool OpenShmWindow(SDL_Window* window);
bool ShmWindowOpen();
SDL_Surface* ShmWindowPixels(SDL_Window* window, int* which);
void SendShmWindow(const SDL_Rect* changed);
void CloseShmWindow();

// audio.cpp: the window's event pump saw an output device go.
void AudioDeviceRemoved(uint32_t device);

// present_texture.cpp: the frame through a streaming texture, presented by
// the renderer with vsync where it has it.
bool OpenTexturePresenter(SDL_Window* window, bool onCpu);
bool TextureRendersInSoftware();  // the renderer draws on the CPU
void CloseTexturePresenter();
bool TexturePresenterOpen();
void DrawTexture(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries);
void ShowTexture(int refreshes);  // presented `refreshes` times, each waiting for vsync where trusted

// present_surface.cpp: the frame straight into the window surface.
bool OpenSurfacePresenter(SDL_Window* window);
void CloseSurfacePresenter();
bool SurfacePresenterOpen();
void DrawOnWindow(const uint8_t* pixels, int pitch, const PALETTEENTRY* entries);
void ShowOnWindow();

// pacing.cpp: each frame a whole number of refreshes where vsync is trusted,
// else 60 frames a second by the clock.
void StartPacing(SDL_Window* window, bool vsync);
int RefreshesForFrame();        // how many vsync presents the next frame takes; 0: pace by the clock
void NotePresented();            // after each vsync present
void FinishFrame();              // after a frame's presents: checks vsync, or waits for the clock

// signals.cpp: runs show(context), which may show its box from a child
// process (SDL's message boxes on X11 and Wayland do): a close signal
// meanwhile ends that child, as answering the box would, and the child never
// outlives us. True when the box was shown or closed so, false when show()
// failed.
bool ShowUntilClosed(bool (*show)(const void* context), const void* context);
// Set while a display server may keep a call waiting without end (from the
// video's start to SDL_Quit): a close signal the process has not ended on
// within 0.7 s then ends it, after removing the temporary files.
void DisplayInUse(bool inUse);

}  // namespace platform::desktop
