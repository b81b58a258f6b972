// The store layer's functions in their former forms, for callers outside
// store/ that have not yet moved to the forms that take the store context:
// each reaches the running instance and calls the new form.
#include "varstore/VarStoreModule.h"
#include "varstore/store/StoredVariableData.h"
#include "varstore/store/VariableRead.h"

void CacheStart(UINT8* Pool, UINTN PoolSize) { CacheStart(VarStore().Store, Pool, PoolSize); }

void CacheStop() { CacheStop(VarStore().Store.Cache); }

// These answered without an instance before, as the cache does not exist then.
bool CacheIsActive() { return gVarStore != nullptr && CacheIsActive(VarStore().Store.Cache); }

void CacheAdd(NvarRecord* Record, const NvramStore* Store)
{
    if (gVarStore != nullptr) {
        CacheAdd(VarStore().Store, Record, Store);
    }
}

void CacheAddOrUpdate(NvarRecord* Record, const NvramStore* Store)
{
    if (gVarStore != nullptr) {
        CacheAddOrUpdate(VarStore().Store, Record, Store);
    }
}

void CacheForget(const CHAR16* Name, const EFI_GUID* Guid, const NvramStore* Store)
{
    if (gVarStore != nullptr) {
        CacheForget(VarStore().Store, Name, Guid, Store);
    }
}

void CacheRebuild()
{
    if (gVarStore != nullptr) {
        CacheRebuild(VarStore().Store);
    }
}

void ResetStoreTable() { ResetStoreTable(VarStore().Store.Stores); }

void RegisterStores(const NvramStore* main) { RegisterStores(VarStore().Store.Stores, main); }

NvramStore* AppendStore(const NvramStore* store) { return AppendStore(VarStore().Store.Stores, store); }

void ReopenDefaultsStores() { ReopenDefaultsStores(VarStore().Store.Stores); }

UINT32 StoreIndex(const NvramStore* store) { return StoreIndex(VarStore().Store.Stores, store); }

VariableLookup FindVariable(const CHAR16* Name, const EFI_GUID* Guid, LookupScope Scope)
{
    return FindVariable(VarStore().Store, Name, Guid, Scope);
}

EFI_STATUS ReadStoredVariable(const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                              UINTN* DataSize, VOID* Data, bool HideFromRuntime)
{
    VarStoreModule& module = VarStore();
    return ReadStoredVariable(module.Store, module.Startup.Phase, &module.Platform, VariableName, VendorGuid,
                              Attributes, DataSize, Data, HideFromRuntime);
}

bool HiddenFromCaller(const CHAR16* VariableName, const EFI_GUID* VendorGuid)
{
    VarStoreModule& module = VarStore();
    return HiddenFromCaller(module.Store, module.Startup.Phase, VariableName, VendorGuid);
}

EFI_STATUS LookupVariableData(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, const UINT8** Data,
                              UINTN* DataSize)
{
    return LookupVariableData(VarStore().Store, Name, Guid, Attributes, Data, DataSize);
}
