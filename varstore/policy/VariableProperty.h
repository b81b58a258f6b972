// VariableProperty: the 24-byte property record of the variable check
// registry. Drivers hand it in through the check protocol and the variable
// SMI, so its layout is fixed: every field sits at its natural alignment and
// the record has no padding.
#pragma once

#include <stddef.h>

#include "platform/BaseTypes.h"

// Only records of this revision constrain anything.
inline constexpr UINT16 VARIABLE_PROPERTY_REVISION = 1;

// Property bits.
inline constexpr UINT16 VARIABLE_PROPERTY_READ_ONLY = 0x0001;

struct VariableProperty {
    UINT16 Revision;
    UINT16 Property;   // VARIABLE_PROPERTY_* bits
    UINT32 Attributes; // the exact attributes a write must carry; 0 = any
    UINT64 MinSize;    // smallest accepted data size
    UINT64 MaxSize;    // largest accepted data size
};
static_assert(sizeof(VariableProperty) == 24);
static_assert(offsetof(VariableProperty, Revision) == 0);
static_assert(offsetof(VariableProperty, Property) == 2);
static_assert(offsetof(VariableProperty, Attributes) == 4);
static_assert(offsetof(VariableProperty, MinSize) == 8);
static_assert(offsetof(VariableProperty, MaxSize) == 16);
