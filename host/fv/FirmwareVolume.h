// A firmware volume as the drivers reach it through boot services: one
// EFI_FIRMWARE_VOLUME2_PROTOCOL instance that holds a single file with one
// raw section, whose bytes the test supplies. Only ReadSection is served,
// as PI volume 3 defines it: with *Buffer null the section
// is returned in a new boot-pool buffer that the caller frees.
#pragma once

#include <cstdint>
#include <vector>

#include "host/platform/HostPlatform.h"
#include "platform/DxeServices.h"

namespace host {

class FirmwareVolume {
public:
    FirmwareVolume(HostPlatform& platform, const EFI_GUID& fileName, std::vector<std::uint8_t> rawSection);
    FirmwareVolume(const FirmwareVolume&) = delete;
    FirmwareVolume& operator=(const FirmwareVolume&) = delete;

    // Installs the protocol on a new handle of the platform's boot protocol
    // database; returns the handle (null on failure).
    EFI_HANDLE Install();

    // How many ReadSection calls were made, and how many found the file.
    std::size_t Reads() const { return reads_; }
    std::size_t Hits() const { return hits_; }

private:
    struct Instance {
        EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol; // must stay first: callers hand back &Protocol
        FirmwareVolume* Owner;
    };
    static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                         EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                         UINTN* BufferSize, UINT32* AuthenticationStatus);

    HostPlatform& platform_;
    EFI_GUID fileName_;
    std::vector<std::uint8_t> section_;
    Instance instance_;
    std::size_t reads_ = 0;
    std::size_t hits_ = 0;
};

} // namespace host
