// The ACPI fixed-hardware block of this board at I/O base 0x1800: PM1 event
// registers and the general-purpose event registers (0x1860 to 0x187F).
// Status bits are cleared by writing 1.
#pragma once

#include "platform/BoardIo.h"

inline constexpr UINT16 ACPI_IO_BASE = 0x1800;
inline constexpr UINT16 ACPI_PM1_STATUS = ACPI_IO_BASE + 0x00; // 16-bit
inline constexpr UINT16 ACPI_PM1_ENABLE = ACPI_IO_BASE + 0x02; // 16-bit
static_assert(ACPI_PM_TIMER_PORT == ACPI_IO_BASE + 0x08);

// PM1 status and enable bits.
inline constexpr UINT16 PM1_RTC = 1u << 10;         // RTC_STS / RTC_EN
inline constexpr UINT16 PM1_PCIEXP_WAKE = 1u << 14; // PCIEXP_WAKE_STS / PCIEXP_WAKE_DIS

// Two of the general-purpose event status/enable pairs; each enable register
// lies 0x10 above its status register.
inline constexpr UINT16 ACPI_GPE0_STATUS = ACPI_IO_BASE + 0x60;
inline constexpr UINT16 ACPI_GPE0_ENABLE = ACPI_GPE0_STATUS + 0x10;
inline constexpr UINT16 ACPI_GPE3_STATUS = ACPI_IO_BASE + 0x6C;
inline constexpr UINT16 ACPI_GPE3_ENABLE = ACPI_GPE3_STATUS + 0x10;
static_assert(ACPI_GPE0_ENABLE == 0x1870 && ACPI_GPE3_ENABLE == 0x187C);

// GPE0 bit 22: armed by the setup's GPE22 wake options.
inline constexpr UINT32 GPE0_BIT22 = 1u << 22;

// GPE3 bits 9, 11 and 13, the PCI Express wake events: all three are cleared
// and, without PCI Express wake, disabled before S5; bits 9 and 11 are armed
// for S5 and bit 13 for S4. Bits 11 and 13 also bracket device 0x14's wake
// arming on S3 and S4 entry.
inline constexpr UINT16 GPE3_BIT9 = 1u << 9;
inline constexpr UINT16 GPE3_BIT11 = 1u << 11;
inline constexpr UINT16 GPE3_BIT13 = 1u << 13;
inline constexpr UINT16 GPE3_PCIE_WAKE_S5 = GPE3_BIT9 | GPE3_BIT11;
inline constexpr UINT16 GPE3_PCIE_WAKE_ALL = GPE3_PCIE_WAKE_S5 | GPE3_BIT13;
static_assert(GPE3_PCIE_WAKE_ALL == 0x2A00 && GPE3_PCIE_WAKE_S5 == 0x0A00 && UINT16(~GPE3_PCIE_WAKE_ALL) == 0xD5FF);
