// The DirectDraw object: cooperative level, the 640x480x8 display mode shown
// on the whole window, surface and palette creation.
#include "platform/core/objects.h"

const IID IID_IDirectDraw4 = {0x9C59509A};

namespace platform {
namespace {

// Raised by DirectDrawCreate and lowered by the last Release, so LiveDisplayObjects can report
// objects still held.
int LiveDirectDraws = 0;

// The calls build on each other: SetCooperativeLevel sets `exclusive`, SetDisplayMode needs it and
// sets `modeSet`, and a primary surface needs `modeSet`. Off-screen surfaces and palettes need
// neither.
struct DirectDraw final : IDirectDraw4 {
    ULONG references = 1;
    HWND window = nullptr;
    bool exclusive = false;
    bool modeSet = false;

    ULONG AddRef() override { return ++references; }

    ULONG Release() override {
        if (--references > 0) return references;
        // The presenter is open exactly when modeSet is true, so an object that never set a mode
        // leaves it alone.
        if (modeSet) backend::ClosePresenter();
        --LiveDirectDraws;
        delete this;
        return 0;
    }

    HRESULT QueryInterface(REFIID iid, LPVOID* object) override {
        HRESULT injected;
        if (!object) return DDERR_INVALIDPARAMS;
        if (InjectedFailure("QueryInterface", &injected)) return injected;
        if (iid.value != IID_IDirectDraw4.value) return E_NOINTERFACE;
        // The new pointer shares this object's one count, so the caller owes a Release for it as
        // well.
        AddRef();
        *object = static_cast<IDirectDraw4*>(this);
        return DD_OK;
    }

    HRESULT SetCooperativeLevel(HWND owner, DWORD flags) override {
        HRESULT injected;
        if (InjectedFailure("SetCooperativeLevel", &injected)) return injected;
        bool wantsExclusive = (flags & DDSCL_EXCLUSIVE) != 0;
        // Exclusive use is refused without DDSCL_FULLSCREEN, an owner window and an existing main
        // window; a refusal leaves the earlier level in place.
        if (wantsExclusive && (!(flags & DDSCL_FULLSCREEN) || !owner || !MainWindow())) return DDERR_INVALIDPARAMS;
        window = owner;
        exclusive = wantsExclusive;
        return DD_OK;
    }

    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bits, DWORD, DWORD) override {
        HRESULT injected;
        if (InjectedFailure("SetDisplayMode", &injected)) return injected;
        if (!exclusive) return DDERR_NOEXCLUSIVEMODE;
        if (width != DWORD(DisplayWidth) || height != DWORD(DisplayHeight) || bits != 8) return DDERR_INVALIDMODE;
        // Repeating the call succeeds without opening a second presenter. When opening fails,
        // modeSet stays false, so the call can be tried again and Release has nothing to close.
        if (!modeSet && !backend::OpenPresenter()) return E_FAIL;
        modeSet = true;
        return DD_OK;
    }

    // Both CreateSurface overloads end here with the fields they share. A primary surface ignores
    // width and height and takes the display's size.
    HRESULT Create(DWORD flags, DWORD caps, DWORD width, DWORD height, DWORD backBuffers,
                   IDirectDrawSurface4** out) {
        HRESULT injected;
        if (!out) return DDERR_INVALIDPARAMS;
        if (InjectedFailure("CreateSurface", &injected)) return injected;
        if (caps & DDSCAPS_PRIMARYSURFACE) {
            if (!modeSet) return DDERR_NOEXCLUSIVEMODE;
            if (Primary) return DDERR_PRIMARYSURFACEALREADYEXISTS;
            // Only a flipping chain with exactly one back buffer is accepted as primary, and the
            // count is believed only if DDSD_BACKBUFFERCOUNT marks it as filled in.
            bool chain = (flags & DDSD_BACKBUFFERCOUNT) && (caps & DDSCAPS_FLIP) && (caps & DDSCAPS_COMPLEX);
            if (!chain || backBuffers != 1) return DDERR_INVALIDPARAMS;
            Surface* front = CreatePlainSurface(DisplayWidth, DisplayHeight, caps);
            // The back buffer is tried only when the front exists, so the single null test below
            // covers both failures; Primary is still unset then, and only the front may need
            // releasing.
            Surface* back = front ? CreatePlainSurface(DisplayWidth, DisplayHeight, DDSCAPS_BACKBUFFER | DDSCAPS_FLIP) : nullptr;
            if (!back) {
                if (front) front->Release();
                return E_OUTOFMEMORY;
            }
            back->references = 0;  // owned by the chain
            back->owner = front;
            front->backBuffer = back;
            Primary = front;
            *out = front;
            return DD_OK;
        }
        // Both size flags must be present, and the limits are checked while the values are
        // unsigned, so the later conversions to int cannot go negative.
        if ((flags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) || width < 1 || height < 1 ||
            width > 4096 || height > 4096)
            return DDERR_INVALIDPARAMS;
        Surface* s = CreatePlainSurface(int(width), int(height), caps | DDSCAPS_OFFSCREENPLAIN);
        if (!s) return E_OUTOFMEMORY;
        *out = s;
        return DD_OK;
    }

    HRESULT CreateSurface(DDSURFACEDESC* d, IDirectDrawSurface4** out, IUnknown*) override {
        // dwSize must match this overload's own structure, since the fields are read at that
        // structure's offsets.
        if (!d || d->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
        return Create(d->dwFlags, d->ddsCaps.dwCaps, d->dwWidth, d->dwHeight, d->dwBackBufferCount, out);
    }

    HRESULT CreateSurface(DDSURFACEDESC2* d, IDirectDrawSurface4** out, IUnknown*) override {
        if (!d || d->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
        return Create(d->dwFlags, d->ddsCaps.dwCaps, d->dwWidth, d->dwHeight, d->dwBackBufferCount, out);
    }

    HRESULT CreatePalette(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** out, IUnknown*) override {
        HRESULT injected;
        if (!out || !entries || !(flags & DDPCAPS_8BIT)) return DDERR_INVALIDPARAMS;
        if (InjectedFailure("CreatePalette", &injected)) return injected;
        auto* p = new Palette;
        p->caps = flags;
        // The count is fixed at 256, so `entries` must point to a full table.
        p->SetEntries(0, 0, 256, entries);
        ++LivePalettes;
        *out = p;
        return DD_OK;
    }
};

}  // namespace

int LiveDisplayObjects() { return LiveDirectDraws + LivePalettes + LiveSurfaceObjects(); }

}  // namespace platform

HRESULT DirectDrawCreate(GUID*, IDirectDraw** directDraw, IUnknown*) {
    HRESULT injected;
    if (!directDraw) return DDERR_INVALIDPARAMS;
    if (platform::InjectedFailure("DirectDrawCreate", &injected)) return injected;
    ++platform::LiveDirectDraws;
    *directDraw = new platform::DirectDraw;
    return DD_OK;
}
