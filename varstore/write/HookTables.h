// The constant, NULL-terminated hook tables that the read and write paths
// walk in order. A hook answering EFI_UNSUPPORTED declines; any other answer
// ends the walk.
#pragma once

#include "varstore/store/VariableRead.h"

extern const GetVariableHook GetVariableHooks[];
extern const GetNextVariableNameHook GetNextVariableNameHooks[];
