// Whole bus traces of the S3, S4 and S5 handlers for combinations of the
// setup options, on the small board of SleepRig.h. Every expected access is
// written out here from the board's power-on registers:
//   Super I/O LDN 7: 0x30 = 0x00, 0xF4 = 0x0C, 0xF5 = 0x08, 0xF8 = 0x00;
//   global register 0x2C = 0x60; LDN 0x0A: 0xE0 = 0x81, 0xE3 = 0x00,
//   0xE4 = 0x40, 0xE6 = 0x80, 0xE7 = 0x00; LDN 0x12: 0xE4 = 0x02;
//   PM1 status 0x0100, PM1 enable 0x0100, GPE3 status 0x2A00, GPE enables 0;
//   chipset PM registers 0; the keyboard controller idle (status 0x04) and
//   acknowledging every byte with 0xFA (status 0x05 once one waits);
//   device 0x14: ID 0xA36D8086, class 0x0C033001, header 0x00, status 0x0010,
//   capability pointer 0x70, PM capability 01 00 03 C8, control/status 0x8000.
#include <gtest/gtest.h>

#include "sleepprep/SleepHandlers.h"
#include "tests/sleep/SleepRig.h"

namespace {

using namespace sleeptest;

constexpr unsigned A = 0x0A;
const std::uint64_t Dev14 = Cfg(0, 0x14, 0, 0);

// LedMode lists the five register updates of one LED mode; the two modes differ only in the byte
// left in LDN 0x12 register 0xE4. The "before" values are the power-on ones, so the result fits
// only the first sleep entry of a fresh rig. A second entry reads back what the first one wrote.
Lines LedMode(unsigned ledAfter)
{
    return Join({SioUpdate(7, 0x30, 0x00, 0x01), SioUpdate(7, 0xF4, 0x0C, 0x04), SioUpdate(7, 0xF5, 0x08, 0x00),
                 SioUpdate(0x12, 0xE4, 0x02, ledAfter), SioUpdate(7, 0xF8, 0x00, 0x08)});
}
const Lines LedMode0 = LedMode(0x01);
const Lines LedMode1 = LedMode(0x04);

// Command 0xED, then the LED mask 0x00, with a status read before and after each write. The status
// turns from 0x04 to 0x05 because the answer to 0xED is already waiting. Port 0x60 is not read
// here, so both answers stay queued and a later run on the same rig starts at 0x05.
const Lines KeyboardLedsOff = {In8(0x64, 0x04), Out8(0x60, 0xED), In8(0x64, 0x05), In8(0x64, 0x05), Out8(0x60, 0x00),
                               In8(0x64, 0x05)};

// GPE3 status clears around device 0x14's register 0x74 bit 15.
const Lines Device14Arm = {Out32(0x186C, 0x00000800), Rd16(Dev14 + 0x74, 0x8000), Wr16(Dev14 + 0x74, 0x8000),
                           Out32(0x186C, 0x00002000)};

// Bit 22 is 0x00400000. The status bit is cleared between the read and the write of the enable
// register, so an old event is gone before the enable can take effect; this also happens when the
// event stays unarmed. The enable register is expected to read 0, so a test that presets enables
// has to spell out its own three accesses.
Lines Gpe22(unsigned enableAfter)
{
    return {In32(0x1870, 0x00000000), Out32(0x1860, 0x00400000), Out32(0x1870, enableAfter)};
}

void Set(SleepRig& rig, std::size_t offset, std::uint8_t value) { rig.setup.Setup.at(offset) = value; }

TEST(SleepHandlerTrace, S3ForLedAndStandbySettings)
{
    // ApplyStandbyPowerMode sees LDN 0x0A register 0xE4 at 0x50 (step 3 set bit 4).
    const struct {
        const char* Name;
        std::uint8_t Led, Mode, Pcie, Rtc;
        // Settings 1 and 2 select mode 0; the other values tried (0, 3 and 255) select mode 1, so
        // the setting is not the mode number.
        Lines LedSteps;
        // Mode 0 turns 0xE4 from 0x50 into 0x30. Modes 1 and 2 give 0x10 without a wake source, or
        // 0x70 and then 0x30 with one. Register 0xE7 gets bit 4 except in that wake case. At
        // 0xFE001020 bit 0 is set for modes 1 and 2; at 0xFE001024 bit 13 follows the PCI Express
        // setting alone, so RTC wake takes the wake path and still writes 0 there.
        Lines Standby;
        // S3 does not touch LDN 0x0A register 0xE0 before its last step, so each row expects the
        // power-on value; that step clears bit 7, giving 0x01.
        unsigned FinalE0Before;
    } cases[] = {
        {"LED 0, standby 0, PCIe wake on", 0, 0, 1, 0, LedMode1,
         Join({SioUpdate(A, 0xE4, 0x50, 0x30), SioUpdate(A, 0xE7, 0x00, 0x10),
               {Rd32(0xFE001020, 0), Wr32(0xFE001020, 0), Rd32(0xFE001024, 0), Wr32(0xFE001024, 0x2000)}}),
         0x81},
        {"LED 1, standby 0, PCIe wake off", 1, 0, 0, 0, LedMode0,
         Join({SioUpdate(A, 0xE4, 0x50, 0x30), SioUpdate(A, 0xE7, 0x00, 0x10),
               {Rd32(0xFE001020, 0), Wr32(0xFE001020, 0), Rd32(0xFE001024, 0), Wr32(0xFE001024, 0)}}),
         0x81},
        {"LED 2, standby 1 without wake", 2, 1, 0, 0, LedMode0,
         Join({SioUpdate(A, 0xE4, 0x50, 0x10), SioUpdate(A, 0xE7, 0x00, 0x10),
               {Rd32(0xFE001020, 0), Wr32(0xFE001020, 1), Rd32(0xFE001024, 0), Wr32(0xFE001024, 0)}}),
         0x81},
        {"LED 3, standby 2 with RTC wake only", 3, 2, 0, 1, LedMode1,
         Join({SioUpdate(A, 0xE4, 0x50, 0x70), SioUpdate(A, 0xE4, 0x70, 0x30), SioUpdate(A, 0xE7, 0x00, 0x00),
               {Rd32(0xFE001020, 0), Wr32(0xFE001020, 1), Rd32(0xFE001024, 0), Wr32(0xFE001024, 0)}}),
         0x81},
        {"LED 255, standby 1 with PCIe wake", 255, 1, 1, 0, LedMode1,
         Join({SioUpdate(A, 0xE4, 0x50, 0x70), SioUpdate(A, 0xE4, 0x70, 0x30), SioUpdate(A, 0xE7, 0x00, 0x00),
               {Rd32(0xFE001020, 0), Wr32(0xFE001020, 1), Rd32(0xFE001024, 0), Wr32(0xFE001024, 0x2000)}}),
         0x81},
        {"standby 3 leaves the standby hardware alone", 1, 3, 1, 1, LedMode0, {}, 0x81},
        {"standby 200 likewise", 0, 200, 0, 0, LedMode1, {}, 0x81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SleepRig rig;
        rig.setup.LedSetup.at(5) = c.Led;
        Set(rig, 3298, c.Mode);
        Set(rig, 3299, c.Pcie);
        Set(rig, 3300, c.Rtc);
        ASSERT_EQ(rig.Start(), EFI_SUCCESS);
        ASSERT_EQ(rig.Board().Dispatch().EnterSleepState(SxS3), 1u);

        // Register 0x2C loses bit 5 and then bit 6 in two separate updates, so the second one
        // reads the 0x40 left by the first. Setting bit 4 of 0xE4 has to come before the standby
        // steps, whose rows start from 0x50.
        Lines expected = Join({c.LedSteps, SioUpdate(9, 0x2C, 0x60, 0x40), SioUpdate(9, 0x2C, 0x40, 0x00),
                               SioUpdate(A, 0xE4, 0x40, 0x50), c.Standby, Device14Arm, KeyboardLedsOff,
                               Gpe22(0x00000000), SioUpdate(A, 0xE0, c.FinalE0Before, 0x01)});
        EXPECT_TRUE(SameTrace(rig.Trace().Lines(), expected));
        EXPECT_EQ(rig.Board().Dispatch().Results().back(), EFI_SUCCESS);
    }
}

TEST(SleepHandlerTrace, S3ArmsGpe22FromEitherSetting)
{
    const struct {
        // WakeC arms the event alone, while WakeA and WakeB do so only together. Any nonzero value
        // counts as on, as the row 5, 9, 7 shows.
        std::uint8_t WakeA, WakeB, WakeC;
        unsigned Enable;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0x00400000}, {0, 0, 1, 0x00400000}, {5, 9, 7, 0x00400000}};
    for (const auto& c : cases) {
        SleepRig rig;
        Set(rig, 1980, c.WakeA);
        Set(rig, 1985, c.WakeB);
        Set(rig, 3201, c.WakeC);
        Set(rig, 3298, 3);
        // Two unrelated enables are set beforehand to show that the handler adds its bit and keeps
        // the others: 0x00000101 becomes 0x00400101.
        rig.Board().AcpiPm().SetGpeEnable(0, 0x00000101);
        rig.Start();
        rig.Board().Dispatch().EnterSleepState(SxS3);
        Lines lines = rig.Trace().Lines();
        // The trace ends with the nine accesses of the 0xE0 update, and the three before them
        // belong to GPE 22. A new step after GPE 22 would shift this window.
        Lines tail(lines.end() - 12, lines.end() - 9);
        EXPECT_EQ(tail, (Lines{In32(0x1870, 0x00000101), Out32(0x1860, 0x00400000), Out32(0x1870, 0x00000101 | c.Enable)}))
            << int(c.WakeA) << int(c.WakeB) << int(c.WakeC);
        EXPECT_EQ(rig.Board().AcpiPm().GpeEnable(0), 0x00000101 | c.Enable);
    }
}

TEST(SleepHandlerTrace, S4UsesLedMode0AndArmsGpe3BitOnlyWithPcieWake)
{
    for (std::uint8_t pcie : {0, 1}) {
        SCOPED_TRACE(pcie);
        SleepRig rig;
        rig.setup.LedSetup.at(5) = 0; // would be LED mode 1 in S3
        Set(rig, 3298, 0);
        Set(rig, 3299, pcie);
        Set(rig, 1985, 1);
        Set(rig, 1980, 1);
        rig.Start();
        rig.Board().Dispatch().EnterSleepState(SxS4);

        // Bit 13 of the GPE3 enables is added by a read and a write; with PCI Express wake off the
        // register is not even read.
        Lines gpe3 = pcie ? Lines{In16(0x187C, 0x0000), Out16(0x187C, 0x2000)} : Lines{};
        // S4 has no step that sets bit 4 of 0xE4, so standby mode 0 goes from 0x40 to 0x20, not
        // from 0x50 to 0x30 as in S3. GPE 22 is armed because both 1980 and 1985 are set.
        Lines expected = Join({LedMode0, SioUpdate(A, 0xE4, 0x40, 0x20), SioUpdate(A, 0xE7, 0x00, 0x10),
                               {Rd32(0xFE001020, 0), Wr32(0xFE001020, 0), Rd32(0xFE001024, 0),
                                Wr32(0xFE001024, pcie ? 0x2000u : 0u)},
                               gpe3, Device14Arm, KeyboardLedsOff, Gpe22(0x00400000), SioUpdate(A, 0xE0, 0x81, 0x01)});
        EXPECT_TRUE(SameTrace(rig.Trace().Lines(), expected));
    }
}

// S5 pieces on the small board.
Lines S5Head() // LED mode 0 and standby mode 3 (nothing)
{
    return LedMode0;
}

Lines PcieWake(bool on)
{
    Lines walk = AbsentDevices(0, 0, 0x13);
    // The ID is read once to probe the device and again for the function. Writing 0x8000 back to
    // 0x74 clears the PME status, which is write-one-to-clear. Byte 0x73 is the upper half of the
    // PM capabilities; its top bit, set in 0xC8, says that PME works from D3cold, and the enable
    // is looked at only then.
    Lines device14 = {Rd32(Dev14, 0xA36D8086), Rd32(Dev14, 0xA36D8086), Rd32(Dev14 + 0x08, 0x0C033001),
                      Rd8(Dev14 + 0x06, 0x10), Rd8(Dev14 + 0x34, 0x70), Rd16(Dev14 + 0x70, 0x0001),
                      Rd16(Dev14 + 0x74, 0x8000), Wr16(Dev14 + 0x74, 0x8000), Rd8(Dev14 + 0x73, 0xC8)};
    if (on) {
        device14.insert(device14.end(), {Rd8(Dev14 + 0x75, 0x00), Wr8(Dev14 + 0x75, 0x01)});
    } else {
        device14.push_back(Rd16(Dev14 + 0x74, 0x0000)); // enable already clear: no byte write
    }
    // Header type 0x00 has bit 7 clear, so the device is single-function and functions 1 to 7 are
    // not probed.
    device14.insert(device14.end(), {Rd32(Dev14, 0xA36D8086), Rd8(Dev14 + 0x0E, 0x00)});
    // Only with wake on are functions 0 to 2 of device 1 looked for after the walk. They are
    // absent here, so one ID read each is all that happens.
    Lines rootPorts = on ? Lines{Rd32(Cfg(0, 1, 0, 0), 0xFFFFFFFF), Rd32(Cfg(0, 1, 1, 0), 0xFFFFFFFF),
                                 Rd32(Cfg(0, 1, 2, 0), 0xFFFFFFFF)}
                         : Lines{};
    // Old events are cleared before the enables are written, so they cannot cause a wake by
    // themselves: bits 9, 11 and 13 of the GPE3 status, bits 10 and 14 of the PM1 status.
    Lines status = {Out16(0x186C, 0x2A00), Out16(0x1800, 0x4400), In16(0x187C, 0x0000)};
    // Wake on enables GPE3 bits 9 and 11 and leaves PM1 enable at 0x0100. Wake off writes 0 to
    // GPE3 and sets bit 14, a disable bit, giving 0x4100.
    Lines enables = on ? Lines{Out16(0x187C, 0x0A00), In16(0x1802, 0x0100), Out16(0x1802, 0x0100)}
                       : Lines{Out16(0x187C, 0x0000), In16(0x1802, 0x0100), Out16(0x1802, 0x4100)};
    return Join({walk, device14, AbsentDevices(0, 0x15, 0x1F), rootPorts, status, enables});
}

// The register is written even when PME is already off. It reads 0x0100 if the walk has just
// enabled PME; the status bit is absent because the walk cleared it.
Lines Device14PmeOff(bool enabled)
{
    return {Rd8(Dev14 + 0x06, 0x10), Rd8(Dev14 + 0x34, 0x70), Rd16(Dev14 + 0x70, 0x0001),
            Rd16(Dev14 + 0x74, enabled ? 0x0100 : 0x0000), Wr16(Dev14 + 0x74, 0x0000)};
}

// Register 0xE1 takes the index and 0xE2 the data. All fifteen entries are written, zeros
// included, so nothing of an earlier key remains in them.
Lines KeyTable(unsigned low, unsigned high)
{
    Lines lines;
    for (unsigned i = 0; i < 15; ++i) {
        Lines pair = Join({SioWrite(A, 0xE1, i), SioWrite(A, 0xE2, i == 0 ? low : i == 1 ? high : 0)});
        lines.insert(lines.end(), pair.begin(), pair.end());
    }
    return lines;
}

// Keyboard wake armed with a key: LDN 0x0A register 0xE0 bit 6 cleared,
// the table written, bit 6 set, bit 0 cleared, bit 5 cleared.
Lines KeyWake(unsigned low, unsigned high)
{
    // The updates write even when nothing changes: bit 6 is already clear in 0x81, and bit 5 in
    // 0xC0. That leaves 0xC0 for the handler's last step, which makes it 0x40.
    return Join({SioUpdate(A, 0xE0, 0x81, 0x81), KeyTable(low, high), SioUpdate(A, 0xE0, 0x81, 0xC1),
                 SioUpdate(A, 0xE0, 0xC1, 0xC0), SioUpdate(A, 0xE0, 0xC0, 0xC0)});
}

// 0xA8 enables the mouse port, 0x60 announces the command byte 0x47, and 0xD4 sends the next byte,
// 0xF4, to the mouse. Status 0x25 means a byte from the mouse is waiting. Reading it empties the
// buffer, which is why KeyboardLedsOff can start at 0x04 afterwards.
const Lines MouseSequence = {In8(0x64, 0x04), Out8(0x64, 0xA8), In8(0x64, 0x04), Out8(0x64, 0x60), In8(0x64, 0x04),
                             Out8(0x60, 0x47), In8(0x64, 0x04), Out8(0x64, 0xD4), In8(0x64, 0x04), Out8(0x60, 0xF4),
                             In8(0x64, 0x25), In8(0x60, 0xFA)};

TEST(SleepHandlerTrace, S5ForWakeSources)
{
    struct Case {
        const char* Name;
        bool Pcie, Rtc;
        std::uint8_t Key, Mouse;
        // Accesses of the keyboard part followed by those of the mouse part. With both off, two
        // updates of 0xE0 still run and write 0x81 back unchanged.
        Lines Ps2;
        unsigned FinalE0Before, FinalE0After;
    };
    const Case cases[] = {
        {"nothing armed", false, false, 0, 0,
         Join({SioUpdate(A, 0xE0, 0x81, 0x81), SioUpdate(A, 0xE0, 0x81, 0x81)}), 0x81, 0x01},
        {"PCIe wake and key 1", true, false, 1, 0,
         KeyWake(0x29, 0x00),
         0xC0, 0x40},
        {"RTC alarm and key 2", false, true, 2, 0,
         KeyWake(0x76, 0x14),
         0xC0, 0x40},
        {"key 3", false, false, 3, 0,
         KeyWake(0xE0, 0x37),
         0xC0, 0x40},
        {"key 4: an all-zero table, wake still armed", false, false, 4, 0,
         KeyWake(0x00, 0x00),
         0xC0, 0x40},
        {"mouse, PCIe and RTC", true, true, 0, 1,
         Join({SioUpdate(A, 0xE0, 0x81, 0x81), SioUpdate(A, 0xE0, 0x81, 0x81), MouseSequence,
               SioUpdate(A, 0xE0, 0x81, 0xA1), SioUpdate(A, 0xE6, 0x80, 0x00), SioUpdate(A, 0xE0, 0xA1, 0xA1),
               SioUpdate(A, 0xE0, 0xA1, 0xA3)}),
         0xA3, 0x23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SleepRig rig;
        Set(rig, 3298, 3);
        Set(rig, 3299, c.Pcie);
        Set(rig, 3300, c.Rtc);
        Set(rig, 3301, 24);
        Set(rig, 3302, 7);
        Set(rig, 3303, 45);
        Set(rig, 3304, 30);
        Set(rig, 3305, c.Key);
        Set(rig, 3306, c.Mouse);
        rig.Start();
        rig.Board().Dispatch().EnterSleepState(SxS5);

        // PM1 enable as the PCI Express step left it. The RTC step adds bit 10 to that, giving
        // 0x0500 with PCI Express wake and 0x4500 without.
        unsigned pm1Enable = c.Pcie ? 0x0100 : 0x4100;
        Lines rtc = c.Rtc ? Lines{In16(0x1802, pm1Enable), Out16(0x1802, pm1Enable | 0x0400)} : Lines{};
        // Bit 0 of the status is clear, so nothing waits and the drain ends without reading port
        // 0x60.
        Lines drain = {In8(0x64, 0x04)};
        Lines e3 = SioRead(A, 0xE3, 0x00);
        Lines expected = Join({S5Head(), PcieWake(c.Pcie), rtc, drain, e3, c.Ps2, KeyboardLedsOff,
                               Device14PmeOff(c.Pcie), Gpe22(0x00000000),
                               SioUpdate(A, 0xE0, c.FinalE0Before, c.FinalE0After)});
        EXPECT_TRUE(SameTrace(rig.Trace().Lines(), expected));

        const host::Rtc& clock = rig.Board().Clock();
        EXPECT_EQ(clock.GetTimeCalls(), c.Rtc ? 1u : 0u);
        EXPECT_EQ(clock.AlarmEnabled(), c.Rtc);
        if (c.Rtc) {
            // The current year and month with the day and time of the setting.
            EXPECT_EQ(clock.Alarm().Year, 2026);
            EXPECT_EQ(clock.Alarm().Month, 12);
            EXPECT_EQ(clock.Alarm().Day, 24);
            EXPECT_EQ(clock.Alarm().Hour, 7);
            EXPECT_EQ(clock.Alarm().Minute, 45);
            EXPECT_EQ(clock.Alarm().Second, 30);
        }
        if (c.Mouse) {
            EXPECT_TRUE(rig.Board().Kbc().AuxEnabled());
            EXPECT_TRUE(rig.Board().Kbc().MouseReporting());
            EXPECT_EQ(rig.Board().Kbc().CommandByte(), 0x47);
        }
        EXPECT_EQ(rig.Board().Kbc().KeyboardLeds(), 0x00);
    }
}

TEST(SleepHandlerTrace, WakeKeyTableEndsInTheSuperIo)
{
    const struct {
        std::uint8_t Key;
        std::uint8_t Byte0, Byte1;
    } cases[] = {{1, 0x29, 0x00}, {2, 0x76, 0x14}, {3, 0xE0, 0x37}, {4, 0x00, 0x00}, {9, 0x00, 0x00}};
    for (const auto& c : cases) {
        SleepRig rig;
        Set(rig, 3305, c.Key);
        // The index register starts at the last entry, so the table comes out right only if the
        // handler sets the index itself for each byte.
        rig.Board().Sio().SetRegister(0x0A, 0xE1, 0x0F);
        rig.Start();
        rig.Board().Dispatch().EnterSleepState(SxS5);
        std::array<std::uint8_t, 16> table{};
        table[0] = c.Byte0;
        table[1] = c.Byte1;
        EXPECT_EQ(rig.Board().Sio().WakeKeyTable(), table) << int(c.Key);
        // The mask checks two bits at once: bit 6 must be set and bit 0 clear. Key 9, a value
        // without a table of its own, still arms the wake with zeros, like key 4.
        EXPECT_EQ(rig.Board().Sio().Register(0x0A, 0xE0) & 0x41, 0x40) << "key wake armed";
    }
}

TEST(SleepHandlerTrace, RtcAlarmFailuresArmNothing)
{
    const struct {
        const char* Name;
        EFI_STATUS GetTime, SetWakeup;
        // Tells the two failures apart: a failed GetTime must stop before SetWakeupTime is called,
        // while a failing SetWakeupTime is tried once and not repeated.
        unsigned SetCalls;
    } cases[] = {
        {"GetTime fails: no alarm at a date nobody chose", EFI_DEVICE_ERROR, EFI_SUCCESS, 0},
        {"SetWakeupTime fails: RTC_EN left alone", EFI_SUCCESS, EFI_DEVICE_ERROR, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SleepRig rig;
        Set(rig, 3298, 3);
        Set(rig, 3300, 1);
        Set(rig, 3301, 5);
        rig.Board().Clock().FailGetTime(c.GetTime);
        rig.Board().Clock().FailSetWakeupTime(c.SetWakeup);
        rig.Start();
        rig.Board().Dispatch().EnterSleepState(SxS5);
        EXPECT_EQ(rig.Board().Clock().SetWakeupTimeCalls(), c.SetCalls);
        EXPECT_FALSE(rig.Board().Clock().AlarmEnabled());
        EXPECT_EQ(rig.Board().AcpiPm().Pm1Enable() & 0x0400, 0);
        // PCI Express wake off: PCIEXP_WAKE_DIS is the only PM1 enable change.
        EXPECT_EQ(rig.Board().AcpiPm().Pm1Enable(), 0x4100);
    }
}

TEST(SleepHandlerTrace, HandlersWithoutReadableSetupLeaveItsHardwareAlone)
{
    // No "Setup": the standby, GPE 22 arming, PCI Express, RTC and PS/2 steps
    // are skipped; the LED follows "SetupLedData". No "SetupLedData": S3 leaves
    // the LED as it is.
    SleepRig rig;
    rig.setup.SetupPresent = false;
    rig.setup.LedSetup.at(5) = 1;
    rig.Start();
    rig.Board().Dispatch().EnterSleepState(SxS3);
    // Without "Setup" S3 makes none of the three GPE 22 accesses, while S5 below still makes them
    // and writes the enable register back without bit 22.
    Lines s3 = Join({LedMode0, SioUpdate(9, 0x2C, 0x60, 0x40), SioUpdate(9, 0x2C, 0x40, 0x00),
                     SioUpdate(A, 0xE4, 0x40, 0x50), Device14Arm, KeyboardLedsOff, SioUpdate(A, 0xE0, 0x81, 0x01)});
    EXPECT_TRUE(SameTrace(rig.Trace().Lines(), s3));

    rig.Trace().Clear();
    rig.Board().Dispatch().EnterSleepState(SxS5);
    // The LED steps run again on registers S3 already changed, and the two
    // acknowledgements of S3's LED command still wait in the controller.
    Lines ledsOffAgain = {In8(0x64, 0x05), Out8(0x60, 0xED), In8(0x64, 0x05), In8(0x64, 0x05), Out8(0x60, 0x00),
                          In8(0x64, 0x05)};
    Lines s5 = Join({SioUpdate(7, 0x30, 0x01, 0x01), SioUpdate(7, 0xF4, 0x04, 0x04), SioUpdate(7, 0xF5, 0x00, 0x00),
               SioUpdate(0x12, 0xE4, 0x01, 0x01), SioUpdate(7, 0xF8, 0x08, 0x08), ledsOffAgain,
               {Rd8(Dev14 + 0x06, 0x10), Rd8(Dev14 + 0x34, 0x70), Rd16(Dev14 + 0x70, 0x0001), Rd16(Dev14 + 0x74, 0x0000),
                Wr16(Dev14 + 0x74, 0x0000)},
               Gpe22(0), SioUpdate(A, 0xE0, 0x01, 0x01)});
    EXPECT_TRUE(SameTrace(rig.Trace().Lines(), s5));
    EXPECT_EQ(rig.Board().ChipsetPm().Register(0), 0u);
    // Bit 14 is still clear, which shows that the PCI Express step was skipped and not run as
    // "wake off"; that would have left 0x4100.
    EXPECT_EQ(rig.Board().AcpiPm().Pm1Enable(), 0x0100);

    SleepRig noLed;
    noLed.setup.LedSetupPresent = false;
    Set(noLed, 3298, 3);
    noLed.Start();
    noLed.Board().Dispatch().EnterSleepState(SxS3);
    Lines lines = noLed.Trace().Lines();
    // One register update takes nine accesses. The trace opening with the 0x2C update shows that
    // no LED access came before it.
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 9), SioUpdate(9, 0x2C, 0x60, 0x40));
    EXPECT_EQ(noLed.Board().Sio().Register(0x12, 0xE4), 0x02);
}

} // namespace
