// PCI power management over the configuration space (PCI Power Management
// specification 1.2): finding a function's power-management capability, and
// the walk that clears pending PME status and sets or clears PME enable on
// every function reachable from a bus.
#pragma once

#include "platform/BoardIo.h"

// Capability list entries fit in the 192 bytes above the header, four bytes
// each at least; a longer walk is a list that loops.
inline constexpr UINT32 PCI_MAX_CAPABILITIES = 48;

// Registers of the power-management capability, as offsets from its start.
inline constexpr UINTN PM_CAPABILITIES_HIGH = 3; // high byte of PMC
inline constexpr UINTN PM_CONTROL_STATUS = 4;    // PMCSR, 16-bit
inline constexpr UINTN PM_CONTROL_STATUS_HIGH = 5;
inline constexpr UINTN PM_BRIDGE_EXTENSIONS = 6; // PMCSR_BSE
// Their bits.
inline constexpr UINT8 PM_PME_FROM_D3COLD = 0x80;   // in PM_CAPABILITIES_HIGH (PMC bit 15)
inline constexpr UINT16 PM_POWER_STATE_MASK = 0x0003;
inline constexpr UINT16 PM_POWER_STATE_D3HOT = 0x0003;
inline constexpr UINT16 PM_PME_ENABLE = 0x0100;
inline constexpr UINT16 PM_PME_STATUS = 0x8000;     // write 1 to clear
inline constexpr UINT8 PM_PME_ENABLE_HIGH = 0x01;   // PM_PME_ENABLE in PM_CONTROL_STATUS_HIGH
inline constexpr UINT8 PM_BUS_POWER_CLOCK_CONTROL = 0x80; // in PM_BRIDGE_EXTENSIONS
static_assert(PM_PME_ENABLE_HIGH == PM_PME_ENABLE >> 8);

// True when the function has a power-management capability at offset 0x40 or
// above; *Offset is then its offset.
bool FindPmCapability(const BOARD_IO* Io, UINT8 Bus, UINT8 Device, UINT8 Function, UINT8* Offset);

// Depth first through PCI-to-PCI bridges, devices 0 to 31 of each bus in
// order. Each bus is visited at most once, so bridges whose secondary bus
// numbers repeat a bus (a loop, or two bridges claiming one bus) end the
// descent there. Uses no recursion: a loop of 256 bridges must not exhaust
// the SMM stack.
void PcieWakeWalk(const BOARD_IO* Io, UINT8 Bus, bool Enable);
