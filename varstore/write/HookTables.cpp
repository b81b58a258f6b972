#include "varstore/write/HookTables.h"

// Board overrides of setup-variable reads join this table with the board hooks.
const GetVariableHook GetVariableHooks[] = {
    nullptr,
};

// No component serves names of its own; the stores answer every enumeration.
const GetNextVariableNameHook GetNextVariableNameHooks[] = {
    nullptr,
};
