// The flash side of the longest runtime SMI: on the reference board, its
// two 256 KiB store copies half filled with 100 variables, the operating
// system's updates make the store full now and then, and the write that
// finds it full rebuilds it into the other copy inside its SMI. Printed:
// that SMI's flash busy time (typical datasheet figures) and the part of it
// spent erasing the other copy, its floor (programming the live records
// alone, as it would be with that copy erased ahead), and beside them the
// boot phase's busy time, from power-on to the operating system's runtime
// notice (where an erase ahead would have to go).
#pragma once

#include <cstddef>
#include <filesystem>

namespace bench {

// Boots a board from flashFile (created afresh) and makes updates SMI
// writes; false (with an error line) when the board or a write fails.
bool PrintReclaimBusy(const std::filesystem::path& flashFile, size_t updates);

} // namespace bench
