// What the write path asks of the components above it: the authentication
// gate and the reading of an authenticated variable's stored state, the
// variable check registry, and the password mailbox's remembered lookup of
// "Setup". Those components build on this layer, so it cannot call them; the
// driver's root fills this table with functions that reach them and hands it
// down through WriteContext.
#pragma once

#include "varstore/store/AuthState.h"
#include "varstore/store/NvramStore.h"

struct WriteChecks {
    // The gate every write passes once the existing copy is found: EFI_SUCCESS
    // lets it go ahead with *Data/*DataSize as left (the descriptor removed),
    // EFI_ALREADY_STARTED accepts it with nothing to write, anything else
    // refuses it. State holds the existing variable's and receives the new
    // record's counter and key digest.
    EFI_STATUS (*CheckAuthenticatedWrite)(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                          VOID** Data, UINTN* DataSize, const VOID* ExistingData,
                                          UINTN ExistingDataSize, AuthState* State);
    // The authentication state of a stored variable from its header record
    // and the newest record of its chain.
    void (*AuthStateFromRecord)(const NvarRecord* Header, const NvarRecord* Newest, const NvramStore* Store,
                                AuthState* Out);
    // The attributes a rebuild copies an authenticated record with.
    UINT32 (*CopiedAuthAttributes)(UINT32 Attributes, const AuthState* State);
    // The check registry's verdict on a write (the payload behind an
    // authentication descriptor); EFI_NOT_READY while it has nothing to say.
    EFI_STATUS (*CheckVariableWrite)(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Attributes,
                                     UINTN PayloadSize, const VOID* Payload);
    // Every write, before anything else: a write of "Setup" may change what
    // the password hook's lookup of it finds.
    void (*NoteSetupWrite)(const CHAR16* Name, const EFI_GUID* VendorGuid);
    // After a store changed under that lookup.
    void (*ForgetSetupLookup)();
};
