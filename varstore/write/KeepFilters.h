// Which variables survive a filtered store copy: the essential variables
// (Secure Boot keys and databases, console paths, memory-overwrite control,
// ...), the pre-memory phase's variables, and the defaults.
#pragma once

#include "varstore/write/StoreUpdate.h"

bool EssentialFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
bool EssentialExceptFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
bool PeiVariableFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
bool DefaultsFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);

// Whether the variable is on the essential or the pre-memory keep list.
bool IsEssentialVariable(const CHAR16* Name, const EFI_GUID* Guid);
bool IsPeiVariable(const CHAR16* Name, const EFI_GUID* Guid);

// Keeps "BootOrder" and every "Boot####" it lists.
[[nodiscard]] EFI_STATUS PreserveBootOrder(GetFromSourceFn GetFromSource, CopyFromSourceFn CopyFromSource);
