// What the policy layer reaches only through the driver's root. The root
// defines these tables and hands them down in the policy context, set when
// the instance is made.
#pragma once

#include "platform/BootServices.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/policy/PasswordMailbox.h"

// The entry points of this layer: functions with fixed signatures and no
// context argument, which reach the instance themselves. The layer hands
// their addresses out: the check protocol, the list of write-check handlers,
// the enforcement table published to other SMM drivers and the setup
// browser's protocol notifications.
struct PolicyEntryPoints {
    VariableCheckProtocol CheckProtocol; // the interface as installed: its three operations, caller-check byte 1
    WriteCheckHandler EndOfBootWriteGuard;
    SET_MAILBOX_ENFORCEMENT SetMailboxEnforcement;
    // The setup browser's lock, unlock-if-no-password and unlock protocols.
    EFI_EVENT_NOTIFY SetupLockNotify;
    EFI_EVENT_NOTIFY SetupUnlockIfNoPasswordNotify;
    EFI_EVENT_NOTIFY SetupUnlockNotify;
};

// What the lock mailbox asks of the authenticated-variable layer, which
// stands beside this one rather than below it.
struct PolicyAuthCalls {
    // A time-based authenticated write of this variable has its signer
    // checked: against the Secure Boot keys for a key variable, or against
    // the signer a stored private variable was bound to when created.
    bool (*SignerIsChecked)(const CHAR16* VariableName, const EFI_GUID* VendorGuid);
};
