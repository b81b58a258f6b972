// One sleep transition on a booted board, shared by varsim sleep and the
// script line of the same name.
#pragma once

#include <cstdint>
#include <vector>

#include "host/board/Board.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/SleepTrace.h"

namespace varsim {

struct SetupChange {
    std::size_t Offset;
    std::uint8_t Before;
    std::uint8_t After;
};

struct SleepRun {
    unsigned Handlers = 0;             // handlers the dispatcher ran
    std::vector<SetupChange> Changes;  // --setup bytes, before and after
    std::vector<host::IoAccess> Trace; // every bus access of the handlers
    std::vector<SleepStep> Steps;      // the trace decoded
    // Power button: still down when the driver last read its pad, i.e. at
    // its last poll, after which the handler stopped waiting and went on.
    bool ButtonHeld = false;
};

// The line that says so.
inline constexpr const char* kButtonHeldText =
    "the power button was still held at the driver's last poll: the handler stopped waiting and went on";

// Applies the setup bytes to the driver's copy of "Setup", runs the
// transition and decodes its accesses. Throws CommandFailure for a setup
// byte that does not parse or lies outside "Setup", or when the sleep
// driver did not start.
SleepRun EnterTransition(host::Board& board, const SleepOptions& options);

} // namespace varsim
