// Rebuilding a store on behalf of a write: compaction when the tail is not
// clean, the first pass that keeps everything, the second pass that keeps
// only what the reclaim filters keep (for the variables the firmware needs
// to work, never for ordinary ones), the keep filters themselves, the boot-order
// preservation and the copy helpers underneath.
#include <map>

#include "host/platform/StatusCodeRecorder.h"
#include "tests/write/WriteTestSupport.h"

using namespace writetest;

namespace {

// A memory store the test owns, outside the StoreTable.
struct OwnStore {
    // Holds the bytes that Store.Base points into, so it must keep its buffer for as long as Store
    // is used. A copied OwnStore would still point at the buffer of the object it was copied from.
    Bytes Image;
    NvramStore Store{};

    explicit OwnStore(Bytes image) : Image(std::move(image))
    {
        Store.Base = Image.data();
        Store.Size = Image.size();
        Store.Flags = NVRAM_STORE_NON_VOLATILE;
        Store.Interface = &MemoryStoreInterface;
        // ResetStore and ScanStore get nothing but the store pointer, so base, size, flags and
        // interface have to be set before these two calls.
        ResetStore(&Store);
        ScanStore(&Store);
    }
};

// The nested defaults image gives "Dflt" four bytes of seed 1, while the stored variable has eight
// bytes of seed 2. A read therefore shows by length and content which of the two it returned.
VariableSpec DefaultsWithDflt() { return DefaultsVariable(u"StdDefaults", DefaultsImage({Var(u"Dflt", kVendorA, Fill(4, 1))}, 0x100)); }

// What survives the second pass, in store order.
void AddKeptVariables(StoreImageBuilder& b)
{
    // This order is part of the expected result. The same function fills the full store and builds
    // the image it is compared with byte for byte after the second pass.
    b.AddVariable(DefaultsWithDflt());
    b.AddVariable(Var(u"Dflt", kVendorA, Fill(8, 2)));        // has a default
    b.AddVariable(Var(u"PK", kGlobal, Fill(16, 3)));          // essential
    b.AddVariable(Var(u"PeiSetting", kPeiNamespace, Fill(12, 4)));
}

// A store so full that no write of 200 bytes or more fits even after
// compaction, while the variables the second pass keeps take little room.
class FullStoreTest : public MemoryStoreTest {
protected:
    // Collects what the module reports through the SMM status code protocol that SetUp installs.
    host::StatusCodeRecorder StatusCodes;
    size_t Variables = 0; // how many variables the fixture stored

    void SetUp() override
    {
        AddKeptVariables(B);
        B.AddVariable(Var(u"Reclaimable", kReclaimableEssential, Fill(10, 5)));
        B.AddVariable(Var(u"BootOrder", kGlobal, Bytes{1, 0}));
        B.AddVariable(Var(u"Boot0001", kGlobal, Fill(20, 6)));
        B.AddVariable(Var(u"Grow", kVendorB, Fill(600, 7)));
        // Four variables from AddKeptVariables and the four added above; the loop counts each
        // filler on top.
        Variables = 8;
        // The first letter changes fastest: i = 0 gives "FillAa", i = 25 "FillZa" and i = 26
        // "FillAb", so names stay distinct for 676 fillers. Each record takes 10 bytes of header,
        // 1 of GUID index, 7 of name and 200 of data, 218 in all. The index is also the data seed,
        // which is why "FillAa" reads back as Fill(200, 0).
        for (int i = 0; B.Room() >= 400; ++i, ++Variables) {
            B.AddVariable(Var(u"Fill" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26)),
                              kVendorB, Fill(200, uint8_t(i))));
        }
        ASSERT_LT(B.Room(), 400u);
        Boot();
        Module().Platform.InSmm = TRUE;
        Module().Platform.SmmStatusCode = StatusCodes.SmmProtocol();
    }

    // The store after a second pass that kept the four and added one variable.
    Bytes SecondPassImage(const VariableSpec& added)
    {
        // A fresh builder is used instead of B, so the expected GUID table holds no entry that
        // only dropped variables needed, such as kVendorB when a global variable is added.
        StoreImageBuilder expected(kSize);
        AddKeptVariables(expected);
        expected.AddVariable(added);
        return expected.Take();
    }
    // Counts by value, so other status codes the module may report do not disturb the tests.
    size_t DropReports()
    {
        size_t n = 0;
        for (const auto& r : StatusCodes.Reports())
            n += r.Value == NVRAM_ERROR_VARIABLES_DROPPED;
        return n;
    }
};

TEST_F(FullStoreTest, ALargeNewVariableGivesUpAfterTheFirstPass)
{
    EXPECT_STATUS(Set(u"Big", kVendorB, kNvBs, Fill(2048, 8)), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Diff(), "");
    // Scratch memory taken for the rebuild has to be returned on the failure path too.
    EXPECT_EQ(Module().Scratch.Busy, 0);
    EXPECT_EQ(Read(u"FillAa", kVendorB).Data, Fill(200, 0));
}

// Only the variables the firmware needs to work may make room by dropping
// others; an ordinary write into a full store answers EFI_OUT_OF_RESOURCES
// and leaves every variable, the boot options among them, as it was.
TEST_F(FullStoreTest, AnOrdinaryWriteDropsNothingAndAnEssentialOneRunsTheSecondPass)
{
    // Same size and data as the ConOut write below. Only name, GUID and attributes differ, so the
    // different outcome cannot come from the size.
    EXPECT_STATUS(Set(u"Mid", kVendorB, kNvBs, Fill(600, 9)), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Read(u"Boot0001", kGlobal).Data, Fill(20, 6));
    EXPECT_EQ(DropReports(), 0u);

    ASSERT_STATUS(Set(u"ConOut", kGlobal, kNvBsRt, Fill(600, 9)), EFI_SUCCESS);
    // Dropped: the filler, the reclaimable essential namespace, and BootOrder
    // with its option (the second pass preserves nothing).
    EXPECT_EQ(ImageDiff(Session().MainImage(), SecondPassImage(Var(u"ConOut", kGlobal, Fill(600, 9)))), "");
    EXPECT_EQ(Read(u"Dflt", kVendorA).Data, Fill(8, 2)) << "the stored value, not the default";
    for (auto [name, guid] : {std::pair{u"Reclaimable", kReclaimableEssential}, std::pair{u"BootOrder", kGlobal},
                              std::pair{u"Boot0001", kGlobal}, std::pair{u"FillAa", kVendorB}}) {
        EXPECT_STATUS(Read(name, guid).Status, EFI_NOT_FOUND) << "name " << char(name[0]);
    }
    EXPECT_EQ(Module().Scratch.Busy, 0);
    // Reported once, with the number of variables dropped (all but the four kept).
    ASSERT_EQ(DropReports(), 1u);
    // The assertion above stops the test when there is no report, so back() has an element to
    // return.
    const host::StatusCodeReport& report = StatusCodes.Reports().back();
    EXPECT_EQ(report.Type, 0x80000002u);
    EXPECT_EQ(report.Value, 0x00051009u);
    // The count appears in the report data low byte first. With 40 fillers, for example, Variables
    // is 48 and dropped is 44, giving the leading bytes 44, 0; the remaining bytes do not depend
    // on the store.
    const uint32_t dropped = uint32_t(Variables - 4);
    EXPECT_EQ(report.Data, (std::vector<uint8_t>{uint8_t(dropped), uint8_t(dropped >> 8), 0, 0, 0, 0, 0, 0, 0x00, 0x01,
                                                 0, 0}));
}

TEST_F(FullStoreTest, APeiVariableGetsTheSecondPassWhateverItsSize)
{
    // The size is the one refused for "Big" under kVendorB. The attributes lack runtime access
    // here, so the expected variable must name kNvBs instead of relying on the default of Var.
    ASSERT_STATUS(Set(u"PeiBlob", kPeiNamespace, kNvBs, Fill(2048, 10)), EFI_SUCCESS);
    EXPECT_EQ(ImageDiff(Session().MainImage(), SecondPassImage(Var(u"PeiBlob", kPeiNamespace, Fill(2048, 10), kNvBs))),
              "");
    EXPECT_EQ(DropReports(), 1u);
}

struct SecondPassCase {
    const char* Name;
    const char16_t* Variable; // "Grow" exists with 600 bytes
    EFI_GUID Guid;
    // The full size after the write, not the growth: 1111 for "Grow" means 600 existing bytes and
    // 511 more.
    size_t NewSize;
    EFI_STATUS Expected;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const SecondPassCase& c, std::ostream* os) { *os << c.Name; }

// WithParamInterface adds just the parameter access. TestWithParam would bring in a second
// ::testing::Test base beside the one FullStoreTest already has.
class SecondPassTest : public FullStoreTest, public ::testing::WithParamInterface<SecondPassCase> {};

// Whatever its size or growth, an ordinary variable never takes the second
// pass; an essential one always does.
TEST_P(SecondPassTest, RunsOnlyForVariablesOnTheKeepLists)
{
    const SecondPassCase& c = GetParam();
    // The attributes must equal those "Grow" was stored with, since a changed set is refused as an
    // invalid parameter before space matters.
    EXPECT_STATUS(Set(c.Variable, c.Guid, kNvBsRt, Fill(c.NewSize, 11)), c.Expected);
    if (c.Expected == EFI_SUCCESS) {
        EXPECT_EQ(ImageDiff(Session().MainImage(), SecondPassImage(Var(c.Variable, c.Guid, Fill(c.NewSize, 11)))), "");
    } else {
        EXPECT_EQ(Diff(), "") << "a failed rebuild leaves the old version valid";
        EXPECT_EQ(Read(u"Grow", kVendorB, 1024).Data, Fill(600, 7));
        EXPECT_EQ(DropReports(), 0u);
    }
}

// The two growth cases lie on either side of 512 bytes and both fail, which shows that growth
// opens no way to the second pass. The case names become part of the test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SecondPassTest,
    ::testing::Values(SecondPassCase{"OrdinaryNew1023", u"Fresh", kVendorB, 1023, EFI_OUT_OF_RESOURCES},
                      SecondPassCase{"OrdinaryGrowBy511", u"Grow", kVendorB, 1111, EFI_OUT_OF_RESOURCES},
                      SecondPassCase{"OrdinaryGrowBy512", u"Grow", kVendorB, 1112, EFI_OUT_OF_RESOURCES},
                      SecondPassCase{"EssentialNew600", u"ConOut", kGlobal, 600, EFI_SUCCESS},
                      SecondPassCase{"EssentialNew2048", u"ConIn", kGlobal, 2048, EFI_SUCCESS}),
    [](const auto& info) { return std::string(info.param.Name); });

class CompactionTest : public MemoryStoreTest {};

TEST_F(CompactionTest, AnUncleanTailMakesTheNextWriteRebuildTheStore)
{
    // The returned value identifies the header record, and the later AddUpdate calls use it to
    // extend the same chain. The newest update is added after "Live", so compaction has to follow
    // the links past other variables' records to find the nine bytes of seed 18.
    const size_t chain = B.AddVariable(Var(u"Chain", kVendorA, Fill(8, 12)));
    B.AddUpdate(chain, Fill(8, 13));
    B.AddUpdate(chain, Fill(3, 14));
    B.AddVariable(Var(u"Dead", kVendorA, Fill(30, 15)));
    B.Delete(B.AddVariable(Var(u"Dead", kVendorA, Fill(30, 16))));
    B.AddVariable(Var(u"Live", kVendorB, Fill(5, 17)));
    // "Dead" was written twice and the second copy deleted: a reader finds
    // the first; compaction keeps only that one.
    B.AddUpdate(chain, Fill(9, 18));
    Boot();
    // The byte lies two past the free offset and leaves the first free byte alone, so a check of
    // that first byte would not notice it.
    Session().MainImage()[FreeOffset(Main()) + 2] = 0x5A; // programmed bytes behind the last record
    ASSERT_FALSE(IsStoreTailClean(Main()));

    ASSERT_STATUS(Set(u"New", kVendorA, kNvBsRt, Fill(5, 19)), EFI_SUCCESS);

    // The chain collapses into one record at the place of its old header, the deleted copy of
    // "Dead" is gone, and the new variable follows the survivors.
    StoreImageBuilder expected(kSize);
    expected.AddVariable(Var(u"Chain", kVendorA, Fill(9, 18)));
    expected.AddVariable(Var(u"Dead", kVendorA, Fill(30, 15)));
    expected.AddVariable(Var(u"Live", kVendorB, Fill(5, 17)));
    expected.AddVariable(Var(u"New", kVendorA, Fill(5, 19)));
    EXPECT_EQ(ImageDiff(Session().MainImage(), expected.Image()), "");
    // The rebuild also removed the stray byte, so the next write would not need another one.
    EXPECT_TRUE(IsStoreTailClean(Main()));

    // Rewriting an existing variable over an unclean tail moves it to the end.
    Session().MainImage()[FreeOffset(Main())] = 0x00;
    ASSERT_STATUS(Set(u"Chain", kVendorA, kNvBsRt, Fill(2, 20)), EFI_SUCCESS);
    // The old "Chain" is left out of the copy and its new value is written last. Both GUIDs are
    // entered up front, kVendorA as entry 0 and kVendorB as entry 1, the order the table already
    // had.
    StoreImageBuilder moved(kSize);
    moved.AddGuid(kVendorA);
    moved.AddGuid(kVendorB);
    moved.AddVariable(Var(u"Dead", kVendorA, Fill(30, 15)));
    moved.AddVariable(Var(u"Live", kVendorB, Fill(5, 17)));
    moved.AddVariable(Var(u"New", kVendorA, Fill(5, 19)));
    moved.AddVariable(Var(u"Chain", kVendorA, Fill(2, 20)));
    EXPECT_EQ(ImageDiff(Session().MainImage(), moved.Image()), "");
    EXPECT_EQ(Read(u"Chain", kVendorA).Data, Fill(2, 20));
}

TEST_F(CompactionTest, ACompactedChainIsOneHeaderRecordWithTheNewestData)
{
    const size_t chain = B.AddVariable(Var(u"Counter", kVendorA, Fill(4, 21)));
    B.AddUpdate(chain, Fill(4, 22));
    B.AddUpdate(chain, Fill(4, 23));
    B.AddUpdate(chain, Fill(6, 24));
    Boot();

    NvramStore compacted;
    // Called directly, without a pending write, so the compacted image can be inspected before
    // anything replaces the main store.
    ASSERT_STATUS(BuildCompactedStore(Main(), nullptr, &compacted, nullptr), EFI_SUCCESS);
    StoreImageBuilder expected(kSize);
    expected.AddVariable(Var(u"Counter", kVendorA, Fill(6, 24)));
    EXPECT_EQ(ImageDiff(compacted.Base, expected.Image().data(), kSize), "");
    // The distance from the first record to the free space is the size of the only record: 10
    // bytes of header, 1 of GUID index, 8 for "Counter" with its terminator and 6 of data, 25 in
    // all.
    EXPECT_EQ(UINTN(compacted.FreeSpace - RecordBytes(compacted.FirstRecord)), expected.End());
    EXPECT_EQ(compacted.GuidCount, 1);
    // The compacted image lives in scratch memory that the caller owns after success. Without this
    // call the busy check below would fail.
    FreeScratch(compacted.Base);
    EXPECT_EQ(Module().Scratch.Busy, 0);
}

TEST_F(CompactionTest, CopyVariableLeavesAVariableTheDestinationHasAlone)
{
    VariableSpec full = Var(u"Wide", kVendorB, Fill(4, 25));
    // Makes the record hold the GUID itself instead of an index into the GUID table.
    full.FullGuid = true;
    B.AddVariable(Var(u"Both", kVendorA, Fill(4, 26)));
    B.AddVariable(full);
    Boot();
    StoreImageBuilder destination(0x400);
    // Two bytes of another seed than the source's four, so an overwritten or appended copy would
    // show in the image comparison.
    destination.AddVariable(Var(u"Both", kVendorA, Fill(2, 27)));
    // The store works on its own copy of the bytes. The builder stays independent and is extended
    // below to give the expected image after the successful copy.
    OwnStore dst(destination.Image());

    EXPECT_STATUS(CopyVariable(u"Both", &kVendorA, Main(), &dst.Store), EFI_ALREADY_STARTED);
    EXPECT_EQ(ImageDiff(dst.Image, destination.Image()), "");
    EXPECT_STATUS(CopyVariable(u"Absent", &kVendorA, Main(), &dst.Store), EFI_NOT_FOUND);

    // A record that carried its full GUID keeps carrying it.
    ASSERT_STATUS(CopyVariable(u"Wide", &kVendorB, Main(), &dst.Store), EFI_SUCCESS);
    destination.AddVariable(full);
    EXPECT_EQ(ImageDiff(dst.Image, destination.Image()), "");
    EXPECT_EQ(Module().Scratch.Busy, 0);
}

struct FilterCase {
    const char16_t* Name;
    EFI_GUID Guid;
    bool Reclaim;  // kept by ReclaimKeepFilters
    bool Recovery; // kept by RecoveryKeepFilters
};
// Narrowing each character to char is enough because the names in the table are plain ASCII.
void PrintTo(const FilterCase& c, std::ostream* os)
{
    for (const char16_t* p = c.Name; *p != 0; ++p)
        *os << char(*p);
}

// A main store whose "StdDefaults" gives "Dflt" a default value.
class DefaultsStoreTest : public MemoryStoreTest {
protected:
    // The defaults variable must be in the image before Boot, as the filter result for "Dflt"
    // depends on its content.
    void SetUp() override
    {
        B.AddVariable(DefaultsWithDflt());
        Boot();
    }
};

class KeepFilterTest : public DefaultsStoreTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(KeepFilterTest, KeepsTheListedVariables)
{
    const FilterCase& c = GetParam();
    // One name and GUID goes through both lists, so a row also pins where the lists differ.
    EXPECT_EQ(RunFilters(ReclaimKeepFilters, c.Name, &c.Guid), c.Reclaim);
    EXPECT_EQ(RunFilters(RecoveryKeepFilters, c.Name, &c.Guid), c.Recovery);
}

constexpr EFI_GUID kSaveSetupGuid = {0x7517573A, 0x796D, 0x4856, {0x9E, 0x1C, 0x86, 0xF0, 0x33, 0xB5, 0x06, 0xFA}};
// Both lists keep even an arbitrary name under this GUID, as the "AnyName" row shows.
constexpr EFI_GUID kWildcardGuid = {0x2FE2CBFC, 0xB9AA, 0x4A93, {0xAB, 0x5B, 0x40, 0x17, 0x3B, 0x58, 0x1C, 0x42}};

// "PKx" shows that the whole name must match and the kVendorA and kVendorB rows that the GUID
// counts too. "BootOrder" passes neither list, so a recovery copy carries it only through the
// preservation hooks. The lists also differ in both directions: reclaiming keeps the PEI
// namespace, the defaults and variables with a default, while recovery keeps the reclaimable
// namespace instead.
INSTANTIATE_TEST_SUITE_P(
    Variables, KeepFilterTest,
    ::testing::Values(FilterCase{u"KEK", kGlobal, true, true}, FilterCase{u"PK", kGlobal, true, true},
                      FilterCase{u"PKx", kGlobal, false, false}, FilterCase{u"ConOut", kGlobal, true, true},
                      FilterCase{u"BootOrder", kGlobal, false, false},
                      FilterCase{u"db", kImageSecurity, true, true},
                      FilterCase{u"AnyName", kImageSecurity, true, true},
                      FilterCase{u"AnyName", kWildcardGuid, true, true},
                      FilterCase{u"MemoryOverwriteRequestControl", kMorControl, true, true},
                      FilterCase{u"MemoryOverwriteRequestControl", kVendorA, false, false},
                      FilterCase{u"SaveQORBISSetup", kSaveSetupGuid, true, true},
                      FilterCase{u"AnyName", kReclaimableEssential, false, true},
                      FilterCase{u"AnyName", kPeiNamespace, true, false},
                      FilterCase{u"StdDefaults", kDefaults, true, false},
                      FilterCase{u"MfgDefaults", kDefaults, true, false},
                      FilterCase{u"Other", kDefaults, false, false},
                      FilterCase{u"Dflt", kVendorA, true, false}, // has a value in the defaults image
                      FilterCase{u"Dflt", kVendorB, false, false}));

TEST_F(DefaultsStoreTest, AMissingNameOrAnEmptyListKeepsNothing)
{
    // A filter list ends at a null entry, so this one is empty. "PK" is kept by both real lists,
    // so the result comes from the list and not from the name.
    const KeepFilter none[] = {nullptr};
    EXPECT_FALSE(RunFilters(none, u"PK", &kGlobal));
    EXPECT_FALSE(RunFilters(ReclaimKeepFilters, nullptr, &kGlobal));
    // Any real name under kImageSecurity is kept, yet a null name is not: the GUID alone does not
    // decide.
    EXPECT_FALSE(RunFilters(RecoveryKeepFilters, nullptr, &kImageSecurity));
    EXPECT_FALSE(RunFilters(ReclaimKeepFilters, u"PK", nullptr));
}

// Stand-ins for the two services a preservation hook gets.
struct FakeSource {
    // The hook takes plain function pointers without a context argument, so the state has to be
    // static. It outlives a test, and each use must begin with Reset.
    static inline Bytes BootOrder;
    static inline bool HasBootOrder = true;
    // Results by variable name; a name without an entry is copied with success.
    static inline std::map<std::u16string, EFI_STATUS> CopyResults;
    static inline std::vector<std::u16string> Copies;

    static EFI_STATUS Get(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data)
    {
        if (!HasBootOrder || std::u16string(name) != u"BootOrder" || !SameGuid(*guid, kGlobal))
            return EFI_NOT_FOUND;
        *attributes = kNvBsRt;
        // Follows the GetVariable convention: a short buffer gets the needed size and no data.
        if (*size < BootOrder.size()) {
            *size = BootOrder.size();
            return EFI_BUFFER_TOO_SMALL;
        }
        *size = BootOrder.size();
        std::copy(BootOrder.begin(), BootOrder.end(), static_cast<uint8_t*>(data));
        return EFI_SUCCESS;
    }
    static EFI_STATUS Copy(const CHAR16* name, const EFI_GUID* guid)
    {
        EXPECT_TRUE(SameGuid(*guid, kGlobal));
        // Recorded before the result is looked up, so a failing copy appears in the list as well.
        Copies.emplace_back(name);
        auto it = CopyResults.find(name);
        return it == CopyResults.end() ? EFI_SUCCESS : it->second;
    }
    // Turns HasBootOrder back on, so a test that wants it missing must clear it after this call.
    static void Reset(Bytes bootOrder)
    {
        BootOrder = std::move(bootOrder);
        HasBootOrder = true;
        CopyResults.clear();
        Copies.clear();
    }
};

TEST(PreserveBootOrderTest, CopiesBootOrderAndEveryListedOptionInOrder)
{
    // Entries are 16-bit, low byte first, and become four uppercase hex digits: 01 00 gives
    // "Boot0001", AB 00 gives "Boot00AB" and 00 10 gives "Boot1000".
    FakeSource::Reset({0x01, 0x00, 0x03, 0x00, 0xAB, 0x00, 0x00, 0x10});
    // An option already present in the destination or missing from the source does not stop the
    // walk, and the overall result is still success.
    FakeSource::CopyResults = {{u"BootOrder", EFI_ALREADY_STARTED}, {u"Boot0003", EFI_NOT_FOUND},
                               {u"Boot00AB", EFI_ALREADY_STARTED}};
    EXPECT_STATUS(PreserveBootOrder(FakeSource::Get, FakeSource::Copy), EFI_SUCCESS);
    EXPECT_EQ(FakeSource::Copies,
              (std::vector<std::u16string>{u"BootOrder", u"Boot0001", u"Boot0003", u"Boot00AB", u"Boot1000"}));
}

TEST(PreserveBootOrderTest, AHundredBytesFitAndMoreAreNotPreserved)
{
    // All 50 entries are zero and name "Boot0000". Repeats are not filtered out, so the count is 1
    // + 100 / 2 = 51.
    FakeSource::Reset(Bytes(100, 0x00));
    EXPECT_STATUS(PreserveBootOrder(FakeSource::Get, FakeSource::Copy), EFI_SUCCESS);
    EXPECT_EQ(FakeSource::Copies.size(), 51u) << "BootOrder and its 50 entries";

    // With 120 bytes not even "BootOrder" itself is copied, and the hook still reports success so
    // that the surrounding copy can go on.
    FakeSource::Reset(Bytes(120, 0x00));
    EXPECT_STATUS(PreserveBootOrder(FakeSource::Get, FakeSource::Copy), EFI_SUCCESS);
    EXPECT_TRUE(FakeSource::Copies.empty());

    FakeSource::Reset({});
    FakeSource::HasBootOrder = false;
    EXPECT_STATUS(PreserveBootOrder(FakeSource::Get, FakeSource::Copy), EFI_SUCCESS);
    EXPECT_TRUE(FakeSource::Copies.empty());
}

TEST(PreserveBootOrderTest, TheFirstCopyErrorEndsTheWalk)
{
    FakeSource::Reset({0x01, 0x00, 0x02, 0x00});
    // "Boot0002" is listed after the failing option and must not be tried.
    FakeSource::CopyResults = {{u"Boot0001", EFI_OUT_OF_RESOURCES}};
    EXPECT_STATUS(PreserveBootOrder(FakeSource::Get, FakeSource::Copy), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(FakeSource::Copies, (std::vector<std::u16string>{u"BootOrder", u"Boot0001"}));

    FakeSource::Reset({0x01, 0x00});
    // "BootOrder" is copied before its options, so an error there leaves them all untouched.
    FakeSource::CopyResults = {{u"BootOrder", EFI_DEVICE_ERROR}};
    EXPECT_STATUS(PreserveBootOrder(FakeSource::Get, FakeSource::Copy), EFI_DEVICE_ERROR);
    EXPECT_EQ(FakeSource::Copies, (std::vector<std::u16string>{u"BootOrder"}));
}

class FilteredCopyTest : public MemoryStoreTest {
protected:
    // Store order differs from boot order on purpose, so the result shows which order the copy
    // followed. "Boot0004" exists but the first test does not list it, and "Other" passes no
    // recovery filter.
    void Source(const Bytes& bootOrder)
    {
        B.AddVariable(Var(u"Other", kVendorA, Fill(4, 28)));
        B.AddVariable(Var(u"Boot0001", kGlobal, Fill(10, 29)));
        B.AddVariable(Var(u"PK", kGlobal, Fill(8, 30)));
        B.AddVariable(Var(u"Boot0004", kGlobal, Fill(10, 31)));
        B.AddVariable(Var(u"BootOrder", kGlobal, bootOrder));
        B.AddVariable(Var(u"Boot0002", kGlobal, Fill(10, 32)));
        Boot();
    }
};

TEST_F(FilteredCopyTest, RecoveryCopyKeepsTheEssentialsAndTheListedBootOptions)
{
    Source({0x02, 0x00, 0x03, 0x00, 0x01, 0x00}); // Boot0003 does not exist
    // Bytes of 0xFF stand for erased memory, so the destination starts without records.
    OwnStore dst(Bytes(0x800, 0xFF));

    ASSERT_STATUS(CopyStoreVariables(Main(), &dst.Store, RecoveryKeepFilters, PreservationHooks), EFI_SUCCESS);

    // "PK" comes first although "Boot0001" precedes it in the source: the filtered variables are
    // copied before the hooks run. The hooks then add "BootOrder" and its options in listed order,
    // 2 before 1, and pass over the missing 3.
    StoreImageBuilder expected(0x800);
    expected.AddVariable(Var(u"PK", kGlobal, Fill(8, 30)));
    expected.AddVariable(Var(u"BootOrder", kGlobal, {0x02, 0x00, 0x03, 0x00, 0x01, 0x00}));
    expected.AddVariable(Var(u"Boot0002", kGlobal, Fill(10, 32)));
    expected.AddVariable(Var(u"Boot0001", kGlobal, Fill(10, 29)));
    EXPECT_EQ(ImageDiff(dst.Image, expected.Image()), "");
    EXPECT_EQ(Module().Preservation.Source, nullptr) << "the hook context is cleared afterwards";
    EXPECT_EQ(Module().Scratch.Busy, 0);
}

TEST_F(FilteredCopyTest, A120ByteBootOrderPreservesNothing)
{
    Source(Fill(120, 33));
    OwnStore dst(Bytes(0x800, 0xFF));
    ASSERT_STATUS(CopyStoreVariables(Main(), &dst.Store, RecoveryKeepFilters, PreservationHooks), EFI_SUCCESS);
    // The filters have already copied "PK" when the hook finds the boot order too long, so the
    // essentials survive without any boot option.
    EXPECT_EQ(MainStoreNames(&dst.Store), (std::vector<std::u16string>{u"PK"}));
}

} // namespace
