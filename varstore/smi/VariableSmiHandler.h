// The variable SMI: how code outside SMM (the boot-time variable driver and,
// once the operating system runs, its runtime part) reaches the variable
// services. It places a request in an SMM communication buffer and raises a
// software SMI; the SMM core calls the handler below with that buffer.
//
// The buffer lives in memory that other processors and devices can change
// while the handler runs, so the handler never trusts it twice: it checks
// that the buffer lies outside SMRAM, copies the fixed part of the message
// into SMRAM and reads every size from that copy, hands the services SMRAM
// copies of names and data, and frees every copy before it returns. The
// status of the service goes back in the first 8 bytes of the message.
// Message layouts are in VariableSmiMessages.h.
#pragma once

#include "platform/SmmServices.h"

// Registers VariableSmiHandler with the SMM core under NVRAM_MAILBOX_GUID.
[[nodiscard]] EFI_STATUS InstallVariableSmiHandler();

// Always EFI_SUCCESS to the SMM core. A buffer that fails validation or is
// shorter than one 8-byte header after alignment gets no reply at all.
[[nodiscard]] EFI_STATUS EFIAPI VariableSmiHandler(EFI_HANDLE DispatchHandle, const VOID* Context, VOID* CommBuffer,
                                                   UINTN* CommBufferSize);
