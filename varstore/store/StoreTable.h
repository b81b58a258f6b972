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
void ResetStoreTable();

// Empties the table and fills it from the main store descriptor (the
// caller's, not a table entry) in the order NvramModeFlags asks.
void RegisterStores(const NvramStore* main);

// Appends a store (the volatile store at start-up); null when the table is full.
NvramStore* AppendStore(const NvramStore* store);

// Re-derives the defaults descriptors after the main image changed.
void ReopenDefaultsStores();

// Index of a store inside the table; Count when it is not a table entry.
UINT32 StoreIndex(const NvramStore* store);

// Finds the copy of a variable that supplies its value and, when asked
// through WritableRecord, the copy that a writer changes. Every output is
// optional.
bool FindVariable(const CHAR16* Name, const EFI_GUID* Guid, UINTN* NameSize, NvarRecord** Record,
                  NvarRecord** Newest, NvramStore** Store, NvarRecord** WritableRecord,
                  NvarRecord** WritableNewest, NvramStore** WritableStore);
