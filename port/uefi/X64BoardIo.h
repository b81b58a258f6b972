// BOARD_IO for an x86-64 board that needs nothing special: port accesses are
// the processor's IN and OUT instructions, memory accesses volatile loads and
// stores of the given width (uncached MMIO as the board maps it), the hints
// PAUSE, CLI and STI. A board installs X64BoardIo as an SMM protocol under
// BOARD_IO_PROTOCOL_GUID before the drivers are dispatched (docs/porting.md).
#pragma once

#include "platform/BoardIo.h"

extern const BOARD_IO X64BoardIo;
