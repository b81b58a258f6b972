// AuthState: the authentication state of an existing variable, taken from its
// records before a write and handed to the record writers for the new one.
#pragma once

#include "varstore/store/NvarRecord.h"

inline constexpr UINT32 AUTH_STATE_NON_VOLATILE = 0x01; // the existing record lies in a non-volatile store
inline constexpr UINT32 AUTH_STATE_UNREADABLE = 0x02;   // the stored counter or key digest is not as written
inline constexpr UINT32 AUTH_STATE_KIND_MASK = NVAR_EXT_AUTH_MASK; // authentication kind from the extended attributes
// The counter of a variable whose stored counter cannot be read: no time
// stamp or count is later, so no write that needs one is accepted, and a
// rebuild that copies the variable keeps it so.
inline constexpr UINT64 AUTH_COUNTER_UNREADABLE = ~UINT64(0);
inline constexpr UINTN AUTH_KEY_DIGEST_SIZE = NVAR_AUTH_KEY_DIGEST_SIZE;

struct AuthState {
    UINT32 Flags;
    UINT32 Reserved;
    UINT64 AuthCounter;                      // count or time stamp of the last accepted write
    UINT8 AuthKeyDigest[AUTH_KEY_DIGEST_SIZE]; // the key or signer bound to the variable
};
static_assert(sizeof(AuthState) == 48);
static_assert(offsetof(AuthState, AuthCounter) == 8);
static_assert(offsetof(AuthState, AuthKeyDigest) == 16);
