// The chipset's ACPI fixed-hardware registers at I/O base 0x1800: PM1 status
// (0x1800) and enable (0x1802), PM1 control (0x1804), and the general-purpose
// event block 0x1860-0x187F, four 32-bit status registers followed by their
// four enable registers. Status bits are set by hardware events and cleared
// by writing 1; enable and control registers read back what was written.
// The PM timer at 0x1808 is a device of its own.
#pragma once

#include <array>
#include <cstdint>

#include "host/platform/IoBus.h"

namespace host {

class AcpiPmBlock : public IoDevice {
public:
    static constexpr std::uint16_t Pm1Base = 0x1800;
    static constexpr std::uint16_t GpeBase = 0x1860;
    static constexpr unsigned GpeRegisters = 4;

    void AttachTo(IoBus& bus);

    std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width) override;
    void Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value) override;

    std::uint16_t Pm1Status() const { return pm1Status_; }
    std::uint16_t Pm1Enable() const { return pm1Enable_; }
    std::uint32_t Pm1Control() const { return pm1Control_; }
    std::uint32_t GpeStatus(unsigned n) const { return gpeStatus_.at(n); }
    std::uint32_t GpeEnable(unsigned n) const { return gpeEnable_.at(n); }

    // Hardware side: an event sets status bits; the board sets initial values.
    void RaisePm1Status(std::uint16_t bits) { pm1Status_ |= bits; }
    void RaiseGpeStatus(unsigned n, std::uint32_t bits) { gpeStatus_.at(n) |= bits; }
    void SetPm1Enable(std::uint16_t value) { pm1Enable_ = value; }
    void SetGpeEnable(unsigned n, std::uint32_t value) { gpeEnable_.at(n) = value; }

private:
    std::uint8_t ReadByte(std::uint64_t port) const;
    void WriteByte(std::uint64_t port, std::uint8_t value);

    std::uint16_t pm1Status_ = 0;
    std::uint16_t pm1Enable_ = 0;
    std::uint32_t pm1Control_ = 0;
    std::array<std::uint32_t, GpeRegisters> gpeStatus_{};
    std::array<std::uint32_t, GpeRegisters> gpeEnable_{};
};

} // namespace host
