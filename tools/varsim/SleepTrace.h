// The bus accesses of a sleep transition, decoded into the steps a firmware
// engineer reads: Super I/O register updates, read-modify-writes of named
// ACPI and chipset registers, PCI configuration accesses with the PME
// meaning of the power-management registers, GPIO private registers,
// sideband messages, and runs of PM-timer reads and delay writes folded
// into one line.
#pragma once

#include <string>
#include <vector>

#include "host/board/PciConfigSpace.h"
#include "host/platform/IoBus.h"

namespace varsim {

struct SleepStep {
    std::string Text;       // "SIO LDN 0x0A reg 0xE4: 0x20 -> 0x60"
    std::size_t First;      // index of its first access in the trace
    std::size_t Count;      // accesses it stands for
};

// Where the function's power-management capability lies (from its own
// registers), or 0 when it has none at 0x40 or above.
std::uint32_t PmCapabilityOffset(const host::PciFunction& function);

// Decodes the trace; space is asked where the power-management capability
// of a function lies.
std::vector<SleepStep> DecodeSleepTrace(const std::vector<host::IoAccess>& trace, host::PciConfigSpace& space);

} // namespace varsim
