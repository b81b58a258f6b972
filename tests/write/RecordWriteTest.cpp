// Record writes of a main store held in memory, compared byte for byte with
// the image the independent builder encodes for the same changes: new
// records, update records and their Next links, appends, unchanged rewrites,
// delete markers, the delete-or-write rules, the attribute and size limits,
// and the space rule that keeps the GUID table apart from the records.
#include "tests/write/WriteTestSupport.h"

using namespace writetest;

namespace {

class RecordWriteTest : public MemoryStoreTest {};

TEST_F(RecordWriteTest, NewRecordsAndUpdatesMatchTheIndependentEncoding)
{
    const size_t alpha = B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 1)));
    Boot();

    // A new variable under a new GUID: the GUID enters the table as entry 1.
    ASSERT_STATUS(Set(u"Beta", kVendorB, kNvBsRt, Fill(5, 2)), EFI_SUCCESS);
    B.AddVariable(Var(u"Beta", kVendorB, Fill(5, 2)));
    EXPECT_EQ(Diff(), "");

    // A changed value: an update record linked from the header record.
    ASSERT_STATUS(Set(u"Alpha", kVendorA, kNvBsRt, Fill(3, 3)), EFI_SUCCESS);
    B.AddUpdate(alpha, Fill(3, 3));
    EXPECT_EQ(Diff(), "");

    // Characters 0x80..0xFF still fit one byte each; one character at 0x100
    // or above makes the whole name UCS-2.
    ASSERT_STATUS(Set(u"Gr\u00FC\u00DFe", kVendorA, kNvBs, Fill(2, 4)), EFI_SUCCESS);
    B.AddVariable(Var(u"Gr\u00FC\u00DFe", kVendorA, Fill(2, 4), kNvBs));
    ASSERT_STATUS(Set(u"\u0141odz", kVendorA, kNvBs, Fill(2, 5)), EFI_SUCCESS);
    B.AddVariable(Var(u"\u0141odz", kVendorA, Fill(2, 5), kNvBs));
    EXPECT_EQ(Diff(), "");

    EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(3, 3));
    EXPECT_EQ(Read(u"\u0141odz", kVendorA).Data, Fill(2, 5));
    EXPECT_EQ(Read(u"Beta", kVendorB).Attributes, kNvBsRt);
    EXPECT_EQ(FreeOffset(Main()), B.End());
    EXPECT_EQ(Module().Flash.Scratch.Busy, 0);
}

TEST_F(RecordWriteTest, VolatileVariablesGoToTheVolatileStore)
{
    Boot();
    ASSERT_STATUS(Set(u"Scratchpad", kVendorA, kBsRt, Fill(7, 6)), EFI_SUCCESS);
    StoreImageBuilder expected(Session().VolatileImage().size());
    expected.AddVariable(Var(u"Scratchpad", kVendorA, Fill(7, 6), kBsRt));
    EXPECT_EQ(ImageDiff(Session().VolatileImage(), expected.Image()), "");
    EXPECT_EQ(Diff(), "") << "the main store is not touched";
    EXPECT_EQ(Read(u"Scratchpad", kVendorA).Attributes, kBsRt);
}

TEST_F(RecordWriteTest, AppendingFourBytesToSixIsOneTwentyByteUpdateRecord)
{
    const size_t header = B.AddVariable(Var(u"Log", kVendorA, Fill(6, 7)));
    Boot();
    const size_t at = FreeOffset(Main());

    ASSERT_STATUS(Set(u"Log", kVendorA, kNvBsRt | kAppend, Fill(4, 8)), EFI_SUCCESS);

    const Bytes& image = Session().MainImage();
    Bytes joined = Fill(6, 7);
    Bytes added = Fill(4, 8);
    joined.insert(joined.end(), added.begin(), added.end());
    EXPECT_EQ(Bytes(image.begin() + at, image.begin() + at + 10),
              (Bytes{'N', 'V', 'A', 'R', 20, 0, 0xFF, 0xFF, 0xFF, 0x88}));
    EXPECT_EQ(Bytes(image.begin() + at + 10, image.begin() + at + 20), joined);
    const size_t distance = at - header;
    EXPECT_EQ(Bytes(image.begin() + header + 6, image.begin() + header + 9),
              (Bytes{uint8_t(distance), uint8_t(distance >> 8), uint8_t(distance >> 16)}));
    B.AddUpdate(header, joined);
    EXPECT_EQ(Diff(), "");

    // The next append links from the update record, not from the header.
    ASSERT_STATUS(Set(u"Log", kVendorA, kNvBsRt | kAppend, Bytes{0x11}), EFI_SUCCESS);
    joined.push_back(0x11);
    B.AddUpdate(header, joined);
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Read(u"Log", kVendorA).Data, joined);
}

TEST_F(RecordWriteTest, RewritingTheSameValueWritesNothing)
{
    const size_t header = B.AddVariable(Var(u"Same", kVendorA, Fill(4, 9)));
    B.AddUpdate(header, Fill(4, 10));
    Boot();

    EXPECT_STATUS(Set(u"Same", kVendorA, kNvBsRt, Fill(4, 10)), EFI_SUCCESS);
    EXPECT_EQ(FreeOffset(Main()), B.End());
    EXPECT_EQ(Diff(), "");
    // The header record's old value is no longer the value: writing it is a change.
    EXPECT_STATUS(Set(u"Same", kVendorA, kNvBsRt, Fill(4, 9)), EFI_SUCCESS);
    EXPECT_GT(FreeOffset(Main()), B.End());
}

// An append of no data changes nothing; an update record without data would
// be shorter than the smallest record and end every later walk.
TEST_F(RecordWriteTest, AppendingNothingWritesNothing)
{
    B.AddVariable(Var(u"Empty", kVendorA, {}));
    B.AddVariable(Var(u"Full", kVendorA, Fill(4, 3)));
    Boot();
    for (const char16_t* name : {u"Empty", u"Full"}) {
        EXPECT_STATUS(Set(name, kVendorA, kNvBsRt | EFI_VARIABLE_APPEND_WRITE, {}), EFI_SUCCESS);
    }
    EXPECT_EQ(FreeOffset(Main()), B.End());
    EXPECT_EQ(Diff(), "");
}

// With an unclean tail the write goes through a rebuild, which must refuse an
// attribute change just as the in-place update does.
TEST_F(RecordWriteTest, AttributeChangeIsRefusedAlsoWhenTheWriteWouldRebuild)
{
    B.AddVariable(Var(u"Persistent", kVendorA, Fill(4, 16)));
    B.AddGuid(kVendorB); // a programmed but unused GUID slot: the tail is not clean
    Boot();
    EXPECT_STATUS(Set(u"Persistent", kVendorA, kNvBs, Fill(4, 18)), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Diff(), "");
}

TEST_F(RecordWriteTest, DeleteClearsOnlyTheValidFlagOfTheHeaderRecord)
{
    const size_t header = B.AddVariable(Var(u"Gone", kVendorA, Fill(5, 11)));
    B.AddUpdate(header, Fill(5, 12));
    B.AddVariable(Var(u"Kept", kVendorA, Fill(5, 13)));
    Boot();
    ASSERT_EQ(Read(u"Gone", kVendorA).Data, Fill(5, 12)) << "the cache knows the variable";

    ASSERT_STATUS(Remove(u"Gone", kVendorA), EFI_SUCCESS);

    B.Delete(header); // the update record stays as it was
    EXPECT_EQ(Diff(), "");
    EXPECT_STATUS(Read(u"Gone", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_STATUS(Remove(u"Gone", kVendorA), EFI_NOT_FOUND);
    EXPECT_EQ(Read(u"Kept", kVendorA).Data, Fill(5, 13));
}

struct DeleteRuleCase {
    const char* Name;
    UINT32 Attributes;
    size_t DataSize;
    bool Deletes;
};
void PrintTo(const DeleteRuleCase& c, std::ostream* os) { *os << c.Name; }

class DeleteRuleTest : public MemoryStoreTest, public ::testing::WithParamInterface<DeleteRuleCase> {};

// Only a call that carries data (or appends) with boot-service access writes.
TEST_P(DeleteRuleTest, DeletesUnlessTheCallCarriesDataWithBootServiceAccess)
{
    const DeleteRuleCase& c = GetParam();
    B.AddVariable(Var(u"Target", kVendorA, Fill(6, 14)));
    Boot();

    ASSERT_STATUS(Set(u"Target", kVendorA, c.Attributes, Fill(c.DataSize, 15)), EFI_SUCCESS);

    ReadResult after = Read(u"Target", kVendorA);
    if (c.Deletes) {
        EXPECT_STATUS(after.Status, EFI_NOT_FOUND);
        EXPECT_EQ(FreeOffset(Main()), B.End()) << "a delete adds no record";
    } else {
        EXPECT_EQ(after.Data, Fill(6, 14)) << "appending nothing keeps the value";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DeleteRuleTest,
    ::testing::Values(DeleteRuleCase{"AttributesZeroWithData", 0, 10, true},
                      DeleteRuleCase{"NonVolatileAloneWithData", kNv, 4, true},
                      DeleteRuleCase{"NoData", kNvBsRt, 0, true},
                      DeleteRuleCase{"AppendWithoutData", kNvBsRt | kAppend, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

struct RefusalCase {
    const char* Name;
    const char16_t* Variable;
    UINT32 Attributes;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

class AttributeChangeTest : public MemoryStoreTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AttributeChangeTest, IsRefusedAndWritesNothing)
{
    const RefusalCase& c = GetParam();
    B.AddVariable(Var(u"Persistent", kVendorA, Fill(4, 16)));
    Boot();
    ASSERT_STATUS(Set(u"InMemory", kVendorA, kBsRt, Fill(4, 17)), EFI_SUCCESS);
    const Bytes volatileBefore = Session().VolatileImage();

    EXPECT_STATUS(Set(c.Variable, kVendorA, c.Attributes, Fill(4, 18)), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(ImageDiff(Session().VolatileImage(), volatileBefore), "");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AttributeChangeTest,
    ::testing::Values(RefusalCase{"NonVolatileWrittenVolatile", u"Persistent", kBsRt},
                      RefusalCase{"VolatileWrittenNonVolatile", u"InMemory", kNvBsRt},
                      RefusalCase{"RuntimeAccessDropped", u"Persistent", kNvBs}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RecordWriteTest, DataSizeAboveFFFFIsRefusedBeforeAnyOtherCheck)
{
    Boot();
    Bytes big(0x10000, 0x42);
    std::u16string empty;
    EFI_GUID guid = kVendorA;
    // An empty name fails the argument rules; the size test comes first.
    VarStoreModule& m = Module();
    EXPECT_STATUS(UpdateVariable(m.Store, m.Flash, m.Write, m.Startup.Phase, &m.Platform, empty.data(), &guid, kNvBs,
                                 0x10000, big.data()),
                  EFI_OUT_OF_RESOURCES);
    EXPECT_STATUS(UpdateVariable(m.Store, m.Flash, m.Write, m.Startup.Phase, &m.Platform, empty.data(), &guid, kNvBs,
                                 0xFFFF, big.data()),
                  EFI_INVALID_PARAMETER);
    EXPECT_STATUS(Set(u"Huge", kVendorA, kNvBs, big), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Diff(), "");
}

TEST_F(RecordWriteTest, NameLongerThanTheStoreIsRefused)
{
    Boot();
    // 0x1800 characters and the terminator: 0x3002 bytes, above the store's 0x3000.
    std::u16string name(0x1800, u'n');
    EXPECT_STATUS(Set(name, kVendorA, kNvBs, Fill(1, 19)), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Module().Flash.Scratch.Busy, 0);
}

TEST_F(RecordWriteTest, AStoreWithoutInterfaceIsNeverWritten)
{
    B.AddVariable(Var(u"Fixed", kVendorA, Fill(4, 28)));
    StoreSession readOnly(B.Image()); // no store interface: inspection only
    EXPECT_STATUS(Set(u"Fixed", kVendorA, kNvBsRt, Fill(4, 29)), EFI_UNSUPPORTED);
    EXPECT_STATUS(Set(u"Fresh", kVendorA, kNvBsRt, Fill(4, 29)), EFI_UNSUPPORTED);
    EXPECT_STATUS(Remove(u"Fixed", kVendorA), EFI_UNSUPPORTED);
    EXPECT_EQ(ImageDiff(readOnly.MainImage(), B.Image()), "");
}

TEST_F(RecordWriteTest, AtRuntimeVolatileVariablesCanNeitherBeCreatedNorDeleted)
{
    B.AddVariable(Var(u"Persistent", kVendorA, Fill(4, 20)));
    B.AddVariable(Var(u"BootOnly", kVendorA, Fill(4, 20), kNvBs));
    Boot();
    ASSERT_STATUS(Set(u"InMemory", kVendorA, kBsRt, Fill(4, 21)), EFI_SUCCESS);
    // A volatile variable is never deleted by a call that says it is non-volatile.
    EXPECT_STATUS(Set(u"InMemory", kVendorA, kNvBsRt, {}), EFI_INVALID_PARAMETER);
    Module().Startup.Phase.AtRuntime = TRUE;

    EXPECT_STATUS(Set(u"Fresh", kVendorA, kBsRt, Fill(4, 22)), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(Remove(u"InMemory", kVendorA), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(Set(u"InMemory", kVendorA, kNvBsRt, {}), EFI_INVALID_PARAMETER) << "a delete naming NV is no way round";
    EXPECT_EQ(Read(u"InMemory", kVendorA).Data, Fill(4, 21));
    EXPECT_STATUS(Set(u"Persistent", kVendorA, kNvBsRt, Fill(4, 23)), EFI_SUCCESS);
    // While runtime access is enforced, a variable the OS cannot see cannot be deleted.
    EXPECT_STATUS(Remove(u"BootOnly", kVendorA), EFI_INVALID_PARAMETER);
    Module().Startup.Phase.EnforceRuntimeAccess = FALSE;
    EXPECT_STATUS(Remove(u"BootOnly", kVendorA), EFI_SUCCESS);
}

struct SpaceCase {
    const char* Name;
    bool NewGuid;
    size_t BytesAboveLimit; // how far the record would reach past the allowed end
    EFI_STATUS Expected;
};
void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.Name; }

class SpaceRuleTest : public ::testing::TestWithParam<SpaceCase> {};

// Between the last record and the next free GUID entry ten bytes stay free;
// a record that needs a new entry needs its 16 bytes as well.
TEST_P(SpaceRuleTest, KeepsTenBytesAndOneSpareGuidEntryFree)
{
    const SpaceCase& c = GetParam();
    constexpr size_t kSize = 0x100;
    StoreImageBuilder b(kSize);
    b.AddVariable(Var(u"A", kVendorA, Fill(3, 24)));
    Bytes image = b.Take();
    const StandaloneMemory memory;
    NvramStore store{};
    store.Base = image.data();
    store.Size = image.size();
    store.Flags = NVRAM_STORE_NON_VOLATILE;
    store.Interface = &memory.Interface.Ops;
    ResetStore(&store);
    ScanStore(&store);
    ASSERT_EQ(store.GuidCount, 1);

    // Allowed end: Size - 16 * (GuidCount + 1) - 10, less 16 for a new entry.
    const size_t limit = kSize - 16 * 2 - 10 - (c.NewGuid ? 16 : 0);
    const size_t overhead = 10 + 1 + 2; // header, GUID index, name "V" and its terminator
    const size_t dataSize = limit + c.BytesAboveLimit - FreeOffset(&store) - overhead;
    const Bytes data = Fill(dataSize, 25);
    const EFI_GUID guid = c.NewGuid ? kVendorB : kVendorA;
    const Bytes before = image;

    const PlatformContext platform{}; // refusals go nowhere
    EXPECT_STATUS(
        WriteNewRecord(&platform, u"V", &guid, kNvBs, data.size(), data.data(), &store, nullptr, nullptr, nullptr, 0),
        c.Expected);
    if (c.Expected == EFI_SUCCESS) {
        EXPECT_EQ(FreeOffset(&store), limit);
    } else {
        EXPECT_EQ(ImageDiff(image, before), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SpaceRuleTest,
    ::testing::Values(SpaceCase{"TenBytesLeft", false, 0, EFI_SUCCESS},
                      SpaceCase{"NineBytesLeft", false, 1, EFI_OUT_OF_RESOURCES},
                      SpaceCase{"TenBytesLeftWithNewGuid", true, 0, EFI_SUCCESS},
                      SpaceCase{"NineBytesLeftWithNewGuid", true, 1, EFI_OUT_OF_RESOURCES}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RecordWriteTest, WithAFullGuidTableANewGuidIsStoredInTheRecord)
{
    // The table's size is learnt from the records: one of them uses entry 255.
    for (uint32_t i = 0; i < 255; ++i) {
        EFI_GUID g = kVendorC;
        g.Data1 = i;
        B.AddGuid(g);
    }
    B.AddVariable(Var(u"Last", kVendorC, Fill(1, 27), kNvBs));
    ASSERT_EQ(B.GuidCount(), 256u);
    Boot();
    ASSERT_EQ(Main()->GuidCount, 256);
    ASSERT_STATUS(Set(u"Late", kVendorB, kNvBs, Fill(3, 26)), EFI_SUCCESS);
    B.AddVariable(Var(u"Late", kVendorB, Fill(3, 26), kNvBs)); // full GUID, table unchanged
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Read(u"Late", kVendorB).Data, Fill(3, 26));
}

} // namespace

namespace {

// A record may not exceed 0xFFFE bytes (its Size field is 16 bits): a write
// that would need more is refused however much room the store has, and the
// store stays walkable and writable.
TEST(RecordSizeLimit, ARecordAbove0xFFFEBytesIsRefused)
{
    StoreImageBuilder b(0x30000);
    b.AddVariable(Var(u"Kept", kVendorA, {1}));
    StoreSessionOptions options;
    options.Backing = host::MainBacking::Memory;
    StoreSession session(b.Take(), options);
    // 10 header + 1 index + 5 name ("Huge\0") + 0xFFF0 data = 0x10000 bytes.
    EXPECT_STATUS(Set(u"Huge", kVendorA, kNvBs, Bytes(0xFFF0, 0x5A)), EFI_OUT_OF_RESOURCES);
    // 0xFFFE bytes exactly still fit.
    EXPECT_STATUS(Set(u"Huge", kVendorA, kNvBs, Bytes(0xFFEE, 0x5A)), EFI_SUCCESS);
    EXPECT_EQ(Read(u"Kept", kVendorA).Data, Bytes{1});
    const std::vector<VariableName> expected = {{u"Kept", kVendorA}, {u"Huge", kVendorA}};
    EXPECT_EQ(EnumerateAll(), expected);
    EXPECT_STATUS(Set(u"After", kVendorA, kNvBs, {2}), EFI_SUCCESS);
}

} // namespace
