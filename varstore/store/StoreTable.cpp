#include "varstore/store/StoreTable.h"

#include "varstore/VarStoreModule.h"

namespace {

StoreTable& Table() { return VarStore().Store.Stores; }

// Opens a defaults image of the main store into the next free entry.
void OpenDefaultsEntry(DefaultsKind kind, const NvramStore* main)
{
    StoreTable& table = Table();
    const CHAR16* name = kind == DefaultsMfg ? MFG_DEFAULTS_NAME : STD_DEFAULTS_NAME;
    if (OpenDefaultsStore(name, main, &table.Entries[table.Count]) != nullptr) {
        table.Defaults[table.Count] = kind;
        ++table.Count;
    }
}

void AddMainEntry(const NvramStore* main, bool skipDuplicates)
{
    StoreTable& table = Table();
    NvramStore* entry = &table.Entries[table.Count];
    *entry = *main;
    if (skipDuplicates) {
        entry->Flags |= NVRAM_STORE_SKIP_DUPLICATES;
    }
    table.Defaults[table.Count] = DefaultsNone;
    table.MainNvStore = entry;
    ++table.Count;
}

bool IsReadOnly(const NvramStore* store) { return (store->Flags & NVRAM_STORE_READ_ONLY) != 0; }

} // namespace

void ResetStoreTable()
{
    StoreTable& table = Table();
    ZeroMem(table.Entries, sizeof(table.Entries));
    ZeroMem(table.Defaults, sizeof(table.Defaults));
    table.Count = 0;
    table.EnumStoreIndex = 0;
    table.MainNvStore = nullptr;
    table.VolatileStore = nullptr;
}

void RegisterStores(const NvramStore* main)
{
    ResetStoreTable();
    StoreTable& table = Table();
    UINT32 mode = table.NvramModeFlags;
    bool manufacturing = (mode & NVRAM_MODE_MANUFACTURING) != 0;

    if (manufacturing) {
        OpenDefaultsEntry(DefaultsMfg, main);
    }
    if ((mode & NVRAM_MODE_DEFAULTS_FIRST) == 0) {
        AddMainEntry(main, manufacturing);
        OpenDefaultsEntry(DefaultsStd, main);
    } else {
        OpenDefaultsEntry(DefaultsStd, main);
        AddMainEntry(main, true);
    }
    ScanStore(table.MainNvStore);
    VerifyStoreRecords(table.MainNvStore);
}

NvramStore* AppendStore(const NvramStore* store)
{
    StoreTable& table = Table();
    if (table.Count >= STORE_TABLE_CAPACITY) {
        return nullptr;
    }
    NvramStore* entry = &table.Entries[table.Count];
    *entry = *store;
    table.Defaults[table.Count] = DefaultsNone;
    ++table.Count;
    return entry;
}

void ReopenDefaultsStores()
{
    StoreTable& table = Table();
    const NvramStore* main = table.MainNvStore;
    if (main == nullptr) {
        return;
    }
    UINTN mainStart = reinterpret_cast<UINTN>(main->Base);
    UINTN mainEnd = mainStart + main->Size;
    for (UINT32 i = 0; i < table.Count; ++i) {
        NvramStore* entry = &table.Entries[i];
        UINTN base = reinterpret_cast<UINTN>(entry->Base);
        if (entry->Flags != NVRAM_STORE_DEFAULTS_FLAGS || table.Defaults[i] == DefaultsNone || base < mainStart ||
            base > mainEnd) {
            continue;
        }
        const CHAR16* name = table.Defaults[i] == DefaultsMfg ? MFG_DEFAULTS_NAME : STD_DEFAULTS_NAME;
        if (OpenDefaultsStore(name, main, entry) == nullptr) {
            // The variable is gone: the entry stays, as an empty store.
            entry->Base = main->Base;
            entry->Size = 0;
            ResetStore(entry);
        }
    }
}

UINT32 StoreIndex(const NvramStore* store)
{
    StoreTable& table = Table();
    for (UINT32 i = 0; i < table.Count; ++i) {
        if (&table.Entries[i] == store) {
            return i;
        }
    }
    return table.Count;
}

VariableLookup FindVariable(const CHAR16* Name, const EFI_GUID* Guid, LookupScope Scope)
{
    StoreTable& table = Table();
    bool wantWritable = Scope == LookupScope::WithWritableCopy;
    VariableLookup result{};
    UINT32 start = 0;

    CacheAnswer hit; // filled on a hit
    UINTN nameSize = 0;
    switch (CacheLookup(Name, Guid, &hit)) {
    case CacheHit:
        result = {true, hit.NameSize, {hit.Record, hit.Newest, hit.Store}, {}};
        if (!wantWritable) {
            return result;
        }
        if (!IsReadOnly(hit.Store)) {
            result.Writable = result.Value;
            return result;
        }
        // A defaults image supplies the value; the writable copy, if any, lies further on.
        start = hit.StoreIndex + 1;
        break;
    case CacheMissDefinite:
        return result;
    case CacheMissIncomplete:
        break;
    }

    for (UINT32 i = start; i < table.Count; ++i) {
        NvramStore* candidate = &table.Entries[i];
        if (result.Found && IsReadOnly(candidate)) {
            continue;
        }
        NvarRecord* record = FindInStore(Name, Guid, candidate, &nameSize);
        if (record == nullptr) {
            continue;
        }
        VariableCopy copy = {record, NewestRecord(record, candidate), candidate};
        if (result.Found) {
            result.Writable = copy;
            return result;
        }
        result = {true, nameSize, copy, {}};
        if (!wantWritable) {
            return result;
        }
        if (!IsReadOnly(candidate)) {
            result.Writable = copy;
            return result;
        }
    }
    return result;
}
