/*
 * Carries one request from the caller's buffer to the SMI handlers and the reply length back.
 * Communicate settles the buffer size, checks it against the message length and then against
 * SMRAM, and only then dispatches on its own copies of the GUID and length. RaiseUnchecked goes
 * straight to SmiManage.
 */
#include "host/smm/SmmCommunication.h"

#include <cstring>

#include "host/smm/BufferValidationService.h"

namespace host {

EFI_STATUS SmmCommunication::Communicate(VOID* commBuffer, UINTN* commSize)
{
    if (commBuffer == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    auto* bytes = static_cast<std::uint8_t*>(commBuffer);
    const auto address = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(commBuffer);

    // The protocol's side, outside SMM: the caller's own buffer.
    UINT64 messageLength = 0;
    // A given size too small for the header leaves the length at 0 and is refused below, without
    // reading past the buffer.
    if (commSize == nullptr || *commSize >= SmmCommunicateHeaderSize) {
        std::memcpy(&messageLength, bytes + SmmCommunicateMessageLengthOffset, sizeof(messageLength));
    }
    UINTN size = commSize != nullptr ? *commSize : 0;
    if (commSize == nullptr) {
        if (messageLength > UINT64_MAX - SmmCommunicateHeaderSize) {
            return EFI_BAD_BUFFER_SIZE;
        }
        size = SmmCommunicateHeaderSize + messageLength;
    }
    // The first test keeps the subtraction from wrapping; a size of 40 leaves room for a message
    // of up to 16 bytes.
    if (size < SmmCommunicateHeaderSize || messageLength > size - SmmCommunicateHeaderSize) {
        return EFI_BAD_BUFFER_SIZE;
    }

    // The SMM core's side: it trusts nothing of the buffer it has not copied.
    if (!RangeOutsideSmram(platform_.Smram(), address, size)) {
        return EFI_ACCESS_DENIED;
    }
    EFI_GUID handlerType;
    std::memcpy(&handlerType, bytes, sizeof(handlerType));
    std::memcpy(&messageLength, bytes + SmmCommunicateMessageLengthOffset, sizeof(messageLength));
    if (messageLength > size - SmmCommunicateHeaderSize) {
        return EFI_BAD_BUFFER_SIZE; // changed since the protocol looked
    }
    UINTN replyLength = messageLength;
    EFI_STATUS status =
        platform_.Smst()->SmiManage(&handlerType, nullptr, bytes + SmmCommunicateHeaderSize, &replyLength);
    if (replyLength > messageLength) {
        replyLength = messageLength; // a handler cannot grow the buffer it was given
    }
    std::memcpy(bytes + SmmCommunicateMessageLengthOffset, &replyLength, sizeof(replyLength));
    if (commSize != nullptr) {
        *commSize = SmmCommunicateHeaderSize + replyLength;
    }
    // Anything but EFI_SUCCESS from SmiManage is folded into EFI_NOT_FOUND, so a handler's
    // detailed result has to travel in the message.
    return status == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS SmmCommunication::RaiseUnchecked(const EFI_GUID& handlerType, VOID* message, UINTN* messageSize)
{
    return platform_.Smst()->SmiManage(&handlerType, nullptr, message, messageSize);
}

} // namespace host
