#include "varstore/smi/VariableSmiHandler.h"

#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/Try.h"
#include "varstore/policy/PolicyContext.h"
#include "varstore/smi/SmiContext.h"
#include "varstore/smi/VariableSmiMessages.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/store/NameCache.h"
#include "varstore/store/StoreContext.h"
#include "varstore/store/VariableRead.h"
#include "varstore/write/SetVariable.h"

namespace {

// The message as the handler sees it: its first byte in the communication
// buffer and its length. Neither pointer nor length is ever taken from the
// buffer itself.
struct SmiMessage {
    UINT8* Base;
    UINTN Size;
};

// One block of SMM pool holding a copy of part of the message. The copy is
// freed when the request's function returns, whichever way it returns.
class SmramCopy {
public:
    explicit SmramCopy(const PlatformContext* Platform) : platform_(Platform) {}
    SmramCopy(const SmramCopy&) = delete;
    SmramCopy& operator=(const SmramCopy&) = delete;
    ~SmramCopy()
    {
        if (block_ != nullptr) {
            // The copy may hold a secret (the memory-overwrite lock key):
            // nothing of it stays behind in the pool.
            ZeroMem(block_, size_);
            platform_->Smst->SmmFreePool(block_);
        }
    }

    // Copies Size (> 0) bytes from the communication buffer; false when the
    // pool has no room.
    bool Take(const UINT8* source, UINTN size)
    {
        if (EFI_ERROR(platform_->Smst->SmmAllocatePool(EfiRuntimeServicesData, size, &block_))) {
            block_ = nullptr;
            return false;
        }
        size_ = size;
        CopyFromOutside(block_, source, size);
        return true;
    }

    UINT8* Bytes() const { return static_cast<UINT8*>(block_); }
    // Pool blocks are 8-byte aligned, so the copy can be read as UCS-2.
    CHAR16* Name() const { return static_cast<CHAR16*>(block_); }

    // The last UCS-2 character is 0x0000.
    bool EndsWithNul() const { return size_ >= 2 && Load16(Bytes() + size_ - 2) == 0; }

    // Some UCS-2 character within the copy is 0x0000.
    bool HoldsNul() const
    {
        for (UINTN offset = 0; offset + 2 <= size_; offset += 2) {
            if (Load16(Bytes() + offset) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    const PlatformContext* platform_;
    VOID* block_ = nullptr;
    UINTN size_ = 0;
};

// A name size that the rest of the message can hold: at least the
// terminator, whole UCS-2 characters, and no more than Room bytes.
bool NameSizeFits(UINT64 nameSize, UINTN room) { return nameSize >= 2 && nameSize % 2 == 0 && nameSize <= room; }

template <typename Fixed>
Fixed CopyFixedPart(const SmiMessage& message)
{
    Fixed fixed;
    CopyFromOutside(&fixed, message.Base, sizeof(Fixed));
    return fixed;
}

// The fixed part and the name of a GetVariable or SetVariable message, with
// its length rule: header, NameSize bytes of name, then exactly DataSize bytes.
[[nodiscard]] EFI_STATUS TakeAccessMessage(const SmiMessage& message, VariableSmiAccessMessage* fixed, SmramCopy* name)
{
    if (message.Size <= sizeof(VariableSmiAccessMessage)) {
        return EFI_INVALID_PARAMETER;
    }
    *fixed = CopyFixedPart<VariableSmiAccessMessage>(message);
    const UINTN room = message.Size - sizeof(VariableSmiAccessMessage);
    if (!NameSizeFits(fixed->NameSize, room)) {
        return EFI_INVALID_PARAMETER;
    }
    if (!name->Take(message.Base + sizeof(VariableSmiAccessMessage), fixed->NameSize)) {
        return EFI_OUT_OF_RESOURCES;
    }
    if (!name->EndsWithNul() || room - fixed->NameSize != fixed->DataSize) {
        return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS SmiGetVariable(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform,
                                        const SmiMessage& message)
{
    VariableSmiAccessMessage fixed;
    SmramCopy name(Platform);
    EFI_TRY(TakeAccessMessage(message, &fixed, &name));
    // The data area is exactly the rest of the message; the service writes
    // the value straight into it.
    UINT8* data = message.Base + sizeof(VariableSmiAccessMessage) + fixed.NameSize;
    UINTN dataSize = fixed.DataSize;
    UINT32 attributes = fixed.Attributes;
    EFI_STATUS status = ReadVariable(Store, Phase, Platform, name.Name(), &fixed.VendorGuid, &attributes, &dataSize,
                                     dataSize == 0 ? nullptr : data);
    Store32(message.Base + offsetof(VariableSmiAccessMessage, Attributes), attributes);
    // Also on EFI_BUFFER_TOO_SMALL: the caller learns the size it needs.
    Store64(message.Base + offsetof(VariableSmiAccessMessage, DataSize), dataSize);
    return status;
}

[[nodiscard]] EFI_STATUS SmiGetNextVariableName(StoreContext& Store, const PhaseFlags& Phase,
                                                const PlatformContext* Platform, const SmiMessage& message)
{
    if (message.Size <= sizeof(VariableSmiNameMessage)) {
        return EFI_INVALID_PARAMETER;
    }
    auto fixed = CopyFixedPart<VariableSmiNameMessage>(message);
    const UINTN room = message.Size - sizeof(VariableSmiNameMessage);
    if (fixed.NameSize != room || fixed.NameSize < 2) {
        return EFI_INVALID_PARAMETER;
    }
    SmramCopy name(Platform);
    if (!name.Take(message.Base + sizeof(VariableSmiNameMessage), room)) {
        return EFI_OUT_OF_RESOURCES;
    }
    if (!name.HoldsNul()) {
        return EFI_INVALID_PARAMETER;
    }
    UINTN nameSize = room;
    EFI_GUID guid = fixed.VendorGuid;
    EFI_STATUS status = FindNextVariableName(Store, Phase, &nameSize, name.Name(), &guid);
    if (status == EFI_SUCCESS) {
        // The service never reports more than the room it was given on
        // success; the bound keeps the copy inside the message regardless.
        CopyMem(message.Base + sizeof(VariableSmiNameMessage), name.Bytes(), nameSize < room ? nameSize : room);
        CopyMem(message.Base + offsetof(VariableSmiNameMessage, VendorGuid), &guid, sizeof(EFI_GUID));
    }
    Store64(message.Base + offsetof(VariableSmiNameMessage, NameSize), nameSize);
    return status;
}

// The check registry stops taking entries once SMM is locked; the first
// write that arrives over the SMI afterwards closes it, should the
// ready-to-lock handler not have done so.
void LockChecksOnFirstLockedWrite(PolicyContext& Policy, PhaseFlags& Phase)
{
    if (Phase.SmmLocked && !Phase.SmiLockedChecks) {
        Phase.SmiLockedChecks = TRUE;
        // Locking the registry cannot fail; it only sets its flag.
        (void)LockVariableChecks(Policy);
    }
}

[[nodiscard]] EFI_STATUS SmiSetVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                        PolicyContext& Policy, PhaseFlags& Phase, MirrorState& Mirror,
                                        const PlatformContext* Platform, const BOARD_IO* Io, const SmiMessage& message)
{
    LockChecksOnFirstLockedWrite(Policy, Phase);
    VariableSmiAccessMessage fixed;
    SmramCopy name(Platform);
    EFI_TRY(TakeAccessMessage(message, &fixed, &name));
    SmramCopy data(Platform);
    if (fixed.DataSize != 0 &&
        !data.Take(message.Base + sizeof(VariableSmiAccessMessage) + fixed.NameSize, fixed.DataSize)) {
        return EFI_OUT_OF_RESOURCES;
    }
    return WriteVariableFromCaller(Store, Flash, Write, Phase, Mirror, Platform, Io, name.Name(), &fixed.VendorGuid,
                                   fixed.Attributes, fixed.DataSize, data.Bytes());
}

[[nodiscard]] EFI_STATUS SmiQueryVariableInfo(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                              const PlatformContext* Platform, const SmiMessage& message)
{
    if (message.Size != sizeof(VariableSmiQueryMessage)) {
        return EFI_INVALID_PARAMETER;
    }
    auto fixed = CopyFixedPart<VariableSmiQueryMessage>(message);
    EFI_STATUS status = QueryStorageSpace(Store, Flash, Write, Platform, fixed.Attributes,
                                          &fixed.MaximumVariableStorageSize, &fixed.RemainingVariableStorageSize,
                                          &fixed.MaximumVariableSize);
    Store64(message.Base + offsetof(VariableSmiQueryMessage, MaximumVariableStorageSize),
            fixed.MaximumVariableStorageSize);
    Store64(message.Base + offsetof(VariableSmiQueryMessage, RemainingVariableStorageSize),
            fixed.RemainingVariableStorageSize);
    Store64(message.Base + offsetof(VariableSmiQueryMessage, MaximumVariableSize), fixed.MaximumVariableSize);
    return status;
}

[[nodiscard]] EFI_STATUS SmiLockVariable(StoreContext& Store, SmiContext& Smi, const PhaseFlags& Phase,
                                         const PlatformContext* Platform, const SmiMessage& message)
{
    if (message.Size <= sizeof(VariableSmiNameMessage)) {
        return EFI_INVALID_PARAMETER;
    }
    auto fixed = CopyFixedPart<VariableSmiNameMessage>(message);
    const UINTN room = message.Size - sizeof(VariableSmiNameMessage);
    if (fixed.NameSize != room || !NameSizeFits(fixed.NameSize, room)) {
        return EFI_INVALID_PARAMETER;
    }
    SmramCopy name(Platform);
    if (!name.Take(message.Base + sizeof(VariableSmiNameMessage), room)) {
        return EFI_OUT_OF_RESOURCES;
    }
    if (!name.EndsWithNul()) {
        return EFI_INVALID_PARAMETER;
    }
    if (Phase.SmmLocked) {
        return EFI_ACCESS_DENIED;
    }
    return LockVariableNow(Store, Smi, Phase, Platform, name.Name(), &fixed.VendorGuid);
}

[[nodiscard]] EFI_STATUS SmiRuntimeNotice(StoreContext& Store, PhaseFlags& Phase, const SmiMessage& message)
{
    if (message.Size != sizeof(VariableSmiHeader)) {
        return EFI_INVALID_PARAMETER;
    }
    // The operating system has taken over: from now on only non-volatile
    // writes, and lookups walk the stores instead of the cache.
    Phase.AtRuntime = TRUE;
    CacheStop(Store.Cache);
    return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS SmiArmWriteLock(PhaseFlags& Phase, const SmiMessage& message)
{
    if (message.Size != sizeof(VariableSmiHeader)) {
        return EFI_INVALID_PARAMETER;
    }
    if (Phase.WriteLockArmed) {
        return EFI_ALREADY_STARTED;
    }
    Phase.WriteLockArmed = TRUE;
    return EFI_SUCCESS;
}

// The checks both property functions share. The message may carry bytes
// after the name; only the name has to fit.
[[nodiscard]] EFI_STATUS CopyPropertyName(const SmiMessage& message, const VariableSmiPropertyMessage& fixed,
                                          SmramCopy* name)
{
    if (!NameSizeFits(fixed.NameSize, message.Size - sizeof(VariableSmiPropertyMessage))) {
        return EFI_INVALID_PARAMETER;
    }
    if (!name->Take(message.Base + sizeof(VariableSmiPropertyMessage), fixed.NameSize)) {
        return EFI_OUT_OF_RESOURCES;
    }
    return name->EndsWithNul() ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

[[nodiscard]] EFI_STATUS SmiSetVariableProperty(PolicyContext& Policy, const PhaseFlags& Phase,
                                                const PlatformContext* Platform, const SmiMessage& message)
{
    if (Phase.SmmLocked) {
        return EFI_ACCESS_DENIED;
    }
    if (message.Size <= sizeof(VariableSmiPropertyMessage)) {
        return EFI_INVALID_PARAMETER;
    }
    auto fixed = CopyFixedPart<VariableSmiPropertyMessage>(message);
    SmramCopy name(Platform);
    EFI_TRY(CopyPropertyName(message, fixed, &name));
    return RecordVariableProperty(Policy, Platform, name.Name(), &fixed.VendorGuid, &fixed.Property);
}

[[nodiscard]] EFI_STATUS SmiGetVariableProperty(const PolicyContext& Policy, const PlatformContext* Platform,
                                                const SmiMessage& message)
{
    if (message.Size <= sizeof(VariableSmiPropertyMessage)) {
        return EFI_INVALID_PARAMETER;
    }
    auto fixed = CopyFixedPart<VariableSmiPropertyMessage>(message);
    SmramCopy name(Platform);
    EFI_STATUS status = CopyPropertyName(message, fixed, &name);
    if (EFI_ERROR(status)) {
        return status;
    }
    VariableProperty property;
    status = ReadVariableProperty(Policy, name.Name(), &fixed.VendorGuid, &property);
    if (status == EFI_SUCCESS) {
        CopyMem(message.Base + offsetof(VariableSmiPropertyMessage, Property), &property, sizeof(property));
    }
    return status;
}

[[nodiscard]] EFI_STATUS Dispatch(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                                  SmiContext& Smi, PhaseFlags& Phase, MirrorState& Mirror,
                                  const PlatformContext* Platform, const BOARD_IO* Io, UINT64 function,
                                  const SmiMessage& message)
{
    switch (function) {
    case VARIABLE_SMI_GET_VARIABLE:
        return SmiGetVariable(Store, Phase, Platform, message);
    case VARIABLE_SMI_GET_NEXT_VARIABLE_NAME:
        return SmiGetNextVariableName(Store, Phase, Platform, message);
    case VARIABLE_SMI_SET_VARIABLE:
        return SmiSetVariable(Store, Flash, Write, Policy, Phase, Mirror, Platform, Io, message);
    case VARIABLE_SMI_QUERY_VARIABLE_INFO:
        return SmiQueryVariableInfo(Store, Flash, Write, Platform, message);
    case VARIABLE_SMI_LOCK_VARIABLE:
        return SmiLockVariable(Store, Smi, Phase, Platform, message);
    case VARIABLE_SMI_RUNTIME_NOTICE:
        return SmiRuntimeNotice(Store, Phase, message);
    case VARIABLE_SMI_ARM_WRITE_LOCK:
        return SmiArmWriteLock(Phase, message);
    case VARIABLE_SMI_SET_VARIABLE_PROPERTY:
        return SmiSetVariableProperty(Policy, Phase, Platform, message);
    case VARIABLE_SMI_GET_VARIABLE_PROPERTY:
        return SmiGetVariableProperty(Policy, Platform, message);
    default:
        return EFI_INVALID_PARAMETER;
    }
}

} // namespace

EFI_STATUS InstallVariableSmiHandler(const SmiContext& Smi, const PlatformContext* Platform)
{
    EFI_HANDLE dispatchHandle = nullptr;
    return Platform->Smst->SmiHandlerRegister(Smi.EntryPoints->VariableSmiHandler, &NVRAM_MAILBOX_GUID,
                                              &dispatchHandle);
}

EFI_STATUS ServeVariableSmi(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PolicyContext& Policy,
                            SmiContext& Smi, PhaseFlags& Phase, MirrorState& Mirror, const PlatformContext* Platform,
                            const BOARD_IO* Io, VOID* CommBuffer, UINTN* CommBufferSize)
{
    const BUFFER_VALIDATION_PROTOCOL* validation = Smi.BufferValidation;
    if (validation == nullptr || CommBuffer == nullptr || CommBufferSize == nullptr) {
        return EFI_SUCCESS;
    }
    const UINTN bufferSize = *CommBufferSize;
    const UINTN address = reinterpret_cast<UINTN>(CommBuffer);
    if (EFI_ERROR(validation->ValidateBuffer(address, bufferSize))) {
        return EFI_SUCCESS;
    }
    // The message starts at the next 8-byte boundary; the validated range
    // does not wrap, so neither does anything inside it.
    const UINTN skipped = (VARIABLE_SMI_MESSAGE_ALIGNMENT - address % VARIABLE_SMI_MESSAGE_ALIGNMENT) %
                          VARIABLE_SMI_MESSAGE_ALIGNMENT;
    if (bufferSize < sizeof(VariableSmiHeader) || bufferSize - sizeof(VariableSmiHeader) < skipped) {
        return EFI_SUCCESS;
    }
    const SmiMessage message = {static_cast<UINT8*>(CommBuffer) + skipped, bufferSize - skipped};
    UINT64 function;
    CopyFromOutside(&function, message.Base, sizeof(function));
    const EFI_STATUS status =
        Dispatch(Store, Flash, Write, Policy, Smi, Phase, Mirror, Platform, Io, function, message);
    Store64(message.Base, status);
    return EFI_SUCCESS;
}
