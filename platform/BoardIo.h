// Board I/O: every port, memory and configuration-space access of the drivers,
// and the helpers for PCI configuration space and the ACPI power-management
// timer built on those primitives (the Super I/O helpers are in SuperIo.h).
//
// The primitives are a protocol table so that the firmware build binds them
// to processor instructions and the simulated board to its recording bus.
// Each call is exactly one bus access of the given width, in call order.
#pragma once

#include "platform/Guid.h"
#include "platform/Status.h"

struct BOARD_IO {
    UINT8(EFIAPI* PortRead8)(const BOARD_IO* This, UINT16 Port);
    UINT16(EFIAPI* PortRead16)(const BOARD_IO* This, UINT16 Port);
    UINT32(EFIAPI* PortRead32)(const BOARD_IO* This, UINT16 Port);
    VOID(EFIAPI* PortWrite8)(const BOARD_IO* This, UINT16 Port, UINT8 Value);
    VOID(EFIAPI* PortWrite16)(const BOARD_IO* This, UINT16 Port, UINT16 Value);
    VOID(EFIAPI* PortWrite32)(const BOARD_IO* This, UINT16 Port, UINT32 Value);
    UINT8(EFIAPI* MemRead8)(const BOARD_IO* This, UINTN Address);
    UINT16(EFIAPI* MemRead16)(const BOARD_IO* This, UINTN Address);
    UINT32(EFIAPI* MemRead32)(const BOARD_IO* This, UINTN Address);
    VOID(EFIAPI* MemWrite8)(const BOARD_IO* This, UINTN Address, UINT8 Value);
    VOID(EFIAPI* MemWrite16)(const BOARD_IO* This, UINTN Address, UINT16 Value);
    VOID(EFIAPI* MemWrite32)(const BOARD_IO* This, UINTN Address, UINT32 Value);
    // Processor hints and the interrupt flag (PAUSE, CLI/STI).
    VOID(EFIAPI* CpuPause)(const BOARD_IO* This);
    BOOLEAN(EFIAPI* SaveAndDisableInterrupts)(const BOARD_IO* This);
    VOID(EFIAPI* SetInterruptState)(const BOARD_IO* This, BOOLEAN Enabled);
};

// Installed as an SMM protocol by the platform; both drivers locate it.
inline constexpr EFI_GUID BOARD_IO_PROTOCOL_GUID = {0x6D3C1E52, 0x9A47, 0x4F0B, {0xB8, 0xE1, 0x2C, 0x5A, 0x7D, 0x94, 0xF3, 0x10}};

// PCI Express enhanced configuration space (ECAM) of this board.
inline constexpr UINTN PCI_ECAM_BASE = 0xC0000000;
constexpr UINTN EcamAddress(UINTN Bus, UINTN Device, UINTN Function, UINTN Offset)
{
    return PCI_ECAM_BASE + (Bus << 20) + (Device << 15) + (Function << 12) + Offset;
}
static_assert(EcamAddress(0, 0x14, 0, 0x74) == 0xC00A0074);

// ACPI power-management timer: 24-bit up-counter at 3.579545 MHz.
inline constexpr UINT16 ACPI_PM_TIMER_PORT = 0x1808;
inline constexpr UINT32 ACPI_PM_TIMER_HZ = 3579545;
inline constexpr UINT32 ACPI_PM_TIMER_MASK = 0x00FFFFFF;

// Busy-waits Ticks timer ticks (35795 ticks are 10 ms). No port read takes
// less than one tick (280 ns), so a wait never needs more reads than it has
// ticks; a timer that does not run (a floating bus reads the same count for
// ever) ends the wait at that many reads with EFI_TIMEOUT instead of holding
// the SMI for ever.
[[nodiscard]] EFI_STATUS PmTimerWait(const BOARD_IO* Io, UINT64 Ticks);
