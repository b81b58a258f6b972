/*
 * Collects named data blobs and serialises them into one contiguous byte image. Size and Build
 * take each HOB's length from the same helper, so the buffer and the bytes written agree. Build
 * writes absolute addresses into the image, which is therefore valid only at the address it was
 * built for.
 */
#include "host/platform/HobListBuilder.h"

#include <cstring>
#include <stdexcept>

#include "platform/Memory.h"

namespace host {

namespace {

// Adds 7 and clears the low three bits to round up to 8: with a 24-byte GUID HOB header, 5 data
// bytes give 36, cut to 32.
std::size_t GuidHobLength(std::size_t dataSize) { return (sizeof(EFI_HOB_GUID_TYPE) + dataSize + 7) & ~std::size_t(7); }

void PutHeader(std::uint8_t* p, UINT16 type, std::size_t length)
{
    Store16(p, type);
    Store16(p + 2, UINT16(length));
    Store32(p + 4, 0);
}

} // namespace

HobListBuilder& HobListBuilder::AddGuidHob(const EFI_GUID& name, std::span<const std::uint8_t> data)
{
    // At the limit the rounded length is 0xFFF8, the largest multiple of 8 that PutHeader can
    // store without truncation.
    if (data.size() > MaxGuidHobData) {
        throw std::length_error("GUID HOB data does not fit a 16-bit HOB length");
    }
    hobs_.push_back(GuidHob{name, std::vector<std::uint8_t>(data.begin(), data.end())});
    return *this;
}

std::size_t HobListBuilder::Size() const
{
    std::size_t size = HandoffLength + sizeof(EFI_HOB_GENERIC_HEADER);
    for (const auto& hob : hobs_) {
        size += GuidHobLength(hob.Data.size());
    }
    return size;
}

std::vector<std::uint8_t> HobListBuilder::Build(EFI_PHYSICAL_ADDRESS address) const
{
    // The zero fill supplies the padding after each HOB's data.
    std::vector<std::uint8_t> list(Size(), 0);
    std::uint8_t* p = list.data();
    const EFI_PHYSICAL_ADDRESS end = address + list.size();
    const EFI_PHYSICAL_ADDRESS endHob = end - sizeof(EFI_HOB_GENERIC_HEADER);

    PutHeader(p, EFI_HOB_TYPE_HANDOFF, HandoffLength);
    Store32(p + 8, HandoffVersion);
    Store32(p + 12, BootWithFullConfiguration);
    Store64(p + 16, end);     // EfiMemoryTop
    Store64(p + 24, address); // EfiMemoryBottom
    Store64(p + 32, end);     // EfiFreeMemoryTop: nothing free
    Store64(p + 40, end);     // EfiFreeMemoryBottom
    Store64(p + 48, endHob);  // EfiEndOfHobList
    p += HandoffLength;

    for (const auto& hob : hobs_) {
        std::size_t length = GuidHobLength(hob.Data.size());
        PutHeader(p, EFI_HOB_TYPE_GUID_EXTENSION, length);
        std::memcpy(p + sizeof(EFI_HOB_GENERIC_HEADER), &hob.Name, sizeof(EFI_GUID));
        if (!hob.Data.empty()) {
            std::memcpy(p + sizeof(EFI_HOB_GUID_TYPE), hob.Data.data(), hob.Data.size());
        }
        p += length;
    }
    PutHeader(p, EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
    return list;
}

} // namespace host
