#include "varstore/startup/ReadyToLock.h"

#include "varstore/policy/CheckRegistry.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/startup/DriverContexts.h"
#include "varstore/write/MemoryOverwriteRequest.h"

void EnterSmmLockedPhase(DriverContexts& Driver)
{
    Driver.Startup.Phase.SmmLocked = TRUE;
    ResetMemoryOverwriteVariables(Driver.Store, Driver.Flash, Driver.Write, Driver.Startup.Phase, Driver.Startup.Mirror,
                                  &Driver.Platform, Driver.Io);
    Driver.Write.MemoryOverwrite.FilterActive = TRUE;
    // The policy table may be locked already (EFI_WRITE_PROTECTED) or absent
    // (EFI_NOT_READY); locking the registry cannot fail.
    (void)CloseWritePolicies(Driver.Smi);
    (void)LockVariableChecks(Driver.Policy);
}
