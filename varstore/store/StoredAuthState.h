// The authentication state of a stored variable as its records hold it: what
// the write gate starts from before a write, and the attributes a rebuild
// copies an authenticated record with. Both only read the records.
#pragma once

#include "platform/BaseTypes.h"
#include "varstore/store/AuthState.h"
#include "varstore/store/NvarRecord.h"
#include "varstore/store/NvramStore.h"

// A header record's extended attributes name exactly one authentication kind.
bool HasOneAuthenticationKind(const NvarRecord* Header);

// The authentication state of an existing variable from its header record
// and the newest record of its chain, both inside Store: the store's
// volatility, and for an authenticated variable its kind and key digest (from
// the header record) and its counter (from the newest record). An extended
// header that is not as the format writes it (its size, or a kind that is
// not exactly one of the two) sets AUTH_STATE_UNREADABLE; what it would have
// held stays unread: the digest zero, the counter AUTH_COUNTER_UNREADABLE.
void AuthStateFromRecord(const NvarRecord* Header, const NvarRecord* Newest, const NvramStore* Store,
                         AuthState* Out);

// The attributes a rebuild copies an authenticated record with: one whose
// kind can no longer be read stays authenticated (time-based, the kind this
// driver writes) rather than becoming a plain variable; with the state's
// unreadable counter it then takes no write but the owner's delete in setup.
UINT32 CopiedAuthAttributes(UINT32 Attributes, const AuthState* State);
