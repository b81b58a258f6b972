#include "sleepprep/SleepHandlers.h"

#include "sleepprep/BoardSteps.h"
#include "sleepprep/GpioPad.h"
#include "sleepprep/PcieWake.h"
#include "sleepprep/boardio/AcpiPm.h"
#include "sleepprep/boardio/BoardAccess.h"
#include "sleepprep/boardio/SuperIoDevices.h"

namespace {

// Device 0x14 on bus 0: its register 0x74, bit 15, is set before S3 and S4
// (between the two GPE3 status clears); its PME enable is cleared in S5.
constexpr UINT8 DEVICE_14 = 0x14;
constexpr UINTN DEVICE_14_REGISTER_74 = EcamAddress(0, DEVICE_14, 0, 0x74);
constexpr UINT16 DEVICE_14_74_BIT15 = 1u << 15;

// The power-button pad switched to GPIO input (mode 0, receive on, transmit
// off, not inverted) with every other field as read.
constexpr UINT32 GpioInputWord0(UINT32 Word0)
{
    return (Word0 & ~(PAD_CFG0_MODE_FIELD | PAD_CFG0_DIRECTION_FIELD)) | PAD_CFG0_MODE_APPLY |
           PAD_CFG0_DIRECTION_APPLY | PAD_CFG0_TX_DISABLED | PAD_CFG0_INVERSION_APPLY;
}
static_assert(GpioInputWord0(0) == 0x00000581 && GpioInputWord0(0xFFFFFFFF) == 0xFFFFE5E1);

const SleepPrepModule* Ready()
{
    return gSleepPrep != nullptr && gSleepPrep->Io != nullptr ? gSleepPrep : nullptr;
}

// The GPE3 status clears around device 0x14's register 0x74, bit 15.
void Device14WakeArm(const BOARD_IO* Io)
{
    Io->PortWrite32(Io, ACPI_GPE3_STATUS, GPE3_BIT11);
    MemUpdate16(Io, DEVICE_14_REGISTER_74, 0xFFFF, DEVICE_14_74_BIT15);
    Io->PortWrite32(Io, ACPI_GPE3_STATUS, GPE3_BIT13);
}

void S5Steps(const SleepPrepModule& module)
{
    const BOARD_IO* io = module.Io;
    SetSleepLedMode(module, 0);
    ApplyStandbyPowerMode(module);
    ApplyPcieWakePolicy(module);
    ArmRtcAlarmWake(module);
    ArmPs2Wake(module);
    KeyboardLedsOff(module);
    UINT8 c = 0;
    if (FindPmCapability(io, 0, DEVICE_14, 0, &c)) {
        MemUpdate16(io, EcamAddress(0, DEVICE_14, 0, c + PM_CONTROL_STATUS), UINT16(~PM_PME_ENABLE), 0);
    }
    SetGpe22Wake(module, false);
    FinalSioStep(module);
}

// Polls the power-button pad until it reads released (input state 1), for
// at most POWER_BUTTON_POLLS polls 10 ms apart. A pad the host no longer
// owns ends the wait at once, and so does a PM timer that does not run
// (its delay times out): no poll interval can be measured on it.
void WaitForButtonRelease(const BOARD_IO* Io)
{
    for (UINT32 poll = 0; poll < POWER_BUTTON_POLLS; ++poll) {
        if (!IsPadHostOwned(Io, PowerButtonPad)) {
            return;
        }
        if ((Io->MemRead32(Io, PadConfigAddress(PowerButtonPad, PAD_DW0)) & PAD_DW0_RX_STATE) != 0) {
            return;
        }
        if (EFI_ERROR(PmTimerWait(Io, POWER_BUTTON_POLL_TICKS))) {
            return;
        }
    }
}

} // namespace

EFI_STATUS EFIAPI S3EntryHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*)
{
    const SleepPrepModule* ready = Ready();
    if (ready == nullptr) {
        return EFI_SUCCESS;
    }
    const SleepPrepModule& module = *ready;
    const BOARD_IO* io = module.Io;
    if (module.LedSetupValid) {
        UINT8 led = module.LedSetupImage[LED_SETUP_S3_LED_MODE];
        SetSleepLedMode(module, led == 1 || led == 2 ? 0 : 1);
    }
    SioClearBits(io, SIO_LDN_09, LDN09_REG_2C, LDN09_2C_BIT5);
    SioClearBits(io, SIO_LDN_09, LDN09_REG_2C, LDN09_2C_BIT6);
    SioSetBits(io, SIO_LDN_WAKE, WAKE_REG_E4, WAKE_E4_BIT4);
    ApplyStandbyPowerMode(module);
    Device14WakeArm(io);
    KeyboardLedsOff(module);
    SetGpe22Wake(module, true);
    FinalSioStep(module);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI S4EntryHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*)
{
    const SleepPrepModule* ready = Ready();
    if (ready == nullptr) {
        return EFI_SUCCESS;
    }
    const SleepPrepModule& module = *ready;
    const BOARD_IO* io = module.Io;
    SetSleepLedMode(module, 0);
    ApplyStandbyPowerMode(module);
    if (module.SetupValid && SetupByte(module, SETUP_WAKE_ON_PCIE_PME) != 0) {
        PortUpdate16(io, ACPI_GPE3_ENABLE, 0xFFFF, GPE3_BIT13);
    }
    Device14WakeArm(io);
    KeyboardLedsOff(module);
    SetGpe22Wake(module, true);
    FinalSioStep(module);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI S5EntryHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*)
{
    if (const SleepPrepModule* module = Ready()) {
        S5Steps(*module);
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PowerButtonHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*)
{
    const SleepPrepModule* ready = Ready();
    if (ready == nullptr) {
        return EFI_SUCCESS;
    }
    const BOARD_IO* io = ready->Io;
    PadConfig saved = {};
    if (!EFI_ERROR(GetPadConfig(io, PowerButtonPad, &saved))) {
        PadConfig working = saved;
        working.Word0 = GpioInputWord0(saved.Word0);
        BOOLEAN written = FALSE;
        if (!EFI_ERROR(SetPadConfig(io, PowerButtonPad, working, &written))) {
            WaitForButtonRelease(io);
            (void)SetPadConfig(io, PowerButtonPad, saved);
        } else if (written) {
            // The switch stopped half-way: the pad is neither what it was nor
            // an input worth polling. Put back what was read.
            (void)SetPadConfig(io, PowerButtonPad, saved);
        }
    }
    S5Steps(*ready);
    return EFI_SUCCESS;
}
