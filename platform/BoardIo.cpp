#include "platform/BoardIo.h"

void SioEnterConfig(const BOARD_IO* Io)
{
    Io->PortWrite8(Io, SIO_INDEX_PORT, SIO_ENTER_KEY);
    Io->PortWrite8(Io, SIO_INDEX_PORT, SIO_ENTER_KEY);
}

void SioExitConfig(const BOARD_IO* Io) { Io->PortWrite8(Io, SIO_INDEX_PORT, SIO_EXIT_KEY); }

void SioSelectDevice(const BOARD_IO* Io, UINT8 Ldn)
{
    Io->PortWrite8(Io, SIO_INDEX_PORT, SIO_LDN_SELECT);
    Io->PortWrite8(Io, SIO_DATA_PORT, Ldn);
}

UINT8 SioReadRegister(const BOARD_IO* Io, UINT8 Reg)
{
    Io->PortWrite8(Io, SIO_INDEX_PORT, Reg);
    return Io->PortRead8(Io, SIO_DATA_PORT);
}

void SioWriteRegister(const BOARD_IO* Io, UINT8 Reg, UINT8 Value)
{
    Io->PortWrite8(Io, SIO_INDEX_PORT, Reg);
    Io->PortWrite8(Io, SIO_DATA_PORT, Value);
}

UINT8 SioConfigRead(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg)
{
    SioEnterConfig(Io);
    SioSelectDevice(Io, Ldn);
    UINT8 value = SioReadRegister(Io, Reg);
    SioExitConfig(Io);
    return value;
}

void SioConfigWrite(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Value)
{
    SioEnterConfig(Io);
    SioSelectDevice(Io, Ldn);
    SioWriteRegister(Io, Reg, Value);
    SioExitConfig(Io);
}

UINT8 SioConfigUpdate(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Clear, UINT8 Set, SIO_UPDATE_FORM Form)
{
    if (Form == SioUpdateTwoStays) {
        UINT8 value = UINT8((SioConfigRead(Io, Ldn, Reg) & ~Clear) | Set);
        SioConfigWrite(Io, Ldn, Reg, value);
        return value;
    }
    SioEnterConfig(Io);
    SioSelectDevice(Io, Ldn);
    UINT8 value = UINT8((SioReadRegister(Io, Reg) & ~Clear) | Set);
    SioWriteRegister(Io, Reg, value);
    SioExitConfig(Io);
    return value;
}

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
