// The image entry of VarStoreSmm: the function the SMM loader calls, which
// allocates the driver instance and runs start-up on it.
#pragma once

#include "platform/BootServices.h"

// Allocates the instance in SMM pool, runs the library constructors and the
// driver entry. On an error before late initialisation everything start-up
// took is given back and gVarStore is cleared again.
[[nodiscard]] EFI_STATUS EFIAPI VarStoreSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
