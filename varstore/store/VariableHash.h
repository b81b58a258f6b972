// One hash of a variable's name and vendor GUID for the indexes that find
// variables without a walk (the name cache, a copy's presence index).
//
// A lookup's UCS-2 name and a header record's stored name (one byte per
// character or UCS-2) hash alike whenever MatchRecordName would pair them,
// so the hash of what a caller asks for finds the records that answer it.
#pragma once

#include "varstore/store/NvramStore.h"

UINT32 VariableHash(const CHAR16* Name, const EFI_GUID* Guid);

// The hash of the name and GUID a header record answers to; false when it
// answers to none (no GUID, or no terminator inside the record). NameSize,
// when given, gets the stored name's size in bytes, terminator included.
bool RecordVariableHash(const NvarRecord* Record, const NvramStore* Store, UINT32* Hash, UINTN* NameSize = nullptr);
