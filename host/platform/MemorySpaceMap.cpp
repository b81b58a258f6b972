/*
 * Keeps a list of address regions and finds the one that holds a given address. AddRegion checks
 * each new region against the stored ones, so at most one can match and the result of Describe
 * does not depend on the order they were added.
 */
#include "host/platform/MemorySpaceMap.h"

#include <stdexcept>

namespace host {

namespace {

bool Inside(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& region, EFI_PHYSICAL_ADDRESS address)
{
    // Subtracting the base avoids base plus length, which would wrap to 0 for a region ending at
    // the top of the address space.
    return address >= region.BaseAddress && address - region.BaseAddress < region.Length;
}

} // namespace

void MemorySpaceMap::AddRegion(EFI_PHYSICAL_ADDRESS base, UINT64 length, GcdMemoryType type, UINT64 attributes,
                               UINT64 capabilities)
{
    if (length == 0 || base + (length - 1) < base) {
        throw std::invalid_argument("memory-space region is empty or wraps");
    }
    for (const auto& region : regions_) {
        // The first two tests catch a new region whose first or last byte lies in a stored one.
        // The third catches one that encloses a stored region: 0x1000 with length 0x3000 around
        // 0x2000, since 0x1000 < 0x3000.
        if (Inside(region, base) || Inside(region, base + (length - 1)) ||
            (base <= region.BaseAddress && region.BaseAddress - base < length)) {
            throw std::invalid_argument("memory-space regions overlap");
        }
    }
    regions_.push_back(EFI_GCD_MEMORY_SPACE_DESCRIPTOR{base, length, capabilities, attributes, UINT32(type), nullptr,
                                                       nullptr});
}

EFI_STATUS MemorySpaceMap::Describe(EFI_PHYSICAL_ADDRESS address, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) const
{
    if (descriptor == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    for (const auto& region : regions_) {
        if (Inside(region, address)) {
            *descriptor = region;
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

} // namespace host
