// The gate every write passes once the existing copy of the variable has been
// found and before anything is written: it decides whether a write to a
// variable that is, or is to become, authenticated may go ahead, removes the
// authentication descriptor from the caller's data, and leaves in AuthState
// the counter and key digest to store with the new record.
#pragma once

#include "platform/Guid.h"
#include "platform/Platform.h"
#include "platform/Status.h"
#include "varstore/auth/AuthContext.h"
#include "varstore/store/AuthState.h"
#include "varstore/store/NvramStore.h"
#include "varstore/store/PhaseFlags.h"
#include "varstore/store/StoreContext.h"
#include "varstore/store/StoredAuthState.h"

// EFI_SUCCESS when the write may go ahead with *Data/*DataSize as they are
// left; EFI_ALREADY_STARTED when it is accepted and nothing is to be written;
// any other status refuses it. ExistingData is the existing variable's data
// inside its store (null when there is none). State comes from
// AuthStateFromRecord (store/StoredAuthState.h; all zero for a new variable)
// and is updated in place.
// A refusal is reported through Platform.
[[nodiscard]] EFI_STATUS CheckAuthenticatedWrite(StoreContext& Store, AuthContext& Auth, const PhaseFlags& Phase,
                                                 const PlatformContext* Platform, const CHAR16* Name,
                                                 const EFI_GUID* VendorGuid, UINT32* Attributes, VOID** Data,
                                                 UINTN* DataSize, const VOID* ExistingData, UINTN ExistingDataSize,
                                                 AuthState* State);

// The record of a stored authenticated variable that cannot be read as it
// was written, or null when the variable reads whole: its header record or
// newest update with an extended header not as written
// (*Reason NVRAM_DETAIL_AUTH_EXTENDED_HEADER), or, for PK, KEK and the
// signature databases, the newest record when its data does not pass
// ValidateSignatureLists (*Reason NVRAM_DETAIL_KEY_SIGNATURE_LISTS), which
// parses in Auth's certificate scratch pool.
const NvarRecord* FindUnreadableAuthRecord(AuthContext& Auth, NvarRecord* Header, const NvramStore* Store,
                                           UINT8* Reason);

// The two descriptor kinds, with the combined kind (existing | requested) in
// place of the attributes. CheckTimeBasedWrite checks an
// EFI_VARIABLE_AUTHENTICATION_2 (time stamp, PKCS#7 signer of the variable's
// class, signature lists of key variables, the append merge);
// CheckCounterBasedWrite the signed deletion of a variable written with an
// EFI_VARIABLE_AUTHENTICATION (monotonic count, bound RSA-2048 key).
[[nodiscard]] EFI_STATUS CheckTimeBasedWrite(StoreContext& Store, AuthContext& Auth, const PhaseFlags& Phase,
                                             const PlatformContext* Platform, const CHAR16* Name,
                                             const EFI_GUID* VendorGuid, UINT32 Combined, VOID** Data, UINTN* DataSize,
                                             const VOID* ExistingData, UINTN ExistingDataSize, AuthState* State);
[[nodiscard]] EFI_STATUS CheckCounterBasedWrite(AuthContext& Auth, const PlatformContext* Platform, const CHAR16* Name,
                                                const EFI_GUID* VendorGuid, UINT32 Combined, VOID** Data,
                                                UINTN* DataSize, const VOID* ExistingData, UINTN ExistingDataSize,
                                                AuthState* State);

// An EFI_TIME (16 bytes as stored) as seconds since 1970-01-01 00:00:00;
// EFI_INVALID_PARAMETER (Seconds 0) when a field is out of range. The day is
// not held against the month's length; nanoseconds and zone play no part.
[[nodiscard]] EFI_STATUS EfiTimeToSeconds(const UINT8* Time, UINT64* Seconds);
