// The power-button handler: the pad switched to an input, the wait for the
// button to come up, the pad put back, then the S5 steps.
#include <gtest/gtest.h>

#include "tests/sleep/SleepRig.h"

namespace {

using namespace sleeptest;

constexpr std::uint64_t Pcr6C = 0xE06C0000;
constexpr std::uint64_t PadDw0 = Pcr6C + 0x730;
constexpr std::uint32_t PollTicks = 35795;

struct Button {
    SleepRig rig;
    Button()
    {
        rig.setup.Setup.at(3298) = 3;
        rig.Start();
    }
    std::uint32_t Reg(std::uint32_t offset) { return rig.Board().Gpio().Register(0x6C, offset); }
    // Reads of the pad's DW0 outside the configuration get and sets: the polls.
    std::size_t Dw0Reads()
    {
        return rig.Trace().Filter([](const host::IoAccess& a) { return a.Kind == host::IoKind::Read && a.Address == PadDw0; }).Size();
    }
    std::size_t TimerReads() { return rig.Trace().OnPort(0x1808).Size(); }
    // The S5 steps ran: their last access clears bit 7 of LDN 0x0A register 0xE0.
    bool S5Ran() { return rig.Trace().Lines().back() == Out8(0x2E, 0xAA) && rig.Board().Sio().Register(0x0A, 0xE0) == 0x01; }
};

TEST(PowerButton, ReleasedAtOnce)
{
    Button b;
    EXPECT_EQ(b.rig.Board().Dispatch().PressPowerButton(), 1u);
    // DW0 read by GetPadConfig, by the working copy's write, by the one poll,
    // and by the restore.
    EXPECT_EQ(b.Dw0Reads(), 4u);
    EXPECT_EQ(b.TimerReads(), 0u) << "no delay";
    EXPECT_EQ(b.Reg(0x730), 0x40000500u);
    EXPECT_EQ(b.Reg(0x734), 0x00003000u);
    EXPECT_EQ(b.Reg(0x110), 0x8u);
    EXPECT_TRUE(b.S5Ran());
    EXPECT_EQ(b.rig.Board().Dispatch().Results().back(), EFI_SUCCESS);
}

TEST(PowerButton, HeldForTheWholeWait)
{
    Button b;
    b.rig.Board().Button().HoldForever();
    std::uint64_t before = b.rig.Platform().Timer().Elapsed();
    b.rig.Board().Dispatch().PressPowerButton();
    EXPECT_EQ(b.Dw0Reads(), 3u + 50u);
    // 50 waits of 10 ms; at 1000 ticks per timer read each takes 37 reads.
    EXPECT_EQ(b.TimerReads(), 50u * 37u);
    EXPECT_GE(b.rig.Platform().Timer().Elapsed() - before, 50u * PollTicks);
    EXPECT_EQ(b.Reg(0x730), 0x40000500u) << "configuration restored";
    EXPECT_TRUE(b.S5Ran());
}

TEST(PowerButton, ReleasedDuringTheWait)
{
    Button b;
    // 120 ms: polls at 0, 37000, ..., 444000 ticks; the 13th sees it up.
    b.rig.Board().Button().Press(429546);
    b.rig.Board().Dispatch().PressPowerButton();
    EXPECT_EQ(b.Dw0Reads(), 3u + 13u);
    EXPECT_EQ(b.TimerReads(), 12u * 37u);
    EXPECT_TRUE(b.S5Ran());
}

TEST(PowerButton, PadThatIsNotHostOwnedIsLeftAlone)
{
    Button b;
    b.rig.Board().Gpio().SetRegister(0x6C, 0x0A0, 0x00002000); // owner 2 for pad 3
    b.rig.Board().Dispatch().PressPowerButton();
    Lines lines = b.rig.Trace().Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], Rd32(Pcr6C + 0x0A0, 0x2000));
    EXPECT_EQ(lines[1], Out8(0x2E, 0x87)) << "straight to the S5 steps";
    EXPECT_EQ(b.Dw0Reads(), 0u);
    EXPECT_TRUE(b.S5Ran());
}

TEST(PowerButton, RefusedOrFailedSwitchSkipsTheWait)
{
    const struct {
        const char* Name;
        std::uint32_t Dw0;
        std::uint8_t SidebandResponse;
    } cases[] = {
        // Routed to SCI with the configuration locked: the working copy keeps
        // the routing and is refused before anything is written.
        {"locked SCI pad", 0x40080500, 0},
        // The unlock of the locked pad fails: the word is not written.
        {"unlock fails", 0x40000500, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Button b;
        b.rig.Board().Gpio().SetRegister(0x6C, 0x730, c.Dw0);
        b.rig.Board().Sideband().SetResponse(c.SidebandResponse);
        b.rig.Board().Button().HoldForever();
        b.rig.Board().Dispatch().PressPowerButton();
        EXPECT_EQ(b.TimerReads(), 0u) << "no wait";
        EXPECT_EQ(b.Reg(0x730), c.Dw0);
        auto writes = b.rig.Trace().InRange(host::IoSpace::Memory, Pcr6C, 0x10000)
                          .Filter([](const host::IoAccess& a) { return a.Kind == host::IoKind::Write; });
        EXPECT_EQ(writes.Size(), 0u);
        EXPECT_TRUE(b.S5Ran());
    }
}

// The switch to an input stops half-way: DW0 is written (its unlock and
// relock, messages 0 and 1, succeed), then the unlock for DW1 fails. The pad
// is then neither what it was nor an input worth polling: it is put back as
// read, no wait takes place, and the S5 steps follow.
TEST(PowerButton, HalfDoneSwitchIsPutBack)
{
    Button b;
    b.rig.Board().Sideband().FailMessage(2, 1);
    b.rig.Board().Button().HoldForever();
    b.rig.Board().Dispatch().PressPowerButton();
    std::vector<std::uint32_t> dw0Writes;
    for (const auto& a : b.rig.Trace().Entries()) {
        if (a.Kind == host::IoKind::Write && a.Address == PadDw0) {
            dw0Writes.push_back(a.Value);
        }
    }
    // GPIO mode, transmit disabled, receive enabled; then the pad as it was.
    EXPECT_EQ(dw0Writes, (std::vector<std::uint32_t>{0x40000100, 0x40000500}));
    EXPECT_EQ(b.Reg(0x730), 0x40000500u);
    EXPECT_EQ(b.Reg(0x734), 0x00003000u);
    EXPECT_EQ(b.Reg(0x110), 0x8u) << "the configuration lock as it was";
    EXPECT_EQ(b.TimerReads(), 0u) << "no wait";
    EXPECT_TRUE(b.S5Ran());
}

} // namespace
