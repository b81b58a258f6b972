// The write-policy table and the operations of the write-policy protocol.
//
// The table is one SMRAM pool block holding the entries back to back in
// registration order. It grows in whole 4 KiB steps: a registration that
// does not fit moves the table into a larger block, so the number of
// reallocations stays small while drivers register their policies at boot.
#include "platform/Try.h"
#include "varstore/policy/PolicyContext.h"
#include "varstore/smi/SmiContext.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/smi/WritePolicyEntry.h"

namespace {

constexpr UINT32 TABLE_GROWTH = 4096;

void FreeBlock(const PlatformContext* Platform, UINT8** Block)
{
    if (*Block != nullptr) {
        Platform->Smst->SmmFreePool(*Block);
        *Block = nullptr;
    }
}

// Makes room for NewUsed bytes; the old block is kept when the pool is full.
[[nodiscard]] EFI_STATUS GrowTable(WritePolicyState& State, const PlatformContext* Platform, UINT32 NewUsed)
{
    if (NewUsed <= State.Capacity) {
        return EFI_SUCCESS;
    }
    UINT64 capacity = (UINT64(NewUsed) + TABLE_GROWTH - 1) / TABLE_GROWTH * TABLE_GROWTH;
    if (capacity > 0xFFFFFFFFull) {
        return EFI_OUT_OF_RESOURCES;
    }
    VOID* block = nullptr;
    if (EFI_ERROR(Platform->Smst->SmmAllocatePool(EfiRuntimeServicesData, capacity, &block))) {
        return EFI_OUT_OF_RESOURCES;
    }
    if (State.Table != nullptr) {
        CopyMem(block, State.Table, State.Used);
        Platform->Smst->SmmFreePool(State.Table);
    }
    State.Table = static_cast<UINT8*>(block);
    State.Capacity = UINT32(capacity);
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS InitWritePolicyService(PolicyContext& Policy, SmiContext& Smi, const PlatformContext* Platform)
{
    WritePolicyState& state = Smi.WritePolicy;
    const SmiEntryPoints& entries = *Smi.EntryPoints;
    ZeroMem(&state, sizeof(state));
    state.Interface = entries.WritePolicyProtocol;

    VOID* copy = nullptr;
    if (EFI_ERROR(Platform->Smst->SmmAllocatePool(EfiRuntimeServicesData, WRITE_POLICY_SMI_MAX_MESSAGE, &copy))) {
        return EFI_OUT_OF_RESOURCES;
    }
    state.MessageCopy = static_cast<UINT8*>(copy);
    state.Ready = TRUE;

    EFI_TRY(AddWriteCheckHandler(Policy, Platform, entries.CheckWritePolicy));
    return Platform->Smst->SmiHandlerRegister(entries.WritePolicySmiHandler, &WRITE_POLICY_SMI_GUID, &state.SmiHandle);
}

void FreeWritePolicyService(SmiContext& Smi, const PlatformContext* Platform)
{
    WritePolicyState& state = Smi.WritePolicy;
    FreeBlock(Platform, &state.Table);
    FreeBlock(Platform, &state.DumpCopy);
    FreeBlock(Platform, &state.MessageCopy);
    ZeroMem(&state, sizeof(state));
}

EFI_STATUS RefuseWritePolicyDisable(const SmiContext& Smi)
{
    // The checks cannot be switched off.
    return Smi.WritePolicy.Ready ? EFI_WRITE_PROTECTED : EFI_NOT_READY;
}

EFI_STATUS ReportWritePolicyEnabled(const SmiContext& Smi, BOOLEAN* Enabled)
{
    if (Enabled == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *Enabled = Smi.WritePolicy.Ready ? TRUE : FALSE;
    return EFI_SUCCESS;
}

EFI_STATUS AddWritePolicy(SmiContext& Smi, const PlatformContext* Platform, const VOID* Entry)
{
    WritePolicyState& state = Smi.WritePolicy;
    if (!state.Ready) {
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
        if (FindWritePolicyUnaligned(Smi, entry + nameOffset, &header.Namespace, &score) != nullptr && score == 0) {
            return EFI_ALREADY_STARTED;
        }
    }

    UINT32 newUsed = state.Used + header.Size;
    if (newUsed < state.Used) {
        return EFI_ABORTED;
    }
    EFI_TRY(GrowTable(state, Platform, newUsed));
    CopyMem(state.Table + state.Used, entry, header.Size);
    state.Count += 1;
    state.Used = newUsed;
    return EFI_SUCCESS;
}

EFI_STATUS CopyWritePolicies(const SmiContext& Smi, UINT8* Buffer, UINT32* Size)
{
    const WritePolicyState& state = Smi.WritePolicy;
    if (!state.Ready) {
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

EFI_STATUS CloseWritePolicies(SmiContext& Smi)
{
    WritePolicyState& state = Smi.WritePolicy;
    if (!state.Ready) {
        return EFI_NOT_READY;
    }
    if (state.PoliciesLocked) {
        return EFI_WRITE_PROTECTED;
    }
    state.PoliciesLocked = TRUE;
    return EFI_SUCCESS;
}
