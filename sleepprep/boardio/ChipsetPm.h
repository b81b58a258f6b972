// The chipset's power-management registers in memory space, 32 bits each,
// changed by read-modify-write. What they do is the chipset's; the steps
// change one bit of each.
#pragma once

#include "platform/BoardIo.h"

inline constexpr UINTN CHIPSET_PM_REGISTER_0 = 0xFE001020;
inline constexpr UINTN CHIPSET_PM_REGISTER_1 = 0xFE001024;

// Register 0, bit 0: chosen by the standby power mode.
inline constexpr UINT32 CHIPSET_PM0_BIT0 = 1u << 0;
// Register 1, bit 13: the PCI Express wake path stays powered in standby.
inline constexpr UINT32 CHIPSET_PM1_PCIE_WAKE = 1u << 13;
