#include "varstore/startup/ReadyToLock.h"

#include "varstore/policy/CheckRegistry.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/startup/DriverContexts.h"
#include "varstore/write/MemoryOverwriteRequest.h"

void EnterSmmLockedPhase(DriverContexts& Driver)
{
    Driver.Startup.Phase.SmmLocked = TRUE;
    ResetMemoryOverwriteVariables();
    Driver.Write.MemoryOverwrite.FilterActive = TRUE;
    // The policy table may be locked already (EFI_WRITE_PROTECTED) or absent
    // (EFI_NOT_READY); locking the registry cannot fail.
    (void)LockWritePolicies();
    (void)LockVariableChecks();
}
