/*
 * Finds the store that FindVariable takes a variable from and turns it into a source label. The
 * main and volatile stores are recognised by pointer; another store is labelled by the kind of
 * defaults the table records at its index.
 */
#include "tools/varsim/VariableSource.h"

#include "varstore/VarStoreModule.h"
#include "varstore/store/StoreTable.h"

namespace varsim {

std::string VariableSource(const VariableId& id)
{
    if (gVarStore == nullptr) {
        return "";
    }
    std::u16string name = id.Name;
    EFI_GUID guid = id.Guid;
    const NvramStore* store = FindVariable(name.c_str(), &guid).Value.Store;
    if (store == nullptr) {
        return "";
    }
    const StoreTable& table = gVarStore->Stores;
    if (store == table.MainNvStore) {
        return kSourceMain;
    }
    if (store == table.VolatileStore) {
        return kSourceVolatile;
    }
    UINT32 index = StoreIndex(store);
    // The bound keeps an index outside the table from reading Defaults; such a store gets the
    // empty label, as does DefaultsNone.
    if (index < table.Count) {
        switch (table.Defaults[index]) {
        case DefaultsStd: return kSourceStdDefaults;
        case DefaultsMfg: return kSourceMfgDefaults;
        case DefaultsNone: break;
        }
    }
    return "";
}

} // namespace varsim
