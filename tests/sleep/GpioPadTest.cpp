// GPIO pad access on the board's GPIO community: addresses, group indexes,
// sideband messages, and the power-button pad's configuration read and
// written through PadConfig, with its locks.
//
// The power-button pad (pad 3 of group 0x808, community 0x6C) powers up as
// DW0 = 0x40000500 (reset code 1, native function 1, transmit disabled) with
// the input state bit 1 set while the button is up, DW1 = 0x00003000
// (termination 1100b), DW2 = 0, owner 0 (host), host-ownership bit clear,
// configuration lock bit 3 set, output lock bit clear.
#include <gtest/gtest.h>

#include "sleepprep/GpioGroups.h"
#include "sleepprep/GpioPad.h"
#include "sleepprep/Sideband.h"
#include "tests/sleep/SleepRig.h"

namespace {

using namespace sleeptest;

constexpr std::uint64_t Sbi = 0xC00F9000;
constexpr std::uint64_t Pcr6C = 0xE06C0000;

// One successful sideband private-register write on an idle function whose
// status word reads 0x0000 at first.
Lines SidebandWrite(unsigned port, unsigned offset, std::uint32_t data, unsigned statusBefore = 0x0000)
{
    return {Rd16(Sbi, 0x8086),          Rd16(Sbi + 0xD8, statusBefore), Wr32(Sbi + 0xD0, (port << 24) | (offset & 0xFFFF)),
            Wr32(Sbi + 0xDC, offset >> 16), Rd16(Sbi + 0xD8, statusBefore), Wr16(Sbi + 0xD8, 0x0700 | (statusBefore & 0x7F)),
            Wr16(Sbi + 0xDA, 0xF000),     Wr32(Sbi + 0xD4, data),         Rd16(Sbi + 0xD8, 0x0700),
            Wr16(Sbi + 0xD8, 0x0701),     Rd16(Sbi + 0xD8, 0x0700)};
}

struct Gpio : ::testing::Test {
    SleepRig rig;
    const BOARD_IO* io = rig.Platform().BoardIo();
    host::GpioCommunity& gpio = rig.Board().Gpio();
    host::SidebandFunction& sbi = rig.Board().Sideband();

    void SetUp() override { rig.Trace().Clear(); }
    std::uint32_t Reg(std::uint32_t offset) const { return gpio.Register(0x6C, offset); }
    Lines Writes()
    {
        return rig.Platform().Bus().Trace().Filter([](const host::IoAccess& a) { return a.Kind == host::IoKind::Write; }).Lines();
    }
};

TEST(GpioAddresses, PrivateRegistersAndGroupIndexes)
{
    EXPECT_EQ(PcrAddress(0x6C, 0x730), 0xE06C0730u);
    EXPECT_EQ(PcrAddress(0x6C, 0x1FFF0), 0xE16CFFF0u);
    EXPECT_EQ(PcrAddress(0x69, 0xF0000), 0xEF690000u);
    const struct {
        UINT16 Group;
        UINT32 K;
        bool Valid;
    } cases[] = {{0x808, 0, true}, {0x808, 1, false}, {0x80C, 2, true}, {0x80C, 3, false},
                 {0x813, 0, true}, {0x814, 0, false}, {0x7FF, 0, false}, {0x000, 0, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidGroupIndex(c.Group, c.K), c.Valid) << std::hex << c.Group << " " << c.K;
    }
    // Lock registers of one index are interleaved.
    host::IoBus bus;
    UINT32 value = 0;
    EXPECT_EQ(ReadGroupRegister(bus.Protocol(), GroupTxLock, 0x80C, 2, &value), EFI_SUCCESS);
    EXPECT_EQ(ReadGroupRegister(bus.Protocol(), GroupGpeEnable, 0x80C, 2, &value), EFI_SUCCESS);
    EXPECT_EQ(ReadGroupRegister(bus.Protocol(), 8, 0x80C, 0, &value), EFI_UNSUPPORTED);
    EXPECT_EQ(bus.Trace().Lines(), (Lines{Rd32(PcrAddress(0x6B, 0x12C + 16), 0xFFFFFFFF),
                                          Rd32(PcrAddress(0x6B, 0x26C + 8), 0xFFFFFFFF)}));
}

TEST_F(Gpio, SidebandMessageTraceAndOpcodes)
{
    UINT32 data = 0x12345678;
    EXPECT_EQ(SidebandMessage(io, 0x6C, 0x110, 0x07, &data), EFI_SUCCESS);
    EXPECT_TRUE(SameTrace(rig.Trace().Lines(), SidebandWrite(0x6C, 0x110, 0x12345678)));
    EXPECT_EQ(Reg(0x110), 0x12345678u) << "a lock register changes through the sideband";

    for (UINT8 opcode : {0x02, 0x03, 0x14, 0xFF}) {
        rig.Trace().Clear();
        EXPECT_EQ(SidebandMessage(io, 0x6C, 0x110, opcode, &data), EFI_INVALID_PARAMETER);
        EXPECT_EQ(rig.Trace().Size(), 0u) << int(opcode);
    }

    // A private-register read returns the data word.
    gpio.SetRegister(0x6C, 0x20000, 0xCAFEF00D);
    data = 0;
    EXPECT_EQ(SidebandMessage(io, 0x6C, 0x20000, SBI_PRIVATE_READ, &data), EFI_SUCCESS);
    EXPECT_EQ(data, 0xCAFEF00Du);
    EXPECT_EQ(sbi.Messages().back().Offset, 0x20000u);
}

TEST_F(Gpio, SidebandFailures)
{
    const struct {
        const char* Name;
        std::uint8_t Response;
        EFI_STATUS Status;
    } responses[] = {{"unsuccessful", 1, EFI_DEVICE_ERROR}, {"powered down", 2, EFI_NO_RESPONSE},
                     {"multicast", 3, EFI_DEVICE_ERROR}};
    for (const auto& c : responses) {
        sbi.SetResponse(c.Response);
        UINT32 data = 0x5;
        EXPECT_EQ(SidebandMessage(io, 0x6C, 0x110, SBI_PRIVATE_WRITE, &data), c.Status) << c.Name;
        EXPECT_EQ(Reg(0x110), 0x8u) << c.Name << ": nothing written";
    }
    sbi.SetResponse(0);

    // A slow function is waited for.
    sbi.SetBusyReads(3);
    UINT32 data = 0x9;
    EXPECT_EQ(SidebandMessage(io, 0x6C, 0x110, SBI_PRIVATE_WRITE, &data), EFI_SUCCESS);
    EXPECT_EQ(Reg(0x110), 0x9u);
    sbi.SetBusyReads(0);

    // A function that stays busy: the wait ends after 1 ms of PM-timer time.
    sbi.SetStuckBusy(true);
    rig.Trace().Clear();
    std::uint64_t before = rig.Platform().Timer().Elapsed();
    EXPECT_EQ(SidebandMessage(io, 0x6C, 0x110, SBI_PRIVATE_WRITE, &data), EFI_TIMEOUT);
    std::uint64_t waited = rig.Platform().Timer().Elapsed() - before;
    EXPECT_GE(waited, 3579u);
    EXPECT_LT(waited, 3579u + 2 * host::PmTimer::DefaultTicksPerRead);
    EXPECT_EQ(Writes(), Lines{}) << "a function busy before the message is not written to";
    sbi.SetStuckBusy(false);

    // No message function at all.
    rig.Board().Pci().Remove(host::SidebandFunction::Location);
    rig.Trace().Clear();
    EXPECT_EQ(SidebandMessage(io, 0x6C, 0x110, SBI_PRIVATE_WRITE, &data), EFI_DEVICE_ERROR);
    EXPECT_EQ(rig.Trace().Lines(), (Lines{Rd16(Sbi, 0xFFFF)}));
}

TEST_F(Gpio, GetPadConfigReadsThePadAndItsLocks)
{
    PadConfig config{};
    ASSERT_EQ(GetPadConfig(io, PowerButtonPad, &config), EFI_SUCCESS);
    // Word 0: reset code 3, trigger apply, interrupt apply, output apply,
    // inversion apply (receive enabled), transmit disabled, direction apply,
    // owner apply, mode 1 with its apply bit.
    EXPECT_EQ(config.Word0, 0x0310A5A3u);
    // Word 1: raw-input apply, output lock apply with unlocked, configuration
    // lock apply (locked), termination 1100b with its apply bit.
    EXPECT_EQ(config.Word1, 0x00003A19u);
    EXPECT_EQ(rig.Trace().Lines(),
              (Lines{Rd32(Pcr6C + 0x0A0, 0), Rd32(Pcr6C + 0x730, 0x40000502), Rd32(Pcr6C + 0x734, 0x00003000),
                     Rd32(Pcr6C + 0x738, 0), Rd32(Pcr6C + 0x150, 0), Rd32(Pcr6C + 0x110, 0x8), Rd32(Pcr6C + 0x114, 0)}));
    EXPECT_EQ(Writes(), Lines{});
}

TEST_F(Gpio, SetPadConfigOfItsOwnReadingWritesTheSameValues)
{
    gpio.SetRegister(0x6C, 0x110, 0); // unlocked
    gpio.SetRegister(0x6C, 0x730, 0x86A40700); // every field non-zero where it can be
    gpio.SetRegister(0x6C, 0x734, 0x00002400);
    gpio.SetRegister(0x6C, 0x738, 0x000000C3);
    // Routed to SMI (DW0 bit 18): its SMI enable and host ownership agree.
    gpio.SetRegister(0x6C, 0x150, 0x8);
    gpio.SetRegister(0x6C, 0x2A0, 0x8);
    PadConfig config{};
    ASSERT_EQ(GetPadConfig(io, PowerButtonPad, &config), EFI_SUCCESS);
    std::map<std::uint32_t, std::uint32_t> before;
    for (std::uint32_t offset : {0x730u, 0x734u, 0x738u, 0x150u, 0x260u, 0x2A0u, 0x2E0u, 0x110u, 0x114u}) {
        before[offset] = Reg(offset);
    }
    rig.Trace().Clear();
    ASSERT_EQ(SetPadConfig(io, PowerButtonPad, config), EFI_SUCCESS);
    for (const auto& [offset, value] : before) {
        EXPECT_EQ(Reg(offset), value) << std::hex << offset;
    }
    EXPECT_TRUE(sbi.Messages().empty()) << "no lock was set, so no sideband message";
    Lines writes = Writes();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(Lines(writes.begin(), writes.begin() + 3),
              (Lines{Wr32(Pcr6C + 0x730, 0x86A40700), Wr32(Pcr6C + 0x734, 0x00002400), Wr32(Pcr6C + 0x738, 0x000000C3)}));
}

TEST_F(Gpio, WorkingCopyMakesAnInputAndUnlocksAroundTheWrite)
{
    PadConfig saved{};
    ASSERT_EQ(GetPadConfig(io, PowerButtonPad, &saved), EFI_SUCCESS);
    PadConfig working = saved;
    working.Word0 = (saved.Word0 & 0xFFFFE5E1) | 0x581;
    rig.Trace().Clear();
    ASSERT_EQ(SetPadConfig(io, PowerButtonPad, working), EFI_SUCCESS);

    // Mode 0, transmit disabled, receive enabled, not inverted; the reset
    // configuration and DW1 as read.
    EXPECT_EQ(Reg(0x730) & ~0x2u, 0x40000100u);
    EXPECT_EQ(Reg(0x734), 0x00003000u);
    EXPECT_EQ(Reg(0x110), 0x8u) << "the lock ends as it began";

    // DW0: lock read, unlock message, output lock read, the write, relock.
    Lines lines = rig.Trace().Lines();
    Lines dw0 = Join({{Rd32(Pcr6C + 0x110, 0x8), Rd32(Pcr6C + 0x110, 0x8)}, SidebandWrite(0x6C, 0x110, 0x0),
                      {Rd32(Pcr6C + 0x114, 0), Rd32(Pcr6C + 0x730, 0x40000502), Wr32(Pcr6C + 0x730, 0x40000102),
                       Rd32(Pcr6C + 0x110, 0)},
                      SidebandWrite(0x6C, 0x110, 0x8, 0x0700)});
    // One ownership read comes first.
    ASSERT_GT(lines.size(), dw0.size() + 1);
    EXPECT_TRUE(SameTrace(Lines(lines.begin() + 1, lines.begin() + 1 + dw0.size()), dw0));
    // DW0 and DW1 each unlocked and relocked (DW2 changes nothing), then the
    // GPE, NMI and SMI enable writes each lift the lock around them.
    EXPECT_EQ(sbi.Messages().size(), 10u);
}

TEST_F(Gpio, RefusedConfigurationsWriteNothing)
{
    PadConfig config{};
    ASSERT_EQ(GetPadConfig(io, PowerButtonPad, &config), EFI_SUCCESS);
    const struct {
        const char* Name;
        PadConfig Config;
        EFI_STATUS Status;
    } cases[] = {
        // SCI routing (word 0 bit 18) of a pad whose configuration lock is set.
        {"SCI-routed locked pad", {config.Word0 | (1u << 18), config.Word1}, EFI_INVALID_PARAMETER},
        {"reset code 2", {(config.Word0 & 0x00FFFFFF) | (2u << 24), config.Word1}, EFI_INVALID_PARAMETER},
        {"reset code 0x10", {(config.Word0 & 0x00FFFFFF) | (0x10u << 24), config.Word1}, EFI_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        rig.Trace().Clear();
        BOOLEAN written = TRUE;
        EXPECT_EQ(SetPadConfig(io, PowerButtonPad, c.Config, &written), c.Status);
        EXPECT_FALSE(written);
        EXPECT_EQ(Writes(), Lines{});
    }
}

TEST_F(Gpio, AFailedUnlockIsReportedAndTheWordNotWritten)
{
    PadConfig config{};
    ASSERT_EQ(GetPadConfig(io, PowerButtonPad, &config), EFI_SUCCESS);
    config.Word0 = (config.Word0 & 0xFFFFE5E1) | 0x581;
    sbi.SetResponse(1);
    BOOLEAN written = TRUE;
    EXPECT_EQ(SetPadConfig(io, PowerButtonPad, config, &written), EFI_DEVICE_ERROR);
    EXPECT_FALSE(written);
    EXPECT_EQ(Reg(0x730), 0x40000500u);
    EXPECT_EQ(WritePadConfigWord(io, PowerButtonPad, 1, 0, 0x1234), EFI_DEVICE_ERROR);
    EXPECT_EQ(Reg(0x734), 0x00003000u);
}

// Pad 17 of group 0x808 is one past its 17 pads: its registers would be
// another pad's or another group's. Every pad operation refuses it without a
// bus access; the group's last pad, 16, is there.
TEST_F(Gpio, APadOnePastItsGroupIsRefused)
{
    const GpioPad past = {0x808, 17};
    UINT8 owner = 0xFF;
    PadConfig config{};
    EXPECT_EQ(GetPadOwnership(io, past, &owner), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(IsPadHostOwned(io, past));
    EXPECT_EQ(GetPadConfig(io, past, &config), EFI_UNSUPPORTED);
    EXPECT_EQ(SetPadConfig(io, past, {0x00000001, 0}), EFI_UNSUPPORTED);
    EXPECT_EQ(WritePadConfigWord(io, past, 0, 0xFFFFFFFE, 0x1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(WritePadConfigWord(io, past, 1, 0, 0x1234), EFI_INVALID_PARAMETER);
    EXPECT_EQ(rig.Trace().Lines(), Lines{});
    EXPECT_EQ(GetPadOwnership(io, {0x808, 16}, &owner), EFI_SUCCESS);
    EXPECT_EQ(rig.Trace().Lines(), (Lines{Rd32(Pcr6C + 0x0A8, 0)}));
}

TEST_F(Gpio, PadNotOwnedByTheHost)
{
    gpio.SetRegister(0x6C, 0x0A0, 0x00001000); // owner 1 for pad 3
    PadConfig config{0x0310A5A3, 0x3A19};
    EXPECT_FALSE(IsPadHostOwned(io, PowerButtonPad));
    rig.Trace().Clear();
    EXPECT_EQ(GetPadConfig(io, PowerButtonPad, &config), EFI_UNSUPPORTED);
    EXPECT_EQ(SetPadConfig(io, PowerButtonPad, config), EFI_UNSUPPORTED);
    EXPECT_EQ(rig.Trace().Lines(), (Lines{Rd32(Pcr6C + 0x0A0, 0x1000), Rd32(Pcr6C + 0x0A0, 0x1000)}));
}

TEST_F(Gpio, EnableWritesLiftTheLockOfThePadsTheyTouch)
{
    // Pads 3 and 5 locked; enabling GPE for pad 3 unlocks both (the register
    // value), writes, and puts the same lock back.
    gpio.SetRegister(0x6C, 0x110, 0x28);
    ASSERT_EQ(WriteGroupRegister(io, GroupGpeEnable, 0x808, 0, ~0x8u, 0x8), EFI_SUCCESS);
    EXPECT_EQ(Reg(0x260), 0x8u);
    EXPECT_EQ(Reg(0x110), 0x28u);
    ASSERT_EQ(sbi.Messages().size(), 2u);
    EXPECT_EQ(sbi.Messages()[0].Data, 0x0u);
    EXPECT_EQ(sbi.Messages()[1].Data, 0x28u);
    // Host ownership is not an enable: no lock handling.
    ASSERT_EQ(WriteGroupRegister(io, GroupHostOwn, 0x808, 0, ~0x8u, 0x8), EFI_SUCCESS);
    EXPECT_EQ(sbi.Messages().size(), 2u);
    EXPECT_EQ(WriteGroupRegister(io, GroupCfgLock, 0x808, 0, 0, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(WriteLockRegister(io, GroupGpeEnable, 0x808, 0, 0, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(WriteLockRegister(io, GroupCfgLock, 0x808, 1, 0, 0), EFI_INVALID_PARAMETER);
}

} // namespace
