#include "varstore/store/StoredVariableData.h"

#include "varstore/store/StoreContext.h"

EFI_STATUS LookupVariableData(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes,
                              const UINT8** Data, UINTN* DataSize)
{
    if (Data == nullptr || DataSize == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const VariableLookup found = FindVariable(Store, Name, Guid);
    if (!found.Found) {
        return EFI_NOT_FOUND;
    }
    UINTN size = 0;
    const UINT8* data = RecordDataPointer(found.Value.Newest, found.NameSize, found.Value.Store, &size);
    if (data == nullptr) {
        return EFI_NOT_FOUND;
    }
    if (Attributes != nullptr) {
        UINT32 attributes = 0;
        if (EFI_ERROR(RecordAttributes(found.Value.Record, found.Value.Store, &attributes))) {
            return EFI_NOT_FOUND;
        }
        *Attributes = attributes;
    }
    *Data = data;
    *DataSize = size;
    return EFI_SUCCESS;
}
