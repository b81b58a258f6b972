#include "varstore/write/WriteCaller.h"

#include "varstore/VarStoreModule.h"

UINT8 WriteCallerKind()
{
    const VarStoreModule& module = VarStore();
    return module.Startup.Phase.SmmLocked && module.Policy.CheckRegistry.Interface.CallerCheck != 0 ? WRITE_CALLER_LOCKED
                                                                                    : WRITE_CALLER_TRUSTED;
}
