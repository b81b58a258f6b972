// Printing the commands' results: aligned text for a person, JSON (the same
// content) for a program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/varsim/CommandFailure.h"
#include "tools/varsim/RecordMap.h"
#include "tools/varsim/VariableInfo.h"

namespace varsim {

void PrintListText(std::ostream& out, const std::vector<ListedVariable>& variables);
nlohmann::ordered_json ListToJson(const std::vector<ListedVariable>& variables);

void PrintVariableText(std::ostream& out, const VariableValue& value);
nlohmann::ordered_json VariableToJson(const VariableValue& value);

void PrintDumpText(std::ostream& out, const std::vector<StoreMap>& stores);
nlohmann::ordered_json DumpToJson(const std::vector<StoreMap>& stores);

nlohmann::ordered_json FailureToJson(const std::string& command, const CommandFailure& failure);

// Indented JSON and a newline; text that is not valid UTF-8 is replaced, never thrown on.
void PrintJson(std::ostream& out, const nlohmann::ordered_json& value);

} // namespace varsim
