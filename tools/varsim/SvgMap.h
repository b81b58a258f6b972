// The store drawn as a person wants to see it: each 4 KiB sector of a copy a
// row labelled with its offset, each record a box along it filled by its
// state (live, superseded, deleted, torn, damaged or lost behind damage, as
// check finds them) and carrying its name when the box is wide enough, free
// space, the GUID table and the flash header in fills of their own, a legend,
// a heat bar of each sector's erase count beside the row, the defaults images
// in columns of their own, and a text summary of every store under the
// picture. Every record is one <g class="record"> element whose title names it.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/board/Board.h"
#include "tools/varsim/RecordMap.h"
#include "tools/varsim/StoreCheck.h"

namespace varsim {

struct SvgColumn {
    std::string Title;         // "main copy at 0xffe80000 (current)", "StdDefaults"
    StoreMap Map;
    std::vector<uint32_t> Erases; // per 4 KiB sector of the column; empty: not known
    std::vector<Finding> Findings; // what check finds in the store
    std::vector<RecordEntry> Beyond; // intact records past damage that the walk never reaches
};

void WriteSvgMap(std::ostream& out, const std::vector<SvgColumn>& columns);

// The columns of a booted board: its current copy as the driver holds it
// with the defaults images, and the other copy from the part; wear gives
// the erase count of every sector of the part.
std::vector<SvgColumn> BoardColumns(host::Board& board, std::span<const uint32_t> wear);

} // namespace varsim
