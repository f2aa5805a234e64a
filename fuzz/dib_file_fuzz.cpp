// A bitmap file as LoadImageA with LR_LOADFROMFILE reads it (file header,
// info header, colour table, rows), at its own size and resized to a size
// taken from the input's last bytes; what loads is copied into a surface.
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = InputFile(data, size);
    const UINT flags = LR_CREATEDIBSECTION | LR_LOADFROMFILE;
    CopyAndFree(static_cast<HBITMAP>(LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, flags)));
    if (size >= 2) {
        int width = data[size - 1] % 70, height = data[size - 2] % 70;
        CopyAndFree(static_cast<HBITMAP>(LoadImageA(nullptr, path, IMAGE_BITMAP, width, height, flags)));
    }
    return 0;
}
