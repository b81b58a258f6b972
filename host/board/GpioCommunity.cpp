/*
 * Keeps the controller's registers as a sparse map of 32-bit values and layers the pad rules on
 * top. Read and Write turn a memory address into a port ID and offset; RoleOf matches these
 * against the group layouts, and the role decides how ReadRegister and WriteRegister treat the
 * value. Groups must be added first, since a register that matches no group is plain storage.
 * SidebandWrite skips the roles, which is how lock bits can change although memory writes to them
 * are ignored.
 */
#include "host/board/GpioCommunity.h"

namespace host {

namespace {
constexpr unsigned PadBytes = 0x10;
constexpr std::uint32_t RxState = 1u << 1;
constexpr std::uint32_t RxDisabled = 1u << 9;
constexpr std::uint32_t TxState = 1u << 0;
} // namespace

void GpioCommunity::AddGroup(unsigned group, const GpioGroupLayout& layout) { groups_[group] = layout; }

void GpioCommunity::SetPadInput(unsigned group, unsigned pad, std::function<bool()> level)
{
    inputs_[{group, pad}] = std::move(level);
}

GpioCommunity::Role GpioCommunity::RoleOf(std::uint8_t portId, std::uint32_t offset) const
{
    for (const auto& [group, g] : groups_) {
        if (g.PortId != portId) {
            continue;
        }
        // One bit per pad, rounded up: 40 pads need two registers, the second starting at pad 32.
        unsigned registers = (g.PadCount + 31u) / 32u;
        if (offset >= g.PadCfgBase && offset < g.PadCfgBase + PadBytes * g.PadCount) {
            // Offset PadCfgBase + 0x24 gives pad 2, word 1. The fourth word of a pad has no rule
            // and is plain storage.
            unsigned pad = (offset - g.PadCfgBase) / PadBytes;
            unsigned word = (offset - g.PadCfgBase) % PadBytes / 4;
            return word < 3 ? Role{Kind::PadConfig, group, pad, word} : Role{};
        }
        if (offset >= g.OwnerReg && offset < g.OwnerReg + 4u * ((g.PadCount + 7u) / 8u)) {
            return {Kind::Owner, group, 0, 0};
        }
        for (unsigned k = 0; k < registers; ++k) {
            unsigned firstPad = 32 * k;
            // The two lock kinds alternate, so registers of one kind are 8 bytes apart, while the
            // other bit registers are 4 apart.
            if (offset == g.CfgLockReg + 8u * k || offset == g.TxLockReg + 8u * k) {
                return {Kind::Lock, group, firstPad, 0};
            }
            if (offset == g.GpeStatusReg + 4u * k || offset == g.SmiStatusReg + 4u * k) {
                return {Kind::Status, group, firstPad, 0};
            }
            if (offset == g.GpeEnableReg + 4u * k || offset == g.SmiEnableReg + 4u * k || offset == g.NmiEnableReg + 4u * k) {
                return {Kind::Enable, group, firstPad, 0};
            }
            if (offset == g.HostOwnReg + 4u * k) {
                return {Kind::HostOwn, group, firstPad, 0};
            }
        }
    }
    return {};
}

std::uint32_t GpioCommunity::Register(std::uint8_t portId, std::uint32_t offset) const
{
    auto it = registers_.find(Key(portId, offset));
    return it == registers_.end() ? 0 : it->second;
}

void GpioCommunity::SetRegister(std::uint8_t portId, std::uint32_t offset, std::uint32_t value)
{
    registers_[Key(portId, offset)] = value;
}

bool GpioCommunity::PadBitSet(unsigned group, std::uint16_t base, unsigned stride, unsigned pad) const
{
    const GpioGroupLayout& g = groups_.at(group);
    // For pad 37 and stride 8 this tests bit 5 of the register at base + 8.
    return (Register(g.PortId, base + stride * (pad / 32)) >> (pad % 32) & 1) != 0;
}

std::uint32_t GpioCommunity::ReadRegister(std::uint8_t portId, std::uint32_t offset) const
{
    std::uint32_t value = Register(portId, offset);
    Role role = RoleOf(portId, offset);
    if (role.What == Kind::PadConfig && role.Word == 0) {
        auto input = inputs_.find({role.Group, role.Pad});
        bool high = input != inputs_.end() && input->second && input->second();
        // The input state is worked out on each read and not taken from the stored value; a pad
        // without an input function reads low.
        value &= ~RxState;
        if ((value & RxDisabled) == 0 && high) {
            value |= RxState;
        }
    }
    return value;
}

void GpioCommunity::WriteRegister(std::uint8_t portId, std::uint32_t offset, std::uint32_t value)
{
    Role role = RoleOf(portId, offset);
    std::uint32_t old = Register(portId, offset);
    switch (role.What) {
    case Kind::Plain:
    case Kind::HostOwn:
        SetRegister(portId, offset, value);
        return;
    case Kind::Owner:
    case Kind::Lock:
        ++lockedWritesIgnored_;
        return;
    case Kind::Status:
        // Ones clear: with 0xC stored, writing 0x4 leaves 0x8.
        SetRegister(portId, offset, old & ~value);
        return;
    case Kind::Enable: {
        const GpioGroupLayout& g = groups_.at(role.Group);
        std::uint32_t locked = Register(portId, g.CfgLockReg + 8u * (role.Pad / 32));
        // Lock and enable registers share bit positions. With 0x3 stored, 0x1 locked and 0x4
        // written, bit 0 survives, giving 0x5, and the refused change is counted once.
        if (((old ^ value) & locked) != 0) {
            ++lockedWritesIgnored_;
        }
        SetRegister(portId, offset, (old & locked) | (value & ~locked));
        return;
    }
    case Kind::PadConfig: {
        const GpioGroupLayout& g = groups_.at(role.Group);
        std::uint32_t keep = RxState; // the input state is the pad's, not software's
        if (PadBitSet(role.Group, g.CfgLockReg, 8, role.Pad)) {
            // In DW0 the output state stays writable under the configuration lock; in the other
            // words every bit is kept.
            keep |= role.Word == 0 ? ~TxState : 0xFFFFFFFFu;
        }
        if (role.Word == 0 && PadBitSet(role.Group, g.TxLockReg, 8, role.Pad)) {
            keep |= TxState;
        }
        // RxState is left out so that software writing back DW0 with a different input bit is not
        // counted as refused.
        if (((old ^ value) & keep & ~RxState) != 0) {
            ++lockedWritesIgnored_;
        }
        SetRegister(portId, offset, (old & keep) | (value & ~keep));
        return;
    }
    }
}

void GpioCommunity::SidebandWrite(std::uint8_t portId, std::uint32_t offset, std::uint32_t value)
{
    // Stored as given: a 1 sent to a status register this way sets the bit instead of clearing it.
    SetRegister(portId, offset, value);
}

std::uint32_t GpioCommunity::SidebandRead(std::uint8_t portId, std::uint32_t offset) const
{
    return ReadRegister(portId, offset);
}

std::uint32_t GpioCommunity::Read(IoSpace, std::uint64_t address, unsigned width)
{
    std::uint64_t relative = address - Base;
    std::uint8_t portId = std::uint8_t(relative >> 16);
    // Address 0xE16D0010 gives port 0x6D and offset 0x10010: the 8-bit cast above drops address
    // bits 27:24, which return here as offset bits 19:16.
    std::uint32_t offset = std::uint32_t(((relative >> 24) & 0xF) << 16 | (relative & 0xFFFF));
    std::uint32_t value = ReadRegister(portId, offset & ~3u) >> (8 * (offset & 3));
    return width >= 32 ? value : value & ((1u << width) - 1);
}

void GpioCommunity::Write(IoSpace, std::uint64_t address, unsigned width, std::uint32_t value)
{
    std::uint64_t relative = address - Base;
    std::uint8_t portId = std::uint8_t(relative >> 16);
    std::uint32_t offset = std::uint32_t(((relative >> 24) & 0xF) << 16 | (relative & 0xFFFF));
    if (width < 32) {
        // Narrow writes merge into the register (not used by this firmware).
        unsigned shift = 8 * (offset & 3);
        std::uint32_t mask = ((1u << width) - 1) << shift;
        value = (Register(portId, offset & ~3u) & ~mask) | ((value << shift) & mask);
    }
    WriteRegister(portId, offset & ~3u, value);
}

} // namespace host
