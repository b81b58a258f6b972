// PCI power management over the configuration space (PCI Power Management
// specification 1.2): finding a function's power-management capability, and
// the walk that clears pending PME status and sets or clears PME enable on
// every function reachable from a bus.
#pragma once

#include "platform/BoardIo.h"

// Capability list entries fit in the 192 bytes above the header, four bytes
// each at least; a longer walk is a list that loops.
inline constexpr UINT32 PCI_MAX_CAPABILITIES = 48;

// True when the function has a power-management capability at offset 0x40 or
// above; *Offset is then its offset.
bool FindPmCapability(const BOARD_IO* Io, UINT8 Bus, UINT8 Device, UINT8 Function, UINT8* Offset);

// Depth first through PCI-to-PCI bridges, devices 0 to 31 of each bus in
// order. Each bus is visited at most once, so bridges whose secondary bus
// numbers repeat a bus (a loop, or two bridges claiming one bus) end the
// descent there. Uses no recursion: a loop of 256 bridges must not exhaust
// the SMM stack.
void PcieWakeWalk(const BOARD_IO* Io, UINT8 Bus, bool Enable);
