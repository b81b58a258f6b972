// The StoreTable: every store image in lookup order. The earliest store that
// holds a variable supplies its value; writes go to the first writable copy.
#pragma once

#include "varstore/store/NvramStore.h"

inline constexpr UINTN STORE_TABLE_CAPACITY = 10;

// Start-up mode bits from the store-location HOB.
inline constexpr UINT32 NVRAM_MODE_MANUFACTURING = 0x01;
inline constexpr UINT32 NVRAM_MODE_REBUILD_DEFAULTS = 0x02;
inline constexpr UINT32 NVRAM_MODE_DEFAULTS_FIRST = 0x04;
inline constexpr UINT32 NVRAM_MODE_MEMORY_ONLY = 0x08;

// Which defaults variable a table entry was opened from.
enum DefaultsKind : UINT8 { DefaultsNone, DefaultsStd, DefaultsMfg };

inline constexpr CHAR16 STD_DEFAULTS_NAME[] = u"StdDefaults";
inline constexpr CHAR16 MFG_DEFAULTS_NAME[] = u"MfgDefaults";

struct StoreTable {
    NvramStore Entries[STORE_TABLE_CAPACITY];
    DefaultsKind Defaults[STORE_TABLE_CAPACITY];
    UINT32 Count;
    UINT32 EnumStoreIndex;
    NvramStore* MainNvStore;
    NvramStore* VolatileStore;
    UINT32 NvramModeFlags;
};

// Empties the table: no entries, no main or volatile store, and an
// enumeration that starts over. NvramModeFlags stays.
void ResetStoreTable(StoreTable& Stores);

// Empties the table and fills it from the main store descriptor (the
// caller's, not a table entry) in the order NvramModeFlags asks.
void RegisterStores(StoreTable& Stores, const NvramStore* main);

// Appends a store (the volatile store at start-up); null when the table is full.
NvramStore* AppendStore(StoreTable& Stores, const NvramStore* store);

// Re-derives the defaults descriptors after the main image changed.
void ReopenDefaultsStores(StoreTable& Stores);

// Index of a store inside the table; Count when it is not a table entry.
UINT32 StoreIndex(const StoreTable& Stores, const NvramStore* store);

// One copy of a variable: its header record, the newest record of its
// chain (which holds the value) and the store that holds both.
struct VariableCopy {
    NvarRecord* Record;
    NvarRecord* Newest;
    NvramStore* Store;
};

// What a lookup found. Value is the copy that supplies the variable's value
// (NameSize is its name's size in bytes, terminator included); Writable is
// the copy that a writer changes, all null when only read-only images hold
// the variable or when the lookup was not asked for it.
struct VariableLookup {
    bool Found;
    UINTN NameSize;
    VariableCopy Value;
    VariableCopy Writable;
};

// Whether a lookup goes on past a read-only supplier to the writable copy.
enum class LookupScope : UINT8 { ValueOnly, WithWritableCopy };

struct StoreContext;

// Finds the copy of a variable that supplies its value and, when asked, the
// copy that a writer changes, through the name cache where it can. Nothing
// found: every field is zero.
[[nodiscard]] VariableLookup FindVariable(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid,
                                          LookupScope Scope = LookupScope::ValueOnly);
