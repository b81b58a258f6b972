/*
 * Backs two 32-bit registers with an array, shifting narrow accesses to their byte lanes so that a
 * write leaves the neighbouring bytes alone.
 */
#include "host/board/ChipsetPmRegisters.h"

namespace host {

std::uint32_t ChipsetPmRegisters::Read(IoSpace, std::uint64_t address, unsigned width)
{
    unsigned offset = unsigned(address - Base);
    std::uint32_t value = registers_[offset / 4] >> (8 * (offset % 4));
    return width >= 32 ? value : value & ((1u << width) - 1);
}

void ChipsetPmRegisters::Write(IoSpace, std::uint64_t address, unsigned width, std::uint32_t value)
{
    unsigned offset = unsigned(address - Base);
    unsigned shift = 8 * (offset % 4);
    // Width 32 is handled apart because shifting a 32-bit 1 by 32 is undefined.
    std::uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1) << shift;
    std::uint32_t& reg = registers_[offset / 4];
    reg = (reg & ~mask) | ((value << shift) & mask);
}

} // namespace host
