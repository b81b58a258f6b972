/*
 * Walks the hand-off block list by adding each HOB's own 16-bit length to its address.
 * GetNextGuidHob tests its start too, so a repeated search must first step past the last match
 * with GetNextHob.
 */
#include "platform/Hob.h"

const VOID* GetNextHob(const VOID* Hob)
{
    // Neither the type nor the length is checked here, so pass a HOB that GetNextGuidHob returned:
    // its length is at least 24.
    const auto* hob = static_cast<const UINT8*>(Hob);
    return hob + Load16(hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
}

const EFI_HOB_GUID_TYPE* GetNextGuidHob(const EFI_GUID* Guid, const VOID* HobStart)
{
    const auto* hob = static_cast<const UINT8*>(HobStart);
    while (hob != nullptr) {
        UINT16 type = Load16(hob);
        UINT16 length = Load16(hob + 2);
        if (type == EFI_HOB_TYPE_END_OF_HOB_LIST || length < sizeof(EFI_HOB_GENERIC_HEADER)) {
            return nullptr;
        }
        // The length test comes first, so the 16 name bytes at offset 8 are compared only when the
        // HOB holds them.
        if (type == EFI_HOB_TYPE_GUID_EXTENSION && length >= sizeof(EFI_HOB_GUID_TYPE) &&
            CompareGuidBytes(hob + sizeof(EFI_HOB_GENERIC_HEADER), Guid)) {
            return reinterpret_cast<const EFI_HOB_GUID_TYPE*>(hob);
        }
        hob += length;
    }
    return nullptr;
}
