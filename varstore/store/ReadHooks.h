// The hooks the read path runs before the stores answer: constant,
// NULL-terminated tables walked in order, where a hook answering
// EFI_UNSUPPORTED declines and any other answer ends the walk. The driver's
// root defines them and hands them down here.
#pragma once

#include "varstore/store/VariableRead.h"

struct ReadHookTables {
    const GetVariableHook* GetVariable;
    const GetNextVariableNameHook* GetNextVariableName;
};
