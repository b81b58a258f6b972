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

// Whether Name is Prefix followed by exactly four upper-case hexadecimal
// digits, as the numbered UEFI variables are written ("Boot0001", "Key00A0").
inline bool IsNumberedName(const CHAR16* Name, const CHAR16* Prefix)
{
    while (*Prefix != 0 && *Name == *Prefix) {
        ++Name;
        ++Prefix;
    }
    if (*Prefix != 0) {
        return false;
    }
    for (UINTN i = 0; i < 4; ++i) {
        CHAR16 c = Name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return Name[4] == 0;
}
