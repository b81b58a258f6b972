// The platform's buffer-validation service, an SMM protocol. SMI handlers ask
// it whether a buffer handed in from outside SMM lies entirely outside SMRAM
// before they read or write a byte of it: a caller that could point a handler
// at SMRAM would make the handler read or overwrite its own secrets.
#pragma once

#include "platform/Guids.h"
#include "platform/Status.h"

struct BUFFER_VALIDATION_PROTOCOL {
    // EFI_SUCCESS when no byte of [Address, Address + Size) lies in SMRAM and
    // the range does not wrap around the address space; an error otherwise.
    EFI_STATUS(EFIAPI* ValidateBuffer)(EFI_PHYSICAL_ADDRESS Address, UINT64 Size);
};
