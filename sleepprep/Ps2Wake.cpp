// The keyboard controller (8042) steps: PS/2 keyboard and mouse wake, and
// the keyboard LEDs turned off before the machine sleeps.
#include "sleepprep/BoardSteps.h"
#include "sleepprep/boardio/BoardAccess.h"
#include "sleepprep/boardio/BoardAddresses.h"

namespace {

constexpr UINT8 LDN_WAKE = 0x0A;

// Drain passes, delay writes per pass, and status reads awaiting the
// mouse's acknowledgement.
constexpr UINT32 KBC_DRAIN_PASSES = 200;
constexpr UINT32 KBC_DRAIN_DELAY_WRITES = 10240;
constexpr UINT32 KBC_ACK_POLLS = 10000;

// What a read of the controller's ports returns when no controller answers.
constexpr UINT8 KBC_ABSENT = 0xFF;

bool InputBufferFree(UINT8 Status) { return (Status & KBC_INPUT_FULL) == 0 || Status == KBC_ABSENT; }

// Waits until the controller has taken the last byte (status bit 1 clear).
// A controller that never takes it would hold the SMI, and with it the
// whole machine, for ever: the wait ends after KBC_INPUT_WAIT_TICKS and the
// sequence goes on. A bus with no controller (status 0xFF) ends it at once.
// The timer is read only once the controller turns out to be busy, so a
// ready controller costs one status read.
void WaitInputBufferFree(const BOARD_IO* Io)
{
    if (InputBufferFree(Io->PortRead8(Io, KBC_STATUS_PORT))) {
        return;
    }
    PmDeadline deadline;
    PmDeadlineStart(Io, &deadline, KBC_INPUT_WAIT_TICKS);
    while (!InputBufferFree(Io->PortRead8(Io, KBC_STATUS_PORT))) {
        if (PmDeadlinePassed(Io, &deadline)) {
            return;
        }
    }
}

void DrainOutputBuffer(const BOARD_IO* Io)
{
    for (UINT32 pass = 0; pass < KBC_DRAIN_PASSES; ++pass) {
        if ((Io->PortRead8(Io, KBC_STATUS_PORT) & KBC_OUTPUT_FULL) == 0) {
            return;
        }
        Io->PortWrite8(Io, KBC_DELAY_PORT, 0);
        UINT8 data = Io->PortRead8(Io, KBC_DATA_PORT);
        if (data == KBC_ABSENT && Io->PortRead8(Io, KBC_STATUS_PORT) == KBC_ABSENT) {
            return; // nobody drives the bus: there is no controller
        }
        for (UINT32 i = 0; i < KBC_DRAIN_DELAY_WRITES; ++i) {
            Io->PortWrite8(Io, KBC_DELAY_PORT, 0);
        }
    }
}

// The wake key's scan-code bytes, low byte first.
UINT16 WakeKeyCode(UINT8 Key)
{
    switch (Key) {
    case 1: return 0x0029;
    case 2: return 0x1476;
    case 3: return 0x37E0;
    default: return 0x0000;
    }
}

void ArmMouseWake(const BOARD_IO* Io)
{
    WaitInputBufferFree(Io);
    Io->PortWrite8(Io, KBC_STATUS_PORT, 0xA8); // enable the auxiliary device
    WaitInputBufferFree(Io);
    Io->PortWrite8(Io, KBC_STATUS_PORT, 0x60); // write the command byte
    WaitInputBufferFree(Io);
    Io->PortWrite8(Io, KBC_DATA_PORT, 0x47);
    WaitInputBufferFree(Io);
    Io->PortWrite8(Io, KBC_STATUS_PORT, 0xD4); // next byte to the auxiliary device
    WaitInputBufferFree(Io);
    Io->PortWrite8(Io, KBC_DATA_PORT, 0xF4);   // enable reporting
    for (UINT32 i = 0; i < KBC_ACK_POLLS; ++i) {
        if ((Io->PortRead8(Io, KBC_STATUS_PORT) & KBC_OUTPUT_FULL) != 0) {
            (void)Io->PortRead8(Io, KBC_DATA_PORT); // the acknowledgement
            break;
        }
    }
    SioSetBits(Io, LDN_WAKE, 0xE0, 0x20);
    SioClearBits(Io, LDN_WAKE, 0xE6, 0x80);
    SioClearBits(Io, LDN_WAKE, 0xE0, 0x10);
    SioSetBits(Io, LDN_WAKE, 0xE0, 0x02);
}

} // namespace

void ArmPs2Wake(const SleepPrepModule& Module)
{
    if (!Module.SetupValid) {
        return;
    }
    const BOARD_IO* io = Module.Io;
    DrainOutputBuffer(io);
    (void)SioConfigRead(io, LDN_WAKE, 0xE3);
    SioClearBits(io, LDN_WAKE, 0xE0, 0x40);

    UINT8 key = SetupByte(Module, SETUP_KEYBOARD_WAKE_KEY);
    if (key != 0) {
        // Fifteen bytes of the key table: the code's two bytes, then zeros.
        UINT16 code = WakeKeyCode(key);
        for (UINT8 index = 0; index < 15; ++index) {
            SioConfigWrite(io, LDN_WAKE, 0xE1, index);
            SioConfigWrite(io, LDN_WAKE, 0xE2, UINT8(code));
            code = UINT16(code >> 8);
        }
        SioSetBits(io, LDN_WAKE, 0xE0, 0x40);
        SioClearBits(io, LDN_WAKE, 0xE0, 0x01);
    }
    SioClearBits(io, LDN_WAKE, 0xE0, 0x20);

    if (SetupByte(Module, SETUP_WAKE_ON_PS2_MOUSE) != 0) {
        ArmMouseWake(io);
    }
}

void KeyboardLedsOff(const SleepPrepModule& Module)
{
    const BOARD_IO* io = Module.Io;
    WaitInputBufferFree(io);
    io->PortWrite8(io, KBC_DATA_PORT, 0xED); // Set LEDs
    WaitInputBufferFree(io);
    WaitInputBufferFree(io);
    io->PortWrite8(io, KBC_DATA_PORT, 0x00); // all off
    WaitInputBufferFree(io);
}
