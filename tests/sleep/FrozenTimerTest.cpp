// Every wait of the handlers against a PM timer that never advances (a
// floating bus reads the same count for ever): each ends at its read bound
// and the handler runs to its end, instead of holding the SMI, and with it
// the machine, for ever.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "host/board/KeyboardController.h"
#include "tests/sleep/SleepRig.h"

namespace {

using namespace sleeptest;

struct FrozenTimerCase {
    const char* Name;
    void (*Break)(host::SleepBoard& board); // the device that keeps the handler waiting
    bool PowerButton;                          // the power button, else S3 entry
    std::uint64_t TimerReads;                  // every one of the waits, at one check per read
};

const FrozenTimerCase kCases[] = {
    // KeyboardLedsOff waits four times for the input buffer; each bound is
    // 50 ms, 179000 ticks, so 179000 checks after its start read.
    {"keyboard controller stuck busy", [](host::SleepBoard& b) { b.Kbc().SetMode(host::KeyboardController::Mode::StuckBusy); },
     false, 4 * (1 + 179000)},
    // The unlock of the pad's configuration lock waits 1 ms, 3580 checks,
    // for the busy bit; the switch fails, so there is no button wait.
    {"sideband stuck busy", [](host::SleepBoard& b) { b.Sideband().SetStuckBusy(true); }, true, 1 + 3580},
    // The first 10 ms delay between polls reads its target, then 35796
    // times without getting there: the wait ends, the pad is put back.
    {"power button held", [](host::SleepBoard& b) { b.Button().HoldForever(); }, true, 1 + 35796},
};

class FrozenTimer : public ::testing::TestWithParam<FrozenTimerCase> {};

TEST_P(FrozenTimer, EndsEveryWaitAndTheHandler)
{
    const FrozenTimerCase& c = GetParam();
    SleepRig rig;
    rig.setup.Setup.at(3298) = 3;
    rig.Start();
    c.Break(rig.Board());
    rig.Platform().Timer().SetTicksPerRead(0);
    if (c.PowerButton) {
        EXPECT_EQ(rig.Board().Dispatch().PressPowerButton(), 1u);
    } else {
        rig.Board().Dispatch().EnterSleepState(SxS3);
    }
    EXPECT_EQ(rig.Board().Dispatch().Results().back(), EFI_SUCCESS);
    EXPECT_EQ(rig.Trace().OnPort(0x1808).Size(), c.TimerReads);
    EXPECT_EQ(rig.Board().Gpio().Register(0x6C, 0x730), 0x40000500u) << "the power-button pad as it was";
    // The last step ran: bit 7 of LDN 0x0A register 0xE0 cleared, configuration mode left.
    EXPECT_EQ(rig.Trace().Lines().back(), Out8(0x2E, 0xAA));
    EXPECT_EQ(rig.Board().Sio().Register(0x0A, 0xE0), 0x01);
}

INSTANTIATE_TEST_SUITE_P(Waits, FrozenTimer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FrozenTimerCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

} // namespace
