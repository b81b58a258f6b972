// Which variables survive a filtered store copy: the essential variables
// (Secure Boot keys and databases, console paths, memory-overwrite control,
// ...), the pre-memory phase's variables, and the defaults; for the last
// resort of a rebuild also the boot manager's variables, the setup password
// and lock mailbox variables and the namespace of the variable written.
#pragma once

#include "varstore/write/StoreUpdate.h"

bool EssentialFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
bool EssentialExceptFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
bool PeiVariableFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
// The defaults images and every variable with a default value: one that a
// defaults image of the store table holds (the root's DefaultsFilter row).
bool IsDefaultsOrHasDefault(const StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid);
// "BootOrder", "BootNext", "DriverOrder", "Boot####", "Driver####" and
// "Key####" (four upper-case hexadecimal digits) under EFI_GLOBAL_VARIABLE.
bool BootManagerFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
// "QORBISSetup" (the encoded passwords), "NvLockMailbox" and "VELDPSWFlagTable".
bool SetupPasswordFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
// Every variable under the vendor GUID Context points to.
bool SameNamespaceFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);

// Whether the variable is on the essential or the pre-memory keep list.
bool IsEssentialVariable(const CHAR16* Name, const EFI_GUID* Guid);
bool IsPeiVariable(const CHAR16* Name, const EFI_GUID* Guid);
// PK, KEK, db or dbx: a key rotation or a revocation must land.
bool IsSecureBootKeyVariable(const CHAR16* Name, const EFI_GUID* Guid);

// Keeps "BootOrder" and every "Boot####" it lists.
[[nodiscard]] EFI_STATUS PreserveBootOrder(VOID* Context, GetFromSourceFn GetFromSource,
                                           CopyFromSourceFn CopyFromSource);
