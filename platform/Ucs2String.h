// The few operations on NUL-terminated UCS-2 names the drivers need.
#pragma once

#include "platform/BaseTypes.h"

// Characters before the terminating 0x0000.
inline UINTN Ucs2Length(const CHAR16* Name)
{
    UINTN length = 0;
    while (Name[length] != 0) {
        ++length;
    }
    return length;
}

// Whether two names are equal, character by character (case-sensitive).
inline bool Ucs2Equal(const CHAR16* a, const CHAR16* b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
