#include "varstore/write/SuperIoSequences.h"

#include "platform/BoardIo.h"
#include "varstore/VarStoreModule.h"

namespace {

// Port 0xED decodes to nothing; each write costs a fixed bus delay.
constexpr UINT16 IO_DELAY_PORT = 0xED;

// The probe reads the device-number register with device 0x0B selected.
constexpr UINT8 SIO_PROBE_DEVICE = 0x0B;
// What a read of the ports returns while the chip is locked: nobody drives the bus.
constexpr UINT8 SIO_IDLE_BUS = 0xFF;
// Per-device register 0x30, bit 0: the logical device is active.
constexpr UINT8 SIO_ACTIVATE_REG = 0x30;

const BOARD_IO* BoardIo() { return gVarStore != nullptr ? gVarStore->Io : nullptr; }

// Every register access selects its device first, so that nothing depends
// on which device the chip had selected before.
UINT8 ReadDeviceRegister(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg)
{
    SioSelectDevice(Io, Ldn);
    return SioReadRegister(Io, Reg);
}

void WriteDeviceRegister(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Value)
{
    SioSelectDevice(Io, Ldn);
    SioWriteRegister(Io, Reg, Value);
}

// Read-modify-write of the data port: the register is selected once and
// written straight after it was read.
void UpdateDeviceRegister(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Clear, UINT8 Set)
{
    SioSelectDevice(Io, Ldn);
    Io->PortWrite8(Io, SIO_INDEX_PORT, Reg);
    UINT8 value = Io->PortRead8(Io, SIO_DATA_PORT);
    Io->PortWrite8(Io, SIO_DATA_PORT, UINT8((value & ~Clear) | Set));
}

void SetDeviceBits(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Bits) { UpdateDeviceRegister(Io, Ldn, Reg, 0, Bits); }
void ClearDeviceBits(const BOARD_IO* Io, UINT8 Ldn, UINT8 Reg, UINT8 Bits) { UpdateDeviceRegister(Io, Ldn, Reg, Bits, 0); }

// TRUE when the chip did not answer, i.e. it was locked.
BOOLEAN ProbeFindsChipLocked(const BOARD_IO* Io)
{
    return ReadDeviceRegister(Io, SIO_PROBE_DEVICE, SIO_LDN_SELECT) == SIO_IDLE_BUS ? TRUE : FALSE;
}

} // namespace

void SuperIoWritePrologue()
{
    const BOARD_IO* io = BoardIo();
    if (io == nullptr) {
        return;
    }
    BOOLEAN wasLocked = ProbeFindsChipLocked(io);
    SioEnterConfig(io);
    SetDeviceBits(io, 0x0B, 0xE6, 0x40);
    SetDeviceBits(io, 0x0D, 0xF0, 0x80);
    SetDeviceBits(io, 0x08, SIO_ACTIVATE_REG, 0x01);
    ClearDeviceBits(io, 0x08, 0xF5, 0x02);
    WriteDeviceRegister(io, 0x08, 0xF6, 0x00);
    ClearDeviceBits(io, 0x08, 0xF7, 0x10);
    ClearDeviceBits(io, 0x08, 0xF5, 0x08);
    // The value read is not needed; the board's sequence reads the register
    // before it is written.
    (void)ReadDeviceRegister(io, 0x08, 0xF6);
    WriteDeviceRegister(io, 0x08, 0xF6, 0x0F);
    if (wasLocked) {
        SioExitConfig(io);
    }
}

void SuperIoWriteEpilogue()
{
    const BOARD_IO* io = BoardIo();
    if (io == nullptr) {
        return;
    }
    for (int round = 0; round < 5; ++round) {
        io->PortWrite8(io, IO_DELAY_PORT, 0x55);
        io->PortWrite8(io, IO_DELAY_PORT, 0xAA);
        io->PortWrite8(io, IO_DELAY_PORT, 0x55);
        io->PortWrite8(io, IO_DELAY_PORT, 0xAA);
    }
    BOOLEAN wasLocked = ProbeFindsChipLocked(io);
    SioEnterConfig(io);
    ClearDeviceBits(io, 0x0B, 0xE6, 0x40);
    SetDeviceBits(io, 0x08, SIO_ACTIVATE_REG, 0x01);
    WriteDeviceRegister(io, 0x08, 0xF6, 0x00);
    ClearDeviceBits(io, 0x08, 0xF7, 0x10);
    ClearDeviceBits(io, 0x08, SIO_ACTIVATE_REG, 0x01);
    if (wasLocked) {
        SioExitConfig(io);
    }
}
