// QueryVariableInfo: which attributes it accepts, which store it measures,
// and its three figures, which describe the store as a rebuild would leave it.
#include "tests/write/WriteTestSupport.h"

using namespace writetest;

namespace {

struct Figures {
    EFI_STATUS Status;
    UINT64 MaximumStorage = 0;
    UINT64 Remaining = 0;
    UINT64 MaximumVariable = 0;
};

Figures Query(UINT32 attributes)
{
    Figures f;
    f.Status = QueryVariableInfo(attributes, &f.MaximumStorage, &f.Remaining, &f.MaximumVariable);
    return f;
}

class QueryVariableInfoTest : public MemoryStoreTest {};

class RefusedAttributesTest : public QueryVariableInfoTest, public ::testing::WithParamInterface<UINT32> {};

TEST_P(RefusedAttributesTest, AreAnInvalidParameter)
{
    Boot();
    EXPECT_STATUS(Query(GetParam()).Status, EFI_INVALID_PARAMETER);
}

// None, non-volatile alone, runtime without boot-service access, bits above 0x40.
INSTANTIATE_TEST_SUITE_P(Attributes, RefusedAttributesTest,
                         ::testing::Values(0x00u, 0x01u, 0x04u, 0x05u, 0x80u, 0x83u, 0x100u, 0x80000003u));

TEST_F(QueryVariableInfoTest, NullOutputsAreAnInvalidParameter)
{
    Boot();
    UINT64 a = 0, b = 0;
    EXPECT_STATUS(QueryVariableInfo(0x03, nullptr, &a, &b), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(QueryVariableInfo(0x03, &a, nullptr, &b), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(QueryVariableInfo(0x03, &a, &b, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(QueryVariableInfoTest, NonVolatileFiguresCountOnlyTheLiveVariablesOnce)
{
    const size_t chain = B.AddVariable(Var(u"Chain", kVendorA, Fill(20, 1)));
    B.AddUpdate(chain, Fill(30, 2));
    B.AddUpdate(chain, Fill(40, 3));
    B.Delete(B.AddVariable(Var(u"Dead", kVendorB, Fill(100, 4))));
    B.AddVariable(Var(u"Live", kVendorC, Fill(50, 5)));
    Boot();

    // What a rebuild would leave: each live variable once, with its newest data.
    StoreImageBuilder compacted(kSize);
    compacted.AddVariable(Var(u"Chain", kVendorA, Fill(40, 3)));
    compacted.AddVariable(Var(u"Live", kVendorC, Fill(50, 5)));
    const UINT64 remaining = kSize - 16 * (compacted.GuidCount() + 1) - compacted.End();

    for (UINT32 attributes : {0x03u, 0x07u, 0x47u, 0x0Fu, 0x27u}) {
        Figures f = Query(attributes);
        ASSERT_STATUS(f.Status, EFI_SUCCESS) << "attributes " << attributes;
        EXPECT_EQ(f.MaximumStorage, kSize);
        EXPECT_EQ(f.Remaining, remaining);
        EXPECT_EQ(f.MaximumVariable, remaining - 26);
    }
    EXPECT_EQ(Diff(), "") << "the store itself is not compacted";
    EXPECT_EQ(Module().Flash.Scratch.Busy, 0);
}

TEST_F(QueryVariableInfoTest, VolatileFiguresDescribeThe64KiBStore)
{
    Boot();
    Figures f = Query(0x02);
    ASSERT_STATUS(f.Status, EFI_SUCCESS);
    EXPECT_EQ(f.MaximumStorage, 0x10000u);
    EXPECT_EQ(f.Remaining, 0x10000u - 16);
    EXPECT_EQ(f.MaximumVariable, 0x10000u - 16 - 26);

    ASSERT_STATUS(Set(u"Temp", kVendorA, kBsRt, Fill(100, 6)), EFI_SUCCESS);
    StoreImageBuilder written(0x10000);
    written.AddVariable(Var(u"Temp", kVendorA, Fill(100, 6), kBsRt));
    EXPECT_EQ(Query(0x06).Remaining, 0x10000u - 32 - written.End());
}

TEST_F(QueryVariableInfoTest, AStoreOfRetiredRecordsOffersAllButItsHeaderAndOneGuidEntry)
{
    B = StoreImageBuilder::MainStore(kSize);
    B.Delete(B.AddVariable(Var(u"One", kVendorA, Fill(200, 7))));
    B.Delete(B.AddVariable(Var(u"Two", kVendorB, Fill(300, 8))));
    Boot();
    ASSERT_EQ(Session().MainHeaderSize(), 0x60u);
    EXPECT_EQ(Query(0x03).Remaining, kSize - 0x60 - 16);
}

struct RemainderCase {
    size_t Remaining;
    UINT64 MaximumVariable;
};

class MaximumVariableSizeTest : public QueryVariableInfoTest, public ::testing::WithParamInterface<RemainderCase> {};

// The largest variable is what remains (at most 0xFFFF) less 26 bytes of
// record overhead, and never negative.
TEST_P(MaximumVariableSizeTest, FollowsTheRemainingSpace)
{
    const RemainderCase& c = GetParam();
    // One variable whose data leaves exactly c.Remaining bytes in front of
    // the next free GUID entry: 10 header + 1 index + 2 name bytes.
    const size_t dataSize = kSize - 32 - c.Remaining - 13;
    B.AddVariable(Var(u"F", kVendorA, Fill(dataSize, 9)));
    Boot();
    Figures f = Query(0x03);
    ASSERT_STATUS(f.Status, EFI_SUCCESS);
    EXPECT_EQ(f.Remaining, c.Remaining);
    EXPECT_EQ(f.MaximumVariable, c.MaximumVariable);
}

INSTANTIATE_TEST_SUITE_P(Remainders, MaximumVariableSizeTest,
                         ::testing::Values(RemainderCase{20, 0}, RemainderCase{26, 0}, RemainderCase{27, 1},
                                           RemainderCase{1000, 974}));

TEST(LargeStoreQueryTest, TheLargestVariableIsBoundedByTheLargestDataSize)
{
    StoreSession session(Bytes(0x20000 + 16, 0xFF), StoreSessionOptions{.Backing = host::MainBacking::Memory});
    Figures f = Query(0x03);
    ASSERT_STATUS(f.Status, EFI_SUCCESS);
    EXPECT_EQ(f.Remaining, 0x20000u);
    EXPECT_EQ(f.MaximumVariable, 0xFFE5u);
}

TEST_F(QueryVariableInfoTest, AnswersWithoutAScratchSlotWhileAWriteHoldsThemAll)
{
    // The figures are kept as the store changes: no compacted copy is built.
    B.AddVariable(Var(u"One", kVendorA, Fill(4, 10)));
    Boot();
    const Figures free = Query(0x03);
    ASSERT_STATUS(free.Status, EFI_SUCCESS);
    ScratchPool& pool = Module().Flash.Scratch;
    VOID* held[3] = {AllocScratch(pool, 16), AllocScratch(pool, 16), AllocScratch(pool, 16)};
    ASSERT_NE(held[2], nullptr);
    const Figures busy = Query(0x03);
    ASSERT_STATUS(busy.Status, EFI_SUCCESS);
    EXPECT_EQ(busy.Remaining, free.Remaining);
    for (VOID* slot : held)
        FreeScratch(pool, slot);
}

TEST_F(QueryVariableInfoTest, FiguresThatMustBeCountedAgainNeedScratchSlots)
{
    // After a change the figures could not follow, a query counts them again
    // with one walk (a name buffer and an index); without the slots for it
    // the call fails and gives back what it took.
    B.AddVariable(Var(u"One", kVendorA, Fill(4, 10)));
    Boot();
    Module().Write.Usage.Main.InStep = FALSE;
    ScratchPool& pool = Module().Flash.Scratch;
    VOID* held[2] = {AllocScratch(pool, 16), AllocScratch(pool, 16)};
    ASSERT_NE(held[1], nullptr);
    EXPECT_STATUS(Query(0x03).Status, EFI_OUT_OF_RESOURCES);
    FreeScratch(pool, held[1]);
    EXPECT_EQ(Module().Flash.Scratch.Busy, 1) << "what the failed call took is given back";
    FreeScratch(pool, held[0]);
    EXPECT_STATUS(Query(0x03).Status, EFI_SUCCESS);
}

} // namespace
