// The entry point, the start-up sequence, the window procedure, the report
// of a failed start-up and the tear-down.
#include <cstdarg>
#include <cstdio>

#include "display/display.h"
#include "effects/effects.h"
#include "music/music.h"
#include "shell/shell.h"
#include "writer/writer.h"

// Start-up, message loop and tear-down, tied together by IntroMode, AppActive and ExitCode.
// InitIntro prepares the window, the display, the effects and the music; WinMain then handles
// waiting messages first and draws a frame only when none waits and the program is active. Escape
// only sets IntroMode to 2: the frame routine fades out and posts WM_CLOSE, whose default handling
// destroys the window. WM_DESTROY then releases everything and posts the quit message that ends
// the loop. FatalError leads into the same WM_DESTROY path, with ExitCode already 1.
int IntroMode;
int AppActive;
HWND MainWindow;
int ExitCode;

namespace {

// Each bitmap with the message that reports it missing.
struct BitmapLoad {
    IDirectDrawSurface** surface;
    const char* name;
    const char* failure;
};
const BitmapLoad BitmapLoads[] = {
    {&LogoSurface, "LOGO", "Loading logo failed!"},
    {&CreditSurface, "QUILDA", "Loading Talvor&Brisko failed!"},
    {&FontSurface, "FONT", "Loading font failed!"},
};

// Clearing the caller's pointer lets ReleaseAll run twice, as it does when FatalError calls it and
// then destroys the window.
template <typename Object>
void ReleaseObject(Object*& object) {
    if (object) object->Release();
    object = nullptr;
}

}  // namespace

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // A failed start-up ends with exit code 1, after its message was shown.
    if (InitIntro(instance, showCommand) != 0) return 1;
    MSG message;
    for (;;) {
        // The message is only looked at here, so GetMessageA below takes it without blocking, and
        // its 0 for WM_QUIT is where the loop ends.
        if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!GetMessageA(&message, nullptr, 0, 0)) return static_cast<int>(message.wParam);
            TranslateMessage(&message);
            DispatchMessageA(&message);
        } else if (AppActive == 1) {
            RenderFrame();
        } else {
            WaitMessage();
        }
    }
}

int InitIntro(HINSTANCE instance, int showCommand) {
    // Written before the first step that can fail, so every failure path must reach StopMusic:
    // directly below, or through ReleaseAll.
    WriteModuleFile();

    WNDCLASSA windowClass = {};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(101));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszMenuName = TitleText;
    windowClass.lpszClassName = TitleText;
    RegisterClassA(&windowClass);

    HWND window = CreateWindowExA(WS_EX_TOPMOST, TitleText, TitleText, WS_POPUP, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                                  GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, instance, nullptr);
    if (!window) {
        StopMusic();  // deletes the module file written above
        return 1;
    }
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    const char* failure = "";
    HRESULT result = OpenDisplay(window, &failure);
    if (result != DD_OK) return FatalError(window, result, failure);

    WriterRect = {0, 0, 400, 300};
    ClearWriter();
    MakeDisplayPalette();
    for (const BitmapLoad& load : BitmapLoads) {
        *load.surface = DDCreateBitmapSurface(BaseDirectDraw, load.name, 0, 0);
        // The code 0 makes InitIntro return 0, so WinMain does enter its loop; the quit message
        // already posted by WM_DESTROY carries ExitCode 1 and ends it.
        if (!*load.surface) return FatalError(window, 0, load.failure);
    }
    // The first interface served only the loaders above.
    ReleaseObject(BaseDirectDraw);
    SetColorKeys();
    IntroMode = 0;
    LayoutNextLine();
    InitLockDesc(&LockDesc);
    BuildSineTable(SineTableSize, 56, SineTable);
    InitStars();
    StartMusic();
    InitFire();
    CreditOffset = 30;
    Sleep(300);
    return 0;
}

LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY:
            ReleaseAll();
            PostQuitMessage(ExitCode);
            return 0;
        case WM_ACTIVATEAPP:
            AppActive = wParam == 1 || wParam == 2;
            return 0;
        case WM_SETCURSOR:
            SetCursor(nullptr);
            // A nonzero answer ends the handling; DefWindowProcA would put the class's arrow back.
            return 1;
        case WM_KEYDOWN:
            if (wParam != VK_ESCAPE) break;
            IntroMode = 2;
            MainWindow = window;
            return 0;
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int FatalError(HWND window, int code, const char* format, ...) {
    char text[128];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // Set before DestroyWindow, which sends WM_DESTROY during the call, where ExitCode is read.
    ExitCode = 1;
    ReleaseAll();
    MessageBoxA(window, text, TitleText, MB_OK);
    DestroyWindow(window);
    return code;
}

void ReleaseAll() {
    if (DirectDrawObject) {
        ReleaseObject(PrimarySurface);
        BackBuffer = nullptr;  // went with the primary's flip chain
        ReleaseObject(LogoSurface);
        ReleaseObject(CreditSurface);
        ReleaseObject(DisplayPalette);
        ReleaseObject(WriterSurface);
        ReleaseObject(FontSurface);
        ReleaseObject(DirectDrawObject);
    }
    // Outside the test above, because a start-up that fails early can still hold this interface;
    // after a complete one it is already null.
    ReleaseObject(BaseDirectDraw);
    StopMusic();
}
