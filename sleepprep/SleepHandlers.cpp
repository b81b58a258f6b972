#include "sleepprep/SleepHandlers.h"

#include "sleepprep/BoardSteps.h"
#include "sleepprep/GpioPad.h"
#include "sleepprep/PcieWake.h"
#include "sleepprep/boardio/BoardAccess.h"
#include "sleepprep/boardio/BoardAddresses.h"

namespace {

// Device 0x14 on bus 0: its register 0x74, bit 15, is set before S3 and S4
// (between the two GPE3 status clears); its PME enable is cleared in S5.
constexpr UINTN DEVICE_14_REGISTER_74 = EcamAddress(0, 0x14, 0, 0x74);
constexpr UINT8 LDN_9 = 0x09;
constexpr UINT8 LDN_WAKE = 0x0A;

const SleepPrepModule* Ready()
{
    return gSleepPrep != nullptr && gSleepPrep->Io != nullptr ? gSleepPrep : nullptr;
}

// The GPE3 status clears around device 0x14's register 0x74, bit 15.
void Device14WakeArm(const BOARD_IO* Io)
{
    Io->PortWrite32(Io, ACPI_GPE3_STATUS, 0x00000800);
    MemUpdate16(Io, DEVICE_14_REGISTER_74, 0xFFFF, 0x8000);
    Io->PortWrite32(Io, ACPI_GPE3_STATUS, 0x00002000);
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
    if (FindPmCapability(io, 0, 0x14, 0, &c)) {
        MemUpdate16(io, EcamAddress(0, 0x14, 0, c + 4u), 0xFEFF, 0); // PME enable off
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
        if ((Io->MemRead32(Io, PadConfigAddress(PowerButtonPad, 0)) & PAD_DW0_RX_STATE) != 0) {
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
    SioClearBits(io, LDN_9, 0x2C, 0x20);
    SioClearBits(io, LDN_9, 0x2C, 0x40);
    SioSetBits(io, LDN_WAKE, 0xE4, 0x10);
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
        PortUpdate16(io, ACPI_GPE3_ENABLE, 0xFFFF, 0x2000);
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
        // GPIO mode, input: receive on, transmit off, not inverted.
        PadConfig working = saved;
        working.Word0 = (saved.Word0 & 0xFFFFE5E1) | 0x00000581;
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
