// The embedded resources, as the build generates them from resources/velmora.rc.
#pragma once

#include <cstdint>

struct PlatformResource {
    uint16_t type;      // RT_* number
    uint16_t id;        // integer id, or 0 when the resource is named
    const char* name;   // the name, or nullptr when it has an id
    const uint8_t* data;
    uint32_t size;
};

extern const PlatformResource EmbeddedResources[];
extern const int EmbeddedResourceCount;
