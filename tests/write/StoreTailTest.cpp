// Where the free space starts after a write failed half-way, and when a
// store's tail can take another record. The failures are set up by hand in
// a memory store: the bytes behind the last record are what flash was left
// holding.
#include "tests/write/WriteTestSupport.h"

using namespace writetest;

namespace {

constexpr size_t kSize = 0x200;
constexpr UINT16 kRecordSize = 20;

struct SettleCase {
    const char* Name;
    // What reached flash at the free space (offset 0 = the failed record).
    Bytes Left;
    bool Linked;         // the chain's Next points at the failed record
    bool NothingComposed;
    long FreeSpaceMove;  // expected FreeSpace change
    UINT16 LastRecordSize;
    bool TailClean;
};
void PrintTo(const SettleCase& c, std::ostream* os) { *os << c.Name; }

// A complete update record of kRecordSize bytes.
Bytes CompleteUpdate()
{
    Bytes r = {'N', 'V', 'A', 'R', kRecordSize, 0, 0xFF, 0xFF, 0xFF, 0x88};
    Bytes data = Fill(10, 1);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
Bytes WithoutSignature()
{
    Bytes r = CompleteUpdate();
    std::fill(r.begin(), r.begin() + 4, 0xFF);
    return r;
}

// The image as a non-volatile memory store, walked to find its free space.
const StandaloneMemory kMemory;
NvramStore ScannedMemoryStore(Bytes& image)
{
    NvramStore store{};
    store.Base = image.data();
    store.Size = kSize;
    store.Flags = NVRAM_STORE_NON_VOLATILE;
    store.Interface = &kMemory.Interface.Ops;
    ResetStore(&store);
    ScanStore(&store);
    return store;
}

class SettleFailedWriteTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleFailedWriteTest, DecidesWhereTheFreeSpaceStarts)
{
    const SettleCase& c = GetParam();
    StoreImageBuilder b(kSize);
    const size_t chain = b.AddVariable(Var(u"A", kVendorA, Fill(20, 2))); // 33 bytes
    const size_t q = b.End();
    Bytes image = b.Take();
    NvramStore store = ScannedMemoryStore(image);
    VerifyStoreRecords(&store);
    ASSERT_TRUE(StoreRecordsVerified(&store));
    // Then the write that fails leaves what reached flash at the free space.
    std::copy(c.Left.begin(), c.Left.end(), image.begin() + q);
    if (c.Linked) {
        image[chain + 6] = uint8_t(q - chain);
        image[chain + 7] = 0;
        image[chain + 8] = 0;
    }
    store.FreeSpace = image.data() + q; // as it stood when the write began
    store.LastRecordSize = UINT16(q);
    const UINT8* end = image.data() + q + (c.NothingComposed ? 0 : kRecordSize);

    SettleFailedWrite(&store, end, kRecordSize, AsRecord(image.data() + chain));

    // The image holds what flash holds there: the walks check every record again.
    EXPECT_FALSE(StoreRecordsVerified(&store));

    EXPECT_EQ(long(FreeOffset(&store)) - long(q), c.FreeSpaceMove);
    EXPECT_EQ(store.LastRecordSize, c.LastRecordSize);
    EXPECT_EQ(IsStoreTailClean(&store), c.TailClean);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SettleFailedWriteTest,
    ::testing::Values(
        SettleCase{"NothingComposed", {}, false, true, 0, 33, true},
        SettleCase{"NothingReachedFlash", {}, false, false, 0, 33, true},
        // Readers step over a record without its signature.
        SettleCase{"HeaderWithoutSignature", WithoutSignature(), false, false, kRecordSize, 0, true},
        SettleCase{"CompleteAndLinked", CompleteUpdate(), true, false, kRecordSize, 0, true},
        // Complete but outside the chain: the next write must rebuild.
        SettleCase{"CompleteButUnlinked", CompleteUpdate(), false, false, 0, kRecordSize, false},
        SettleCase{"SomeBytesOfTheHeader", {0xFF, 0xFF, 'A', 'R'}, false, false, 2, kRecordSize, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Records the driver appends keep a verified image verified; a variable
// written, updated and deleted is found by the stepping walk as by the
// checked one.
TEST(StoreVerification, AppendsKeepTheImageVerified)
{
    StoreImageBuilder b(kSize);
    b.AddVariable(Var(u"A", kVendorA, Fill(4, 1)));
    Bytes image = b.Take();
    NvramStore store = ScannedMemoryStore(image);
    VerifyStoreRecords(&store);
    ASSERT_TRUE(StoreRecordsVerified(&store));

    const PlatformContext platform{};
    WriteContext write{};
    write.Checks = &WriteCheckRows;
    const Bytes data = Fill(6, 7);
    ASSERT_STATUS(
        WriteNewRecord(&platform, u"B", &kVendorB, 7, data.size(), data.data(), &store, nullptr, nullptr, nullptr, 0),
        EFI_SUCCESS);
    UINTN nameSize = 0;
    NvarRecord* a = FindInStore(u"A", &kVendorA, &store, &nameSize);
    ASSERT_NE(a, nullptr);
    const Bytes update = Fill(4, 9);
    ASSERT_STATUS(WriteUpdateRecord(write, a, nameSize, 7, update.size(), update.data(), a, nullptr, &store),
                  EFI_SUCCESS);
    EXPECT_TRUE(StoreRecordsVerified(&store));

    NvramStore checked = store;
    ForgetVerification(&checked);
    for (const char16_t* name : {u"A", u"B"}) {
        const EFI_GUID& guid = name[0] == u'A' ? kVendorA : kVendorB;
        EXPECT_EQ(FindInStore(name, &guid, &store, nullptr), FindInStore(name, &guid, &checked, nullptr));
        EXPECT_NE(FindInStore(name, &guid, &store, nullptr), nullptr);
    }
    UINTN size = 16;
    UINT8 buffer[16];
    ASSERT_STATUS(ReadVariableFromStore(u"A", &kVendorA, nullptr, &size, buffer, &store), EFI_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + size), update);
}

// A complete but unlinked record larger than everything in front of it:
// LastRecordSize then reaches back past the start of the image, and judging
// the tail must not read outside the image (AddressSanitizer shows a read
// before the image's first byte).
TEST(SettleFailedWriteBoundsTest, AnUnlinkedRecordLargerThanTheUsedAreaIsJudgedInsideTheImage)
{
    StoreImageBuilder b(kSize);
    const size_t chain = b.AddVariable(Var(u"A", kVendorA, Fill(4, 2))); // 17 bytes, less than the failed 20
    const size_t q = b.End();
    Bytes image = b.Take();
    const Bytes record = CompleteUpdate();
    std::copy(record.begin(), record.end(), image.begin() + q);
    NvramStore store = ScannedMemoryStore(image);
    store.FreeSpace = image.data() + q;
    store.LastRecordSize = UINT16(q);

    SettleFailedWrite(&store, image.data() + q + kRecordSize, kRecordSize, AsRecord(image.data() + chain));
    EXPECT_EQ(FreeOffset(&store), q);
    EXPECT_FALSE(IsStoreTailClean(&store));
}

struct TailCase {
    const char* Name;
    long Offset; // from the free space; byte programmed to 0x00
    bool GuidEntry; // offset counts from the next free GUID entry instead
    bool Clean;
};
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.Name; }

class StoreTailTest : public ::testing::TestWithParam<TailCase> {};

// The tail is clean when the record before the free space is whole, the
// first six bytes of the free space and the first four of the next GUID
// entry are erased.
TEST_P(StoreTailTest, IsCleanOnlyWhenTheNextRecordAndGuidEntryCanBeWritten)
{
    const TailCase& c = GetParam();
    StoreImageBuilder b(kSize);
    b.AddVariable(Var(u"A", kVendorA, Fill(4, 3)));
    const size_t q = b.End();
    Bytes image = b.Take();
    const size_t at = c.GuidEntry ? kSize - 32 + c.Offset : q + c.Offset;
    image[at] = 0x00;
    NvramStore store = ScannedMemoryStore(image);
    store.FreeSpace = image.data() + q;
    store.LastRecordSize = UINT16(q);
    EXPECT_EQ(IsStoreTailClean(&store), c.Clean);
}

INSTANTIATE_TEST_SUITE_P(Tails, StoreTailTest,
                         ::testing::Values(TailCase{"SignatureByte", 3, false, false},
                                           TailCase{"SizeByte", 5, false, false},
                                           TailCase{"NextByte", 6, false, true},
                                           TailCase{"GuidEntryStart", 0, true, false},
                                           TailCase{"GuidEntryFifthByte", 4, true, true},
                                           TailCase{"RecordBeforeTheFreeSpace", -17, false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(CheckStoreTest, AMemoryStoreAlwaysMirrorsItself)
{
    auto check = [](StoreSession& session, NvramStore* store) {
        VarStoreModule& m = session.Module();
        return CheckStore(m.Store, m.Flash, m.Write, &m.Platform, store);
    };
    StoreSession session(Bytes(0x1000, 0xFF), StoreSessionOptions{.Backing = host::MainBacking::Memory});
    EXPECT_EQ(check(session, session.Main()), 0u);
    EXPECT_EQ(check(session, session.Volatile()), 0u);
    EXPECT_STATUS(check(session, nullptr), EFI_UNSUPPORTED);
    StoreSession readOnly(Bytes(0x1000, 0xFF));
    EXPECT_STATUS(check(readOnly, readOnly.Main()), EFI_UNSUPPORTED);
}

} // namespace
