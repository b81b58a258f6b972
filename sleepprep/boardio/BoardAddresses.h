// Fixed addresses of this board's power-management hardware, used by the
// sleep-preparation logic through BOARD_IO.
#pragma once

#include "platform/BoardIo.h"

inline constexpr UINT16 ACPI_IO_BASE = 0x1800;
inline constexpr UINT16 ACPI_PM1_STATUS = 0x1800;
inline constexpr UINT16 ACPI_PM1_ENABLE = 0x1802;
inline constexpr UINT16 ACPI_GPE_FIRST = 0x1860;
inline constexpr UINT16 ACPI_GPE_LAST = 0x187F;
inline constexpr UINTN CHIPSET_PRIVATE_BASE = 0xE0000000;
inline constexpr UINTN CHIPSET_PM_REGISTER_0 = 0xFE001020;
inline constexpr UINTN CHIPSET_PM_REGISTER_1 = 0xFE001024;
inline constexpr UINT16 KBC_DATA_PORT = 0x60;
inline constexpr UINT16 KBC_STATUS_PORT = 0x64;
