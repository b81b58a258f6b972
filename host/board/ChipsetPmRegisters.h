// Two chipset power-management registers in memory space, at 0xFE001020 and
// 0xFE001024: plain 32-bit read/write registers that decide what stays
// powered in standby (bit 0 of the first: deep standby; bit 13 of the
// second: the PCI Express wake path).
#pragma once

#include <array>
#include <cstdint>

#include "host/platform/IoBus.h"

namespace host {

class ChipsetPmRegisters : public IoDevice {
public:
    static constexpr std::uint64_t Base = 0xFE001020;

    void AttachTo(IoBus& bus) { bus.Attach(IoSpace::Memory, Base, 8, *this); }

    std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width) override;
    void Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value) override;

    // n = 0 for 0xFE001020, 1 for 0xFE001024.
    std::uint32_t Register(unsigned n) const { return registers_.at(n); }
    void SetRegister(unsigned n, std::uint32_t value) { registers_.at(n) = value; }

private:
    std::array<std::uint32_t, 2> registers_{};
};

} // namespace host
