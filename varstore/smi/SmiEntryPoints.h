// The entry points of the SMI layer, as the driver's root defines them:
// functions with fixed signatures and no context argument, which reach the
// instance themselves. The layer hands their addresses out: the write-policy
// protocol, the write check it adds to the check registry and the two SMI
// handlers it registers with the SMM core. The root hands this table down in
// the SMI context.
#pragma once

#include "platform/SmmServices.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/smi/WritePolicy.h"

struct SmiEntryPoints {
    WritePolicyService WritePolicyProtocol; // the interface as installed: its revision and five operations
    WriteCheckHandler CheckWritePolicy;
    EFI_SMM_HANDLER_ENTRY_POINT2 WritePolicySmiHandler;
    EFI_SMM_HANDLER_ENTRY_POINT2 VariableSmiHandler;
};
