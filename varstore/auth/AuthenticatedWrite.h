// The gate every write passes once the existing copy of the variable has been
// found and before anything is written: it decides whether a write to a
// variable that is, or is to become, authenticated may go ahead, removes the
// authentication descriptor from the caller's data, and leaves in AuthState
// the counter and key digest to store with the new record.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"
#include "varstore/auth/AuthState.h"
#include "varstore/store/NvramStore.h"

// EFI_SUCCESS when the write may go ahead with *Data/*DataSize as they are
// left; EFI_ALREADY_STARTED when it is accepted and nothing is to be written;
// any other status refuses it. ExistingData is the existing variable's data
// inside its store (null when there is none). State comes from
// AuthStateFromRecord (all zero for a new variable) and is updated in place.
[[nodiscard]] EFI_STATUS CheckAuthenticatedWrite(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                                 VOID** Data, UINTN* DataSize, const VOID* ExistingData,
                                                 UINTN ExistingDataSize, AuthState* State);

// The authentication state of an existing variable from its header record
// and the newest record of its chain, both inside Store: the store's
// volatility, and for an authenticated variable its kind and key digest (from
// the header record) and its counter (from the newest record). Counter and
// digest stay zero when the extended header is not of the size the format
// gives them.
void AuthStateFromRecord(const NvarRecord* Header, const NvarRecord* Newest, const NvramStore* Store,
                         AuthState* Out);
