// The write-policy table and the operations of the write-policy protocol.
//
// The table is one SMRAM pool block holding the entries back to back in
// registration order. It grows in whole 4 KiB steps: a registration that
// does not fit moves the table into a larger block, so the number of
// reallocations stays small while drivers register their policies at boot.
#include "varstore/VarStoreModule.h"

#include "platform/Try.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/smi/WritePolicyEntry.h"
#include "varstore/store/VariableRead.h"

namespace {

constexpr UINT32 TABLE_GROWTH = 4096;

WritePolicyState& Policies() { return VarStore().Smi.WritePolicy; }
EFI_SMM_SYSTEM_TABLE2* Smst() { return VarStore().Platform.Smst; }

void FreeBlock(UINT8** Block)
{
    if (*Block != nullptr) {
        Smst()->SmmFreePool(*Block);
        *Block = nullptr;
    }
}

// Makes room for NewUsed bytes; the old block is kept when the pool is full.
[[nodiscard]] EFI_STATUS GrowTable(UINT32 NewUsed)
{
    WritePolicyState& state = Policies();
    if (NewUsed <= state.Capacity) {
        return EFI_SUCCESS;
    }
    UINT64 capacity = (UINT64(NewUsed) + TABLE_GROWTH - 1) / TABLE_GROWTH * TABLE_GROWTH;
    if (capacity > 0xFFFFFFFFull) {
        return EFI_OUT_OF_RESOURCES;
    }
    VOID* block = nullptr;
    if (EFI_ERROR(Smst()->SmmAllocatePool(EfiRuntimeServicesData, capacity, &block))) {
        return EFI_OUT_OF_RESOURCES;
    }
    if (state.Table != nullptr) {
        CopyMem(block, state.Table, state.Used);
        Smst()->SmmFreePool(state.Table);
    }
    state.Table = static_cast<UINT8*>(block);
    state.Capacity = UINT32(capacity);
    return EFI_SUCCESS;
}

// The policies judge a write by what the stores hold. GetVariable hides
// boot-service-only variables from the operating system at runtime; a lock
// that depends on such a variable (its state variable, or its own existence)
// must hold all the same, so those are read without the hiding.
EFI_STATUS EFIAPI ReadPolicyVariable(CHAR16* VariableName, EFI_GUID* VendorGuid, UINT32* Attributes,
                                     UINTN* DataSize, VOID* Data)
{
    if (VariableName != nullptr && VendorGuid != nullptr && HiddenFromCaller(VariableName, VendorGuid)) {
        return ReadStoredVariable(VariableName, VendorGuid, Attributes, DataSize, Data, false);
    }
    return GetVariable(VariableName, VendorGuid, Attributes, DataSize, Data);
}

} // namespace

EFI_STATUS InitWritePolicyService()
{
    WritePolicyState& state = Policies();
    ZeroMem(&state, sizeof(state));
    state.Interface.Revision = WRITE_POLICY_PROTOCOL_REVISION;
    state.Interface.DisableWritePolicy = DisableWritePolicy;
    state.Interface.IsWritePolicyEnabled = IsWritePolicyEnabled;
    state.Interface.RegisterWritePolicy = RegisterWritePolicy;
    state.Interface.DumpWritePolicies = DumpWritePolicies;
    state.Interface.LockWritePolicies = LockWritePolicies;

    VOID* copy = nullptr;
    if (EFI_ERROR(Smst()->SmmAllocatePool(EfiRuntimeServicesData, WRITE_POLICY_SMI_MAX_MESSAGE, &copy))) {
        return EFI_OUT_OF_RESOURCES;
    }
    state.MessageCopy = static_cast<UINT8*>(copy);
    state.Reader = ReadPolicyVariable;

    EFI_TRY(RegisterWriteCheckHandler(CheckWritePolicy));
    return Smst()->SmiHandlerRegister(WritePolicySmiHandler, &WRITE_POLICY_SMI_GUID, &state.SmiHandle);
}

void FreeWritePolicyService()
{
    WritePolicyState& state = Policies();
    FreeBlock(&state.Table);
    FreeBlock(&state.DumpCopy);
    FreeBlock(&state.MessageCopy);
    ZeroMem(&state, sizeof(state));
}

EFI_STATUS EFIAPI DisableWritePolicy()
{
    // The checks cannot be switched off.
    return Policies().Reader == nullptr ? EFI_NOT_READY : EFI_WRITE_PROTECTED;
}

EFI_STATUS EFIAPI IsWritePolicyEnabled(BOOLEAN* Enabled)
{
    if (Enabled == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *Enabled = Policies().Reader != nullptr ? TRUE : FALSE;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterWritePolicy(const VOID* Entry)
{
    WritePolicyState& state = Policies();
    if (state.Reader == nullptr) {
        return EFI_NOT_READY;
    }
    if (state.PoliciesLocked) {
        return EFI_WRITE_PROTECTED;
    }
    if (!ValidateWritePolicy(Entry)) {
        return EFI_INVALID_PARAMETER;
    }
    const auto* entry = static_cast<const UINT8*>(Entry);
    WritePolicyHeader header = ReadWritePolicyHeader(entry);

    // One entry per exact name; patterns and namespace-wide entries may
    // overlap, the scoring decides between them.
    UINT16 nameOffset = WritePolicyNameOffset(entry);
    if (nameOffset != 0) {
        UINT8 score = 0;
        if (FindWritePolicyUnaligned(entry + nameOffset, &header.Namespace, &score) != nullptr && score == 0) {
            return EFI_ALREADY_STARTED;
        }
    }

    UINT32 newUsed = state.Used + header.Size;
    if (newUsed < state.Used) {
        return EFI_ABORTED;
    }
    EFI_TRY(GrowTable(newUsed));
    CopyMem(state.Table + state.Used, entry, header.Size);
    state.Count += 1;
    state.Used = newUsed;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DumpWritePolicies(UINT8* Buffer, UINT32* Size)
{
    const WritePolicyState& state = Policies();
    if (state.Reader == nullptr) {
        return EFI_NOT_READY;
    }
    if (Size == nullptr || (*Size != 0 && Buffer == nullptr)) {
        return EFI_INVALID_PARAMETER;
    }
    if (*Size < state.Used) {
        *Size = state.Used;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (state.Used != 0) {
        CopyMem(Buffer, state.Table, state.Used);
    }
    *Size = state.Used;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LockWritePolicies()
{
    WritePolicyState& state = Policies();
    if (state.Reader == nullptr) {
        return EFI_NOT_READY;
    }
    if (state.PoliciesLocked) {
        return EFI_WRITE_PROTECTED;
    }
    state.PoliciesLocked = TRUE;
    return EFI_SUCCESS;
}
