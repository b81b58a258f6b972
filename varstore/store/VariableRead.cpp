#include "varstore/store/VariableRead.h"

#include "platform/RefusalReason.h"
#include "varstore/store/PhaseFlags.h"
#include "varstore/store/StoreContext.h"

namespace {

bool RuntimeOnly(const PhaseFlags& Phase) { return Phase.AtRuntime && Phase.EnforceRuntimeAccess; }

bool IsRuntimeRecord(const NvarRecord* record) { return (RecordFlags(record) & NVAR_RUNTIME) != 0; }

// The next live header record after record; at runtime only those that the
// operating system may see.
NvarRecord* NextVisibleRecord(NvarRecord* record, const NvramStore* store, bool runtimeOnly)
{
    do {
        record = NextLiveRecord(record, store);
    } while (record != nullptr && runtimeOnly && !IsRuntimeRecord(record));
    return record;
}

[[nodiscard]] EFI_STATUS FindNextInStore(const CHAR16* Name, const EFI_GUID* Guid, NvramStore* store, bool runtimeOnly,
                                         NvarRecord** Candidate)
{
    if (Guid == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    NvarRecord* candidate = nullptr;
    if (Name[0] == 0) {
        candidate = FirstLiveRecord(store);
    } else {
        NvarRecord* current = store->EnumCursor;
        if (current == nullptr || !IsRecordWellFormed(current, store) ||
            (RecordFlags(current) & NVAR_DATA_ONLY) != 0 || !MatchRecordName(current, Name, Guid, store, nullptr)) {
            current = FindInStore(Name, Guid, store, nullptr);
        }
        if (current == nullptr || (runtimeOnly && !IsRuntimeRecord(current))) {
            return EFI_INVALID_PARAMETER;
        }
        candidate = NextLiveRecord(current, store);
    }
    if (runtimeOnly && candidate != nullptr && !IsRuntimeRecord(candidate)) {
        candidate = NextVisibleRecord(candidate, store, true);
    }
    if (candidate == nullptr) {
        // The cursor stays on the last name returned: a retry after
        // EFI_BUFFER_TOO_SMALL in a later store passes that name again and
        // must find this same place, even when a second live copy of the name
        // precedes it (a write cut between adding the new record and retiring
        // the old one leaves two).
        if (Name[0] == 0) {
            store->EnumCursor = nullptr;
        }
        return EFI_NOT_FOUND;
    }
    *Candidate = candidate;
    return EFI_SUCCESS;
}

// Length in characters of a header record's stored name; false when the
// name has no terminator inside the record, is empty, or the GUID cannot be
// resolved. An empty name cannot be handed out: passed back, it would
// restart the enumeration (and no write can create one).
bool MeasureName(const NvarRecord* record, const NvramStore* store, UINTN* Chars)
{
    if (RecordGuid(record, store) == nullptr) {
        return false;
    }
    UINTN offset = RecordNameOffset(record);
    UINTN size = RecordSize(record);
    UINTN width = (RecordFlags(record) & NVAR_ASCII_NAME) != 0 ? 1 : 2;
    const UINT8* name = RecordBytes(record) + offset;
    for (UINTN i = 0; offset + (i + 1) * width <= size; ++i) {
        CHAR16 c = width == 1 ? CHAR16(name[i]) : CHAR16(Load16(name + 2 * i));
        if (c == 0) {
            *Chars = i;
            return i != 0;
        }
    }
    return false;
}

[[nodiscard]] EFI_STATUS CopyOutName(NvarRecord* record, CHAR16* VariableName, UINTN* VariableNameSize,
                                     EFI_GUID* VendorGuid, NvramStore* store, bool runtimeOnly)
{
    UINTN chars = 0;
    while (!MeasureName(record, store, &chars)) {
        record = NextVisibleRecord(record, store, runtimeOnly);
        if (record == nullptr) {
            return EFI_NOT_FOUND;
        }
    }
    UINTN needed = (chars + 1) * sizeof(CHAR16);
    UINTN room = *VariableNameSize;
    *VariableNameSize = needed;
    if (needed > room) {
        return EFI_BUFFER_TOO_SMALL;
    }
    const UINT8* name = RecordBytes(record) + RecordNameOffset(record);
    bool ascii = (RecordFlags(record) & NVAR_ASCII_NAME) != 0;
    for (UINTN i = 0; i < chars; ++i) {
        VariableName[i] = ascii ? CHAR16(name[i]) : CHAR16(Load16(name + 2 * i));
    }
    VariableName[chars] = 0;
    CopyMem(VendorGuid, RecordGuid(record, store), sizeof(EFI_GUID));
    store->EnumCursor = record;
    return EFI_SUCCESS;
}

// Whether a live variable of an earlier store of the table is the same variable.
bool HeldByEarlierStore(const StoreTable& table, const NvarRecord* record, const NvramStore* store, UINT32 index)
{
    for (UINT32 j = 0; j < index; ++j) {
        const NvramStore* earlier = &table.Entries[j];
        for (NvarRecord* r = FirstLiveRecord(earlier); r != nullptr; r = NextLiveRecord(r, earlier)) {
            if (IsSameVariable(record, store, r, earlier)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

EFI_STATUS RunGetVariableHooks(const GetVariableHook* Hooks, CHAR16* VariableName, EFI_GUID* VendorGuid,
                               UINT32* Attributes, UINTN* DataSize, VOID* Data)
{
    for (const GetVariableHook* hook = Hooks; *hook != nullptr; ++hook) {
        EFI_STATUS status = (*hook)(VariableName, VendorGuid, Attributes, DataSize, Data);
        if (status != EFI_UNSUPPORTED) {
            return status;
        }
    }
    return EFI_UNSUPPORTED;
}

EFI_STATUS RunGetNextVariableNameHooks(const GetNextVariableNameHook* Hooks, UINTN* VariableNameSize,
                                       CHAR16* VariableName, EFI_GUID* VendorGuid)
{
    CHAR16 firstChar = VariableName[0];
    for (const GetNextVariableNameHook* hook = Hooks; *hook != nullptr; ++hook) {
        EFI_STATUS status = (*hook)(VariableNameSize, VariableName, VendorGuid);
        if (status == EFI_NOT_FOUND) {
            // This hook has no more names: the next one starts from the beginning.
            VariableName[0] = 0;
            continue;
        }
        if (status == EFI_UNSUPPORTED) {
            continue;
        }
        if (EFI_ERROR(status)) {
            VariableName[0] = firstChar;
        }
        return status;
    }
    return EFI_UNSUPPORTED;
}

EFI_STATUS ReadVariable(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform,
                        CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize, VOID* Data)
{
    if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr ||
        (Data == nullptr && *DataSize != 0)) {
        return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS status =
        RunGetVariableHooks(Store.Hooks->GetVariable, VariableName, VendorGuid, Attributes, DataSize, Data);
    if (status != EFI_UNSUPPORTED) {
        return status;
    }
    return ReadStoredVariable(Store, Phase, Platform, VariableName, VendorGuid, Attributes, DataSize, Data, true);
}

bool HiddenFromCaller(StoreContext& Store, const PhaseFlags& Phase, const CHAR16* VariableName,
                      const EFI_GUID* VendorGuid)
{
    if (!RuntimeOnly(Phase)) {
        return false;
    }
    const VariableLookup found = FindVariable(Store, VariableName, VendorGuid);
    return !found.Found || !IsRuntimeRecord(found.Value.Record);
}

EFI_STATUS ReadStoredVariable(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform,
                              const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                              UINTN* DataSize, VOID* Data, bool HideFromRuntime)
{
    const VariableLookup found = FindVariable(Store, VariableName, VendorGuid);
    if (!found.Found) {
        return EFI_NOT_FOUND;
    }
    const VariableCopy& value = found.Value;
    if (HideFromRuntime && RuntimeOnly(Phase) && !IsRuntimeRecord(value.Record)) {
        ReportRefusal(Platform, REFUSAL_READ_HIDDEN_AT_RUNTIME, VariableName, VendorGuid, 0);
        return EFI_NOT_FOUND;
    }
    EFI_STATUS status = ReadVariableFromStore(value.Newest, found.NameSize, nullptr, DataSize, Data, value.Store);
    if ((EFI_ERROR(status) && status != EFI_BUFFER_TOO_SMALL) || Attributes == nullptr) {
        return status;
    }
    // Attributes are reported with EFI_BUFFER_TOO_SMALL too.
    EFI_STATUS attributeStatus = RecordAttributes(value.Record, value.Store, Attributes);
    return EFI_ERROR(attributeStatus) ? attributeStatus : status;
}

EFI_STATUS FindNextVariableName(StoreContext& Store, const PhaseFlags& Phase, UINTN* VariableNameSize,
                                CHAR16* VariableName, EFI_GUID* VendorGuid)
{
    if (VariableNameSize == nullptr || VariableName == nullptr || VendorGuid == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // The caller's name must be terminated inside the buffer it describes.
    bool terminated = false;
    for (UINTN i = 0; (i + 1) * sizeof(CHAR16) <= *VariableNameSize; ++i) {
        if (VariableName[i] == 0) {
            terminated = true;
            break;
        }
    }
    if (!terminated) {
        return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS status =
        RunGetNextVariableNameHooks(Store.Hooks->GetNextVariableName, VariableNameSize, VariableName, VendorGuid);
    if (status != EFI_UNSUPPORTED) {
        return status;
    }
    return EnumerateStores(Store.Stores, VariableNameSize, VariableName, VendorGuid, RuntimeOnly(Phase));
}

EFI_STATUS EnumerateStores(StoreTable& Stores, UINTN* VariableNameSize, CHAR16* VariableName, EFI_GUID* VendorGuid,
                           bool RuntimeOnly)
{
    CHAR16 firstChar = VariableName[0];
    if (firstChar == 0) {
        Stores.EnumStoreIndex = 0;
    }
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    for (UINT32 i = Stores.EnumStoreIndex; i < Stores.Count; ++i) {
        NvramStore* store = &Stores.Entries[i];
        NvarRecord* candidate = nullptr;
        status = FindNextInStore(VariableName, VendorGuid, store, RuntimeOnly, &candidate);
        if (!EFI_ERROR(status) && (store->Flags & NVRAM_STORE_SKIP_DUPLICATES) != 0) {
            // An earlier store already showed this variable.
            while (candidate != nullptr && HeldByEarlierStore(Stores, candidate, store, i)) {
                candidate = NextVisibleRecord(candidate, store, RuntimeOnly);
            }
            if (candidate == nullptr) {
                status = EFI_NOT_FOUND;
            }
        }
        if (!EFI_ERROR(status)) {
            status = CopyOutName(candidate, VariableName, VariableNameSize, VendorGuid, store, RuntimeOnly);
            if (status != EFI_NOT_FOUND) {
                if (EFI_ERROR(status)) {
                    // The caller retries with the same name: give it back as it came.
                    VariableName[0] = firstChar;
                }
                Stores.EnumStoreIndex = i;
                return status;
            }
        }
        if (status == EFI_NOT_FOUND) {
            // This store is exhausted: the next one starts at its first variable.
            VariableName[0] = 0;
        } else if (i == Stores.EnumStoreIndex && i != 0) {
            // The hint was wrong; look for the name from the first store (once).
            Stores.EnumStoreIndex = 0;
            i = UINT32(-1);
        }
    }
    Stores.EnumStoreIndex = 0;
    return status;
}
