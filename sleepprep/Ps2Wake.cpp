// The keyboard controller (8042) steps: PS/2 keyboard and mouse wake, and
// the keyboard LEDs turned off before the machine sleeps.
#include "sleepprep/BoardSteps.h"
#include "sleepprep/boardio/KeyboardController.h"
#include "sleepprep/boardio/SuperIoDevices.h"

namespace {

// Drain passes, delay writes per pass, and status reads awaiting the
// mouse's acknowledgement.
constexpr UINT32 KBC_DRAIN_PASSES = 200;
constexpr UINT32 KBC_DRAIN_DELAY_WRITES = 10240;
constexpr UINT32 KBC_ACK_POLLS = 10000;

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

// The command byte for mouse wake: both interrupts on, the system flag, and
// scan-code translation.
constexpr UINT8 KBC_COMMAND_BYTE_MOUSE_WAKE =
    KBC_CB_KEYBOARD_INTERRUPT | KBC_CB_AUX_INTERRUPT | KBC_CB_SYSTEM_FLAG | KBC_CB_TRANSLATE;
static_assert(KBC_COMMAND_BYTE_MOUSE_WAKE == 0x47);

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
    Io->PortWrite8(Io, KBC_STATUS_PORT, KBC_CMD_ENABLE_AUX);
    WaitInputBufferFree(Io);
    Io->PortWrite8(Io, KBC_STATUS_PORT, KBC_CMD_WRITE_COMMAND_BYTE);
    WaitInputBufferFree(Io);
    Io->PortWrite8(Io, KBC_DATA_PORT, KBC_COMMAND_BYTE_MOUSE_WAKE);
    WaitInputBufferFree(Io);
    Io->PortWrite8(Io, KBC_STATUS_PORT, KBC_CMD_WRITE_AUX);
    WaitInputBufferFree(Io);
    Io->PortWrite8(Io, KBC_DATA_PORT, MOUSE_ENABLE_REPORTING);
    for (UINT32 i = 0; i < KBC_ACK_POLLS; ++i) {
        if ((Io->PortRead8(Io, KBC_STATUS_PORT) & KBC_OUTPUT_FULL) != 0) {
            (void)Io->PortRead8(Io, KBC_DATA_PORT); // the acknowledgement
            break;
        }
    }
    SioSetBits(Io, SIO_LDN_WAKE, WAKE_REG_E0, WAKE_E0_BIT5);
    SioClearBits(Io, SIO_LDN_WAKE, WAKE_REG_E6, WAKE_E6_BIT7);
    SioClearBits(Io, SIO_LDN_WAKE, WAKE_REG_E0, WAKE_E0_BIT4);
    SioSetBits(Io, SIO_LDN_WAKE, WAKE_REG_E0, WAKE_E0_BIT1);
}

} // namespace

void ArmPs2Wake(const SleepPrepModule& Module)
{
    if (!Module.SetupValid) {
        return;
    }
    const BOARD_IO* io = Module.Io;
    DrainOutputBuffer(io);
    (void)SioConfigRead(io, SIO_LDN_WAKE, WAKE_REG_EVENT_STATUS);
    SioClearBits(io, SIO_LDN_WAKE, WAKE_REG_E0, WAKE_E0_KEYBOARD_WAKE);

    UINT8 key = SetupByte(Module, SETUP_KEYBOARD_WAKE_KEY);
    if (key != 0) {
        // The key table: the code's two bytes, then zeros.
        UINT16 code = WakeKeyCode(key);
        for (UINT8 index = 0; index < WAKE_KEY_ENTRIES_WRITTEN; ++index) {
            SioConfigWrite(io, SIO_LDN_WAKE, WAKE_REG_KEY_INDEX, index);
            SioConfigWrite(io, SIO_LDN_WAKE, WAKE_REG_KEY_DATA, UINT8(code));
            code = UINT16(code >> 8);
        }
        SioSetBits(io, SIO_LDN_WAKE, WAKE_REG_E0, WAKE_E0_KEYBOARD_WAKE);
        SioClearBits(io, SIO_LDN_WAKE, WAKE_REG_E0, WAKE_E0_BIT0);
    }
    SioClearBits(io, SIO_LDN_WAKE, WAKE_REG_E0, WAKE_E0_BIT5);

    if (SetupByte(Module, SETUP_WAKE_ON_PS2_MOUSE) != 0) {
        ArmMouseWake(io);
    }
}

void KeyboardLedsOff(const SleepPrepModule& Module)
{
    const BOARD_IO* io = Module.Io;
    WaitInputBufferFree(io);
    io->PortWrite8(io, KBC_DATA_PORT, KEYBOARD_SET_LEDS);
    WaitInputBufferFree(io);
    WaitInputBufferFree(io);
    io->PortWrite8(io, KBC_DATA_PORT, KEYBOARD_LEDS_OFF);
    WaitInputBufferFree(io);
}
