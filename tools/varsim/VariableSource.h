// Which store supplies a variable: the earliest store of the running
// driver's StoreTable that holds it, as GetVariable takes it (asked of the
// driver linked into varsim; see host/store/LinkedDriverView.h).
#pragma once

#include <string>

#include "tools/varsim/NameText.h"

namespace varsim {

inline constexpr const char* kSourceMain = "main";
inline constexpr const char* kSourceVolatile = "volatile";
inline constexpr const char* kSourceStdDefaults = "StdDefaults";
inline constexpr const char* kSourceMfgDefaults = "MfgDefaults";

// "main", "volatile", "StdDefaults" or "MfgDefaults"; empty when no store of
// the running driver holds it (or no driver runs).
std::string VariableSource(const VariableId& id);

} // namespace varsim
