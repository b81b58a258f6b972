#include "host/board/Cmos.h"

namespace host {

std::uint32_t Cmos::Read(IoSpace, std::uint64_t address, unsigned)
{
    // The index register is write-only on this chipset; it reads as the idle bus.
    return address == DataPort ? ram_[index_] : 0xFF;
}

void Cmos::Write(IoSpace, std::uint64_t address, unsigned, std::uint32_t value)
{
    if (address == IndexPort) {
        index_ = std::uint8_t(value & 0x7F);
    } else {
        ram_[index_] = std::uint8_t(value);
    }
}

} // namespace host
