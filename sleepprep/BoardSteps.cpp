#include "sleepprep/BoardSteps.h"

#include "sleepprep/PcieWake.h"
#include "sleepprep/boardio/BoardAccess.h"
#include "sleepprep/boardio/BoardAddresses.h"

namespace {

// Super I/O logical devices this board's sleep logic programs. Their
// registers are the board vendor's; only the bit operations matter here.
constexpr UINT8 LDN_7 = 0x07;
constexpr UINT8 LDN_WAKE = 0x0A;  // wake-up and standby power control
constexpr UINT8 LDN_LED = 0x12;   // sleep LED

// Chipset power-management register 1, bit 13: the PCI Express wake path
// stays powered in standby.
constexpr UINT32 CHIPSET_PM_PCIE_WAKE = 1u << 13;

void SetChipsetPcieWake(const BOARD_IO* Io, bool On)
{
    MemUpdate32(Io, CHIPSET_PM_REGISTER_1, ~CHIPSET_PM_PCIE_WAKE, On ? CHIPSET_PM_PCIE_WAKE : 0);
}

} // namespace

void PrepareSioLdn7(const SleepPrepModule& Module)
{
    const BOARD_IO* io = Module.Io;
    SioSetBits(io, LDN_7, 0x30, 0x01); // activate the logical device
    SioClearBits(io, LDN_7, 0xF4, 0x08);
    SioClearBits(io, LDN_7, 0xF5, 0x08);
}

void SetSleepLedMode(const SleepPrepModule& Module, UINT8 Mode)
{
    const BOARD_IO* io = Module.Io;
    PrepareSioLdn7(Module);
    if (Mode == 1) {
        SioConfigUpdate(io, LDN_LED, 0xE4, 0x0B, 0x04);
    } else {
        SioConfigUpdate(io, LDN_LED, 0xE4, 0x0E, 0x01);
    }
    SioSetBits(io, LDN_7, 0xF8, 0x08);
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
        SioConfigUpdate(io, LDN_WAKE, 0xE4, 0x40, 0x20);
        SioSetBits(io, LDN_WAKE, 0xE7, 0x10);
        MemUpdate32(io, CHIPSET_PM_REGISTER_0, ~1u, 0);
        SetChipsetPcieWake(io, pcieWake);
    } else if (mode <= 2 && !pcieWake && !rtcWake) {
        SioClearBits(io, LDN_WAKE, 0xE4, 0x60);
        SioSetBits(io, LDN_WAKE, 0xE7, 0x10);
        MemUpdate32(io, CHIPSET_PM_REGISTER_0, ~0u, 1);
        SetChipsetPcieWake(io, false);
    } else if (mode <= 2) {
        SioSetBits(io, LDN_WAKE, 0xE4, 0x20);
        SioClearBits(io, LDN_WAKE, 0xE4, 0x40);
        SioClearBits(io, LDN_WAKE, 0xE7, 0x10);
        MemUpdate32(io, CHIPSET_PM_REGISTER_0, ~0u, 1);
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
        // The root ports of device 1: offset 0xC2 arms their wake path.
        for (UINT8 function = 0; function <= 2; ++function) {
            if (io->MemRead32(io, EcamAddress(0, 1, function, 0)) != 0xFFFFFFFF) {
                io->MemWrite8(io, EcamAddress(0, 1, function, 0xC2), 0x01);
            }
        }
    } else {
        PcieWakeWalk(io, 0, false);
    }
    io->PortWrite16(io, ACPI_GPE3_STATUS, 0x2A00);                    // bits 9, 11, 13
    io->PortWrite16(io, ACPI_PM1_STATUS, PM1_RTC | PM1_PCIEXP_WAKE);  // 0x4400
    UINT16 enable = io->PortRead16(io, ACPI_GPE3_ENABLE);
    if (pcieWake) {
        io->PortWrite16(io, ACPI_GPE3_ENABLE, UINT16(enable | 0x0A00));
        PortUpdate16(io, ACPI_PM1_ENABLE, UINT16(~PM1_PCIEXP_WAKE), 0);
    } else {
        io->PortWrite16(io, ACPI_GPE3_ENABLE, UINT16(enable & 0xD5FF));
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
    constexpr UINT32 Gpe22 = 1u << 22;
    UINT32 enable = io->PortRead32(io, ACPI_GPE0_ENABLE);
    bool wake = Arm && (SetupByte(Module, SETUP_GPE22_WAKE_C) != 0 ||
                        (SetupByte(Module, SETUP_GPE22_WAKE_B) != 0 && SetupByte(Module, SETUP_GPE22_WAKE_A) != 0));
    enable = wake ? (enable | Gpe22) : (enable & ~Gpe22);
    io->PortWrite32(io, ACPI_GPE0_STATUS, Gpe22);
    io->PortWrite32(io, ACPI_GPE0_ENABLE, enable);
}

void FinalSioStep(const SleepPrepModule& Module) { SioClearBits(Module.Io, LDN_WAKE, 0xE0, 0x80); }
