#include "varstore/HookTables.h"

#include "varstore/AuthHookRows.h"
#include "varstore/KeepFilterRows.h"
#include "varstore/PolicyEntries.h"
#include "varstore/write/KeepFilters.h"

// Board overrides of what reads return.
const GetVariableHook GetVariableHooks[] = {
    SetupOverrideReadHook,
    BoardItemControlReadHook,
    SavedBrowserSetupReadHook,
    nullptr,
};

// No component serves names of its own; the stores answer every enumeration.
const GetNextVariableNameHook GetNextVariableNameHooks[] = {
    nullptr,
};

// The password mailbox first: a locked mailbox refuses before anything else
// looks at a write. Then the Secure Boot guards (the setup options, the key
// variables with their mode changes, the published read-only variables);
// the boot-flow filter comes last.
const SetVariableHook SetVariableHooks[] = {
    PasswordMailboxHook,
    SecureBootOptionsGuard,
    KeyVariableWriter,
    ReadOnlyVariableGuard,
    BootFlowGuard,
    nullptr,
};

const SetVariableDoneHook SetVariableDoneHooks[] = {
    SetupOverrideWriteNotify,
    nullptr,
};

// The variables the firmware needs to work (the locked mailbox also guards these).
const KeepFilter ReclaimKeepFilters[] = {
    EssentialExceptFilter,
    PeiVariableFilter,
    DefaultsFilter,
    nullptr,
};

// The second pass of a rebuild keeps only these: the reclaim filters' set,
// what the boot manager and the setup passwords need, and (context: the
// vendor GUID written) the namespace of the variable it makes room for.
const KeepFilter SecondPassKeepFilters[] = {
    EssentialExceptFilter,
    PeiVariableFilter,
    DefaultsFilter,
    BootManagerFilter,
    SetupPasswordFilter,
    SameNamespaceFilter,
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

const ReadHookTables ReadHooks = {GetVariableHooks, GetNextVariableNameHooks};

const WriteHookTables WriteHooks = {
    SetVariableHooks,
    SetVariableDoneHooks,
    ReclaimKeepFilters,
    SecondPassKeepFilters,
    RecoveryKeepFilters,
    PreservationHooks,
    ReclaimPreservationHooks,
};
