// The chipset's GPIO pad groups and their per-group registers.
//
// Each of the 20 groups lies in the private register space of one GPIO
// community (its sideband port ID). Registers holding one bit per pad keep
// pad n in bit n mod 32 of register index n div 32. The two lock registers
// change only through sideband messages: they keep a pad's configuration
// and output state from being changed by software that runs later.
#pragma once

#include "platform/BoardIo.h"

struct GpioGroupEntry {
    UINT16 PortId;
    UINT16 OwnerReg;
    UINT16 HostOwnReg;
    UINT16 GpeStatusReg;
    UINT16 GpeEnableReg;
    UINT16 SmiStatusReg;
    UINT16 SmiEnableReg;
    UINT16 NmiEnableReg;
    UINT16 CfgLockReg;
    UINT16 TxLockReg;
    UINT16 PadCfgBase;
    UINT16 PadCount;
};

inline constexpr UINTN GPIO_GROUP_COUNT = 20;
inline constexpr UINT16 GPIO_GROUP_FIRST = 0x800;
inline constexpr UINT16 GPIO_NO_REGISTER = 0xFFFF;

extern const GpioGroupEntry GpioGroupTable[GPIO_GROUP_COUNT];

// The entry of a group code: 0x800 + index, looked up by its low five bits.
inline const GpioGroupEntry& GpioGroup(UINT16 Group) { return GpioGroupTable[(Group & 0x1F) % GPIO_GROUP_COUNT]; }

enum GROUP_REGISTER_KIND : UINT8 {
    GroupHostOwn = 0,
    GroupGpeEnable = 1,
    GroupGpeStatus = 2,
    GroupSmiEnable = 3,
    GroupSmiStatus = 4,
    GroupNmiEnable = 5,
    GroupCfgLock = 6,
    GroupTxLock = 7,
};

// True when Group is one of the 20 codes and register index K exists for its
// pad count.
bool IsValidGroupIndex(UINT16 Group, UINT32 K);

// Kinds 0 to 7; EFI_UNSUPPORTED for another kind.
[[nodiscard]] EFI_STATUS ReadGroupRegister(const BOARD_IO* Io, UINT8 Kind, UINT16 Group, UINT32 K, UINT32* Value);
// Kinds 0 to 5 through memory; for the enable kinds the pads' configuration
// lock is lifted around the write and put back.
[[nodiscard]] EFI_STATUS WriteGroupRegister(const BOARD_IO* Io, UINT8 Kind, UINT16 Group, UINT32 K, UINT32 AndMask,
                                            UINT32 OrMask);
// Kinds 6 and 7 through a sideband private-register write.
[[nodiscard]] EFI_STATUS WriteLockRegister(const BOARD_IO* Io, UINT8 Kind, UINT16 Group, UINT32 K, UINT32 AndMask,
                                           UINT32 OrMask);
