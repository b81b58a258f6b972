// The usage figures QueryVariableInfo answers from, on the board's flash
// copies: through rebuilds, failed programs and erases, and reboots they
// equal what a full compaction of the store leaves.
#include "tests/write/StoreUsageOracle.h"

using namespace writetest;

namespace {

class FlashStoreUsageTest : public FlashStoreWriteTest {};

TEST_F(FlashStoreUsageTest, FiguresEqualACompactionThroughFailedWritesAndReboots)
{
    // Large variables make rebuilds frequent; failed programs and erases
    // leave records half written; reboots load whatever flash holds.
    std::mt19937_64 random(42);
    Flash();
    int rebuilds = 0;
    int failures = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        if (random() % 10 == 0)
            Part.FailNthProgram(1 + random() % 4);
        if (random() % 30 == 0)
            Part.FailNthErase(1);
        const UINT8* before = Main()->FreeSpace;
        const EFI_STATUS status = RandomWrite(random, 8, 9000);
        rebuilds += Main()->FreeSpace < before ? 1 : 0;
        failures += status == EFI_DEVICE_ERROR ? 1 : 0;
        Part.FailNthProgram(0);
        Part.FailNthErase(0);
        if (random() % 25 == 0)
            Start();
        ExpectFiguresOfCompaction(Module(), Main(), Volatile());
        if (HasFailure())
            return;
    }
    EXPECT_GT(rebuilds, 10) << "the store ran full and was rebuilt";
    EXPECT_GT(failures, 10) << "writes failed half-way";
}

} // namespace
