// Evaluation of the write policies on a write, and single-variable locks.
#include "platform/RefusalReason.h"
#include "platform/VariableAttributes.h"
#include "varstore/smi/SmiContext.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/smi/WritePolicyEntry.h"
#include "varstore/store/VariableRead.h"

namespace {

// Longest name LockVariableNow accepts: the entry's u16 Size must hold it.
constexpr UINTN MAX_LOCK_ENTRY_SIZE = 0xFFFE;

// The policies judge a write by what the stores hold. GetVariable hides
// boot-service-only variables from the operating system at runtime; a lock
// that depends on such a variable (its state variable, or its own existence)
// must hold all the same, so those are read without the hiding.
[[nodiscard]] EFI_STATUS ReadPolicyVariable(StoreContext& Store, const PhaseFlags& Phase,
                                            const PlatformContext* Platform, CHAR16* VariableName,
                                            EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize, VOID* Data)
{
    if (VariableName != nullptr && VendorGuid != nullptr && HiddenFromCaller(Store, Phase, VariableName, VendorGuid)) {
        return ReadStoredVariable(Store, Phase, Platform, VariableName, VendorGuid, Attributes, DataSize, Data, false);
    }
    return ReadVariable(Store, Phase, Platform, VariableName, VendorGuid, Attributes, DataSize, Data);
}

bool ViolatesSizeOrAttributes(const WritePolicyHeader& Policy, UINT32 Attributes, UINTN DataSize)
{
    if (Policy.MinSize != 0 && DataSize < Policy.MinSize) {
        return true;
    }
    if (Policy.MaxSize != WRITE_POLICY_NO_MAX_SIZE && DataSize > Policy.MaxSize) {
        return true;
    }
    if ((Attributes & Policy.AttributesMustHave) != Policy.AttributesMustHave) {
        return true;
    }
    return (Attributes & Policy.AttributesCantHave) != 0;
}

// LOCK_ON_CREATE: locked once the variable exists, which a zero-size read
// reports as EFI_BUFFER_TOO_SMALL.
[[nodiscard]] EFI_STATUS CheckLockOnCreate(StoreContext& Store, const PhaseFlags& Phase,
                                           const PlatformContext* Platform, const CHAR16* Name,
                                           const EFI_GUID* VendorGuid)
{
    EFI_GUID guid = *VendorGuid;
    UINTN size = 0;
    EFI_STATUS status =
        ReadPolicyVariable(Store, Phase, Platform, const_cast<CHAR16*>(Name), &guid, nullptr, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) {
        return EFI_SUCCESS;
    }
    ReportRefusal(Platform, REFUSAL_WRITE_POLICY, Name, VendorGuid, REFUSAL_POLICY_LOCKED_ON_CREATE);
    return EFI_WRITE_PROTECTED;
}

// LOCK_ON_STATE: locked while the one-byte state variable holds StateValue.
// A state variable that is missing or larger than one byte does not lock.
[[nodiscard]] EFI_STATUS CheckLockOnState(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform,
                                          const UINT8* Entry)
{
    EFI_GUID stateGuid;
    CopyMem(&stateGuid, Entry + WRITE_POLICY_STATE_NAMESPACE_OFFSET, sizeof(stateGuid));
    // Entries are two-byte aligned in the table, which is all CHAR16 needs.
    auto* stateName = reinterpret_cast<CHAR16*>(const_cast<UINT8*>(Entry + WRITE_POLICY_STATE_NAME_OFFSET));
    UINT8 value = 0;
    UINTN size = sizeof(value);
    EFI_STATUS status = ReadPolicyVariable(Store, Phase, Platform, stateName, &stateGuid, nullptr, &size, &value);
    if (status == EFI_NOT_FOUND || status == EFI_BUFFER_TOO_SMALL) {
        return EFI_SUCCESS;
    }
    if (EFI_ERROR(status)) {
        return EFI_ABORTED;
    }
    if (size != sizeof(value) || value != Entry[WRITE_POLICY_STATE_VALUE_OFFSET]) {
        return EFI_SUCCESS;
    }
    ReportRefusal(Platform, REFUSAL_WRITE_POLICY, nullptr, nullptr, REFUSAL_POLICY_LOCKED_ON_STATE);
    return EFI_WRITE_PROTECTED;
}

} // namespace

EFI_STATUS JudgeWriteByPolicy(StoreContext& Store, const SmiContext& Smi, const PhaseFlags& Phase,
                              const PlatformContext* Platform, const CHAR16* Name, const EFI_GUID* VendorGuid,
                              UINT32 Attributes, UINTN DataSize)
{
    if (!Smi.WritePolicy.Ready) {
        return EFI_NOT_READY;
    }
    if (Name == nullptr || VendorGuid == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const UINT8* entry = FindWritePolicy(Smi, Name, VendorGuid, nullptr);
    if (entry == nullptr) {
        return EFI_SUCCESS;
    }
    WritePolicyHeader policy = ReadWritePolicyHeader(entry);

    // A delete carries no data and no attributes to hold against the rules.
    bool isDelete = DataSize == 0 && (Attributes & EFI_VARIABLE_APPEND_WRITE) == 0;
    if (!isDelete && ViolatesSizeOrAttributes(policy, Attributes, DataSize)) {
        ReportRefusal(Platform, REFUSAL_WRITE_POLICY, Name, VendorGuid, REFUSAL_POLICY_SIZE_OR_ATTRIBUTES);
        return EFI_INVALID_PARAMETER;
    }

    switch (policy.LockType) {
    case WRITE_POLICY_LOCK_NOW:
        ReportRefusal(Platform, REFUSAL_WRITE_POLICY, Name, VendorGuid, REFUSAL_POLICY_LOCKED);
        return EFI_WRITE_PROTECTED;
    case WRITE_POLICY_LOCK_ON_CREATE:
        return CheckLockOnCreate(Store, Phase, Platform, Name, VendorGuid);
    case WRITE_POLICY_LOCK_ON_STATE:
        return CheckLockOnState(Store, Phase, Platform, entry);
    default:
        return EFI_SUCCESS;
    }
}

EFI_STATUS LockVariableNow(StoreContext& Store, SmiContext& Smi, const PhaseFlags& Phase,
                           const PlatformContext* Platform, const CHAR16* Name, const EFI_GUID* VendorGuid)
{
    if (Name == nullptr || Name[0] == 0 || VendorGuid == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Count the name only as far as an entry could hold it.
    UINTN length = 0;
    while (Name[length] != 0) {
        ++length;
        if (WRITE_POLICY_HEADER_SIZE + sizeof(CHAR16) * (length + 1) > MAX_LOCK_ENTRY_SIZE) {
            return EFI_BUFFER_TOO_SMALL;
        }
    }
    UINTN nameSize = sizeof(CHAR16) * (length + 1);
    UINTN size = WRITE_POLICY_HEADER_SIZE + nameSize;

    EFI_SMM_SYSTEM_TABLE2* smst = Platform->Smst;
    VOID* block = nullptr;
    if (EFI_ERROR(smst->SmmAllocatePool(EfiRuntimeServicesData, size, &block))) {
        return EFI_OUT_OF_RESOURCES;
    }
    WritePolicyHeader header{};
    header.Version = WRITE_POLICY_VERSION;
    header.Size = UINT16(size);
    header.NameOffset = WRITE_POLICY_HEADER_SIZE;
    header.Namespace = *VendorGuid;
    header.MinSize = 0;
    header.MaxSize = WRITE_POLICY_NO_MAX_SIZE;
    header.LockType = WRITE_POLICY_LOCK_NOW;
    auto* entry = static_cast<UINT8*>(block);
    CopyMem(entry, &header, sizeof(header));
    CopyMem(entry + WRITE_POLICY_HEADER_SIZE, Name, nameSize);

    EFI_STATUS status = AddWritePolicy(Smi, Platform, entry);
    if (status == EFI_ALREADY_STARTED) {
        // An entry for exactly this name exists: fine if it locks already.
        status = JudgeWriteByPolicy(Store, Smi, Phase, Platform, Name, VendorGuid, 0, 0) == EFI_WRITE_PROTECTED
                     ? EFI_SUCCESS
                     : EFI_ACCESS_DENIED;
    }
    (void)smst->SmmFreePool(block); // our own block; a refusal leaves nothing to undo
    return status;
}
