// The write side of the variable services: SetVariable and its entries, the
// hook walk around every write, and UpdateVariable, which decides between
// deleting, updating in place, appending a record and rebuilding a store.
#pragma once

#include "platform/Status.h"
#include "varstore/store/NvramStore.h"

// The UEFI service (runtime-services table, the variable protocol, the SMI).
[[nodiscard]] EFI_STATUS EFIAPI SetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                            UINTN DataSize, VOID* Data);

// SetVariable for trusted SMM callers: the check registry treats them as
// callers from inside.
[[nodiscard]] EFI_STATUS EFIAPI SmmSetVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                               UINTN DataSize, VOID* Data);

// SetVariableWithHooks, then the boot-time images are brought up to date.
[[nodiscard]] EFI_STATUS WriteVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize,
                                       VOID* Data);

// The Super I/O sequences, the checks and both hook walks around UpdateVariable.
[[nodiscard]] EFI_STATUS SetVariableWithHooks(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                              UINTN DataSize, VOID* Data);

// The core, without hooks; also called by the writers inside the driver.
[[nodiscard]] EFI_STATUS UpdateVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                        UINTN DataSize, VOID* Data);

// "StdDefaults" or "MfgDefaults" under NVRAM_DEFAULTS_GUID.
bool IsDefaultsVariable(const CHAR16* Name, const EFI_GUID* VendorGuid);

// A new defaults image may replace the current one only if it describes the
// same variables (with the one size change "PlatformLang" may make).
[[nodiscard]] EFI_STATUS CheckDefaultsReplacement(const CHAR16* Name, UINTN NewSize, const VOID* NewImage);

// The same check for a defaults image that is not stored yet, against the
// image of that name in the firmware's defaults (while boot services last);
// without one, no protected variable may be in the new image.
[[nodiscard]] EFI_STATUS CheckDefaultsCreation(const CHAR16* Name, UINTN NewSize, const VOID* NewImage);

// The memory-overwrite-request control in front of every SetVariable;
// EFI_UNSUPPORTED lets a write through.
[[nodiscard]] EFI_STATUS MemoryOverwriteRequestFilter(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32 Attributes,
                                                      UINTN DataSize, VOID* Data);

// Mirroring into the boot-time driver's images.
inline constexpr UINT8 MIRROR_NV_IMAGE = 0x01;
inline constexpr UINT8 MIRROR_VOLATILE_IMAGE = 0x02;

// Takes the boot-time image records once. A destination that reaches into
// SMRAM stops mirroring for good: SMM never writes into its own memory on
// another component's word.
void TakeMirrorRecords(const NvramStore* BootNv, const NvramStore* BootVolatile, UINT8* MirrorStatus);
void MirrorStoreImages(UINT8 Images);

[[nodiscard]] EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                                                  UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize);
