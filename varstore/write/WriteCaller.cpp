/*
 * Computes the caller class afresh from shared module state.
 */
#include "varstore/write/WriteCaller.h"

#include "varstore/VarStoreModule.h"

UINT8 WriteCallerKind()
{
    const VarStoreModule& module = VarStore();
    // The lock alone is not enough: with CallerCheck 0 the result stays 2.
    return module.Phase.SmmLocked && module.CheckRegistry.Interface.CallerCheck != 0 ? WRITE_CALLER_LOCKED
                                                                                    : WRITE_CALLER_TRUSTED;
}
