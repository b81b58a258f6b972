/*
 * Turns memory accesses in the configuration window into register accesses on single PCI
 * functions. PciConfigSpace splits the address into a location and an offset, checks that the
 * access stays within one function's registers, then looks the function up and hands the access
 * on. Writes arriving this way obey the per-byte masks, while SetByte, SetWord and SetDword go
 * around them, which is how a board fills in registers that software sees as read-only.
 */
#include "host/board/PciConfigSpace.h"

#include <cstdio>

namespace host {

std::string PciLocation::Text() const
{
    char text[16];
    std::snprintf(text, sizeof(text), "%02X:%02X.%X", unsigned(Bus), unsigned(Device), unsigned(Function));
    return text;
}

PciFunction::PciFunction() = default;

// Assembles the value little-endian from width / 8 bytes. The offset is not range-checked here;
// PciConfigSpace::Read does that before it calls.
std::uint32_t PciFunction::Read(std::uint32_t offset, unsigned width)
{
    std::uint32_t value = 0;
    for (unsigned byte = 0; byte < width / 8; ++byte) {
        value |= std::uint32_t(bytes_[offset + byte]) << (8 * byte);
    }
    return value;
}

void PciFunction::Write(std::uint32_t offset, unsigned width, std::uint32_t value)
{
    for (unsigned byte = 0; byte < width / 8; ++byte) {
        std::uint8_t b = std::uint8_t(value >> (8 * byte));
        std::uint8_t& reg = bytes_[offset + byte];
        // Bits under neither mask keep their value. With reg 0x81, writable 0x01 and clear-on-one
        // 0x80, writing 0x80 gives 0x00: the status bit clears and the writable bit takes the
        // written 0. Writing 0x01 gives 0x81, because a 0 leaves a status bit alone.
        std::uint8_t keep = std::uint8_t(~writable_[offset + byte] & ~clearOnOne_[offset + byte]);
        std::uint8_t cleared = std::uint8_t(clearOnOne_[offset + byte] & b);
        reg = std::uint8_t((reg & keep) | (b & writable_[offset + byte]) | (reg & clearOnOne_[offset + byte] & ~cleared));
    }
}

std::uint16_t PciFunction::Word(std::uint32_t offset) const
{
    return std::uint16_t(bytes_.at(offset) | (bytes_.at(offset + 1) << 8));
}

std::uint32_t PciFunction::Dword(std::uint32_t offset) const
{
    return std::uint32_t(Word(offset)) | (std::uint32_t(Word(offset + 2)) << 16);
}

void PciFunction::SetWord(std::uint32_t offset, std::uint16_t value)
{
    bytes_.at(offset) = std::uint8_t(value);
    bytes_.at(offset + 1) = std::uint8_t(value >> 8);
}

void PciFunction::SetDword(std::uint32_t offset, std::uint32_t value)
{
    SetWord(offset, std::uint16_t(value));
    SetWord(offset + 2, std::uint16_t(value >> 16));
}

void PciFunction::SetWritable(std::uint32_t offset, unsigned width, std::uint32_t mask)
{
    // Replaces the masks of the covered bytes rather than adding to them, so the last call for a
    // byte decides.
    for (unsigned byte = 0; byte < width / 8; ++byte) {
        writable_.at(offset + byte) = std::uint8_t(mask >> (8 * byte));
    }
}

void PciFunction::SetWriteOneToClear(std::uint32_t offset, unsigned width, std::uint32_t mask)
{
    for (unsigned byte = 0; byte < width / 8; ++byte) {
        clearOnOne_.at(offset + byte) = std::uint8_t(mask >> (8 * byte));
    }
}

namespace {

struct Decoded {
    PciLocation At;
    std::uint32_t Offset;
};

Decoded Decode(std::uint64_t address)
{
    // For 0xC00E2004 the relative address is 0xE2004: bus 0, device 0x1C, function 2, offset
    // 0x004.
    std::uint64_t relative = address - PciConfigSpace::Base;
    return {{std::uint8_t(relative >> 20), std::uint8_t((relative >> 15) & 0x1F), std::uint8_t((relative >> 12) & 0x7)},
            std::uint32_t(relative & 0xFFF)};
}

} // namespace

PciFunction& PciConfigSpace::Add(PciLocation at, std::unique_ptr<PciFunction> function)
{
    // Replacing an occupied slot destroys the old function, so references to it obtained earlier
    // become invalid.
    auto& slot = functions_[at];
    slot = std::move(function);
    return *slot;
}

PciFunction* PciConfigSpace::Find(PciLocation at)
{
    auto it = functions_.find(at);
    return it == functions_.end() ? nullptr : it->second.get();
}

std::uint32_t PciConfigSpace::Read(IoSpace, std::uint64_t address, unsigned width)
{
    Decoded d = Decode(address);
    // A 32-bit access at 0xFFC ends exactly at 4096 and passes; at 0xFFE it would end at 4098 and
    // counts as stray, even where no function is populated.
    if (d.Offset + width / 8 > PciFunction::Size) {
        ++stray_;
        return 0xFFFFFFFF;
    }
    PciFunction* function = Find(d.At);
    return function != nullptr ? function->Read(d.Offset, width) : 0xFFFFFFFF;
}

void PciConfigSpace::Write(IoSpace, std::uint64_t address, unsigned width, std::uint32_t value)
{
    Decoded d = Decode(address);
    if (d.Offset + width / 8 > PciFunction::Size) {
        ++stray_;
        return;
    }
    if (PciFunction* function = Find(d.At)) {
        function->Write(d.Offset, width, value);
    }
}

} // namespace host
