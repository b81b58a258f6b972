// The interfaces start-up publishes, and the functions of them that belong
// to start-up: the variable protocol (and the SMM runtime services it
// fills), the runtime-access switch, the trusted SMM variable protocol and
// the image update protocol.
#pragma once

#include "varstore/startup/DriverEntry.h"
#include "varstore/startup/ImageUpdate.h"
#include "varstore/startup/StartupPhases.h"

extern const NVRAM_VARIABLE_PROTOCOL NvramVariableProtocol;
extern const NVRAM_RUNTIME_ACCESS_TABLE NvramRuntimeAccessTable;
extern const TRUSTED_SMM_VARIABLE_PROTOCOL TrustedSmmVariableProtocol;
extern const NVRAM_IMAGE_UPDATE_PROTOCOL NvramImageUpdateProtocol;

// EnforceRuntimeAccess = !Allow.
[[nodiscard]] EFI_STATUS EFIAPI RuntimeAccessSwitch(BOOLEAN Allow);

[[nodiscard]] EFI_STATUS EFIAPI ImportStoreImage(const NVRAM_IMAGE_UPDATE_PROTOCOL* This, VOID* Image, UINT64 ImageSize,
                                                 BOOLEAN Replace);
[[nodiscard]] EFI_STATUS EFIAPI RelocateMainStore(const NVRAM_IMAGE_UPDATE_PROTOCOL* This, UINT64 NewNvAddress,
                                                  UINT64 NewBackupAddress, UINT64 NewSize);
