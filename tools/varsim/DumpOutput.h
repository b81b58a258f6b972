// The record map of dump: aligned text for a person, JSON for a program.
#pragma once

#include <ostream>
#include <vector>

#include "tools/varsim/Output.h"
#include "tools/varsim/RecordMap.h"

namespace varsim {

void PrintDumpText(std::ostream& out, const std::vector<StoreMap>& stores);
json DumpToJson(const std::vector<StoreMap>& stores);

} // namespace varsim
