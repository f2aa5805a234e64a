// A bitmap resource's bytes (info header, colour table, rows, no file
// header) as the resource loader parses them; what loads is copied into a
// surface.
#include "fuzz/fuzz.h"
#include "platform/core/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CopyAndFree(platform::ParseDib(data, size, -1));
    return 0;
}
