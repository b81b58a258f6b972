// The keep filters that read the instance: rows of the hook tables
// (HookTables.cpp) whose work lies in write/KeepFilters.h.
#pragma once

#include "platform/Guid.h"

// The defaults images and every variable with a default value in the store table.
bool DefaultsFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
