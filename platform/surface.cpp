// 8-bit surfaces on SDL surfaces: keyed and plain fast blits, colour fills,
// locks, device contexts, the flip chain, and lost surfaces.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/objects.h"
#include "platform/seam.h"

namespace platform {

Surface* Primary = nullptr;

namespace {

constexpr int MaxSurfaces = 64;
Surface* LiveSurfaces[MaxSurfaces];
int LiveSurfaceCount = 0;

bool ValidRect(const RECT& r, int width, int height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= width && r.bottom <= height;
}

RECT WholeOrGiven(const RECT* given, const SDL_Surface* s) { return given ? *given : RECT{0, 0, s->w, s->h}; }

uint8_t* PixelAt(const SDL_Surface* s, int x, int y) { return static_cast<uint8_t*>(s->pixels) + y * s->pitch + x; }

// The pixel work of fills and fast blits, row by row on the 8-bit pixels, as
// SDL's fill and blit do it for surfaces that share one palette. SDL's own
// 8-bit paths store past the cache and test each keyed pixel with a branch:
// tens of times slower than this on a frame that every layer then draws over.
void FillRows(SDL_Surface* s, const SDL_Rect& r, uint8_t index) {
    for (int y = r.y; y < r.y + r.h; ++y) std::memset(PixelAt(s, r.x, y), index, size_t(r.w));
}

void CopyRows(const SDL_Surface* from, const SDL_Rect& r, SDL_Surface* to, int x, int y) {
    for (int row = 0; row < r.h; ++row)
        std::memcpy(PixelAt(to, x, y + row), PixelAt(from, r.x, r.y + row), size_t(r.w));
}

// Every source pixel but those of the key's index, sixteen at a time: a
// group all of the key leaves the destination alone, a group without it is
// copied, and a mixed group is merged by a mask.
void CopyKeyedRows(const SDL_Surface* from, const SDL_Rect& r, SDL_Surface* to, int x, int y, uint8_t key) {
    for (int row = 0; row < r.h; ++row) {
        const uint8_t* in = PixelAt(from, r.x, r.y + row);
        uint8_t* out = PixelAt(to, x, y + row);
        int i = 0;
#if defined(__SSE2__)
        const __m128i keys = _mm_set1_epi8(static_cast<char>(key));
        for (; i + 16 <= r.w; i += 16) {
            __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            __m128i keep = _mm_cmpeq_epi8(source, keys);
            int keyed = _mm_movemask_epi8(keep);
            if (keyed == 0xFFFF) continue;
            if (keyed != 0) {
                __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
                source = _mm_or_si128(_mm_and_si128(keep, under), _mm_andnot_si128(keep, source));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), source);
        }
#endif
        for (; i < r.w; ++i)
            if (in[i] != key) out[i] = in[i];
    }
}

void FillDescription(const Surface& s, DWORD& flags, DWORD& width, DWORD& height, LONG& pitch,
                     DDPIXELFORMAT& format, DWORD& caps) {
    flags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    width = s.plain->w;
    height = s.plain->h;
    pitch = s.plain->pitch;
    format = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_PALETTEINDEXED8, 0, 8, 0, 0, 0, 0};
    caps = s.caps;
}

void Destroy(Surface* s) {
    for (int i = 0; i < LiveSurfaceCount; ++i)
        if (LiveSurfaces[i] == s) LiveSurfaces[i] = LiveSurfaces[--LiveSurfaceCount];
    if (s->backBuffer) Destroy(s->backBuffer);
    if (s->palette) s->palette->Release();
    if (Primary == s) Primary = nullptr;
    SDL_FreeSurface(s->plain);
    delete s;
}

}  // namespace

Surface* CreatePlainSurface(int width, int height, DWORD caps) {
    if (LiveSurfaceCount == MaxSurfaces) return nullptr;
    SDL_Surface* plain = SDL_CreateRGBSurfaceWithFormat(0, width, height, 8, SDL_PIXELFORMAT_INDEX8);
    if (!plain) return nullptr;
    std::memset(plain->pixels, 0, size_t(plain->pitch) * height);
    auto* s = new Surface;
    s->caps = caps;
    s->plain = plain;
    s->dc.surface = plain;
    LiveSurfaces[LiveSurfaceCount++] = s;
    return s;
}

void LoseAllSurfaces() {
    for (int i = 0; i < LiveSurfaceCount; ++i) {
        Surface* s = LiveSurfaces[i];
        s->lost = true;
        std::memset(s->plain->pixels, 0, size_t(s->plain->pitch) * s->plain->h);
    }
}

ULONG Surface::AddRef() { return ++references; }

ULONG Surface::Release() {
    if (references == 0 || --references > 0) return references;
    // A back buffer lives as long as its primary's flip chain.
    if (!owner) Destroy(this);
    return 0;
}

HRESULT Surface::Blt(RECT* destRect, IDirectDrawSurface4* source, RECT*, DWORD flags, DDBLTFX* fx) {
    HRESULT injected;
    if (!(flags & DDBLT_COLORFILL) || source || !fx || fx->dwSize != sizeof(DDBLTFX)) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("Blt", &injected)) return injected;
    if (lost) return DDERR_SURFACELOST;
    if (locked) return DDERR_SURFACEBUSY;
    RECT r = WholeOrGiven(destRect, plain);
    if (!ValidRect(r, plain->w, plain->h)) return DDERR_INVALIDRECT;
    FillRows(plain, SDL_Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}, uint8_t(fx->dwFillColor & 0xFF));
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
    if (!ValidRect(r, from->plain->w, from->plain->h)) return DDERR_INVALIDRECT;
    int w = r.right - r.left, h = r.bottom - r.top;
    // In 64 bits: a rectangle wider or taller than this surface must not wrap
    // into a bound that lets it through.
    if (int64_t(x) + w > plain->w || int64_t(y) + h > plain->h) return DDERR_INVALIDRECT;
    SDL_Rect s{r.left, r.top, w, h};
    if ((flags & DDBLTFAST_SRCCOLORKEY) && from->hasKey)
        CopyKeyedRows(from->plain, s, plain, int(x), int(y), from->key);
    else CopyRows(from->plain, s, plain, int(x), int(y));
    return DD_OK;
}

HRESULT Surface::Flip(IDirectDrawSurface4*, DWORD) {
    HRESULT injected;
    if (!backBuffer) return DDERR_NOTFLIPPABLE;
    if (InjectedFailure("Flip", &injected)) return injected;
    if (lost || backBuffer->lost) return DDERR_SURFACELOST;
    if (locked || backBuffer->locked) return DDERR_SURFACEBUSY;
    std::swap(plain, backBuffer->plain);
    dc.surface = plain;
    backBuffer->dc.surface = backBuffer->plain;
    PALETTEENTRY shown[256];
    if (palette) palette->Shown(shown);
    else std::memcpy(shown, ScreenPalette(), sizeof shown);
    PresentFrame(static_cast<const uint8_t*>(plain->pixels), plain->pitch, shown);
    RecordFlip(static_cast<const uint8_t*>(plain->pixels), plain->pitch, shown);
    return DD_OK;
}

HRESULT Surface::GetAttachedSurface(DDSCAPS2* wanted, IDirectDrawSurface4** surface) {
    HRESULT injected;
    if (!wanted || !surface) return DDERR_INVALIDPARAMS;
    if (InjectedFailure("GetAttachedSurface", &injected)) return injected;
    if (!(wanted->dwCaps & DDSCAPS_BACKBUFFER) || !backBuffer) return DDERR_NOTFOUND;
    backBuffer->AddRef();
    *surface = backBuffer;
    return DD_OK;
}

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
    if (!ValidRect(r, plain->w, plain->h)) return DDERR_INVALIDRECT;
    FillDescription(*this, desc->dwFlags, desc->dwWidth, desc->dwHeight, desc->lPitch, desc->ddpfPixelFormat,
                    desc->ddsCaps.dwCaps);
    desc->dwFlags |= DDSD_LPSURFACE;
    desc->lpSurface = static_cast<uint8_t*>(plain->pixels) + r.top * plain->pitch + r.left;
    locked = true;
    return DD_OK;
}

HRESULT Surface::Unlock(RECT*) {
    if (!locked) return DDERR_NOTLOCKED;
    locked = false;
    return DD_OK;
}

HRESULT Surface::Restore() {
    HRESULT injected;
    if (InjectedFailure("Restore", &injected)) return injected;
    lost = false;
    if (backBuffer) backBuffer->lost = false;
    return DD_OK;
}

HRESULT Surface::SetColorKey(DWORD flags, DDCOLORKEY* key) {
    if (!(flags & DDCKEY_SRCBLT)) return DDERR_INVALIDPARAMS;
    hasKey = key != nullptr;
    this->key = key ? uint8_t(key->dwColorSpaceLowValue & 0xFF) : 0;
    return DD_OK;
}

HRESULT Surface::SetPalette(IDirectDrawPalette* newPalette) {
    if (newPalette) newPalette->AddRef();
    if (palette) palette->Release();
    palette = static_cast<Palette*>(newPalette);
    return DD_OK;
}

int LiveSurfaceObjects() { return LiveSurfaceCount; }

}  // namespace platform

SeamPixels SeamSurfacePixels(IDirectDrawSurface4* surface) {
    auto* s = static_cast<platform::Surface*>(surface);
    if (!s) return {nullptr, 0, 0, 0};
    return {static_cast<const uint8_t*>(s->plain->pixels), s->plain->w, s->plain->h, s->plain->pitch};
}
