// The application shell: start-up, the window procedure, the frame routine,
// the exit fade and the tear-down.
#pragma once

#include "platform/win32.h"

constexpr const char* TitleText = "Velmora";

extern int IntroMode;    // 0 running, 2 leaving
extern int AppActive;    // 1 while the intro is the active application
extern HWND MainWindow;  // the window that received Escape
extern int FadeCounter;  // 0, 2, 4, ... during the exit fade
extern int ExitCode;     // 1 once start-up has failed

// startup.cpp
int InitIntro(HINSTANCE instance, int showCommand);
LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int FatalError(HWND window, int code, const char* format, ...);
void ReleaseAll();

// frame.cpp
HRESULT RenderFrame();
void FadeOutStep();
