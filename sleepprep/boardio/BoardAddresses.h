// Fixed addresses of this board's power-management hardware, used by the
// sleep-preparation logic through BOARD_IO.
#pragma once

#include "platform/BoardIo.h"

// ACPI fixed-hardware block.
inline constexpr UINT16 ACPI_IO_BASE = 0x1800;
inline constexpr UINT16 ACPI_PM1_STATUS = 0x1800;  // 16-bit, write 1 to clear
inline constexpr UINT16 ACPI_PM1_ENABLE = 0x1802;  // 16-bit
inline constexpr UINT16 ACPI_GPE_FIRST = 0x1860;
inline constexpr UINT16 ACPI_GPE_LAST = 0x187F;
// Two of the general-purpose event status/enable pairs; each enable register
// lies 0x10 above its status register.
inline constexpr UINT16 ACPI_GPE0_STATUS = 0x1860;
inline constexpr UINT16 ACPI_GPE0_ENABLE = 0x1870;
inline constexpr UINT16 ACPI_GPE3_STATUS = 0x186C;
inline constexpr UINT16 ACPI_GPE3_ENABLE = 0x187C;

// PM1 status and enable bits.
inline constexpr UINT16 PM1_RTC = 1u << 10;              // RTC_STS / RTC_EN
inline constexpr UINT16 PM1_PCIEXP_WAKE = 1u << 14;      // PCIEXP_WAKE_STS / PCIEXP_WAKE_DIS

inline constexpr UINTN CHIPSET_PRIVATE_BASE = 0xE0000000;
inline constexpr UINTN CHIPSET_PM_REGISTER_0 = 0xFE001020;
inline constexpr UINTN CHIPSET_PM_REGISTER_1 = 0xFE001024;

// 8042 keyboard controller.
inline constexpr UINT16 KBC_DATA_PORT = 0x60;
inline constexpr UINT16 KBC_STATUS_PORT = 0x64;   // read: status; write: command
inline constexpr UINT8 KBC_OUTPUT_FULL = 0x01;    // status bit 0: a byte waits at the data port
inline constexpr UINT8 KBC_INPUT_FULL = 0x02;     // status bit 1: the controller has not taken the last byte
// Port 0xE1 decodes to nothing on this board; a write costs a fixed bus delay.
inline constexpr UINT16 KBC_DELAY_PORT = 0xE1;
