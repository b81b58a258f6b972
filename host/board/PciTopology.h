// A board's PCI functions described as text, one function per line:
//
//   # comment
//   00:1c.0 bridge secondary=02 pm=40 pme-d3cold
//   02:00.0 device id=10ec:8168 class=020000 pm=50 pme-d3cold pme-status
//
// The first word is bus:device.function (hex), the second the kind: `bridge`
// (a PCI-to-PCI bridge, class 06 04 00, header layout 1) or `device`
// (header layout 0). Options:
//   id=VVVV:DDDD      vendor and device ID
//   class=CCSSPP      class, subclass and programming interface (hex)
//   multi             header type bit 7: a multi-function device
//   secondary=NN      a bridge's secondary (and subordinate) bus number
//   pm=OO             a power-management capability at offset OO (hex)
//   caps=OO:II,...    the capability list in order: offset and ID, each
//                     pointing to the next; a last item `loop` points the
//                     last entry back at the first
//   pme-d3cold        the capability says PME can be signalled from D3cold
//   pme-status, pme-enable, d3hot, bus-power
//                     PME status set, PME enable set, power state D3hot,
//                     bridge bus power/clock control enabled
//   no-cap-list       status bit 4 clear although capabilities are present
//
// Registers software may write: command, the status bits that clear on a
// 1, bus numbers, the power-management control/status word (power state and
// PME enable; PME status clears on a 1), and the device-specific registers
// from 0x40 up outside the capability headers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/board/PciConfigSpace.h"

namespace host {

// Populates Space from the description; throws std::runtime_error naming the
// line of a malformed entry.
void LoadPciTopology(PciConfigSpace& space, std::string_view description);
void LoadPciTopologyFile(PciConfigSpace& space, const std::string& path);

} // namespace host
