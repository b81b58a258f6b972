#include "varstore/policy/CheckRegistry.h"

#include "platform/Guids.h"
#include "platform/RefusalReason.h"
#include "platform/VariableAttributes.h"
#include "platform/Ucs2String.h"
#include "varstore/policy/PolicyContext.h"
#include "varstore/write/WriteCaller.h"

namespace {

// The built-in pattern rows: the numbered variables of the UEFI boot manager
// and the hardware error records. The last four characters of a pattern
// stand for four hexadecimal digits.
struct PatternRow {
    const EFI_GUID* VendorGuid;
    const CHAR16* Pattern;
};

constexpr PatternRow PatternPropertyTable[PATTERN_PROPERTY_COUNT] = {
    {&EFI_GLOBAL_VARIABLE, u"Boot####"},
    {&EFI_GLOBAL_VARIABLE, u"Driver####"},
    {&EFI_GLOBAL_VARIABLE, u"SysPrep####"},
    {&EFI_GLOBAL_VARIABLE, u"Key####"},
    {&EFI_GLOBAL_VARIABLE, u"PlatformRecovery####"},
    {&EFI_HARDWARE_ERROR_VARIABLE, u"HwErrRec####"},
};

constexpr UINTN PATTERN_DIGITS = 4;

bool IsUpperHexDigit(CHAR16 c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

// Name has the pattern's length, the same characters before the last four,
// and four upper-case hexadecimal digits at the end.
bool MatchesNumberedPattern(const CHAR16* Name, const CHAR16* Pattern)
{
    UINTN length = Ucs2Length(Pattern);
    if (Ucs2Length(Name) != length) {
        return false;
    }
    UINTN prefix = length - PATTERN_DIGITS;
    if (CompareMem(Name, Pattern, prefix * sizeof(CHAR16)) != 0) {
        return false;
    }
    for (UINTN i = prefix; i < length; ++i) {
        if (!IsUpperHexDigit(Name[i])) {
            return false;
        }
    }
    return true;
}

// Appends Value to a pointer array that grows CHECK_REGISTRY_GROWTH slots at
// a time: a full array is replaced by a longer copy and freed. The array is
// left as it was when the pool has no room.
template <typename T>
[[nodiscard]] EFI_STATUS AppendSlot(const PlatformContext* Platform, T** Array, UINTN* Count, UINTN* Capacity, T Value)
{
    if (*Count == *Capacity) {
        EFI_SMM_SYSTEM_TABLE2* smst = Platform->Smst;
        UINTN capacity = *Capacity + CHECK_REGISTRY_GROWTH;
        VOID* grown = nullptr;
        if (EFI_ERROR(smst->SmmAllocatePool(EfiRuntimeServicesData, capacity * sizeof(T), &grown))) {
            return EFI_OUT_OF_RESOURCES;
        }
        if (*Array != nullptr) {
            CopyMem(grown, *Array, *Count * sizeof(T));
            (void)smst->SmmFreePool(*Array); // our own block; a refusal leaves nothing to undo
        }
        *Array = static_cast<T*>(grown);
        *Capacity = capacity;
    }
    (*Array)[(*Count)++] = Value;
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS InitCheckRegistry(PolicyContext& Policy, const PlatformContext* Platform)
{
    CheckRegistryState& registry = Policy.CheckRegistry;
    registry.Interface = Policy.EntryPoints->CheckProtocol;
    if (registry.EndOfBootGuardAdded) {
        return EFI_SUCCESS;
    }
    EFI_STATUS status = AddWriteCheckHandler(Policy, Platform, Policy.EntryPoints->EndOfBootWriteGuard);
    if (!EFI_ERROR(status)) {
        registry.EndOfBootGuardAdded = TRUE;
    }
    return status;
}

void FreeCheckRegistry(PolicyContext& Policy, const PlatformContext* Platform)
{
    CheckRegistryState& registry = Policy.CheckRegistry;
    EFI_SMM_SYSTEM_TABLE2* smst = Platform->Smst;
    for (UINTN i = 0; i < registry.EntryCount; ++i) {
        (void)smst->SmmFreePool(registry.Entries[i]); // our own block; a refusal leaves nothing to undo
    }
    if (registry.Entries != nullptr) {
        (void)smst->SmmFreePool(registry.Entries); // our own block; a refusal leaves nothing to undo
    }
    if (registry.Handlers != nullptr) {
        // Our own block; a refusal leaves nothing to undo.
        (void)smst->SmmFreePool(reinterpret_cast<VOID*>(registry.Handlers));
    }
    ZeroMem(&registry, sizeof(registry));
}

const VariableProperty* FindVariableProperty(const PolicyContext& Policy, const CHAR16* Name,
                                             const EFI_GUID* VendorGuid, bool AllowPattern)
{
    const CheckRegistryState& registry = Policy.CheckRegistry;
    for (UINTN i = 0; i < registry.EntryCount; ++i) {
        const PropertyEntry* entry = registry.Entries[i];
        if (CompareGuid(&entry->VendorGuid, VendorGuid) && Ucs2Equal(PropertyEntryName(entry), Name)) {
            return &entry->Property;
        }
    }
    for (UINTN i = 0; i < PATTERN_PROPERTY_COUNT; ++i) {
        const PatternRow& row = PatternPropertyTable[i];
        if (!CompareGuid(row.VendorGuid, VendorGuid)) {
            continue;
        }
        // The pattern text itself always names its row: that is how the
        // row's property is set.
        if ((AllowPattern && MatchesNumberedPattern(Name, row.Pattern)) || Ucs2Equal(Name, row.Pattern)) {
            return &registry.PatternProperties[i];
        }
    }
    return nullptr;
}

VariableProperty* FindVariableProperty(PolicyContext& Policy, const CHAR16* Name, const EFI_GUID* VendorGuid,
                                       bool AllowPattern)
{
    // The registry is the caller's to change: the same search, writable.
    return const_cast<VariableProperty*>(
        FindVariableProperty(static_cast<const PolicyContext&>(Policy), Name, VendorGuid, AllowPattern));
}

EFI_STATUS AddWriteCheckHandler(PolicyContext& Policy, const PlatformContext* Platform, WriteCheckHandler Handler)
{
    CheckRegistryState& registry = Policy.CheckRegistry;
    if (Handler == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (registry.ChecksLocked) {
        return EFI_ACCESS_DENIED;
    }
    return AppendSlot(Platform, &registry.Handlers, &registry.HandlerCount, &registry.HandlerCapacity, Handler);
}

EFI_STATUS RecordVariableProperty(PolicyContext& Policy, const PlatformContext* Platform, const CHAR16* Name,
                                  const EFI_GUID* VendorGuid, const VariableProperty* Property)
{
    CheckRegistryState& registry = Policy.CheckRegistry;
    if (Name == nullptr || Name[0] == 0 || VendorGuid == nullptr || Property == nullptr ||
        Property->Revision != VARIABLE_PROPERTY_REVISION) {
        return EFI_INVALID_PARAMETER;
    }
    if (registry.ChecksLocked) {
        return EFI_ACCESS_DENIED;
    }
    if (VariableProperty* existing = FindVariableProperty(Policy, Name, VendorGuid, false)) {
        CopyMem(existing, Property, sizeof(*existing));
        return EFI_SUCCESS;
    }

    EFI_SMM_SYSTEM_TABLE2* smst = Platform->Smst;
    UINTN nameSize = (Ucs2Length(Name) + 1) * sizeof(CHAR16);
    VOID* block = nullptr;
    if (EFI_ERROR(smst->SmmAllocatePool(EfiRuntimeServicesData, sizeof(PropertyEntry) + nameSize, &block))) {
        return EFI_OUT_OF_RESOURCES;
    }
    auto* entry = static_cast<PropertyEntry*>(block);
    CopyMem(&entry->VendorGuid, VendorGuid, sizeof(EFI_GUID));
    CopyMem(&entry->Property, Property, sizeof(VariableProperty));
    CopyMem(entry + 1, Name, nameSize);
    if (EFI_ERROR(AppendSlot(Platform, &registry.Entries, &registry.EntryCount, &registry.EntryCapacity, entry))) {
        (void)smst->SmmFreePool(entry); // our own block; a refusal leaves nothing to undo
        return EFI_OUT_OF_RESOURCES;
    }
    return EFI_SUCCESS;
}

EFI_STATUS ReadVariableProperty(const PolicyContext& Policy, const CHAR16* Name, const EFI_GUID* VendorGuid,
                                VariableProperty* Property)
{
    if (Name == nullptr || Name[0] == 0 || VendorGuid == nullptr || Property == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const VariableProperty* found = FindVariableProperty(Policy, Name, VendorGuid, true);
    if (found == nullptr || found->Revision != VARIABLE_PROPERTY_REVISION) {
        return EFI_NOT_FOUND;
    }
    CopyMem(Property, found, sizeof(*Property));
    return EFI_SUCCESS;
}

EFI_STATUS LockVariableChecks(PolicyContext& Policy)
{
    Policy.CheckRegistry.ChecksLocked = TRUE;
    return EFI_SUCCESS;
}

EFI_STATUS CheckVariableWrite(const PolicyContext& Policy, const PlatformContext* Platform, const CHAR16* Name,
                              const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN PayloadSize, const VOID* Payload,
                              UINT8 CallerKind)
{
    const CheckRegistryState& registry = Policy.CheckRegistry;
    if (!registry.ChecksLocked) {
        return EFI_SUCCESS;
    }
    const bool trusted = CallerKind == WRITE_CALLER_TRUSTED;

    const VariableProperty* property = FindVariableProperty(Policy, Name, VendorGuid, true);
    if (property != nullptr && property->Revision == VARIABLE_PROPERTY_REVISION) {
        if (!trusted && (property->Property & VARIABLE_PROPERTY_READ_ONLY) != 0) {
            ReportRefusal(Platform, REFUSAL_CHECK_REGISTRY, Name, VendorGuid, REFUSAL_PROPERTY_READ_ONLY);
            return EFI_WRITE_PROTECTED;
        }
        // Deletes carry no data and no attributes to compare.
        bool carriesData = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || PayloadSize != 0;
        if (Attributes != 0 && carriesData) {
            UINT32 required = property->Attributes;
            if (required != 0 && required != (Attributes & ~EFI_VARIABLE_APPEND_WRITE)) {
                ReportRefusal(Platform, REFUSAL_CHECK_REGISTRY, Name, VendorGuid, REFUSAL_PROPERTY_ATTRIBUTES);
                return EFI_INVALID_PARAMETER;
            }
            if (PayloadSize != 0 && (PayloadSize < property->MinSize || PayloadSize > property->MaxSize)) {
                ReportRefusal(Platform, REFUSAL_CHECK_REGISTRY, Name, VendorGuid, REFUSAL_PROPERTY_SIZE);
                return EFI_INVALID_PARAMETER;
            }
        }
    }

    for (UINTN i = 0; i < registry.HandlerCount; ++i) {
        EFI_STATUS status = registry.Handlers[i](Name, VendorGuid, Attributes, PayloadSize, Payload);
        if (status == EFI_WRITE_PROTECTED && trusted) {
            continue;
        }
        if (EFI_ERROR(status)) {
            return status;
        }
    }
    return EFI_SUCCESS;
}
