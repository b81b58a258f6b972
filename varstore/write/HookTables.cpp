#include "varstore/write/HookTables.h"

#include "varstore/write/KeepFilters.h"

// Board overrides of setup-variable reads join this table with the board hooks.
const GetVariableHook GetVariableHooks[] = {
    nullptr,
};

// No component serves names of its own; the stores answer every enumeration.
const GetNextVariableNameHook GetNextVariableNameHooks[] = {
    nullptr,
};

// The password mailbox, the Secure Boot guards and the boot-flow filter join
// this table with their subsystems.
const SetVariableHook SetVariableHooks[] = {
    nullptr,
};

// The setup-override write notification joins this table with the board hooks.
const SetVariableDoneHook SetVariableDoneHooks[] = {
    nullptr,
};

// The second pass of a rebuild keeps only these.
const KeepFilter ReclaimKeepFilters[] = {
    EssentialExceptFilter,
    PeiVariableFilter,
    DefaultsFilter,
    nullptr,
};

// What survives when flash changed underneath and the image is merged back.
const KeepFilter RecoveryKeepFilters[] = {
    EssentialFilter,
    nullptr,
};

const PreservationHook PreservationHooks[] = {
    PreserveBootOrder,
    nullptr,
};

// Run by the second pass of a rebuild; empty.
const PreservationHook ReclaimPreservationHooks[] = {
    nullptr,
};
