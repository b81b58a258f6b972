// QueryVariableInfo answers from figures that every write, delete, reclaim
// and start-up keep up to date. Their definition is a compacted copy of the
// store (each live variable once, with its newest data, and the GUIDs those
// records name): after every step of random operation sequences the figures
// must equal what a full compaction of the store leaves, for the main and
// the volatile store, through rebuilds, failed flash writes and reboots.
#include "tests/write/StoreUsageOracle.h"

using namespace writetest;

namespace {

class StoreUsageTest : public MemoryStoreTest {
protected:
    // A power cycle: a new instance over the image the last one left.
    void Reboot()
    {
        Bytes image = Session().MainImage();
        Bytes volatileImage = Session().VolatileImage();
        session_.reset();
        session_ = std::make_unique<StoreSession>(
            image, StoreSessionOptions{.VolatileImage = volatileImage, .Backing = host::MainBacking::Memory});
    }
};

TEST_F(StoreUsageTest, FiguresEqualACompactionAfterEveryStep)
{
    std::mt19937_64 random(20270103);
    int rebuilds = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        B = StoreImageBuilder(kSize);
        Boot();
        for (int step = 0; step < 150; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            const UINT8* before = Main()->FreeSpace;
            (void)RandomWrite(random, 6, 700);
            rebuilds += Main()->FreeSpace < before ? 1 : 0;
            if (random() % 40 == 0)
                Reboot();
            ExpectFiguresOfCompaction(Module(), Main(), Volatile());
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(rebuilds, 100) << "the store ran full and was rebuilt";
}

TEST_F(StoreUsageTest, FiguresFollowAGuidTableThatComesAndGoes)
{
    // More vendor GUIDs than the table holds: entries are added, become
    // unused and are dropped by rebuilds, and records take full GUIDs once
    // the table is full.
    std::mt19937_64 random(7);
    B = StoreImageBuilder(0x4000);
    Boot();
    for (int step = 0; step < 900; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        (void)RandomWrite(random, 300, 8);
        ExpectFiguresOfCompaction(Module(), Main(), Volatile());
        if (HasFailure())
            return;
    }
    EXPECT_GE(Main()->GuidCount, INT16(200)) << "the table filled";
}

TEST_F(StoreUsageTest, StoresTheWalkDoesNotServeWhollyAreAnsweredByACompaction)
{
    // Two live records of one name: a compaction keeps the first. A record
    // whose extended header cannot be where it claims makes the compaction
    // fail, and the query with it. A damaged record's size hides the records
    // behind it from the walk, while a compaction salvages them.
    B.AddVariable(Var(u"Twice", kVendorA, Fill(10, 1)));
    B.AddVariable(Var(u"Twice", kVendorA, Fill(30, 2)));
    Boot();
    ExpectFiguresOfCompaction(Module(), Main(), Volatile());
    ASSERT_STATUS(Remove(u"Twice", kVendorA), EFI_SUCCESS);
    ExpectFiguresOfCompaction(Module(), Main(), Volatile()); // the second record answers now

    B = StoreImageBuilder(kSize);
    VariableSpec broken = Var(u"Broken", kVendorB, Fill(10, 3));
    const size_t header = B.AddVariable(broken);
    B.Patch8(header + 9, uint8_t(B.Image()[header + 9] | NVAR_EXT_HEADER));
    Boot();
    ASSERT_NE(Compacted(Module(), Main()).Status, EFI_SUCCESS) << "the fixture must make the compaction fail";
    ExpectFiguresOfCompaction(Module(), Main(), Volatile());

    B = StoreImageBuilder(kSize);
    B.AddVariable(Var(u"Front", kVendorA, Fill(10, 4)));
    const size_t damaged = B.AddVariable(Var(u"Damaged", kVendorA, Fill(10, 5)));
    B.AddVariable(Var(u"Behind", kVendorA, Fill(200, 6)));
    B.Patch16(damaged + 4, 0xFFFF);
    Boot();
    ExpectFiguresOfCompaction(Module(), Main(), Volatile());
    ASSERT_STATUS(Set(u"Front", kVendorA, kNv | kBsRt, Fill(20, 7)), EFI_SUCCESS);
    ExpectFiguresOfCompaction(Module(), Main(), Volatile());
}

} // namespace
