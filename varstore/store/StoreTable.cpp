#include "varstore/store/StoreTable.h"

#include "varstore/store/StoreContext.h"

namespace {

// Opens a defaults image of the main store into the next free entry.
void OpenDefaultsEntry(StoreTable& table, DefaultsKind kind, const NvramStore* main)
{
    const CHAR16* name = kind == DefaultsMfg ? MFG_DEFAULTS_NAME : STD_DEFAULTS_NAME;
    if (OpenDefaultsStore(name, main, &table.Entries[table.Count]) != nullptr) {
        table.Defaults[table.Count] = kind;
        ++table.Count;
    }
}

void AddMainEntry(StoreTable& table, const NvramStore* main, bool skipDuplicates)
{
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

void ResetStoreTable(StoreTable& Stores)
{
    ZeroMem(Stores.Entries, sizeof(Stores.Entries));
    ZeroMem(Stores.Defaults, sizeof(Stores.Defaults));
    Stores.Count = 0;
    Stores.EnumStoreIndex = 0;
    Stores.MainNvStore = nullptr;
    Stores.VolatileStore = nullptr;
}

void RegisterStores(StoreTable& Stores, const NvramStore* main)
{
    ResetStoreTable(Stores);
    UINT32 mode = Stores.NvramModeFlags;
    bool manufacturing = (mode & NVRAM_MODE_MANUFACTURING) != 0;

    if (manufacturing) {
        OpenDefaultsEntry(Stores, DefaultsMfg, main);
    }
    if ((mode & NVRAM_MODE_DEFAULTS_FIRST) == 0) {
        AddMainEntry(Stores, main, manufacturing);
        OpenDefaultsEntry(Stores, DefaultsStd, main);
    } else {
        OpenDefaultsEntry(Stores, DefaultsStd, main);
        AddMainEntry(Stores, main, true);
    }
    ScanStore(Stores.MainNvStore);
    VerifyStoreRecords(Stores.MainNvStore);
}

NvramStore* AppendStore(StoreTable& Stores, const NvramStore* store)
{
    if (Stores.Count >= STORE_TABLE_CAPACITY) {
        return nullptr;
    }
    NvramStore* entry = &Stores.Entries[Stores.Count];
    *entry = *store;
    Stores.Defaults[Stores.Count] = DefaultsNone;
    ++Stores.Count;
    return entry;
}

void ReopenDefaultsStores(StoreTable& Stores)
{
    const NvramStore* main = Stores.MainNvStore;
    if (main == nullptr) {
        return;
    }
    UINTN mainStart = reinterpret_cast<UINTN>(main->Base);
    UINTN mainEnd = mainStart + main->Size;
    for (UINT32 i = 0; i < Stores.Count; ++i) {
        NvramStore* entry = &Stores.Entries[i];
        UINTN base = reinterpret_cast<UINTN>(entry->Base);
        if (entry->Flags != NVRAM_STORE_DEFAULTS_FLAGS || Stores.Defaults[i] == DefaultsNone || base < mainStart ||
            base > mainEnd) {
            continue;
        }
        const CHAR16* name = Stores.Defaults[i] == DefaultsMfg ? MFG_DEFAULTS_NAME : STD_DEFAULTS_NAME;
        if (OpenDefaultsStore(name, main, entry) == nullptr) {
            // The variable is gone: the entry stays, as an empty store.
            entry->Base = main->Base;
            entry->Size = 0;
            ResetStore(entry);
        }
    }
}

UINT32 StoreIndex(const StoreTable& Stores, const NvramStore* store)
{
    for (UINT32 i = 0; i < Stores.Count; ++i) {
        if (&Stores.Entries[i] == store) {
            return i;
        }
    }
    return Stores.Count;
}

VariableLookup FindVariable(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, LookupScope Scope)
{
    StoreTable& table = Store.Stores;
    bool wantWritable = Scope == LookupScope::WithWritableCopy;
    VariableLookup result{};
    UINT32 start = 0;

    CacheAnswer hit; // filled on a hit
    UINTN nameSize = 0;
    switch (CacheLookup(Store, Name, Guid, &hit)) {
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
