#include "host/smm/BufferValidationService.h"

#include <limits>

namespace host {

namespace {

EFI_STATUS EFIAPI ValidateBuffer(EFI_PHYSICAL_ADDRESS Address, UINT64 Size)
{
    return RangeOutsideSmram(HostPlatform::Current().Smram(), Address, Size) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

BUFFER_VALIDATION_PROTOCOL Service = {ValidateBuffer};

} // namespace

bool RangeOutsideSmram(const SmramArena& smram, uint64_t address, uint64_t size)
{
    // The last byte of the range; a range that needs more than the address
    // space holds wraps around and is refused.
    uint64_t last = address;
    if (size != 0) {
        if (size - 1 > std::numeric_limits<uint64_t>::max() - address) {
            return false;
        }
        last = address + (size - 1);
    }
    const uint64_t smramFirst = smram.Base();
    const uint64_t smramLast = smram.Base() + (smram.Size() - 1);
    // Two ranges meet unless one ends before the other starts.
    return last < smramFirst || address > smramLast;
}

BUFFER_VALIDATION_PROTOCOL* InstallBufferValidationService(HostPlatform& platform)
{
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = platform.InstallSmmProtocol(&handle, BUFFER_VALIDATION_PROTOCOL_GUID, &Service);
    return EFI_ERROR(status) ? nullptr : &Service;
}

} // namespace host
