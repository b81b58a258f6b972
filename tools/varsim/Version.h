// The version varsim reports with --version.
#pragma once

namespace varsim {

inline constexpr const char* kVersion = VARSIM_VERSION;

} // namespace varsim
