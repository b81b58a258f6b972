// Variables the pre-memory phase left in HOBs: the list of variables it
// looked up, kept as "QorPeiVarStr", and the small store it wrote to before
// the real one was reachable, replayed into the real store. HOB contents come
// from outside SMRAM and are bounded by their HOB at every read.
#include "platform/Guids.h"
#include "platform/Hob.h"
#include "platform/Memory.h"
#include "platform/Try.h"
#include "varstore/startup/DriverContexts.h"
#include "varstore/startup/StartupPhases.h"
#include "varstore/write/SetVariable.h"

namespace {

constexpr UINTN LIST_ENTRY_HEADER = 2 + sizeof(EFI_GUID); // u16 EntrySize, vendor GUID
constexpr UINT32 PEI_LIST_ATTRIBUTES = 0x03;              // non-volatile, boot-service access

constexpr UINTN PEI_STORE_HEADER_SIZE = 28;
constexpr UINTN PEI_STORE_SIZE_FIELD = 16;
constexpr UINTN PEI_STORE_FORMAT_FIELD = 20;
constexpr UINTN PEI_STORE_STATE_FIELD = 21;
constexpr UINT8 PEI_STORE_FORMATTED = 0x5A;
constexpr UINT8 PEI_STORE_HEALTHY = 0xFE;
constexpr UINT16 PEI_VARIABLE_START_MARK = 0x55AA;
constexpr UINT8 PEI_VARIABLE_ADDED = 0x3F;

// Where the fields of one variable header lie in the two layouts.
struct PeiVariableLayout {
    UINTN AttributesOffset;
    UINTN NameSizeOffset;
    UINTN DataSizeOffset;
    UINTN GuidOffset;
    UINTN HeaderSize;
};
constexpr PeiVariableLayout PLAIN_LAYOUT = {4, 8, 12, 16, 32};
constexpr PeiVariableLayout AUTHENTICATED_LAYOUT = {4, 36, 40, 44, 60};

constexpr UINT64 AlignUp4(UINT64 Value) { return (Value + 3) & ~UINT64(3); }

VOID* DxeHobList(const PlatformContext* Platform)
{
    VOID* list = nullptr;
    const EFI_SYSTEM_TABLE* system = Platform->SystemTable;
    if (system == nullptr || EFI_ERROR(GetSystemConfigurationTable(system, &EFI_HOB_LIST_GUID, &list))) {
        return nullptr;
    }
    return list;
}

// Bytes of the NUL-terminated UCS-2 name at the start of Bytes (terminator
// included), or 0 when no terminator lies inside Size.
UINTN TerminatedNameSize(const UINT8* Bytes, UINTN Size)
{
    for (UINTN i = 0; i + 2 <= Size; i += 2) {
        if (Load16(Bytes + i) == 0) {
            return i + 2;
        }
    }
    return 0;
}

// True when the collected list already holds an entry with this name and GUID.
bool ListHolds(const UINT8* List, UINTN Used, const UINT8* Guid, const UINT8* Name, UINTN NameSize)
{
    UINTN offset = 2;
    while (offset + LIST_ENTRY_HEADER <= Used) {
        UINTN entrySize = Load16(List + offset);
        const UINT8* entryName = List + offset + LIST_ENTRY_HEADER;
        if (CompareMem(List + offset + 2, Guid, sizeof(EFI_GUID)) == 0 &&
            TerminatedNameSize(entryName, entrySize) == NameSize && CompareMem(entryName, Name, NameSize) == 0) {
            return true;
        }
        offset += LIST_ENTRY_HEADER + entrySize;
    }
    return false;
}

void ImportVariableList(DriverContexts& Driver, const VOID* HobList)
{
    EFI_BOOT_SERVICES* boot = Driver.Platform.BootServices;
    UINT8* list = nullptr;
    UINTN used = 2;
    UINT16 count = 0;
    for (const EFI_HOB_GUID_TYPE* hob = GetNextGuidHob(&PEI_VARIABLE_LIST_HOB_GUID, HobList); hob != nullptr;
         hob = GetNextGuidHob(&PEI_VARIABLE_LIST_HOB_GUID, GetNextHob(hob))) {
        if (list == nullptr) {
            VOID* buffer = nullptr;
            if (boot == nullptr || EFI_ERROR(boot->AllocatePool(EfiBootServicesData, PEI_VARIABLE_LIST_MAX, &buffer)) ||
                buffer == nullptr) {
                return;
            }
            list = static_cast<UINT8*>(buffer);
        }
        const auto* data = static_cast<const UINT8*>(GetGuidHobData(hob));
        UINTN dataSize = GetGuidHobDataSize(hob);
        if (dataSize < LIST_ENTRY_HEADER) {
            continue;
        }
        UINTN entrySize = Load16(data);
        UINTN nameSize = TerminatedNameSize(data + LIST_ENTRY_HEADER, entrySize);
        if (LIST_ENTRY_HEADER + entrySize > dataSize || nameSize == 0) {
            continue; // an entry longer than its HOB, or without a name
        }
        if (used + LIST_ENTRY_HEADER + entrySize > PEI_VARIABLE_LIST_MAX) {
            // Too much to keep: the variable stays as it was.
            (void)boot->FreePool(list); // our own block; a refusal leaves nothing to undo
            return;
        }
        if (ListHolds(list, used, data + 2, data + LIST_ENTRY_HEADER, nameSize)) {
            continue;
        }
        CopyMem(list + used, data, LIST_ENTRY_HEADER + entrySize);
        used += LIST_ENTRY_HEADER + entrySize;
        ++count;
    }
    if (list == nullptr) {
        return;
    }
    Store16(list, count);
    CHAR16 name[sizeof(PEI_VARIABLE_LIST_NAME) / sizeof(CHAR16)];
    CopyMem(name, PEI_VARIABLE_LIST_NAME, sizeof(name));
    EFI_GUID guid = PEI_VARIABLE_NAMESPACE_GUID;
    // A list that cannot be stored is rebuilt from the HOBs at the next boot.
    (void)SetVariableWithHooks(Driver.Store, Driver.Flash, Driver.Write, Driver.Startup.Phase, &Driver.Platform,
                               Driver.Io, name, &guid, PEI_LIST_ATTRIBUTES, used, list);
    (void)boot->FreePool(list); // our own block; a refusal leaves nothing to undo
}

// Writes one added variable; name and data are copied into SMRAM first so
// that the write sees a terminated name that cannot change under it.
[[nodiscard]] EFI_STATUS ReplayVariable(DriverContexts& Driver, const UINT8* Guid, UINT32 Attributes,
                                        const UINT8* Name, UINTN NameSize, const UINT8* Data, UINTN DataSize)
{
    EFI_SMM_SYSTEM_TABLE2* smst = Driver.Platform.Smst;
    // An empty name still needs its terminator.
    UINTN nameRoom = NameSize < sizeof(CHAR16) ? sizeof(CHAR16) : NameSize;
    VOID* copy = nullptr;
    EFI_TRY(smst->SmmAllocatePool(EfiRuntimeServicesData, nameRoom + DataSize + sizeof(CHAR16), &copy));
    auto* bytes = static_cast<UINT8*>(copy);
    ZeroMem(bytes, nameRoom + sizeof(CHAR16));
    CopyMem(bytes, Name, NameSize);
    auto* name = reinterpret_cast<CHAR16*>(bytes);
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    if (NameSize == 0 || TerminatedNameSize(bytes, NameSize) == NameSize) {
        UINT8* data = bytes + nameRoom + sizeof(CHAR16);
        CopyMem(data, Data, DataSize);
        EFI_GUID guid;
        CopyMem(&guid, Guid, sizeof(guid));
        status = SetVariableWithHooks(Driver.Store, Driver.Flash, Driver.Write, Driver.Startup.Phase, &Driver.Platform,
                                      Driver.Io, name, &guid, Attributes, DataSize, data);
    }
    (void)smst->SmmFreePool(copy); // our own block; a refusal leaves nothing to undo
    return status;
}

[[nodiscard]] EFI_STATUS ReplayVariableStore(DriverContexts& Driver, const VOID* HobList)
{
    const EFI_HOB_GUID_TYPE* hob = GetNextGuidHob(&PEI_AUTH_VARIABLE_STORE_GUID, HobList);
    const PeiVariableLayout* layout = &AUTHENTICATED_LAYOUT;
    if (hob == nullptr) {
        hob = GetNextGuidHob(&PEI_VARIABLE_STORE_GUID, HobList);
        layout = &PLAIN_LAYOUT;
    }
    if (hob == nullptr) {
        return EFI_NOT_FOUND;
    }
    const auto* store = static_cast<const UINT8*>(GetGuidHobData(hob));
    UINT64 hobSize = GetGuidHobDataSize(hob);
    if (hobSize < PEI_STORE_HEADER_SIZE ||
        !(CompareGuidBytes(store, &PEI_AUTH_VARIABLE_STORE_GUID) || CompareGuidBytes(store, &PEI_VARIABLE_STORE_GUID)) ||
        store[PEI_STORE_FORMAT_FIELD] != PEI_STORE_FORMATTED || store[PEI_STORE_STATE_FIELD] != PEI_STORE_HEALTHY) {
        return EFI_INVALID_PARAMETER;
    }
    // The store's own size, but never past its HOB.
    UINT64 end = AlignUp4(Load32(store + PEI_STORE_SIZE_FIELD));
    if (end > hobSize) {
        end = hobSize;
    }
    EFI_STATUS result = EFI_SUCCESS;
    UINT64 offset = AlignUp4(PEI_STORE_HEADER_SIZE);
    while (offset + layout->HeaderSize <= end && Load16(store + offset) == PEI_VARIABLE_START_MARK) {
        const UINT8* header = store + offset;
        UINT8 state = header[2];
        UINT32 attributes = Load32(header + layout->AttributesOffset);
        UINT64 nameSize = Load32(header + layout->NameSizeOffset);
        UINT64 dataSize = Load32(header + layout->DataSizeOffset);
        if (state == 0xFF || attributes == 0xFFFFFFFF || nameSize == 0xFFFFFFFF || dataSize == 0xFFFFFFFF) {
            nameSize = 0;
            dataSize = 0;
        }
        UINT64 nameStart = offset + layout->HeaderSize;
        if (nameSize > end - nameStart || dataSize > end - nameStart - nameSize) {
            break; // a variable that runs past the store
        }
        if (state == PEI_VARIABLE_ADDED) {
            EFI_STATUS status = ReplayVariable(Driver, header + layout->GuidOffset, attributes, store + nameStart,
                                               nameSize, store + nameStart + nameSize, dataSize);
            if (EFI_ERROR(status)) {
                result = status;
            }
        }
        offset = AlignUp4(nameStart + nameSize + dataSize);
    }
    return result;
}

} // namespace

EFI_STATUS ImportPeiVariables(DriverContexts& Driver)
{
    const VOID* hobList = DxeHobList(&Driver.Platform);
    if (hobList == nullptr) {
        return EFI_NOT_FOUND;
    }
    ImportVariableList(Driver, hobList);
    // Nothing of the pre-memory store is kept: it is replayed once, here.
    return ReplayVariableStore(Driver, hobList);
}
