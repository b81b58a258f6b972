// A command that cannot finish: the UEFI status that says why, and what it
// was working on. Main prints it as "varsim: <command> <subject>: <status>".
#pragma once

#include <string>

#include "platform/Status.h"

namespace varsim {

struct CommandFailure {
    EFI_STATUS Status;
    std::string Subject; // what the user named: a variable, a file
    std::string Detail;  // optional words between the subject and the status
};

// StatusName, or the value in hex for a status without a name.
std::string StatusText(EFI_STATUS status);

} // namespace varsim
