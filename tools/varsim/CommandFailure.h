// A command that cannot finish: the UEFI status that says why, what it was
// working on, and one line of reason a person can act on. Output::Fail
// prints it as "varsim: <command> <subject>: <STATUS>: <reason>".
#pragma once

#include <string>

#include "platform/Status.h"

namespace varsim {

struct CommandFailure {
    EFI_STATUS Status;
    std::string Subject; // what the user named: a variable, a file
    std::string Reason;  // why, in the words of the board or the store; may be empty
    bool Usage = false;  // the command line itself was wrong (exit status 2)
};

// A wrong command line: a malformed GUID, attribute, hex string or script,
// an unknown word, an option a command needs and lacks.
inline CommandFailure UsageFailure(std::string subject, std::string reason)
{
    return {EFI_INVALID_PARAMETER, std::move(subject), std::move(reason), true};
}

// StatusName, or the value in hex for a status without a name.
std::string StatusText(EFI_STATUS status);

} // namespace varsim
