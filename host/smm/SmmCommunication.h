// The road of an SMM communication request on the simulated board, as the
// PI specification lays it out (volume 4, MM Communication protocol):
//
//   [HeaderGuid: 16 bytes][MessageLength: 8 bytes][message: MessageLength bytes]
//
// The caller outside SMM fills the buffer and calls Communicate. The
// protocol checks that the message fits the buffer and raises the SMI; the
// SMM core checks that the whole buffer lies outside SMRAM, reads the header
// once into SMRAM, and dispatches the message to the handlers registered for
// HeaderGuid through SmiManage; afterwards it writes the (possibly changed)
// message length back into the header.
#pragma once

#include <cstddef>

#include "host/platform/HostPlatform.h"

namespace host {

inline constexpr std::size_t SmmCommunicateHeaderSize = 24;
inline constexpr std::size_t SmmCommunicateMessageLengthOffset = 16;

class SmmCommunication {
public:
    explicit SmmCommunication(HostPlatform& platform) : platform_(platform) {}

    // MM Communication protocol's Communicate. CommSize may be null (the
    // header's MessageLength then gives the size); on return it holds the
    // header and the reply's length.
    // EFI_INVALID_PARAMETER for a null buffer; EFI_BAD_BUFFER_SIZE when the
    // buffer cannot hold the header and MessageLength bytes; EFI_ACCESS_DENIED
    // when the buffer reaches into SMRAM or wraps; EFI_NOT_FOUND when no
    // handler of the GUID took the message.
    EFI_STATUS Communicate(VOID* commBuffer, UINTN* commSize);

    // SmiManage with a message the core did not check: what a careless core
    // or a direct caller would hand the handlers. Tests use it to show that
    // a handler checks its buffer itself.
    EFI_STATUS RaiseUnchecked(const EFI_GUID& handlerType, VOID* message, UINTN* messageSize);

private:
    HostPlatform& platform_;
};

} // namespace host
