// The four handlers on two boards that differ from the reference board,
// each written here as a board file: what S3, S4, S5 and the power button do
// follows from the registers, devices and setup bytes the file gives.
#include <gtest/gtest.h>

#include "host/board/BoardDescriptionJson.h"
#include "tests/sleep/SleepRig.h"

namespace {

using namespace sleeptest;

constexpr unsigned A = 0x0A;
const std::uint64_t Dev14 = Cfg(0, 0x14, 0, 0);

// A headless server: no keyboard controller, a sideband whose messages
// never complete, an RTC whose GetTime fails; standby mode 1 with the RTC
// alarm wake asked for and PCI Express wake off. Its Super I/O and chipset
// registers power up differently from the reference board's, and its NIC
// sits behind a root port at 00:1c.0.
constexpr const char* kServerBoard = R"({
  "description": "headless server",
  "pci": [
    "00:14.0 device id=8086:a36d class=0c0330 pm=70 pme-d3cold pme-enable   # USB",
    {"function": "00:1c.0", "kind": "bridge", "secondary": "05", "pm": "40"},
    {"function": "05:00.0", "kind": "device", "id": "8086:1533", "class": "020000", "pm": "50",
     "pme-d3cold": true, "pme-enable": true}
  ],
  "super_io": [
    {"ldn": 7, "register": "0x30", "value": "0x01"}, {"ldn": 7, "register": "0xF4", "value": 0},
    {"ldn": 7, "register": "0xF5", "value": 0}, {"ldn": 7, "register": "0xF8", "value": "0x08"},
    {"ldn": 9, "register": "0x2C", "value": "0x20"},
    {"ldn": "0x0A", "register": "0xE0", "value": "0x80"}, {"ldn": "0x0A", "register": "0xE4", "value": 0},
    {"ldn": "0x0A", "register": "0xE7", "value": "0x10"},
    {"ldn": "0x12", "register": "0xE4", "value": "0x0F"}
  ],
  "acpi": {"pm1_enable": "0x0000", "gpe_enable": ["0x00400000", 0, 0, "0x2000"]},
  "chipset_pm": ["0x00000001", "0x00002000"],
  "gpio": [
    {"port": "0x6C", "offset": "0x730", "value": "0x40000500"},
    {"port": "0x6C", "offset": "0x734", "value": "0x00003000"},
    {"port": "0x6C", "offset": "0x110", "value": "0x00000008"}
  ],
  "keyboard": {"controller": "absent"},
  "sideband": {"messages": "never-complete"},
  "rtc": {"get_time": "fails"},
  "setup": {
    "setup": [{"offset": 3298, "value": 1}, {"offset": 3300, "value": 1}, {"offset": 3301, "value": 15},
              {"offset": 3302, "value": 7}, {"offset": 3303, "value": 45}, {"offset": 3304, "value": 30}],
    "setup_led_data": [{"offset": 5, "value": 0}]
  }
})";

// A desktop whose PM timer is stuck and whose PS/2 port has a keyboard
// with a key press and release still waiting but no mouse; the PCI topology
// in the text format, with a root port asleep in D3hot (bus power control
// on) that hides the device behind it. Super I/O, ACPI and GPIO registers
// are the reference board's (sections left out). Setup: standby mode 0,
// PCI Express wake, the RTC alarm on the 15th at 07:45:30, keyboard wake on
// key 2, mouse wake, GPE 22 wake (C); the S3 LED in mode 0.
constexpr const char* kDesktopBoard = R"({
  "pci": "00:01.0 bridge secondary=01 pm=40 d3hot bus-power\n00:02.0 device pm=50 pme-d3cold\n00:14.0 device id=8086:a36d class=0c0330 pm=70 pme-d3cold\n01:00.0 device pm=50 pme-d3cold\n",
  "keyboard": {"pending": ["0x1C", "0xF0", "0x1C"], "mouse": "silent"},
  "pm_timer": "frozen",
  "rtc": {"time": "2027-01-03 10:00:00"},
  "setup": {
    "setup": [{"offset": 3298, "value": 0}, {"offset": 3299, "value": 1}, {"offset": 3300, "value": 1},
              {"offset": 3301, "value": 15}, {"offset": 3302, "value": 7}, {"offset": 3303, "value": 45},
              {"offset": 3304, "value": 30}, {"offset": 3305, "value": 2}, {"offset": 3306, "value": 1},
              {"offset": 3201, "value": 1}],
    "setup_led_data": [{"offset": 5, "value": 2}]
  }
})";

// A rig on the described board, serving its shipped setup, started.
struct DescribedRig {
    explicit DescribedRig(const char* text) : rig(Options(text))
    {
        const host::BoardDescription board = host::ParseBoardDescription(text);
        rig.setup.Setup = board.SetupData();
        rig.setup.LedSetup = board.SetupLedDataBytes();
        EXPECT_EQ(rig.Start(), EFI_SUCCESS);
    }
    static host::SleepBoardOptions Options(const char* text)
    {
        host::SleepBoardOptions options;
        options.Board = host::ParseBoardDescription(text);
        return options;
    }
    host::SleepBoard& Board() { return rig.Board(); }
    std::uint16_t Pmcsr(host::PciLocation at, unsigned c) { return Board().Pci().Find(at)->Word(c + 4); }
    SleepRig rig;
};

TEST(DescribedServerBoard, S3FromItsOwnRegisters)
{
    DescribedRig server(kServerBoard);
    ASSERT_EQ(server.Board().Dispatch().EnterSleepState(SxS3), 1u);
    // "SetupLedData" byte 5 = 0: LED mode 1. Standby 1 with the RTC wake
    // asked for: 0xE4 bit 5 set, bit 6 cleared, 0xE7 bit 4 cleared, deep
    // standby on, the PCIe wake path off. Device 0x14's register 0x74 is
    // its PM control/status word (PME enabled). No keyboard controller: each
    // wait reads 0xFF once and goes on. GPE 22 is not asked for.
    const Lines expected = Join({
        SioUpdate(7, 0x30, 0x01, 0x01), SioUpdate(7, 0xF4, 0x00, 0x00), SioUpdate(7, 0xF5, 0x00, 0x00),
        SioUpdate(0x12, 0xE4, 0x0F, 0x04), SioUpdate(7, 0xF8, 0x08, 0x08),
        SioUpdate(9, 0x2C, 0x20, 0x00), SioUpdate(9, 0x2C, 0x00, 0x00), SioUpdate(A, 0xE4, 0x00, 0x10),
        SioUpdate(A, 0xE4, 0x10, 0x30), SioUpdate(A, 0xE4, 0x30, 0x30), SioUpdate(A, 0xE7, 0x10, 0x00),
        {Rd32(0xFE001020, 1), Wr32(0xFE001020, 1), Rd32(0xFE001024, 0x2000), Wr32(0xFE001024, 0)},
        {Out32(0x186C, 0x800), Rd16(Dev14 + 0x74, 0x0100), Wr16(Dev14 + 0x74, 0x8100), Out32(0x186C, 0x2000)},
        {In8(0x64, 0xFF), Out8(0x60, 0xED), In8(0x64, 0xFF), In8(0x64, 0xFF), Out8(0x60, 0x00), In8(0x64, 0xFF)},
        {In32(0x1870, 0x00400000), Out32(0x1860, 0x00400000), Out32(0x1870, 0)},
        SioUpdate(A, 0xE0, 0x80, 0x00),
    });
    EXPECT_TRUE(SameTrace(server.rig.Trace().Lines(), expected));
}

TEST(DescribedServerBoard, S4UsesLedMode0AndLeavesGpe3Alone)
{
    DescribedRig server(kServerBoard);
    server.Board().Dispatch().EnterSleepState(SxS4);
    EXPECT_EQ(server.Board().Sio().Register(0x12, 0xE4), 0x01); // (0x0F & 0xF1) | 0x01
    EXPECT_EQ(server.Board().Sio().Register(A, 0xE4), 0x20);
    EXPECT_EQ(server.Board().Sio().Register(A, 0xE7), 0x00);
    EXPECT_EQ(server.Board().AcpiPm().GpeEnable(3), 0x2000u) << "no PCIe wake: bit 13 as it was";
    EXPECT_EQ(server.Board().ChipsetPm().Register(0), 1u);
    EXPECT_EQ(server.Board().ChipsetPm().Register(1), 0u);
    EXPECT_EQ(server.Board().AcpiPm().GpeEnable(0), 0u);
    EXPECT_EQ(server.rig.Trace().OnPort(0x1808).Size(), 0u);
}

void ExpectServerS5(DescribedRig& server)
{
    // PCIe wake off: PME disabled on the USB controller and, behind 00:1c.0,
    // on the NIC; GPE3 bits 9, 11, 13 cleared and PCIEXP_WAKE_DIS set.
    EXPECT_EQ(server.Pmcsr({0, 0x14, 0}, 0x70), 0x0000);
    EXPECT_EQ(server.Pmcsr({5, 0, 0}, 0x50), 0x0000);
    EXPECT_EQ(server.Board().AcpiPm().GpeEnable(3), 0u);
    EXPECT_EQ(server.Board().AcpiPm().Pm1Enable(), 0x4000) << "RTC_EN untouched: GetTime failed";
    EXPECT_EQ(server.Board().Clock().GetTimeCalls(), 1u);
    EXPECT_EQ(server.Board().Clock().SetWakeupTimeCalls(), 0u);
    EXPECT_FALSE(server.Board().Clock().AlarmEnabled());
    EXPECT_EQ(server.Board().AcpiPm().GpeEnable(0), 0u);
    EXPECT_EQ(server.Board().Sio().Register(A, 0xE0) & 0x80, 0);
    EXPECT_EQ(server.rig.Trace().Lines().back(), Out8(0x2E, 0xAA));
}

TEST(DescribedServerBoard, S5DisarmsPcieWakeAndCannotSetTheAlarm)
{
    DescribedRig server(kServerBoard);
    server.Board().Dispatch().EnterSleepState(SxS5);
    ExpectServerS5(server);
    EXPECT_EQ(server.rig.Trace().OnPort(0x1808).Size(), 0u);
    // The drain on a floating bus: one status read, one delay write, the data
    // byte and the second status read, then it stops.
    const Lines kbc = server.rig.Trace().Filter([](const host::IoAccess& a) {
        return a.Space == host::IoSpace::Port && (a.Address == 0x60 || a.Address == 0x64 || a.Address == 0xE1);
    }).Lines();
    ASSERT_GE(kbc.size(), 4u);
    EXPECT_EQ(Lines(kbc.begin(), kbc.begin() + 4), (Lines{In8(0x64, 0xFF), Out8(0xE1, 0x00), In8(0x60, 0xFF), In8(0x64, 0xFF)}));
}

TEST(DescribedServerBoard, PowerButtonCannotUnlockThePadAndGoesStraightToS5)
{
    DescribedRig server(kServerBoard);
    server.Board().Button().Press(0);
    ASSERT_EQ(server.Board().Dispatch().PressPowerButton(), 1u);
    // The pad's configuration is locked and the unlock message never
    // completes: the pad is never switched, never polled, never rewritten.
    EXPECT_EQ(server.Board().Gpio().Register(0x6C, 0x730), 0x40000500u);
    EXPECT_EQ(server.Board().Gpio().Register(0x6C, 0x110), 0x8u);
    EXPECT_TRUE(server.Board().Sideband().Messages().empty());
    const Lines pad = server.rig.Trace()
                          .InRange(host::IoSpace::Memory, host::SleepBoard::PowerButtonRegister(0x730), 12)
                          .Lines();
    // DW0 bit 1 reads the pad's level: the button, pressed for no time, is up.
    EXPECT_EQ(pad, (Lines{Rd32(host::SleepBoard::PowerButtonRegister(0x730), 0x40000502),
                          Rd32(host::SleepBoard::PowerButtonRegister(0x734), 0x00003000),
                          Rd32(host::SleepBoard::PowerButtonRegister(0x738), 0x00000000)}))
        << "GetPadConfig's one read of each word, and nothing else";
    ExpectServerS5(server);
}

TEST(DescribedDesktopBoard, S3ArmsGpe22AndKeepsThePcieWakePath)
{
    DescribedRig desktop(kDesktopBoard);
    desktop.Board().Dispatch().EnterSleepState(SxS3);
    // LED byte 2: mode 0. Standby 0 with PCIe wake on, from the reference
    // board's registers (0xE4 = 0x40, then 0x50 after S3 sets bit 4).
    EXPECT_EQ(desktop.Board().Sio().Register(0x12, 0xE4), 0x01);
    EXPECT_EQ(desktop.Board().Sio().Register(A, 0xE4), 0x30);
    EXPECT_EQ(desktop.Board().Sio().Register(A, 0xE7), 0x10);
    EXPECT_EQ(desktop.Board().ChipsetPm().Register(0), 0u);
    EXPECT_EQ(desktop.Board().ChipsetPm().Register(1), 0x2000u);
    EXPECT_EQ(desktop.Board().AcpiPm().GpeEnable(0), 0x00400000u) << "Gpe22WakeC alone arms bit 22";
    EXPECT_EQ(desktop.Board().Kbc().KeyboardLeds(), 0x00);
    EXPECT_EQ(desktop.Board().Sio().Register(A, 0xE0), 0x01);
    EXPECT_EQ(desktop.rig.Trace().OnPort(0x1808).Size(), 0u) << "nothing waited on the stuck timer";
}

TEST(DescribedDesktopBoard, S4ArmsGpe3Bit13)
{
    DescribedRig desktop(kDesktopBoard);
    desktop.Board().Dispatch().EnterSleepState(SxS4);
    EXPECT_EQ(desktop.Board().AcpiPm().GpeEnable(3), 0x2000u);
    EXPECT_EQ(desktop.Board().AcpiPm().GpeEnable(0), 0x00400000u);
    EXPECT_EQ(desktop.Board().Sio().Register(0x12, 0xE4), 0x01);
    EXPECT_EQ(desktop.Board().Sio().Register(A, 0xE4), 0x20);
}

void ExpectDesktopS5(DescribedRig& desktop)
{
    // The walk arms 00:02.0, skips everything behind the sleeping root port
    // and leaves the port itself alone; S5 turns device 0x14's enable off
    // again. Root port function 0 gets its wake byte, 1 and 2 are absent.
    EXPECT_EQ(desktop.Pmcsr({0, 2, 0}, 0x50), 0x0100);
    EXPECT_EQ(desktop.Pmcsr({1, 0, 0}, 0x50), 0x0000);
    EXPECT_EQ(desktop.Pmcsr({0, 1, 0}, 0x40), 0x0003);
    EXPECT_EQ(desktop.Pmcsr({0, 0x14, 0}, 0x70), 0x0000);
    EXPECT_EQ(desktop.Board().Pci().Find({0, 1, 0})->Byte(0xC2), 0x01);
    EXPECT_EQ(desktop.Board().AcpiPm().GpeEnable(3), 0x0A00u);
    // The alarm in the current year and month, at the setup's day and time;
    // RTC_EN set beside the power button enable, PCIEXP_WAKE_DIS clear.
    const EFI_TIME& alarm = desktop.Board().Clock().Alarm();
    EXPECT_TRUE(desktop.Board().Clock().AlarmEnabled());
    EXPECT_EQ((std::vector<unsigned>{alarm.Year, alarm.Month, alarm.Day, alarm.Hour, alarm.Minute, alarm.Second}),
              (std::vector<unsigned>{2027, 1, 15, 7, 45, 30}));
    EXPECT_EQ(desktop.Board().AcpiPm().Pm1Enable(), 0x0500);
    // The three waiting bytes drained, one pass each; the wake key of
    // setting 2 in the table; the mouse never answered, so its reporting
    // stays off after the 10000 acknowledgement polls.
    EXPECT_EQ(desktop.rig.Trace().OnPort(0xE1).Size(), 3u * (1 + 10240));
    EXPECT_EQ(desktop.Board().Sio().WakeKeyTable()[0], 0x76);
    EXPECT_EQ(desktop.Board().Sio().WakeKeyTable()[1], 0x14);
    EXPECT_FALSE(desktop.Board().Kbc().MouseReporting());
    EXPECT_EQ(desktop.Board().Kbc().CommandByte(), 0x47);
    EXPECT_GE(desktop.rig.Trace().OnPort(0x64).Size(), 10000u);
    EXPECT_EQ(desktop.Board().AcpiPm().GpeEnable(0), 0u) << "S5 disarms GPE 22";
    EXPECT_EQ(desktop.rig.Trace().Lines().back(), Out8(0x2E, 0xAA));
}

TEST(DescribedDesktopBoard, S5SetsTheAlarmDrainsTheKeyboardAndFindsNoMouse)
{
    DescribedRig desktop(kDesktopBoard);
    desktop.Board().Dispatch().EnterSleepState(SxS5);
    ExpectDesktopS5(desktop);
    EXPECT_EQ(desktop.rig.Trace().OnPort(0x1808).Size(), 0u);
}

TEST(DescribedDesktopBoard, PowerButtonHeldOnAStuckTimerEndsAtTheFirstDelayBound)
{
    DescribedRig desktop(kDesktopBoard);
    desktop.Board().Button().Press(20 * 3580); // 20 ms that never pass
    ASSERT_EQ(desktop.Board().Dispatch().PressPowerButton(), 1u);
    // The first 10 ms delay reads its target and then 35796 times without
    // getting there; the wait ends, the pad is put back, S5 follows.
    EXPECT_EQ(desktop.rig.Trace().OnPort(0x1808).Size(), 1u + 35796u);
    EXPECT_EQ(desktop.Board().Button().LastRead(), std::optional<bool>(false));
    EXPECT_EQ(desktop.Board().Gpio().Register(0x6C, 0x730), 0x40000500u);
    ExpectDesktopS5(desktop);
}

} // namespace
