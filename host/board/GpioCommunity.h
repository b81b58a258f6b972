// The chipset's GPIO controller in its private register space, reached at
// 0xE0000000 + port ID << 16 + offset (offset bits 19:16 in address bits
// 27:24). Registers not described by a group read back what was written.
//
// For each group the board describes, the model knows its registers and
// behaves as the hardware does:
// * each pad's configuration words DW0-DW2 (0x10 bytes per pad): DW0 bit 1
//   is the pad's input state, read-only, following the pad's input while
//   receive is enabled (bit 9 clear);
// * the pad ownership registers (4 bits per pad, owner in the low 2) are
//   read-only;
// * status registers clear on a 1; host ownership and enable registers
//   read back what was written;
// * the configuration lock and output lock registers (one bit per pad,
//   interleaved) ignore memory writes: only a sideband message changes them.
//   While a pad's configuration lock bit is set, memory writes leave its
//   configuration (all of DW0 but the output state, DW1, DW2) and its GPE,
//   SMI and NMI enable bits unchanged; its output lock covers DW0 bit 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/platform/IoBus.h"

namespace host {

struct GpioGroupLayout {
    std::uint8_t PortId;
    std::uint16_t OwnerReg, HostOwnReg, GpeStatusReg, GpeEnableReg, SmiStatusReg, SmiEnableReg, NmiEnableReg;
    std::uint16_t CfgLockReg, TxLockReg, PadCfgBase, PadCount;
};

class GpioCommunity : public IoDevice {
public:
    static constexpr std::uint64_t Base = 0xE0000000;
    static constexpr std::uint64_t WindowSize = 0x10000000;

    void AttachTo(IoBus& bus) { bus.Attach(IoSpace::Memory, Base, WindowSize, *this); }

    // Describes one group (identified by its index in the board's group list).
    void AddGroup(unsigned group, const GpioGroupLayout& layout);

    std::uint32_t Read(IoSpace space, std::uint64_t address, unsigned width) override;
    void Write(IoSpace space, std::uint64_t address, unsigned width, std::uint32_t value) override;

    // A private-register write or read as a sideband message makes it: no
    // lock applies.
    void SidebandWrite(std::uint8_t portId, std::uint32_t offset, std::uint32_t value);
    std::uint32_t SidebandRead(std::uint8_t portId, std::uint32_t offset) const;

    // Register access bypassing every rule, for the board and tests.
    std::uint32_t Register(std::uint8_t portId, std::uint32_t offset) const;
    void SetRegister(std::uint8_t portId, std::uint32_t offset, std::uint32_t value);

    // What drives a pad's input (true = high). Unset inputs read low.
    void SetPadInput(unsigned group, unsigned pad, std::function<bool()> level);

    std::uint64_t LockedWritesIgnored() const { return lockedWritesIgnored_; }

private:
    enum class Kind { Plain, PadConfig, Owner, Status, HostOwn, Enable, Lock };
    struct Role {
        Kind What = Kind::Plain;
        unsigned Group = 0;
        unsigned Pad = 0;   // PadConfig: the pad; bit registers: the first pad of the register
        unsigned Word = 0;  // PadConfig: DW0-DW2
    };
    static std::uint32_t Key(std::uint8_t portId, std::uint32_t offset) { return (std::uint32_t(portId) << 20) | offset; }
    Role RoleOf(std::uint8_t portId, std::uint32_t offset) const;
    bool PadBitSet(unsigned group, std::uint16_t base, unsigned stride, unsigned pad) const;
    std::uint32_t ReadRegister(std::uint8_t portId, std::uint32_t offset) const;
    void WriteRegister(std::uint8_t portId, std::uint32_t offset, std::uint32_t value);

    std::map<unsigned, GpioGroupLayout> groups_;
    std::map<std::uint32_t, std::uint32_t> registers_;
    std::map<std::pair<unsigned, unsigned>, std::function<bool()>> inputs_;
    std::uint64_t lockedWritesIgnored_ = 0;
};

} // namespace host
