#include "platform/BoardIo.h"

namespace {

UINT32 ReadPmTimer(const BOARD_IO* Io) { return Io->PortRead32(Io, ACPI_PM_TIMER_PORT) & ACPI_PM_TIMER_MASK; }

// Waits one chunk of at most 2^22 ticks. The counter wraps at 2^24, so the
// target is reached when the 24-bit distance target - counter turns
// "negative" (bit 23 set); chunks stay below 2^23 to keep that test exact.
// A counter that advances at least one tick per read passes the target
// within Chunk + 1 reads; one that has not by then does not run.
[[nodiscard]] bool PmTimerWaitChunk(const BOARD_IO* Io, UINT32 Chunk)
{
    UINT32 target = (ReadPmTimer(Io) + Chunk) & ACPI_PM_TIMER_MASK;
    for (UINT64 reads = 0; reads <= Chunk; ++reads) {
        UINT32 distance = (target - ReadPmTimer(Io)) & ACPI_PM_TIMER_MASK;
        if ((distance & 0x00800000) != 0) {
            return true;
        }
        Io->CpuPause(Io);
    }
    return false;
}

} // namespace

EFI_STATUS PmTimerWait(const BOARD_IO* Io, UINT64 Ticks)
{
    constexpr UINT64 ChunkSize = UINT64(1) << 22;
    if (!PmTimerWaitChunk(Io, UINT32(Ticks % ChunkSize))) {
        return EFI_TIMEOUT;
    }
    for (UINT64 i = 0; i < Ticks / ChunkSize; ++i) {
        if (!PmTimerWaitChunk(Io, UINT32(ChunkSize))) {
            return EFI_TIMEOUT;
        }
    }
    return EFI_SUCCESS;
}
