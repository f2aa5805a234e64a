// Our own stand-in for the GDI calls that copy device-independent bitmaps
// into 8-bit surfaces (see gdi.cpp).
#pragma once

#include "platform/win32.h"

typedef GdiObject* HBITMAP;
typedef GdiObject* HDC;

#define IMAGE_BITMAP 0
#define LR_LOADFROMFILE 0x00000010u
#define LR_CREATEDIBSECTION 0x00002000u
#define SRCCOPY 0x00CC0020u

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags);
BOOL DeleteObject(HGDIOBJ object);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
BOOL StretchBlt(HDC dest, int destX, int destY, int destWidth, int destHeight, HDC source, int sourceX,
                int sourceY, int sourceWidth, int sourceHeight, DWORD rop);
