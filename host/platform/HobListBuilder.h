// Builds the PI hand-off block list a pre-memory phase leaves behind: the
// phase hand-off HOB first, then the GUID extension HOBs in the order they
// were added, then the end-of-list HOB. Every HOB length is a multiple of 8;
// GUID HOB data is padded with zeros up to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Hob.h"

namespace host {

class HobListBuilder {
public:
    // EFI_HOB_HANDOFF_INFO_TABLE: header, version, boot mode and five
    // physical addresses, the last one the address of the end-of-list HOB.
    static constexpr std::size_t HandoffLength = 56;
    static constexpr UINT32 HandoffVersion = 0x0009;
    static constexpr UINT32 BootWithFullConfiguration = 0x00;
    // The largest data a GUID HOB can carry within its 16-bit length.
    static constexpr std::size_t MaxGuidHobData = 0xFFF8 - sizeof(EFI_HOB_GUID_TYPE);

    // Throws std::length_error for data above MaxGuidHobData.
    HobListBuilder& AddGuidHob(const EFI_GUID& name, std::span<const std::uint8_t> data);

    std::size_t Size() const;

    // The list as it must lie at Address (the hand-off HOB holds absolute
    // addresses). The memory fields describe the list's own bytes.
    std::vector<std::uint8_t> Build(EFI_PHYSICAL_ADDRESS address) const;

private:
    struct GuidHob {
        EFI_GUID Name;
        std::vector<std::uint8_t> Data;
    };
    std::vector<GuidHob> hobs_;
};

} // namespace host
