// The entry points of the SMI layer, as the driver's root defines them:
// functions with fixed signatures and no context argument, which reach the
// instance themselves. The layer hands their addresses out: the write-policy
// protocol, the write check it adds to the check registry and the two SMI
// handlers it registers with the SMM core. The root hands this table down in
// the SMI context.
#pragma once

#include "platform/SmmServices.h"
#include "varstore/policy/CheckRegistry.h"

struct SmiEntryPoints {
    // The operations of the write-policy protocol.
    EFI_STATUS(EFIAPI* DisableWritePolicy)();
    EFI_STATUS(EFIAPI* IsWritePolicyEnabled)(BOOLEAN* Enabled);
    EFI_STATUS(EFIAPI* RegisterWritePolicy)(const VOID* Entry);
    EFI_STATUS(EFIAPI* DumpWritePolicies)(UINT8* Buffer, UINT32* Size);
    EFI_STATUS(EFIAPI* LockWritePolicies)();
    WriteCheckHandler CheckWritePolicy;
    EFI_SMM_HANDLER_ENTRY_POINT2 WritePolicySmiHandler;
    EFI_SMM_HANDLER_ENTRY_POINT2 VariableSmiHandler;
};
