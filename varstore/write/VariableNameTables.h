// The names, and the exact attributes, that UEFI allows
// under the global variable namespace and the image security database
// namespace. Read-only tables, each ended by a row with a null Name.
#pragma once

#include "platform/BaseTypes.h"

struct VariableNameRule {
    const CHAR16* Name;
    UINT32 Attributes; // without EFI_VARIABLE_APPEND_WRITE
};

// Names allowed under EFI_GLOBAL_VARIABLE.
extern const VariableNameRule GlobalVariableTable[];

// Numbered names under EFI_GLOBAL_VARIABLE ("Boot****"): the last four
// characters of a pattern stand for four hexadecimal digits.
extern const VariableNameRule GlobalVariablePatternTable[];

// The only names accepted under EFI_IMAGE_SECURITY_DATABASE_GUID.
extern const VariableNameRule ImageSecurityVariableTable[];
