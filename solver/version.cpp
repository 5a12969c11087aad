// The library's version, from the macros of its public header.
#include "box_qp.h"

#define KELPIE_TEXT(value) #value
#define KELPIE_VERSION_TEXT(major, minor, patch) KELPIE_TEXT(major) "." KELPIE_TEXT(minor) "." KELPIE_TEXT(patch)

extern "C" const char* kelpie_version(void) {
    return KELPIE_VERSION_TEXT(KELPIE_VERSION_MAJOR, KELPIE_VERSION_MINOR, KELPIE_VERSION_PATCH);
}
