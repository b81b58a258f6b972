// The hook tables of this driver: which components see a read or a write
// before the stores do, and what a rebuild keeps. They are defined here, at
// the root, because their rows come from every layer; the read and write
// paths receive them through their contexts.
#pragma once

#include "varstore/store/ReadHooks.h"
#include "varstore/write/WriteHooks.h"

extern const GetVariableHook GetVariableHooks[];
extern const GetNextVariableNameHook GetNextVariableNameHooks[];
extern const SetVariableHook SetVariableHooks[];
extern const SetVariableDoneHook SetVariableDoneHooks[];
extern const KeepFilter ReclaimKeepFilters[];
extern const KeepFilter SecondPassKeepFilters[];
extern const KeepFilter RecoveryKeepFilters[];
extern const PreservationHook PreservationHooks[];
extern const PreservationHook ReclaimPreservationHooks[];

extern const ReadHookTables ReadHooks;
extern const WriteHookTables WriteHooks;
