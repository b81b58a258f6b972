#include "sleepprep/Sideband.h"

#include "sleepprep/boardio/PmDeadline.h"

namespace {

constexpr UINT16 SBI_BUSY = 0x0001;

bool Sends(UINT8 Opcode)
{
    return Opcode == SBI_MEMORY_WRITE || Opcode == SBI_IO_WRITE || Opcode == SBI_PRIVATE_WRITE ||
           Opcode == SBI_CONFIG_WRITE;
}
bool Returns(UINT8 Opcode) { return Opcode == SBI_MEMORY_READ || Opcode == SBI_IO_READ || Opcode == SBI_PRIVATE_READ; }

// Reads the status word until the busy bit clears, within SBI_WAIT_TICKS.
// The timer is read only once the function turns out to be busy.
[[nodiscard]] EFI_STATUS WaitNotBusy(const BOARD_IO* Io, UINT16* Status)
{
    UINT16 status = Io->MemRead16(Io, SBI_FUNCTION + SBI_STATUS);
    if ((status & SBI_BUSY) != 0) {
        PmDeadline deadline;
        PmDeadlineStart(Io, &deadline, SBI_WAIT_TICKS);
        for (;;) {
            status = Io->MemRead16(Io, SBI_FUNCTION + SBI_STATUS);
            if ((status & SBI_BUSY) == 0) {
                break;
            }
            // Checked after the status read, so a timeout leaves *Status unwritten.
            if (PmDeadlinePassed(Io, &deadline)) {
                return EFI_TIMEOUT;
            }
        }
    }
    *Status = status;
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS SidebandMessage(const BOARD_IO* Io, UINT8 PortId, UINT32 Offset, UINT8 Opcode, UINT32* Data)
{
    if (!Sends(Opcode) && !Returns(Opcode)) {
        return EFI_INVALID_PARAMETER;
    }
    if (Returns(Opcode) && Data == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    if (Io->MemRead16(Io, SBI_FUNCTION) == 0xFFFF) {
        return EFI_DEVICE_ERROR; // the message function is not there
    }
    UINT16 status = 0;
    if (EFI_ERROR(WaitNotBusy(Io, &status))) {
        return EFI_TIMEOUT;
    }
    // Port 0x6C, offset 0x1FFF0 gives 0x6C00FFF0 here and 1 in the extended address.
    Io->MemWrite32(Io, SBI_FUNCTION + SBI_ADDRESS, (UINT32(PortId) << 24) | (Offset & 0xFFFF));
    Io->MemWrite32(Io, SBI_FUNCTION + SBI_EXTENDED_ADDRESS, Offset >> 16);
    UINT16 control = Io->MemRead16(Io, SBI_FUNCTION + SBI_STATUS);
    // Keeps bits 6:0 and replaces the old opcode; bit 7 becomes zero.
    Io->MemWrite16(Io, SBI_FUNCTION + SBI_STATUS, UINT16((UINT16(Opcode) << 8) | (control & 0x7F)));
    Io->MemWrite16(Io, SBI_FUNCTION + SBI_ROUTING, 0xF000);
    // A write with null Data sends zero.
    Io->MemWrite32(Io, SBI_FUNCTION + SBI_DATA, Sends(Opcode) && Data != nullptr ? *Data : 0);
    control = Io->MemRead16(Io, SBI_FUNCTION + SBI_STATUS);
    // Start comes last, once address, opcode, routing and data are in place.
    Io->MemWrite16(Io, SBI_FUNCTION + SBI_STATUS, UINT16(control | SBI_BUSY));
    if (EFI_ERROR(WaitNotBusy(Io, &status))) {
        return EFI_TIMEOUT;
    }
    // Status 0x0704 yields 2, hence EFI_NO_RESPONSE; *Data is filled only after response 0.
    switch ((status >> 1) & 0x3) {
    case 0: break;
    case 2: return EFI_NO_RESPONSE;
    default: return EFI_DEVICE_ERROR;
    }
    if (Returns(Opcode)) {
        *Data = Io->MemRead32(Io, SBI_FUNCTION + SBI_DATA);
    }
    return EFI_SUCCESS;
}
