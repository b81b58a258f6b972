#include "varstore/KeepFilterRows.h"

#include "varstore/VarStoreModule.h"
#include "varstore/write/KeepFilters.h"

bool DefaultsFilter(VOID*, const CHAR16* Name, const EFI_GUID* Guid)
{
    return IsDefaultsOrHasDefault(VarStore().Store, Name, Guid);
}
