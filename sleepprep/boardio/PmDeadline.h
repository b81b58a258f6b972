// Time bounds on busy-waits, measured on the ACPI power-management timer.
//
// The timer is a 24-bit counter that wraps every 4.7 s; the deadline adds
// up the distance between successive reads, so it measures across wraps as
// long as two reads are less than one wrap apart. A timer that does not run
// (a floating bus reads the same value forever) must not turn a bounded wait
// into an endless one, so the deadline also passes after as many checks as
// the bound has ticks: every check reads the timer, and no port read takes
// less than one tick (280 ns).
#pragma once

#include "platform/BoardIo.h"

inline constexpr UINT32 PM_TICKS_PER_MS = 3580; // 3.579545 MHz, rounded up

struct PmDeadline {
    UINT32 LastCount;
    UINT64 Elapsed;
    UINT64 Limit;
    UINT64 Checks;
};

// Starts a bound of Ticks from now (one timer read).
void PmDeadlineStart(const BOARD_IO* Io, PmDeadline* Deadline, UINT64 Ticks);

// Reads the timer once; true once the bound has passed.
bool PmDeadlinePassed(const BOARD_IO* Io, PmDeadline* Deadline);
