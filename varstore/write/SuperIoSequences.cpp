#include "varstore/write/SuperIoSequences.h"

#include "platform/SuperIo.h"

namespace {

// Port 0xED decodes to nothing; each write costs a fixed bus delay.
constexpr UINT16 IO_DELAY_PORT = 0xED;

// The probe reads the device-number register with device 0x0B selected.
constexpr UINT8 SIO_PROBE_DEVICE = 0x0B;
// What a read of the ports returns while the chip is locked: nobody drives the bus.
constexpr UINT8 SIO_IDLE_BUS = 0xFF;

// The logical devices and registers the board's write sequences touch. The
// chip's documentation for them is not ours; they are named after their
// numbers and the steps below say what each one does to them.
constexpr UINT8 SIO_DEVICE_08 = 0x08;
constexpr UINT8 SIO_DEVICE_0B = 0x0B;
constexpr UINT8 SIO_DEVICE_0D = 0x0D;
constexpr UINT8 SIO_DEVICE_0B_REG_E6 = 0xE6;
constexpr UINT8 SIO_DEVICE_0D_REG_F0 = 0xF0;
constexpr UINT8 SIO_DEVICE_08_REG_F5 = 0xF5;
constexpr UINT8 SIO_DEVICE_08_REG_F6 = 0xF6;
constexpr UINT8 SIO_DEVICE_08_REG_F7 = 0xF7;
constexpr UINT8 SIO_REG_E6_BIT6 = 0x40;
constexpr UINT8 SIO_REG_F0_BIT7 = 0x80;
constexpr UINT8 SIO_REG_F5_BIT1 = 0x02;
constexpr UINT8 SIO_REG_F5_BIT3 = 0x08;
constexpr UINT8 SIO_REG_F7_BIT4 = 0x10;
// Register 0xF6 of device 0x08 is written whole: cleared, and 0x0F while a write runs.
constexpr UINT8 SIO_REG_F6_IDLE = 0x00;
constexpr UINT8 SIO_REG_F6_WRITING = 0x0F;

// The epilogue's bus delay: five rounds of this pattern on the delay port.
constexpr int IO_DELAY_ROUNDS = 5;
constexpr UINT8 IO_DELAY_PATTERN[] = {0x55, 0xAA, 0x55, 0xAA};

// TRUE when the chip did not answer, i.e. it was locked.
BOOLEAN ProbeFindsChipLocked(const BOARD_IO* Io)
{
    return SioDeviceRead(Io, SIO_PROBE_DEVICE, SIO_LDN_SELECT) == SIO_IDLE_BUS ? TRUE : FALSE;
}

} // namespace

void SuperIoWritePrologue(const BOARD_IO* Io)
{
    if (Io == nullptr) {
        return;
    }
    BOOLEAN wasLocked = ProbeFindsChipLocked(Io);
    SioEnterConfig(Io);
    // Bit 6 of device 0x0B register 0xE6 on; the epilogue turns it off again.
    SioDeviceSetBits(Io, SIO_DEVICE_0B, SIO_DEVICE_0B_REG_E6, SIO_REG_E6_BIT6);
    // Bit 7 of device 0x0D register 0xF0 on; it stays on after the write.
    SioDeviceSetBits(Io, SIO_DEVICE_0D, SIO_DEVICE_0D_REG_F0, SIO_REG_F0_BIT7);
    // Device 0x08 activated for the write.
    SioDeviceSetBits(Io, SIO_DEVICE_08, SIO_ACTIVATE_REG, SIO_ACTIVATE_BIT);
    // Bit 1 of device 0x08 register 0xF5 off.
    SioDeviceClearBits(Io, SIO_DEVICE_08, SIO_DEVICE_08_REG_F5, SIO_REG_F5_BIT1);
    // Device 0x08 register 0xF6 cleared whole.
    SioDeviceWrite(Io, SIO_DEVICE_08, SIO_DEVICE_08_REG_F6, SIO_REG_F6_IDLE);
    // Bit 4 of device 0x08 register 0xF7 off.
    SioDeviceClearBits(Io, SIO_DEVICE_08, SIO_DEVICE_08_REG_F7, SIO_REG_F7_BIT4);
    // Bit 3 of device 0x08 register 0xF5 off.
    SioDeviceClearBits(Io, SIO_DEVICE_08, SIO_DEVICE_08_REG_F5, SIO_REG_F5_BIT3);
    // Device 0x08 register 0xF6 read, then set to 0x0F for the write. The
    // value read is not needed; the board's sequence reads the register
    // before it is written.
    (void)SioDeviceRead(Io, SIO_DEVICE_08, SIO_DEVICE_08_REG_F6);
    SioDeviceWrite(Io, SIO_DEVICE_08, SIO_DEVICE_08_REG_F6, SIO_REG_F6_WRITING);
    if (wasLocked) {
        SioExitConfig(Io);
    }
}

void SuperIoWriteEpilogue(const BOARD_IO* Io)
{
    if (Io == nullptr) {
        return;
    }
    for (int round = 0; round < IO_DELAY_ROUNDS; ++round) {
        for (UINT8 value : IO_DELAY_PATTERN) {
            Io->PortWrite8(Io, IO_DELAY_PORT, value);
        }
    }
    BOOLEAN wasLocked = ProbeFindsChipLocked(Io);
    SioEnterConfig(Io);
    // Bit 6 of device 0x0B register 0xE6 off, as before the prologue.
    SioDeviceClearBits(Io, SIO_DEVICE_0B, SIO_DEVICE_0B_REG_E6, SIO_REG_E6_BIT6);
    // Device 0x08 active while its registers are put back.
    SioDeviceSetBits(Io, SIO_DEVICE_08, SIO_ACTIVATE_REG, SIO_ACTIVATE_BIT);
    // Device 0x08 register 0xF6 cleared whole.
    SioDeviceWrite(Io, SIO_DEVICE_08, SIO_DEVICE_08_REG_F6, SIO_REG_F6_IDLE);
    // Bit 4 of device 0x08 register 0xF7 off.
    SioDeviceClearBits(Io, SIO_DEVICE_08, SIO_DEVICE_08_REG_F7, SIO_REG_F7_BIT4);
    // Device 0x08 deactivated.
    SioDeviceClearBits(Io, SIO_DEVICE_08, SIO_ACTIVATE_REG, SIO_ACTIVATE_BIT);
    if (wasLocked) {
        SioExitConfig(Io);
    }
}
