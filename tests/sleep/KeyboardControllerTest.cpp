// The handlers against keyboard controllers that misbehave: none at all,
// one whose input buffer never empties, and a slow one.
#include <gtest/gtest.h>

#include "host/board/KeyboardController.h"
#include "tests/sleep/SleepRig.h"

namespace {

using namespace sleeptest;
using Mode = host::KeyboardController::Mode;

constexpr std::uint64_t WaitBound = 50 * 3580; // ticks, 50 ms

TEST(KeyboardControllerFaults, NoControllerEveryHandlerReturnsPromptly)
{
    for (EFI_SLEEP_TYPE type : {SxS3, SxS4, SxS5}) {
        SleepRig rig;
        rig.setup.Setup.at(3305) = 1; // keyboard wake
        rig.setup.Setup.at(3306) = 1; // mouse wake
        rig.Board().Kbc().SetMode(Mode::Absent);
        rig.Start();
        rig.Board().Dispatch().EnterSleepState(type);
        EXPECT_EQ(rig.Board().Dispatch().Results().back(), EFI_SUCCESS);
        // Every wait sees 0xFF (nobody on the bus) and goes on at once.
        EXPECT_EQ(rig.Trace().OnPort(0x1808).Size(), 0u) << type;
        if (type == SxS5) {
            // The drain sees a floating bus: one pass, one delay write, stop.
            Lines kbc = rig.Trace().Filter([](const host::IoAccess& a) {
                return a.Space == host::IoSpace::Port && (a.Address == 0x60 || a.Address == 0x64 || a.Address == 0xE1);
            }).Lines();
            ASSERT_GE(kbc.size(), 4u);
            EXPECT_EQ(Lines(kbc.begin(), kbc.begin() + 4),
                      (Lines{In8(0x64, 0xFF), Out8(0xE1, 0x00), In8(0x60, 0xFF), In8(0x64, 0xFF)}));
        }
    }
}

TEST(KeyboardControllerFaults, StuckInputBufferEndsEachWaitAtItsBound)
{
    SleepRig rig;
    rig.setup.Setup.at(3298) = 3;
    rig.Board().Kbc().SetMode(Mode::StuckBusy);
    rig.Start();
    std::uint64_t before = rig.Platform().Timer().Elapsed();
    rig.Board().Dispatch().EnterSleepState(SxS3);
    std::uint64_t waited = rig.Platform().Timer().Elapsed() - before;
    // KeyboardLedsOff waits four times; each ends at 50 ms and the sequence
    // goes on: both bytes are still written.
    EXPECT_GE(waited, 4 * WaitBound);
    EXPECT_LT(waited, 4 * (WaitBound + 2 * host::PmTimer::DefaultTicksPerRead));
    Lines data = rig.Trace().OnPort(0x60).Lines();
    EXPECT_EQ(data, (Lines{Out8(0x60, 0xED), Out8(0x60, 0x00)}));
    EXPECT_EQ(rig.Board().Sio().Register(0x0A, 0xE0), 0x01) << "the handler ran to its end";
}

TEST(KeyboardControllerFaults, SlowControllerIsWaitedFor)
{
    SleepRig rig;
    rig.setup.Setup.at(3298) = 3;
    rig.setup.Setup.at(3306) = 1;
    rig.Board().Kbc().SetInputBusyReads(2);
    rig.Start();
    rig.Board().Dispatch().EnterSleepState(SxS5);
    EXPECT_TRUE(rig.Board().Kbc().MouseReporting());
    EXPECT_EQ(rig.Board().Kbc().CommandByte(), 0x47);
    EXPECT_EQ(rig.Board().Kbc().KeyboardLeds(), 0x00);
    // Every byte is written only after a status read that showed the input
    // buffer empty; and the controller was busy at least once before.
    int lastStatus = -1;
    unsigned busySeen = 0, writes = 0;
    for (const auto& a : rig.Trace().Entries()) {
        if (a.Space != host::IoSpace::Port || (a.Address != 0x60 && a.Address != 0x64)) {
            continue;
        }
        if (a.Kind == host::IoKind::Read && a.Address == 0x64) {
            lastStatus = int(a.Value);
            busySeen += (a.Value & 0x02) != 0;
        } else if (a.Kind == host::IoKind::Write) {
            ++writes;
            EXPECT_EQ(lastStatus & 0x02, 0) << a.Text();
        }
    }
    EXPECT_EQ(writes, 5u + 2u); // mouse: A8, 60, 47, D4, F4; LEDs: ED, 00
    EXPECT_GE(busySeen, writes);
}

} // namespace
