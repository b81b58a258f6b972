// The one form of a variable in every command's output: as JSON
//   {"id": "Name-GUID", "name", "guid", "attributes": {"names", "value"},
//    "size", "data" (hex), "source"}
// (attributes, size, data and source are null when GetVariable failed, and
// "status" then says why), and as text the same facts for a person.
#pragma once

#include <ostream>
#include <vector>

#include "tools/varsim/Output.h"
#include "tools/varsim/VariableInfo.h"

namespace varsim {

json AttributesJson(uint32_t attributes);
json VariableJson(const Variable& variable);
json VariablesJson(const std::vector<Variable>& variables);

// A table with a header row: VARIABLE, ATTRIBUTES, SIZE, SOURCE.
void PrintVariableTable(std::ostream& out, const std::vector<Variable>& variables);
// One variable: its id, attributes, size, source and a hex dump of its data.
void PrintVariableText(std::ostream& out, const Variable& variable, bool withData = true);

} // namespace varsim
