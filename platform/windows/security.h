// The security descriptor of the program's private folders, apart so that a
// test can read what is asked of the system: one entry, for the current user
// alone, with full access, inherited by everything made inside, and nothing
// inherited from the folder above (the protected flag).
#pragma once

#include <windows.h>

namespace platform::windows {

struct PrivateSecurity {
    alignas(TOKEN_USER) BYTE user[256];
    alignas(ACL) BYTE acl[512];
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes;
};

// Fills `security`; its attributes point into it, so it must stay in place.
bool MakePrivateSecurity(PrivateSecurity& security);

}  // namespace platform::windows
