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

// The two descriptor kinds, with the combined kind (existing | requested) in
// place of the attributes. CheckTimeBasedWrite checks an
// EFI_VARIABLE_AUTHENTICATION_2 (time stamp, PKCS#7 signer of the variable's
// class, signature lists of key variables, the append merge);
// CheckCounterBasedWrite the signed deletion of a variable written with an
// EFI_VARIABLE_AUTHENTICATION (monotonic count, bound RSA-2048 key).
[[nodiscard]] EFI_STATUS CheckTimeBasedWrite(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Combined, VOID** Data,
                               UINTN* DataSize, const VOID* ExistingData, UINTN ExistingDataSize, AuthState* State);
[[nodiscard]] EFI_STATUS CheckCounterBasedWrite(const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Combined, VOID** Data,
                                  UINTN* DataSize, const VOID* ExistingData, UINTN ExistingDataSize,
                                  AuthState* State);

// An EFI_TIME (16 bytes as stored) as seconds since 1970-01-01 00:00:00;
// EFI_INVALID_PARAMETER (Seconds 0) when a field is out of range. The day is
// not held against the month's length; nanoseconds and zone play no part.
[[nodiscard]] EFI_STATUS EfiTimeToSeconds(const UINT8* Time, UINT64* Seconds);
