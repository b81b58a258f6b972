// The policy SMI: the write-policy protocol for code outside SMM.
//
// The communication buffer belongs to the caller, and other processors may
// change it while the handler runs. So the buffer is first checked to lie
// wholly outside SMRAM, then copied once into a fixed SMRAM buffer; every
// field is read from that copy and replies are only written back.
#include "varstore/smi/WritePolicySmi.h"

#include "varstore/smi/SmiContext.h"
#include "varstore/smi/WritePolicyEntry.h"

namespace {

void ForgetDump(WritePolicyState& State, const PlatformContext* Platform)
{
    if (State.DumpCopy != nullptr) {
        Platform->Smst->SmmFreePool(State.DumpCopy);
    }
    State.DumpCopy = nullptr;
    State.DumpSize = 0;
    State.DumpCommand = 0;
}

bool BufferOutsideSmram(const SmiContext& Smi, const VOID* Buffer, UINTN Size)
{
    const BUFFER_VALIDATION_PROTOCOL* validation = Smi.BufferValidation;
    return validation != nullptr &&
           !EFI_ERROR(validation->ValidateBuffer(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Buffer), Size));
}

[[nodiscard]] EFI_STATUS RegisterFromMessage(SmiContext& Smi, const PlatformContext* Platform, const UINT8* Message,
                                             UINTN Size)
{
    if (Size < WRITE_POLICY_SMI_MIN_REGISTER) {
        return EFI_INVALID_PARAMETER;
    }
    const UINT8* entry = Message + WRITE_POLICY_SMI_ENTRY_OFFSET;
    WritePolicyHeader header = ReadWritePolicyHeader(entry);
    if (header.Version != WRITE_POLICY_VERSION || header.Size < WRITE_POLICY_HEADER_SIZE ||
        Size < WRITE_POLICY_SMI_ENTRY_OFFSET + header.Size) {
        return EFI_INVALID_PARAMETER;
    }
    return AddWritePolicy(Smi, Platform, entry);
}

// Page 0 takes a private copy of the table; pages 1.. hand it out.
[[nodiscard]] EFI_STATUS Dump(SmiContext& Smi, const PlatformContext* Platform, const UINT8* Message, UINT8* Reply)
{
    WritePolicyState& state = Smi.WritePolicy;
    UINT32 page = Load32(Message + WRITE_POLICY_SMI_PAGE_REQUESTED_OFFSET);
    if (page == 0) {
        ForgetDump(state, Platform);
        Store32(Reply + WRITE_POLICY_SMI_TOTAL_SIZE_OFFSET, 0);
        Store32(Reply + WRITE_POLICY_SMI_PAGE_SIZE_OFFSET, 0);
        Reply[WRITE_POLICY_SMI_HAS_MORE_OFFSET] = 0;
        UINT32 size = 0;
        EFI_STATUS status = CopyWritePolicies(Smi, nullptr, &size);
        if (status == EFI_BUFFER_TOO_SMALL && size != 0) {
            state.DumpCommand = WRITE_POLICY_COMMAND_DUMP;
            Store32(Reply + WRITE_POLICY_SMI_TOTAL_SIZE_OFFSET, size);
            VOID* copy = nullptr;
            if (EFI_ERROR(Platform->Smst->SmmAllocatePool(EfiRuntimeServicesData, size, &copy))) {
                return EFI_OUT_OF_RESOURCES;
            }
            state.DumpCopy = static_cast<UINT8*>(copy);
            state.DumpSize = size;
            status = CopyWritePolicies(Smi, state.DumpCopy, &size);
            if (EFI_ERROR(status)) {
                ForgetDump(state, Platform);
            }
        }
        Reply[WRITE_POLICY_SMI_HAS_MORE_OFFSET] = state.DumpCopy != nullptr ? 1 : 0;
        return status;
    }

    if (state.DumpCopy == nullptr) {
        Store32(Reply + WRITE_POLICY_SMI_TOTAL_SIZE_OFFSET, 0);
        Store32(Reply + WRITE_POLICY_SMI_PAGE_SIZE_OFFSET, 0);
        Reply[WRITE_POLICY_SMI_HAS_MORE_OFFSET] = 0;
        return EFI_NOT_STARTED;
    }
    const UINT32 total = state.DumpSize;
    Store32(Reply + WRITE_POLICY_SMI_TOTAL_SIZE_OFFSET, total);
    const UINT32 pages = (total + WRITE_POLICY_DUMP_PAGE_SIZE - 1) / WRITE_POLICY_DUMP_PAGE_SIZE;
    if (page > pages) {
        return EFI_INVALID_PARAMETER;
    }
    const bool last = page == pages;
    const UINT32 start = (page - 1) * WRITE_POLICY_DUMP_PAGE_SIZE;
    const UINT32 pageSize = last ? total - start : WRITE_POLICY_DUMP_PAGE_SIZE;
    Store32(Reply + WRITE_POLICY_SMI_PAGE_SIZE_OFFSET, pageSize);
    CopyMem(Reply + WRITE_POLICY_SMI_PAGE_DATA_OFFSET, state.DumpCopy + start, pageSize);
    Reply[WRITE_POLICY_SMI_HAS_MORE_OFFSET] = last ? 0 : 1;
    if (last) {
        ForgetDump(state, Platform);
    }
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS ServeWritePolicySmi(SmiContext& Smi, const PlatformContext* Platform, VOID* CommBuffer,
                               UINTN* CommBufferSize)
{
    WritePolicyState& state = Smi.WritePolicy;
    if (CommBuffer == nullptr || CommBufferSize == nullptr || state.MessageCopy == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const UINTN size = *CommBufferSize;
    if (size > WRITE_POLICY_SMI_MAX_MESSAGE || !BufferOutsideSmram(Smi, CommBuffer, size) ||
        size < WRITE_POLICY_SMI_HEADER_SIZE) {
        return EFI_INVALID_PARAMETER;
    }

    UINT8* message = state.MessageCopy;
    auto* reply = static_cast<UINT8*>(CommBuffer);
    CopyFromOutside(message, reply, size);

    EFI_STATUS result = EFI_ABORTED;
    const UINT32 command = Load32(message + WRITE_POLICY_SMI_COMMAND_OFFSET);
    if (Load32(message + WRITE_POLICY_SMI_SIGNATURE_OFFSET) != WRITE_POLICY_SMI_SIGNATURE ||
        Load32(message + WRITE_POLICY_SMI_REVISION_OFFSET) != WRITE_POLICY_SMI_REVISION) {
        result = EFI_INVALID_PARAMETER;
    } else {
        // A dump in progress ends with any other request.
        if (state.DumpCopy != nullptr && command != state.DumpCommand) {
            ForgetDump(state, Platform);
        }
        switch (command) {
        case WRITE_POLICY_COMMAND_DISABLE:
            result = RefuseWritePolicyDisable(Smi);
            break;
        case WRITE_POLICY_COMMAND_IS_ENABLED:
            if (size < WRITE_POLICY_SMI_MIN_IS_ENABLED) {
                result = EFI_INVALID_PARAMETER;
            } else {
                BOOLEAN enabled = FALSE;
                // Fails only for a null pointer; enabled is a local.
                (void)ReportWritePolicyEnabled(Smi, &enabled);
                reply[WRITE_POLICY_SMI_ENABLED_OFFSET] = enabled;
                result = EFI_SUCCESS;
            }
            break;
        case WRITE_POLICY_COMMAND_REGISTER:
            result = RegisterFromMessage(Smi, Platform, message, size);
            break;
        case WRITE_POLICY_COMMAND_DUMP:
            result = size < WRITE_POLICY_SMI_MIN_DUMP ? EFI_INVALID_PARAMETER : Dump(Smi, Platform, message, reply);
            break;
        case WRITE_POLICY_COMMAND_LOCK:
            result = CloseWritePolicies(Smi);
            break;
        default:
            result = EFI_UNSUPPORTED;
            break;
        }
    }
    Store64(reply + WRITE_POLICY_SMI_RESULT_OFFSET, result);
    return EFI_SUCCESS;
}
