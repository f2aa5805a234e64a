// 8-bit surfaces: keyed and plain fast blits, colour fills, locks, device
// contexts, the flip chain, and lost surfaces.
#include <cstring>
#include <new>
#include <utility>

#include "platform/core/objects.h"
#include "platform/core/pixels.h"
#include "platform/seam.h"

namespace platform {

// Implements surfaces as 8-bit pixel rows in ordinary memory, with DirectDraw's calls and error
// codes on top. CreatePlainSurface enters each surface in a live list, which LoseAllSurfaces walks
// and Destroy shrinks. The drawing calls check arguments first, then an injected failure, then the
// lost and busy states, then rectangles, and only then touch pixels. Flip swaps the pixel buffers
// of a primary and its back buffer and hands the new front to the presenter and the test record.
// Primary is a plain pointer without a reference of its own; Destroy clears it when that surface
// goes.
Surface* Primary = nullptr;

namespace {

constexpr int MaxSurfaces = 64;
Surface* LiveSurfaces[MaxSurfaces];
int LiveSurfaceCount = 0;

// Right and bottom are exclusive, so they may equal the width and height. Empty and reversed
// rectangles are refused, which leaves the row loops a width and height of at least 1.
bool ValidRect(const RECT& r, int width, int height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= width && r.bottom <= height;
}

RECT WholeOrGiven(const RECT* given, const PixelRows& s) { return given ? *given : RECT{0, 0, s.width, s.height}; }

// Does no bounds check: callers validate the rectangle first. With a pitch of 640, pixel (10, 2)
// lies 1290 bytes in.
uint8_t* PixelAt(const PixelRows& s, int x, int y) { return s.pixels + size_t(y) * s.pitch + x; }

// Rows a multiple of 4 bytes long, the first on a cache line.
constexpr size_t PixelAlignment = 64;

bool AllocatePixels(PixelRows& rows, int width, int height) {
    rows.width = width;
    rows.height = height;
    // Rounds up to the next multiple of 4: a width of 641 gives a pitch of 644, and 640 stays 640.
    // Code that walks rows must step by the pitch, not the width.
    rows.pitch = (width + 3) & ~3;
    size_t bytes = size_t(rows.pitch) * height;
    rows.pixels = static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(PixelAlignment), std::nothrow));
    if (!rows.pixels) return false;
    std::memset(rows.pixels, 0, bytes);
    return true;
}

// Memory from the aligned new must go back through the delete with the same alignment.
void FreePixels(PixelRows& rows) {
    ::operator delete[](rows.pixels, std::align_val_t(PixelAlignment));
    rows.pixels = nullptr;
}

// Takes the fields by reference so that both versions of the description structure share it. It
// overwrites the flags, so a caller with flags to add must do so afterwards, as Lock does.
void FillDescription(const Surface& s, DWORD& flags, DWORD& width, DWORD& height, LONG& pitch,
                     DDPIXELFORMAT& format, DWORD& caps) {
    flags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    width = DWORD(s.plain.width);
    height = DWORD(s.plain.height);
    pitch = s.plain.pitch;
    format = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_PALETTEINDEXED8, 0, 8, 0, 0, 0, 0};
    caps = s.caps;
}

// Takes the back buffer along whatever its reference count, since that surface does not destroy
// itself on Release. The last list entry fills the gap, so the list has no lasting order.
void Destroy(Surface* s) {
    for (int i = 0; i < LiveSurfaceCount; ++i)
        if (LiveSurfaces[i] == s) LiveSurfaces[i] = LiveSurfaces[--LiveSurfaceCount];
    if (s->backBuffer) Destroy(s->backBuffer);
    if (s->palette) s->palette->Release();
    if (Primary == s) Primary = nullptr;
    FreePixels(s->plain);
    delete s;
}

}  // namespace

Surface* CreatePlainSurface(int width, int height, DWORD caps) {
    // Tested before anything is allocated, so a full list leaves nothing to undo. Null means
    // either 64 live surfaces or no memory for the pixels.
    if (LiveSurfaceCount == MaxSurfaces) return nullptr;
    PixelRows plain;
    if (!AllocatePixels(plain, width, height)) return nullptr;
    auto* s = new Surface;
    s->caps = caps;
    s->plain = plain;
    // The device context points at the row description, not at the pixels, so it still finds the
    // right buffer after Flip has swapped them.
    s->dc.surface = &s->plain;
    LiveSurfaces[LiveSurfaceCount++] = s;
    return s;
}

// Wiping the pixels makes a caller that restores a surface but forgets to redraw it show index 0
// instead of its old picture.
void LoseAllSurfaces() {
    for (int i = 0; i < LiveSurfaceCount; ++i) {
        Surface* s = LiveSurfaces[i];
        s->lost = true;
        std::memset(s->plain.pixels, 0, size_t(s->plain.pitch) * s->plain.height);
    }
}

ULONG Surface::AddRef() { return ++references; }

ULONG Surface::Release() {
    // The test for 0 comes first because the count of a back buffer can rest at 0 while the
    // surface lives on; another decrement would wrap it round. GetAttachedSurface can raise it
    // again.
    if (references == 0 || --references > 0) return references;
    // A back buffer lives as long as its primary's flip chain.
    if (!owner) Destroy(this);
    return 0;
}

HRESULT Surface::Blt(RECT* destRect, IDirectDrawSurface4* source, RECT*, DWORD flags, DDBLTFX* fx) {
    HRESULT injected;
    // Only colour fills are served, and a source surface is refused. Bad arguments return before
    // the injection test, so they do not use up a failure's skipped calls.
    if (!(flags & DDBLT_COLORFILL) || source || !fx || fx->dwSize != sizeof(DDBLTFX)) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("Blt", &injected)) return injected;
    if (lost) return DDERR_SURFACELOST;
    if (locked) return DDERR_SURFACEBUSY;
    RECT r = WholeOrGiven(destRect, plain);
    if (!ValidRect(r, plain.width, plain.height)) return DDERR_INVALIDRECT;
    FillRows(PixelAt(plain, r.left, r.top), plain.pitch, r.right - r.left, r.bottom - r.top,
             uint8_t(fx->dwFillColor & 0xFF));
    return DD_OK;
}

HRESULT Surface::BltFast(DWORD x, DWORD y, IDirectDrawSurface4* source, RECT* sourceRect, DWORD flags) {
    HRESULT injected;
    auto* from = static_cast<Surface*>(source);
    if (!from) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("BltFast", &injected)) return injected;
    if (lost || from->lost) return DDERR_SURFACELOST;
    if (locked || from->locked) return DDERR_SURFACEBUSY;
    RECT r = WholeOrGiven(sourceRect, from->plain);
    if (!ValidRect(r, from->plain.width, from->plain.height)) return DDERR_INVALIDRECT;
    int w = r.right - r.left, h = r.bottom - r.top;
    // In 64 bits: a rectangle wider or taller than this surface must not wrap
    // into a bound that lets it through.
    if (int64_t(x) + w > plain.width || int64_t(y) + h > plain.height) return DDERR_INVALIDRECT;
    const uint8_t* in = PixelAt(from->plain, r.left, r.top);
    // The bounds check above also makes these casts exact: x and y are now no larger than this
    // surface's size.
    uint8_t* out = PixelAt(plain, int(x), int(y));
    if ((flags & DDBLTFAST_SRCCOLORKEY) && from->hasKey)
        CopyKeyedRows(in, from->plain.pitch, out, plain.pitch, w, h, from->key);
    else CopyRows(in, from->plain.pitch, out, plain.pitch, w, h);
    return DD_OK;
}

HRESULT Surface::Flip(IDirectDrawSurface4*, DWORD) {
    HRESULT injected;
    if (!backBuffer) return DDERR_NOTFLIPPABLE;
    if (InjectedFailure("Flip", &injected)) return injected;
    if (lost || backBuffer->lost) return DDERR_SURFACELOST;
    if (locked || backBuffer->locked) return DDERR_SURFACEBUSY;
    // Only the pointers change hands, so both surfaces must have the same size and pitch. Each
    // object keeps its identity: the caller goes on drawing through the same back buffer, which
    // now holds the previous front picture.
    std::swap(plain.pixels, backBuffer->plain.pixels);
    PALETTEENTRY shown[256];
    // The surface's own palette wins; without one the screen palette gives the colours.
    if (palette) palette->Shown(shown);
    else std::memcpy(shown, ScreenPalette(), sizeof shown);
    backend::Present(plain.pixels, plain.pitch, shown);
    RecordFlip(plain.pixels, plain.pitch, shown);
    return DD_OK;
}

HRESULT Surface::GetAttachedSurface(DDSCAPS2* wanted, IDirectDrawSurface4** surface) {
    HRESULT injected;
    if (!wanted || !surface) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("GetAttachedSurface", &injected)) return injected;
    if (!(wanted->dwCaps & DDSCAPS_BACKBUFFER) || !backBuffer) return DDERR_NOTFOUND;
    // The caller gets a reference of its own and must release it.
    backBuffer->AddRef();
    *surface = backBuffer;
    return DD_OK;
}

// A surface has one device context, lent to one holder at a time. It and a lock exclude each
// other: GetDC refuses while locked, Lock while the context is out.
HRESULT Surface::GetDC(HDC* out) {
    HRESULT injected;
    if (!out) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("GetDC", &injected)) return injected;
    if (lost) return DDERR_SURFACELOST;
    if (dcOut) return DDERR_DCALREADYCREATED;
    if (locked) return DDERR_SURFACEBUSY;
    dcOut = true;
    *out = &dc;
    return DD_OK;
}

HRESULT Surface::ReleaseDC(HDC out) {
    if (out != &dc || !dcOut) return DDERR_INVALIDPARAMS;
    dcOut = false;
    return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(DDSURFACEDESC* desc) {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    FillDescription(*this, desc->dwFlags, desc->dwWidth, desc->dwHeight, desc->lPitch, desc->ddpfPixelFormat,
                    desc->ddsCaps.dwCaps);
    return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(DDSURFACEDESC2* desc) {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    FillDescription(*this, desc->dwFlags, desc->dwWidth, desc->dwHeight, desc->lPitch, desc->ddpfPixelFormat,
                    desc->ddsCaps.dwCaps);
    return DD_OK;
}

HRESULT Surface::IsLost() { return lost ? DDERR_SURFACELOST : DD_OK; }

HRESULT Surface::Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD, HANDLE) {
    HRESULT injected;
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("Lock", &injected)) return injected;
    if (lost) return DDERR_SURFACELOST;
    if (locked || dcOut) return DDERR_SURFACEBUSY;
    RECT r = WholeOrGiven(rect, plain);
    if (!ValidRect(r, plain.width, plain.height)) return DDERR_INVALIDRECT;
    FillDescription(*this, desc->dwFlags, desc->dwWidth, desc->dwHeight, desc->lPitch, desc->ddpfPixelFormat,
                    desc->ddsCaps.dwCaps);
    desc->dwFlags |= DDSD_LPSURFACE;
    // Points at the rectangle's top left pixel, while the pitch remains that of the whole surface.
    desc->lpSurface = PixelAt(plain, r.left, r.top);
    locked = true;
    return DD_OK;
}

HRESULT Surface::Unlock(RECT*) {
    if (!locked) return DDERR_NOTLOCKED;
    locked = false;
    return DD_OK;
}

// Brings back the use of the surface, not its contents: the pixels stay as they are until redrawn.
// The back buffer is restored along with its primary.
HRESULT Surface::Restore() {
    HRESULT injected;
    if (InjectedFailure("Restore", &injected)) return injected;
    lost = false;
    if (backBuffer) backBuffer->lost = false;
    return DD_OK;
}

HRESULT Surface::SetColorKey(DWORD flags, DDCOLORKEY* key) {
    if (!(flags & DDCKEY_SRCBLT)) return DDERR_INVALIDPARAMS;
    // A null key removes the colour key, after which keyed BltFast calls from this surface copy
    // every pixel. The separate flag is needed because index 0 is a valid key.
    hasKey = key != nullptr;
    this->key = key ? uint8_t(key->dwColorSpaceLowValue & 0xFF) : 0;
    return DD_OK;
}

HRESULT Surface::SetPalette(IDirectDrawPalette* newPalette) {
    // The new palette gains its reference before the old one loses its own, so setting the same
    // palette again cannot drop its count to 0 in between.
    if (newPalette) newPalette->AddRef();
    if (palette) palette->Release();
    palette = static_cast<Palette*>(newPalette);
    if (palette) palette->Shown(attachedColours);
    return DD_OK;
}

int LiveSurfaceObjects() { return LiveSurfaceCount; }

}  // namespace platform

// Gives the live buffer, not a copy. After a flip the same address belongs to the other surface of
// the chain, so ask again.
SeamPixels SeamSurfacePixels(IDirectDrawSurface4* surface) {
    auto* s = static_cast<platform::Surface*>(surface);
    if (!s) return {nullptr, 0, 0, 0};
    return {s->plain.pixels, s->plain.width, s->plain.height, s->plain.pitch};
}
