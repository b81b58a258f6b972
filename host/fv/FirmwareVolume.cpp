/*
 * Serves one raw section from memory through a firmware volume protocol. Install publishes a
 * pointer to the protocol inside the object, and ReadSection gets from that pointer back to its
 * owner to match the request and copy the bytes.
 */
#include "host/fv/FirmwareVolume.h"

#include <cstring>

namespace host {

FirmwareVolume::FirmwareVolume(HostPlatform& platform, const EFI_GUID& fileName, std::vector<std::uint8_t> rawSection)
    : platform_(platform), fileName_(fileName), section_(std::move(rawSection)), instance_{{ReadSection}, this}
{
}

EFI_HANDLE FirmwareVolume::Install()
{
    EFI_HANDLE handle = nullptr;
    // The database receives a pointer into this object and the class never uninstalls it, so the
    // object must outlive its users.
    if (platform_.InstallBootProtocol(&handle, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &instance_.Protocol) !=
        EFI_SUCCESS) {
        return nullptr;
    }
    return handle;
}

EFI_STATUS EFIAPI FirmwareVolume::ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                              UINTN* BufferSize, UINT32* AuthenticationStatus)
{
    if (This == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
        AuthenticationStatus == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    auto* self = reinterpret_cast<const Instance*>(This)->Owner;
    // Calls rejected for null arguments are not counted; a mismatch counts as a read but not as a
    // hit.
    ++self->reads_;
    if (std::memcmp(NameGuid, &self->fileName_, sizeof(EFI_GUID)) != 0 || SectionType != EFI_SECTION_RAW ||
        SectionInstance != 0) {
        return EFI_NOT_FOUND;
    }
    ++self->hits_;
    *AuthenticationStatus = 0;
    const std::size_t size = self->section_.size();
    if (*Buffer == nullptr) {
        EFI_STATUS status = self->platform_.Pool().Allocate(EfiBootServicesData, size == 0 ? 1 : size, Buffer);
        if (status != EFI_SUCCESS) {
            return status;
        }
        std::memcpy(*Buffer, self->section_.data(), size);
        *BufferSize = size;
        return EFI_SUCCESS;
    }
    // A caller's buffer that is too small receives what fits.
    const std::size_t copied = size < *BufferSize ? size : *BufferSize;
    std::memcpy(*Buffer, self->section_.data(), copied);
    // Compared before *BufferSize is overwritten with the full size. A 100-byte section read into
    // 40 bytes copies 40, reports 100 and returns the warning.
    const bool truncated = copied < size;
    *BufferSize = size;
    return truncated ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

} // namespace host
