// The board's CMOS RAM behind the RTC's index/data ports 0x70/0x71: a write
// to 0x70 selects a register (bit 7 is the NMI mask, not part of the index),
// 0x71 reads or writes it. 128 bytes, all 0x00 at power-up unless a test or
// the board sets them. Only the RAM is modelled here; the clock registers
// (0x00-0x0D) are plain bytes too.
//
// Register 0x78 bit 2 is the board's "Secure Boot options unlocked" flag.
#pragma once

#include <array>
#include <cstdint>

#include "host/platform/IoBus.h"

namespace host {

class Cmos : public IoDevice {
public:
    static constexpr std::uint16_t IndexPort = 0x70;
    static constexpr std::uint16_t DataPort = 0x71;
    static constexpr std::uint8_t SecureBootOptionsRegister = 0x78;
    static constexpr std::uint8_t SecureBootOptionsUnlocked = 0x04;

    void AttachTo(IoBus& bus) { bus.Attach(IoSpace::Port, IndexPort, 2, *this); }

    std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width) override;
    void Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value) override;

    std::uint8_t Register(std::uint8_t index) const { return ram_[index & 0x7F]; }
    void SetRegister(std::uint8_t index, std::uint8_t value) { ram_[index & 0x7F] = value; }
    std::uint8_t SelectedIndex() const { return index_; }

private:
    std::array<std::uint8_t, 128> ram_{};
    std::uint8_t index_ = 0;
};

} // namespace host
