// The part of the DXE global coherency domain map the drivers ask about:
// GetMemorySpaceDescriptor answers from regions the host configures (the
// flash window above all). An address in no configured region is
// EFI_NOT_FOUND.
#pragma once

#include <vector>

#include "platform/DxeServices.h"

namespace host {

// EFI_GCD_MEMORY_TYPE values (PI, volume 2).
enum class GcdMemoryType : UINT32 {
    NonExistent = 0,
    Reserved = 1,
    SystemMemory = 2,
    MemoryMappedIo = 3,
    Persistent = 4,
    MoreReliable = 5,
};

class MemorySpaceMap {
public:
    // Throws std::invalid_argument for an empty region or one that overlaps
    // another.
    void AddRegion(EFI_PHYSICAL_ADDRESS base, UINT64 length, GcdMemoryType type = GcdMemoryType::MemoryMappedIo,
                   UINT64 attributes = 0, UINT64 capabilities = 0);
    void Clear() { regions_.clear(); }

    // EFI_INVALID_PARAMETER for a null descriptor.
    EFI_STATUS Describe(EFI_PHYSICAL_ADDRESS address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) const;

private:
    std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> regions_;
};

} // namespace host
