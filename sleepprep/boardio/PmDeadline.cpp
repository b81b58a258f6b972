/*
 * Keeps a running tick total in the caller's PmDeadline, which PmDeadlineStart must fill before
 * the first PmDeadlinePassed.
 */
#include "sleepprep/boardio/PmDeadline.h"

namespace {

UINT32 ReadCounter(const BOARD_IO* Io) { return Io->PortRead32(Io, ACPI_PM_TIMER_PORT) & ACPI_PM_TIMER_MASK; }

} // namespace

void PmDeadlineStart(const BOARD_IO* Io, PmDeadline* Deadline, UINT64 Ticks)
{
    Deadline->LastCount = ReadCounter(Io);
    Deadline->Elapsed = 0;
    Deadline->Limit = Ticks;
    Deadline->Checks = 0;
}

bool PmDeadlinePassed(const BOARD_IO* Io, PmDeadline* Deadline)
{
    UINT32 now = ReadCounter(Io);
    // Masking after the unsigned subtraction carries the distance across a wrap: from 0xFFFFF0 to
    // 0x000010 gives 0x20.
    Deadline->Elapsed += (now - Deadline->LastCount) & ACPI_PM_TIMER_MASK;
    Deadline->LastCount = now;
    ++Deadline->Checks;
    return Deadline->Elapsed >= Deadline->Limit || Deadline->Checks >= Deadline->Limit;
}
