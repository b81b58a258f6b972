// Start-up's look at the authenticated variables of the main store: each one
// whose stored time stamp, signer or key lists cannot be read as written is
// reported once, so that a key that has stopped proving anything does not do
// so without a word (its writes are refused either way).
#pragma once

#include "platform/Platform.h"
#include "varstore/flash/FlashContext.h"
#include "varstore/store/NvramStore.h"

struct AuthContext;

// Reports NVRAM_ERROR_AUTH_RECORD_UNREADABLE for every such live variable of
// Store; the names are read into a slot of Flash's scratch pool, key lists
// are parsed in Auth's certificate scratch pool.
void ReportUnreadableAuthRecords(FlashContext& Flash, AuthContext& Auth, const PlatformContext* Platform,
                                 const NvramStore* Store);
