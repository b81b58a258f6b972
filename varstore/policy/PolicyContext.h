// What the policy layer keeps for one driver instance: the variable
// properties and write checks, and the lock mailbox with its password
// requests.
#pragma once

#include "varstore/policy/CheckRegistry.h"
#include "varstore/policy/PasswordMailbox.h"
#include "varstore/policy/PolicyRootTables.h"

struct PolicyContext {
    CheckRegistryState CheckRegistry;     // variable properties and write-check handlers
    PasswordMailboxState Mailbox;         // the lock mailbox and the password requests
    const PolicyEntryPoints* EntryPoints; // handed down by the root
    const PolicyAuthCalls* Auth;          // handed down by the root
};
