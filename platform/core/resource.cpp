// Resources embedded in the executable, looked up by type and name or id.
#include <strings.h>

#include <cstdlib>

#include "platform/core/resource_table.h"
#include "platform/win32.h"

namespace {

// A name or type is an integer id (MAKEINTRESOURCE or "#123") or a string.
bool Matches(LPCSTR key, uint16_t id, const char* name) {
    if (IS_INTRESOURCE(key)) return id != 0 && reinterpret_cast<uintptr_t>(key) == id;
    if (key[0] == '#') return id != 0 && std::strtoul(key + 1, nullptr, 10) == id;
    return name && strcasecmp(key, name) == 0;
}

}  // namespace

HRSRC FindResourceA(HMODULE, LPCSTR name, LPCSTR type) {
    if (!name || !type) return nullptr;
    for (int i = 0; i < EmbeddedResourceCount; ++i) {
        const PlatformResource& r = EmbeddedResources[i];
        if (r.data && Matches(type, r.type, nullptr) && Matches(name, r.id, r.name)) return &r;
    }
    return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) { return resource ? resource->data : nullptr; }

LPVOID LockResource(HGLOBAL resourceData) { return const_cast<void*>(resourceData); }

DWORD SizeofResource(HMODULE, HRSRC resource) { return resource ? resource->size : 0; }
