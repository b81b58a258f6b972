// The script language as run --help prints it: the block of docs/varsim.md
// that documents it, built into varsim (ScriptHelp.cpp.in).
#pragma once

namespace varsim {

extern const char* const kScriptHelp;

} // namespace varsim
