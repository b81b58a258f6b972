// Well-known variables decoded the way the OS's tools present them: boot
// options and their device paths as efibootmgr -v prints them, BootOrder,
// BootNext, Timeout, the language variables, the Secure Boot mode bytes and
// signature databases as efi-readvar lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tools/varsim/Output.h"
#include "tools/varsim/VariableInfo.h"

namespace varsim {

struct Decoded {
    std::string Text; // lines for a person, each ending in a newline
    json Fields;      // the same for a program
};

// nullopt for a variable this tool has no decoder for, or whose data do
// not have the form its name promises (then the hex dump says it all).
std::optional<Decoded> DecodeVariable(const Variable& variable);

// A device path list as efibootmgr prints it: nodes joined by '/', instances by ','.
std::string DevicePathText(std::span<const uint8_t> path);

} // namespace varsim
