#include "sleepprep/BoardSteps.h"

#include "sleepprep/PcieWake.h"
#include "sleepprep/boardio/AcpiPm.h"
#include "sleepprep/boardio/BoardAccess.h"
#include "sleepprep/boardio/ChipsetPm.h"
#include "sleepprep/boardio/SuperIoDevices.h"

namespace {

// The root ports of bus 0 device 1, functions 0 to 2: writing 0x01 to their
// configuration offset 0xC2 arms their wake path.
constexpr UINT8 ROOT_PORT_DEVICE = 1;
constexpr UINT8 ROOT_PORT_FUNCTIONS = 3;
constexpr UINTN ROOT_PORT_WAKE_REG = 0xC2;
constexpr UINT8 ROOT_PORT_WAKE_ARM = 0x01;
constexpr UINT32 PCI_ABSENT = 0xFFFFFFFF;

void SetChipsetPcieWake(const BOARD_IO* Io, bool On)
{
    MemUpdate32(Io, CHIPSET_PM_REGISTER_1, ~CHIPSET_PM1_PCIE_WAKE, On ? CHIPSET_PM1_PCIE_WAKE : 0);
}

} // namespace

void PrepareSioLdn7(const SleepPrepModule& Module)
{
    const BOARD_IO* io = Module.Io;
    SioSetBits(io, SIO_LDN_07, SIO_ACTIVATE_REG, SIO_ACTIVATE_BIT);
    SioClearBits(io, SIO_LDN_07, LDN07_REG_F4, LDN07_BIT3);
    SioClearBits(io, SIO_LDN_07, LDN07_REG_F5, LDN07_BIT3);
}

void SetSleepLedMode(const SleepPrepModule& Module, UINT8 Mode)
{
    const BOARD_IO* io = Module.Io;
    PrepareSioLdn7(Module);
    UINT8 led = Mode == 1 ? LED_MODE_STEADY : LED_MODE_BLINKING;
    (void)SioConfigUpdate(io, SIO_LDN_LED, LED_REG_MODE, LED_MODE_MASK, led);
    SioSetBits(io, SIO_LDN_07, LDN07_REG_F8, LDN07_BIT3);
}

void ApplyStandbyPowerMode(const SleepPrepModule& Module)
{
    if (!Module.SetupValid) {
        return;
    }
    const BOARD_IO* io = Module.Io;
    UINT8 mode = SetupByte(Module, SETUP_STANDBY_POWER_MODE);
    bool pcieWake = SetupByte(Module, SETUP_WAKE_ON_PCIE_PME) != 0;
    bool rtcWake = SetupByte(Module, SETUP_WAKE_ON_RTC_ALARM) != 0;

    if (mode == 0) {
        (void)SioConfigUpdate(io, SIO_LDN_WAKE, WAKE_REG_E4, WAKE_E4_BIT6, WAKE_E4_BIT5);
        SioSetBits(io, SIO_LDN_WAKE, WAKE_REG_E7, WAKE_E7_BIT4);
        MemUpdate32(io, CHIPSET_PM_REGISTER_0, ~CHIPSET_PM0_BIT0, 0);
        SetChipsetPcieWake(io, pcieWake);
    } else if (mode <= 2 && !pcieWake && !rtcWake) {
        SioClearBits(io, SIO_LDN_WAKE, WAKE_REG_E4, WAKE_E4_BIT5 | WAKE_E4_BIT6);
        SioSetBits(io, SIO_LDN_WAKE, WAKE_REG_E7, WAKE_E7_BIT4);
        MemUpdate32(io, CHIPSET_PM_REGISTER_0, ~0u, CHIPSET_PM0_BIT0);
        SetChipsetPcieWake(io, false);
    } else if (mode <= 2) {
        SioSetBits(io, SIO_LDN_WAKE, WAKE_REG_E4, WAKE_E4_BIT5);
        SioClearBits(io, SIO_LDN_WAKE, WAKE_REG_E4, WAKE_E4_BIT6);
        SioClearBits(io, SIO_LDN_WAKE, WAKE_REG_E7, WAKE_E7_BIT4);
        MemUpdate32(io, CHIPSET_PM_REGISTER_0, ~0u, CHIPSET_PM0_BIT0);
        SetChipsetPcieWake(io, pcieWake);
    }
    // Modes 3 and above leave the standby hardware as it is.
}

void ArmRtcAlarmWake(const SleepPrepModule& Module)
{
    if (!Module.SetupValid || SetupByte(Module, SETUP_WAKE_ON_RTC_ALARM) == 0) {
        return;
    }
    EFI_TIME time = {};
    // Without the current date there is no year and month to put the alarm
    // in: arm nothing rather than an alarm at a date nobody chose.
    if (EFI_ERROR(Module.RuntimeTable->GetTime(&time, nullptr))) {
        return;
    }
    time.Day = SetupByte(Module, SETUP_RTC_ALARM_DAY);
    time.Hour = SetupByte(Module, SETUP_RTC_ALARM_HOUR);
    time.Minute = SetupByte(Module, SETUP_RTC_ALARM_MINUTE);
    time.Second = SetupByte(Module, SETUP_RTC_ALARM_SECOND);
    if (!EFI_ERROR(Module.RuntimeTable->SetWakeupTime(TRUE, &time))) {
        PortUpdate16(Module.Io, ACPI_PM1_ENABLE, 0xFFFF, PM1_RTC);
    }
}

void ApplyPcieWakePolicy(const SleepPrepModule& Module)
{
    if (!Module.SetupValid) {
        return;
    }
    const BOARD_IO* io = Module.Io;
    bool pcieWake = SetupByte(Module, SETUP_WAKE_ON_PCIE_PME) != 0;

    if (pcieWake) {
        PcieWakeWalk(io, 0, true);
        for (UINT8 function = 0; function < ROOT_PORT_FUNCTIONS; ++function) {
            if (io->MemRead32(io, EcamAddress(0, ROOT_PORT_DEVICE, function, 0)) != PCI_ABSENT) {
                io->MemWrite8(io, EcamAddress(0, ROOT_PORT_DEVICE, function, ROOT_PORT_WAKE_REG), ROOT_PORT_WAKE_ARM);
            }
        }
    } else {
        PcieWakeWalk(io, 0, false);
    }
    io->PortWrite16(io, ACPI_GPE3_STATUS, GPE3_PCIE_WAKE_ALL);
    io->PortWrite16(io, ACPI_PM1_STATUS, PM1_RTC | PM1_PCIEXP_WAKE);
    UINT16 enable = io->PortRead16(io, ACPI_GPE3_ENABLE);
    if (pcieWake) {
        io->PortWrite16(io, ACPI_GPE3_ENABLE, UINT16(enable | GPE3_PCIE_WAKE_S5));
        PortUpdate16(io, ACPI_PM1_ENABLE, UINT16(~PM1_PCIEXP_WAKE), 0);
    } else {
        io->PortWrite16(io, ACPI_GPE3_ENABLE, UINT16(enable & ~GPE3_PCIE_WAKE_ALL));
        PortUpdate16(io, ACPI_PM1_ENABLE, 0xFFFF, PM1_PCIEXP_WAKE);
    }
}

void SetGpe22Wake(const SleepPrepModule& Module, bool Arm)
{
    // Disarming needs no setting; arming does.
    if (Arm && !Module.SetupValid) {
        return;
    }
    const BOARD_IO* io = Module.Io;
    UINT32 enable = io->PortRead32(io, ACPI_GPE0_ENABLE);
    bool wake = Arm && (SetupByte(Module, SETUP_GPE22_WAKE_C) != 0 ||
                        (SetupByte(Module, SETUP_GPE22_WAKE_B) != 0 && SetupByte(Module, SETUP_GPE22_WAKE_A) != 0));
    enable = wake ? (enable | GPE0_BIT22) : (enable & ~GPE0_BIT22);
    io->PortWrite32(io, ACPI_GPE0_STATUS, GPE0_BIT22);
    io->PortWrite32(io, ACPI_GPE0_ENABLE, enable);
}

void FinalSioStep(const SleepPrepModule& Module) { SioClearBits(Module.Io, SIO_LDN_WAKE, WAKE_REG_E0, WAKE_E0_BIT7); }
