/*
 * Finds the register of a GPIO group from its group code, register kind and index, and reads or
 * changes it. Reads and ordinary writes go through memory; lock registers are read the same way
 * but written by a sideband message. WriteGroupRegister ties the two together: for an enable
 * register it clears a configuration lock that covers the change, writes, then sets the lock
 * again.
 */
#include "sleepprep/GpioGroups.h"

#include "sleepprep/Sideband.h"

// Entry 18's output-lock offset repeats its configuration-lock offset as the
// board's table has it; nothing in this driver reaches that group.
const GpioGroupEntry GpioGroupTable[GPIO_GROUP_COUNT] = {
    {0x6E, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 25},
    {0x6E, 0x0B0, 0x154, 0x244, 0x264, 0x284, 0x2A4, 0x2E4, 0x118, 0x11C, 0x890, 23},
    {0x6E, 0x0BC, 0x158, 0x248, 0x268, 0x288, 0x2A8, 0x2E8, 0x120, 0x124, 0xA00, 12},
    {0x6E, 0x0C4, 0x15C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2EC, 0x128, 0x12C, 0xAC0, 27},
    {0x6E, 0x0D4, 0x160, 0x250, 0x270, 0x290, 0x2B0, 0x2F0, 0x130, 0x134, 0xC70, 8},
    {0x6D, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 24},
    {0x6D, 0x0AC, 0x154, 0x244, 0x264, 0x284, 0x2A4, 0x2E4, 0x118, 0x11C, 0x880, 8},
    {0x6D, 0x0B0, 0x158, 0x248, 0x268, 0x288, 0x2A8, 0x2E8, 0x120, 0x124, 0x900, 24},
    {0x6C, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 17},
    {0x6B, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 9},
    {0x6B, 0x0A8, 0x154, 0x244, 0x264, 0x284, 0x2A4, 0x2E4, 0x118, 0x11C, 0x790, 16},
    {0x6B, 0x0B0, 0x158, 0x248, 0x268, 0x288, 0x2A8, 0x2E8, 0x120, 0x124, 0x890, 24},
    {0x6B, 0x0BC, 0x15C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2EC, 0x128, 0x12C, 0xA10, 84},
    {0x6A, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 8},
    {0x6A, 0x0A4, 0x154, 0x244, 0x264, 0x284, 0x2A4, 0x2E4, 0x118, 0x11C, 0x780, 23},
    {0x6A, 0x0B0, 0x158, 0x248, 0x268, 0x288, 0x2A8, 0x2E8, 0x120, 0x124, 0x8F0, 15},
    {0x6A, 0x0B8, 0x15C, 0x24C, 0x26C, 0x28C, 0x2AC, 0x2EC, 0x128, 0x12C, 0x9E0, 24},
    {0x69, 0x0A0, 0x150, 0x240, 0x260, 0x280, 0x2A0, 0x2E0, 0x110, 0x114, 0x700, 25},
    {0x69, 0x0B0, 0x154, 0x244, 0x264, 0x284, 0x2A4, 0x2E4, 0x118, 0x118, 0x890, 9},
    {0x69, 0x0B8, 0x158, 0x248, 0x268, 0x288, 0x2A8, 0x2E8, 0x120, 0x124, 0x920, 14},
};

namespace {

// The offset of register index K of a kind, or GPIO_NO_REGISTER. Lock
// registers of one index are interleaved: configuration, output, next index.
UINT32 KindOffset(const GpioGroupEntry& Entry, UINT8 Kind, UINT32 K)
{
    UINT16 base = GPIO_NO_REGISTER;
    // Most kinds lie back to back, but the two lock kinds alternate: group 0x80C has configuration
    // locks at 0x128, 0x130 and 0x138, with its output locks at 0x12C, 0x134 and 0x13C.
    UINT32 stride = 4;
    switch (Kind) {
    case GroupHostOwn: base = Entry.HostOwnReg; break;
    case GroupGpeEnable: base = Entry.GpeEnableReg; break;
    case GroupGpeStatus: base = Entry.GpeStatusReg; break;
    case GroupSmiEnable: base = Entry.SmiEnableReg; break;
    case GroupSmiStatus: base = Entry.SmiStatusReg; break;
    case GroupNmiEnable: base = Entry.NmiEnableReg; break;
    case GroupCfgLock: base = Entry.CfgLockReg; stride = 8; break;
    case GroupTxLock: base = Entry.TxLockReg; stride = 8; break;
    default: return GPIO_NO_REGISTER;
    }
    // Tested before the index is added, since 0xFFFF + 4 would no longer match the marker.
    if (base == GPIO_NO_REGISTER) {
        return GPIO_NO_REGISTER;
    }
    return base + stride * K;
}

bool IsEnableKind(UINT8 Kind) { return Kind == GroupGpeEnable || Kind == GroupSmiEnable || Kind == GroupNmiEnable; }

} // namespace

bool IsValidGroupIndex(UINT16 Group, UINT32 K)
{
    // A code below 0x800 wraps to a large unsigned value, 0x7FF becoming 0xFFFF, so one comparison
    // rejects codes on both sides of the range.
    UINT16 index = UINT16(Group - GPIO_GROUP_FIRST);
    if (index >= GPIO_GROUP_COUNT) {
        return false;
    }
    // The last pad decides the highest index: 84 pads give 83 >> 5 = 2, so K may be 0 to 2.
    return K <= UINT32(GpioGroupTable[index].PadCount - 1) >> 5;
}

// Neither Group nor K is checked here. GpioGroup folds a stray code onto an entry, 0x814 giving
// entry 0, so callers must pass a valid pair.
EFI_STATUS ReadGroupRegister(const BOARD_IO* Io, UINT8 Kind, UINT16 Group, UINT32 K, UINT32* Value)
{
    const GpioGroupEntry& entry = GpioGroup(Group);
    UINT32 offset = KindOffset(entry, Kind, K);
    if (offset == GPIO_NO_REGISTER) {
        return EFI_UNSUPPORTED;
    }
    *Value = Io->MemRead32(Io, PcrAddress(UINT8(entry.PortId), offset));
    return EFI_SUCCESS;
}

EFI_STATUS WriteGroupRegister(const BOARD_IO* Io, UINT8 Kind, UINT16 Group, UINT32 K, UINT32 AndMask, UINT32 OrMask)
{
    if (Kind > GroupNmiEnable) {
        return EFI_UNSUPPORTED;
    }
    const GpioGroupEntry& entry = GpioGroup(Group);
    UINT32 offset = KindOffset(entry, Kind, K);
    if (offset == GPIO_NO_REGISTER) {
        return EFI_UNSUPPORTED;
    }
    // A locked pad's enables do not change: lift the lock of the pads this
    // write touches, and put it back afterwards.
    UINT32 lock = 0;
    if (IsEnableKind(Kind)) {
        if (IsValidGroupIndex(Group, K) && EFI_ERROR(ReadGroupRegister(Io, GroupCfgLock, Group, K, &lock))) {
            lock = 0;
        }
        // ~AndMask | OrMask is the set of bits the write may change. If one of them is locked,
        // every lock bit set in this register is lifted: with lock 0x9, a change of bit 3 clears
        // both bits, and lock keeps 0x9 for the restore.
        if ((lock & (~AndMask | OrMask)) != 0) {
            (void)WriteLockRegister(Io, GroupCfgLock, Group, K, ~lock, 0);
        } else {
            lock = 0;
        }
    }
    UINTN address = PcrAddress(UINT8(entry.PortId), offset);
    Io->MemWrite32(Io, address, (Io->MemRead32(Io, address) & AndMask) | OrMask);
    // The results of both lock messages are dropped, so EFI_SUCCESS tells only that the register
    // write was issued.
    if (lock != 0) {
        (void)WriteLockRegister(Io, GroupCfgLock, Group, K, 0xFFFFFFFF, lock);
    }
    return EFI_SUCCESS;
}

EFI_STATUS WriteLockRegister(const BOARD_IO* Io, UINT8 Kind, UINT16 Group, UINT32 K, UINT32 AndMask, UINT32 OrMask)
{
    if (!IsValidGroupIndex(Group, K)) {
        return EFI_INVALID_PARAMETER;
    }
    if (Kind != GroupCfgLock && Kind != GroupTxLock) {
        return EFI_UNSUPPORTED;
    }
    const GpioGroupEntry& entry = GpioGroup(Group);
    UINT32 offset = KindOffset(entry, Kind, K);
    if (offset == GPIO_NO_REGISTER) {
        return EFI_UNSUPPORTED;
    }
    UINT32 value = 0;
    if (EFI_ERROR(ReadGroupRegister(Io, Kind, Group, K, &value))) {
        value = 0;
    }
    // The masks work on the current value, so a caller that names one pad keeps the lock bits of
    // the others.
    value = (value & AndMask) | OrMask;
    return SidebandMessage(Io, UINT8(entry.PortId), offset, SBI_PRIVATE_WRITE, &value);
}
