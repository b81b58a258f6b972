// Each row reads the instance for what the component it calls takes from it
// (the record readers of store/ take nothing), and calls that component.
#include "varstore/WriteCheckRows.h"

#include "varstore/VarStoreModule.h"
#include "varstore/auth/AuthenticatedWrite.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/policy/PasswordMailbox.h"
#include "varstore/store/StoredAuthState.h"
#include "varstore/write/WriteCaller.h"

namespace {

EFI_STATUS AuthenticatedWriteRow(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32* Attributes, VOID** Data,
                                 UINTN* DataSize, const VOID* ExistingData, UINTN ExistingDataSize, AuthState* State)
{
    VarStoreModule& module = VarStore();
    return CheckAuthenticatedWrite(module.Store, module.Auth, module.Startup.Phase, &module.Platform, Name, VendorGuid,
                                   Attributes, Data, DataSize, ExistingData, ExistingDataSize, State);
}

void AuthStateRow(const NvarRecord* Header, const NvarRecord* Newest, const NvramStore* Store, AuthState* Out)
{
    AuthStateFromRecord(Header, Newest, Store, Out);
}

UINT32 CopiedAuthAttributesRow(UINT32 Attributes, const AuthState* State)
{
    return CopiedAuthAttributes(Attributes, State);
}

// The registry hears who is writing: an outside caller once SMM is locked,
// unless a trusted SMM caller's write runs.
EFI_STATUS CheckRegistryRow(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN PayloadSize,
                            const VOID* Payload)
{
    const VarStoreModule& module = VarStore();
    UINT8 caller = WriteCallerKind(module.Startup.Phase, module.Policy.CheckRegistry.Interface.CallerCheck);
    return CheckVariableWrite(module.Policy, &module.Platform, Name, VendorGuid, Attributes, PayloadSize, Payload,
                              caller);
}

void NoteSetupWriteRow(const CHAR16* Name, const EFI_GUID* VendorGuid)
{
    NoteSetupWrite(&VarStore().Policy.Mailbox, Name, VendorGuid);
}

void ForgetSetupLookupRow() { ForgetSetupLookup(&VarStore().Policy.Mailbox); }

} // namespace

const WriteChecks WriteCheckRows = {
    AuthenticatedWriteRow, AuthStateRow, CopiedAuthAttributesRow, CheckRegistryRow, NoteSetupWriteRow,
    ForgetSetupLookupRow,
};
