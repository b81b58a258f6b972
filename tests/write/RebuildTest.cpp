// Rebuilding a store on behalf of a write: compaction when the tail is not
// clean, the first pass that keeps everything, the second pass (to create a
// variable the firmware needs to work, or to write a Secure Boot key; never
// for ordinary ones) with its keep set, the keep filters themselves, the
// boot-order preservation and the copy helpers underneath.
#include <map>

#include "host/platform/StatusCodeRecorder.h"
#include "tests/write/WriteTestSupport.h"

using namespace writetest;

namespace {

// A memory store the test owns, outside the StoreTable, changed through the
// instance's memory interface.
struct OwnStore {
    // Holds the bytes that Store.Base points into, so it must keep its buffer for as long as Store
    // is used. A copied OwnStore would still point at the buffer of the object it was copied from.
    Bytes Image;
    NvramStore Store{};

    OwnStore(const MemoryInterface& memory, Bytes image) : Image(std::move(image))
    {
        Store.Base = Image.data();
        Store.Size = Image.size();
        Store.Flags = NVRAM_STORE_NON_VOLATILE;
        Store.Interface = &memory.Ops;
        ResetStore(&Store);
        ScanStore(&Store);
    }
};

// The nested defaults image gives "Dflt" four bytes of seed 1, while the stored variable has eight
// bytes of seed 2. A read therefore shows by length and content which of the two it returned.
VariableSpec DefaultsWithDflt() { return DefaultsVariable(u"StdDefaults", DefaultsImage({Var(u"Dflt", kVendorA, Fill(4, 1))}, 0x100)); }

constexpr EFI_GUID kBrowserSetupGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
constexpr EFI_GUID kLockMailboxGuid = {0x504AF431, 0x3025, 0x4D32, {0x9F, 0xBF, 0xE9, 0xF3, 0x18, 0x55, 0x55, 0x1D}};
constexpr EFI_GUID kPasswordFlagsGuid = {0xD53AB180, 0xEACD, 0x4C2B, {0xBA, 0x2C, 0x7B, 0xDC, 0xA9, 0x7F, 0x51, 0x7B}};

// What survives every second pass, in store order: the defaults and what has
// a default, the essential variables, the pre-memory namespace, the boot
// manager's variables and those of the setup passwords and the lock mailbox.
std::vector<VariableSpec> KeptVariables()
{
    return {
        DefaultsWithDflt(),
        Var(u"Dflt", kVendorA, Fill(8, 2)), // has a default
        Var(u"PK", kGlobal, Fill(16, 3)),
        Var(u"ConIn", kGlobal, Fill(6, 40)),
        Var(u"dbx", kImageSecurity, Fill(12, 41)),
        Var(u"PeiSetting", kPeiNamespace, Fill(12, 4)),
        Var(u"BootOrder", kGlobal, Bytes{1, 0, 2, 0}),
        Var(u"Boot0001", kGlobal, Fill(20, 6)),
        Var(u"BootNext", kGlobal, Bytes{1, 0}),
        Var(u"DriverOrder", kGlobal, Bytes{2, 0}),
        Var(u"Driver0002", kGlobal, Fill(14, 42)),
        Var(u"KeyA0FF", kGlobal, Fill(9, 43)),
        Var(u"QORBISSetup", kBrowserSetupGuid, Fill(81, 44), kNvBs),
        Var(u"NvLockMailbox", kLockMailboxGuid, Fill(8, 45), kNvBs),
        Var(u"VELDPSWFlagTable", kPasswordFlagsGuid, Bytes{0, 0}),
    };
}

// Kept only when the variable written shares their namespace.
VariableSpec ErrOut() { return Var(u"ErrOut", kGlobal, Fill(3000, 46)); }
VariableSpec NotAnOption() { return Var(u"Boot00a1", kGlobal, Fill(10, 47)); } // lower-case digits
VariableSpec Reclaimable() { return Var(u"Reclaimable", kReclaimableEssential, Fill(10, 5)); }

// A store so full that no write of 200 bytes or more fits even after
// compaction, while the variables the second pass keeps take little room.
class FullStoreTest : public MemoryStoreTest {
protected:
    // Collects what the module reports through the SMM status code protocol that SetUp installs.
    host::StatusCodeRecorder StatusCodes;
    size_t Variables = 0; // how many variables the fixture stored

    void SetUp() override
    {
        for (const VariableSpec& v : KeptVariables())
            B.AddVariable(v);
        B.AddVariable(ErrOut());
        B.AddVariable(NotAnOption());
        B.AddVariable(Reclaimable());
        B.AddVariable(Var(u"Grow", kVendorB, Fill(600, 7)));
        Variables = KeptVariables().size() + 4;
        for (int i = 0; B.Room() >= 400; ++i, ++Variables) {
            B.AddVariable(Var(u"Fill" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26)),
                              kVendorB, Fill(200, uint8_t(i))));
        }
        ASSERT_LT(B.Room(), 400u);
        Boot();
        Module().Platform.InSmm = TRUE;
        Module().Platform.SmmStatusCode = StatusCodes.SmmProtocol();
    }

    // The store after a second pass: the variables every pass keeps (without
    // the one rewritten), those of the written namespace, then the new version.
    static StoreImageBuilder SecondPassStore(const std::vector<VariableSpec>& sameNamespace,
                                             const std::u16string& rewritten = u"")
    {
        StoreImageBuilder expected(kSize);
        for (const VariableSpec& v : KeptVariables())
            if (v.Name != rewritten)
                expected.AddVariable(v);
        for (const VariableSpec& v : sameNamespace)
            expected.AddVariable(v);
        return expected;
    }
    static Bytes SecondPassImage(const std::vector<VariableSpec>& sameNamespace, const VariableSpec& added)
    {
        StoreImageBuilder expected = SecondPassStore(sameNamespace, added.Name);
        expected.AddVariable(added);
        return expected.Take();
    }
    std::vector<host::StatusCodeReport> DropReports()
    {
        std::vector<host::StatusCodeReport> drops;
        for (const auto& r : StatusCodes.Reports())
            if (r.Value == NVRAM_ERROR_VARIABLES_DROPPED)
                drops.push_back(r);
        return drops;
    }
    // A full store is left as it was: no variable lost, nothing reported.
    void ExpectUnchanged()
    {
        EXPECT_EQ(Diff(), "") << "a failed rebuild leaves every variable as it was";
        EXPECT_TRUE(DropReports().empty());
        EXPECT_EQ(Module().Flash.Scratch.Busy, 0);
    }
};

// The extended data of a drop report: the count, no offset, the main copy,
// reason 1 (second pass), then the vendor GUID and name of the first
// variable dropped.
Bytes DropReport(uint16_t count, const Bytes& guid, const std::u16string& name)
{
    Bytes data{uint8_t(count), uint8_t(count >> 8), 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0};
    data.insert(data.end(), guid.begin(), guid.end());
    for (char16_t c : name) {
        data.push_back(uint8_t(c));
        data.push_back(uint8_t(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}
const Bytes kGlobalGuidBytes = {0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11,
                                0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C};
const Bytes kReclaimableGuidBytes = {0xBD, 0x9A, 0xFA, 0x77, 0x59, 0x03, 0x32, 0x4D,
                                     0xBD, 0x60, 0x28, 0xF4, 0xE7, 0x8F, 0x78, 0x4B};

TEST_F(FullStoreTest, ALargeNewVariableGivesUpAfterTheFirstPass)
{
    EXPECT_STATUS(Set(u"Big", kVendorB, kNvBs, Fill(2048, 8)), EFI_OUT_OF_RESOURCES);
    ExpectUnchanged();
    EXPECT_EQ(Read(u"FillAa", kVendorB).Data, Fill(200, 0));
}

// Creating a variable of the pre-memory namespace keeps every class of the
// second pass's keep set; the global variables that are no boot manager's
// and the reclaimable essential namespace go, and the report names the first.
TEST_F(FullStoreTest, TheSecondPassKeepsTheBootManagerAndThePasswordVariables)
{
    ASSERT_STATUS(Set(u"PeiBlob", kPeiNamespace, kNvBs, Fill(2048, 10)), EFI_SUCCESS);
    EXPECT_EQ(ImageDiff(Session().MainImage(), SecondPassImage({}, Var(u"PeiBlob", kPeiNamespace, Fill(2048, 10), kNvBs))),
              "");
    EXPECT_EQ(Read(u"Dflt", kVendorA).Data, Fill(8, 2)) << "the stored value, not the default";
    EXPECT_STATUS(Read(u"ErrOut", kGlobal, 4096).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Module().Flash.Scratch.Busy, 0);
    const std::vector<host::StatusCodeReport> drops = DropReports();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].Type, 0x80000002u);
    EXPECT_EQ(drops[0].Data, DropReport(uint16_t(Variables - KeptVariables().size()), kGlobalGuidBytes, u"ErrOut"));
}

// The namespace of the variable written stays whole: a new "ConOut" keeps
// every global variable, a new variable under the reclaimable essential
// namespace keeps the rest of that namespace.
TEST_F(FullStoreTest, TheSecondPassKeepsTheNamespaceOfTheVariableWritten)
{
    ASSERT_STATUS(Set(u"ConOut", kGlobal, kNvBsRt, Fill(600, 9)), EFI_SUCCESS);
    EXPECT_EQ(ImageDiff(Session().MainImage(), SecondPassImage({ErrOut(), NotAnOption()}, Var(u"ConOut", kGlobal, Fill(600, 9)))),
              "");
    std::vector<host::StatusCodeReport> drops = DropReports();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].Data, DropReport(uint16_t(Variables - KeptVariables().size() - 2), kReclaimableGuidBytes,
                                        u"Reclaimable"));

    Boot();
    Module().Platform.InSmm = TRUE;
    Module().Platform.SmmStatusCode = StatusCodes.SmmProtocol();
    StatusCodes.Clear();
    ASSERT_STATUS(Set(u"Fresh", kReclaimableEssential, kNvBsRt, Fill(1500, 11)), EFI_SUCCESS);
    EXPECT_EQ(ImageDiff(Session().MainImage(),
                        SecondPassImage({Reclaimable()}, Var(u"Fresh", kReclaimableEssential, Fill(1500, 11)))),
              "");
    drops = DropReports();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].Data, DropReport(uint16_t(Variables - KeptVariables().size() - 1), kGlobalGuidBytes, u"ErrOut"));
}

// When what the second pass must keep leaves no room for the new record,
// nothing is committed: "ConOut" as large as the room left beside the keep
// set and the global namespace (dropping "ErrOut" would make room).
TEST_F(FullStoreTest, AKeepSetThatLeavesNoRoomCommitsNothing)
{
    const size_t room = SecondPassStore({ErrOut(), NotAnOption()}).Room();
    EXPECT_STATUS(Set(u"ConOut", kGlobal, kNvBsRt, Fill(room, 12)), EFI_OUT_OF_RESOURCES);
    ExpectUnchanged();
    EXPECT_EQ(Read(u"FillAa", kVendorB).Data, Fill(200, 0));
}

struct SecondPassCase {
    const char* Name;
    const char16_t* Variable;
    EFI_GUID Guid;
    UINT32 Attributes;
    size_t NewSize;
    EFI_STATUS Expected;
    std::vector<VariableSpec> SameNamespace{}; // what the second pass keeps of the variable's namespace
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const SecondPassCase& c, std::ostream* os) { *os << c.Name; }

// WithParamInterface adds just the parameter access. TestWithParam would bring in a second
// ::testing::Test base beside the one FullStoreTest already has.
class SecondPassTest : public FullStoreTest, public ::testing::WithParamInterface<SecondPassCase> {};

// Whatever its size or growth, an ordinary variable never takes the second
// pass, and of the variables the firmware needs only a creation does (the
// signed writes of PK, KEK, db and dbx, which take it too, are tested on the
// board with real signatures). A refused update keeps the old value.
TEST_P(SecondPassTest, RunsOnlyToCreateANeededVariableOrToWriteAKey)
{
    const SecondPassCase& c = GetParam();
    ReadResult before = Read(c.Variable, c.Guid, 4096);
    EXPECT_STATUS(Update(Module(), c.Variable, c.Guid, c.Attributes, Fill(c.NewSize, 11)), c.Expected);
    if (c.Expected != EFI_SUCCESS) {
        ExpectUnchanged();
        ReadResult after = Read(c.Variable, c.Guid, 4096);
        EXPECT_STATUS(after.Status, before.Status);
        EXPECT_EQ(after.Data, before.Data);
        return;
    }
    EXPECT_EQ(ImageDiff(Session().MainImage(),
                        SecondPassImage(c.SameNamespace, Var(c.Variable, c.Guid, Fill(c.NewSize, 11)))),
              "");
    EXPECT_EQ(DropReports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SecondPassTest,
    ::testing::Values(
        SecondPassCase{"OrdinaryNew1023", u"Fresh", kVendorB, kNvBsRt, 1023, EFI_OUT_OF_RESOURCES},
        SecondPassCase{"OrdinaryGrowBy511", u"Grow", kVendorB, kNvBsRt, 1111, EFI_OUT_OF_RESOURCES},
        SecondPassCase{"OrdinaryGrowBy512", u"Grow", kVendorB, kNvBsRt, 1112, EFI_OUT_OF_RESOURCES},
        SecondPassCase{"EssentialNew2048", u"ConOut", kGlobal, kNvBsRt, 2048, EFI_SUCCESS, {ErrOut(), NotAnOption()}},
        SecondPassCase{"EssentialUpdate", u"ConIn", kGlobal, kNvBsRt, 2048, EFI_OUT_OF_RESOURCES},
        SecondPassCase{"EssentialAppend", u"ConIn", kGlobal, kNvBsRt | kAppend, 2048, EFI_OUT_OF_RESOURCES},
        SecondPassCase{"PeiUpdate", u"PeiSetting", kPeiNamespace, kNvBsRt, 2048, EFI_OUT_OF_RESOURCES},
        SecondPassCase{"BootOptionUpdate", u"Boot0001", kGlobal, kNvBsRt, 2048, EFI_OUT_OF_RESOURCES}),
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
    ASSERT_STATUS(
        BuildCompactedStore(Module().Flash, Module().Write, &Module().Platform, Main(), nullptr, &compacted, nullptr),
        EFI_SUCCESS);
    StoreImageBuilder expected(kSize);
    expected.AddVariable(Var(u"Counter", kVendorA, Fill(6, 24)));
    EXPECT_EQ(ImageDiff(compacted.Base, expected.Image().data(), kSize), "");
    EXPECT_EQ(UINTN(compacted.FreeSpace - RecordBytes(compacted.FirstRecord)), expected.End());
    EXPECT_EQ(compacted.GuidCount, 1);
    FreeScratch(Module().Flash.Scratch, compacted.Base);
    EXPECT_EQ(Module().Flash.Scratch.Busy, 0);
}

TEST_F(CompactionTest, CopyVariableLeavesAVariableTheDestinationHasAlone)
{
    VariableSpec full = Var(u"Wide", kVendorB, Fill(4, 25));
    full.FullGuid = true;
    B.AddVariable(Var(u"Both", kVendorA, Fill(4, 26)));
    B.AddVariable(full);
    Boot();
    StoreImageBuilder destination(0x400);
    destination.AddVariable(Var(u"Both", kVendorA, Fill(2, 27)));
    OwnStore dst(Module().Flash.Memory, destination.Image());

    auto copy = [&](const CHAR16* name, const EFI_GUID& guid) {
        return CopyVariable(Module().Flash, Module().Write, &Module().Platform, name, &guid, Main(), &dst.Store);
    };
    EXPECT_STATUS(copy(u"Both", kVendorA), EFI_ALREADY_STARTED);
    EXPECT_EQ(ImageDiff(dst.Image, destination.Image()), "");
    EXPECT_STATUS(copy(u"Absent", kVendorA), EFI_NOT_FOUND);

    // A record that carried its full GUID keeps carrying it.
    ASSERT_STATUS(copy(u"Wide", kVendorB), EFI_SUCCESS);
    destination.AddVariable(full);
    EXPECT_EQ(ImageDiff(dst.Image, destination.Image()), "");
    EXPECT_EQ(Module().Flash.Scratch.Busy, 0);
}

struct FilterCase {
    const char16_t* Name;
    EFI_GUID Guid;
    bool Reclaim;    // kept by ReclaimKeepFilters
    bool Recovery;   // kept by RecoveryKeepFilters
    bool SecondPass; // kept by SecondPassKeepFilters for a write under kVendorB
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
    EFI_GUID written = kVendorB;
    EXPECT_EQ(RunFilters(ReclaimKeepFilters, c.Name, &c.Guid), c.Reclaim);
    EXPECT_EQ(RunFilters(RecoveryKeepFilters, c.Name, &c.Guid), c.Recovery);
    EXPECT_EQ(RunFilters(SecondPassKeepFilters, c.Name, &c.Guid, &written), c.SecondPass);
}

constexpr EFI_GUID kSaveSetupGuid = {0x7517573A, 0x796D, 0x4856, {0x9E, 0x1C, 0x86, 0xF0, 0x33, 0xB5, 0x06, 0xFA}};
// Both lists keep even an arbitrary name under this GUID, as the "AnyName" row shows.
constexpr EFI_GUID kWildcardGuid = {0x2FE2CBFC, 0xB9AA, 0x4A93, {0xAB, 0x5B, 0x40, 0x17, 0x3B, 0x58, 0x1C, 0x42}};

INSTANTIATE_TEST_SUITE_P(
    Variables, KeepFilterTest,
    ::testing::Values(FilterCase{u"KEK", kGlobal, true, true, true}, FilterCase{u"PK", kGlobal, true, true, true},
                      FilterCase{u"PKx", kGlobal, false, false, false}, FilterCase{u"ConOut", kGlobal, true, true, true},
                      FilterCase{u"BootOrder", kGlobal, false, false, true},
                      FilterCase{u"BootNext", kGlobal, false, false, true},
                      FilterCase{u"DriverOrder", kGlobal, false, false, true},
                      FilterCase{u"Boot00FE", kGlobal, false, false, true},
                      FilterCase{u"Driver0000", kGlobal, false, false, true},
                      FilterCase{u"KeyFFFF", kGlobal, false, false, true},
                      FilterCase{u"Boot00fe", kGlobal, false, false, false}, // option numbers are upper-case hex
                      FilterCase{u"Boot001", kGlobal, false, false, false},
                      FilterCase{u"Boot00011", kGlobal, false, false, false},
                      FilterCase{u"BootG001", kGlobal, false, false, false},
                      FilterCase{u"Boot0001", kVendorA, false, false, false},
                      FilterCase{u"BootOrder", kVendorA, false, false, false},
                      FilterCase{u"ErrOut", kGlobal, false, false, false},
                      FilterCase{u"QORBISSetup", kBrowserSetupGuid, false, false, true},
                      FilterCase{u"NvLockMailbox", kLockMailboxGuid, false, false, true},
                      FilterCase{u"VELDPSWFlagTable", kPasswordFlagsGuid, false, false, true},
                      FilterCase{u"QORBISSetup", kGlobal, false, false, false},
                      FilterCase{u"Anything", kVendorB, false, false, true}, // the namespace written
                      FilterCase{u"db", kImageSecurity, true, true, true},
                      FilterCase{u"AnyName", kImageSecurity, true, true, true},
                      FilterCase{u"AnyName", kWildcardGuid, true, true, true},
                      FilterCase{u"MemoryOverwriteRequestControl", kMorControl, true, true, true},
                      FilterCase{u"MemoryOverwriteRequestControl", kVendorA, false, false, false},
                      FilterCase{u"SaveQORBISSetup", kSaveSetupGuid, true, true, true},
                      FilterCase{u"AnyName", kReclaimableEssential, false, true, false},
                      FilterCase{u"AnyName", kPeiNamespace, true, false, true},
                      FilterCase{u"StdDefaults", kDefaults, true, false, true},
                      FilterCase{u"MfgDefaults", kDefaults, true, false, true},
                      FilterCase{u"Other", kDefaults, false, false, false},
                      FilterCase{u"Dflt", kVendorA, true, false, true}, // has a value in the defaults image
                      FilterCase{u"Dflt", kVendorB, false, false, true}));

TEST_F(DefaultsStoreTest, AMissingNameOrAnEmptyListKeepsNothing)
{
    const KeepFilter none[] = {nullptr};
    EXPECT_FALSE(RunFilters(none, u"PK", &kGlobal));
    EXPECT_FALSE(RunFilters(ReclaimKeepFilters, nullptr, &kGlobal));
    EXPECT_FALSE(RunFilters(RecoveryKeepFilters, nullptr, &kImageSecurity));
    EXPECT_FALSE(RunFilters(ReclaimKeepFilters, u"PK", nullptr));
    EXPECT_FALSE(RunFilters(SecondPassKeepFilters, u"Anything", &kVendorB)) << "no namespace given";
}

// Stand-ins for the two services a preservation hook gets, bound to the
// context Token: the hook hands its context to every call.
struct FakeSource {
    static inline int Token;
    // The hook takes plain function pointers without a context argument, so the state has to be
    // static. It outlives a test, and each use must begin with Reset.
    static inline Bytes BootOrder;
    static inline bool HasBootOrder = true;
    // Results by variable name; a name without an entry is copied with success.
    static inline std::map<std::u16string, EFI_STATUS> CopyResults;
    static inline std::vector<std::u16string> Copies;

    static EFI_STATUS Get(VOID* context, const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                          VOID* data)
    {
        EXPECT_EQ(context, &Token);
        if (!HasBootOrder || std::u16string(name) != u"BootOrder" || !SameGuid(*guid, kGlobal))
            return EFI_NOT_FOUND;
        *attributes = kNvBsRt;
        if (*size < BootOrder.size()) {
            *size = BootOrder.size();
            return EFI_BUFFER_TOO_SMALL;
        }
        *size = BootOrder.size();
        std::copy(BootOrder.begin(), BootOrder.end(), static_cast<uint8_t*>(data));
        return EFI_SUCCESS;
    }
    static EFI_STATUS Copy(VOID* context, const CHAR16* name, const EFI_GUID* guid)
    {
        EXPECT_EQ(context, &Token);
        EXPECT_TRUE(SameGuid(*guid, kGlobal));
        Copies.emplace_back(name);
        auto it = CopyResults.find(name);
        return it == CopyResults.end() ? EFI_SUCCESS : it->second;
    }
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
    FakeSource::Reset({0x01, 0x00, 0x03, 0x00, 0xAB, 0x00, 0x00, 0x10});
    FakeSource::CopyResults = {{u"BootOrder", EFI_ALREADY_STARTED}, {u"Boot0003", EFI_NOT_FOUND},
                               {u"Boot00AB", EFI_ALREADY_STARTED}};
    EXPECT_STATUS(PreserveBootOrder(&FakeSource::Token, FakeSource::Get, FakeSource::Copy), EFI_SUCCESS);
    EXPECT_EQ(FakeSource::Copies,
              (std::vector<std::u16string>{u"BootOrder", u"Boot0001", u"Boot0003", u"Boot00AB", u"Boot1000"}));
}

TEST(PreserveBootOrderTest, AHundredBytesFitAndMoreAreNotPreserved)
{
    FakeSource::Reset(Bytes(100, 0x00));
    EXPECT_STATUS(PreserveBootOrder(&FakeSource::Token, FakeSource::Get, FakeSource::Copy), EFI_SUCCESS);
    EXPECT_EQ(FakeSource::Copies.size(), 51u) << "BootOrder and its 50 entries";

    FakeSource::Reset(Bytes(120, 0x00));
    EXPECT_STATUS(PreserveBootOrder(&FakeSource::Token, FakeSource::Get, FakeSource::Copy), EFI_SUCCESS);
    EXPECT_TRUE(FakeSource::Copies.empty());

    FakeSource::Reset({});
    FakeSource::HasBootOrder = false;
    EXPECT_STATUS(PreserveBootOrder(&FakeSource::Token, FakeSource::Get, FakeSource::Copy), EFI_SUCCESS);
    EXPECT_TRUE(FakeSource::Copies.empty());
}

TEST(PreserveBootOrderTest, TheFirstCopyErrorEndsTheWalk)
{
    FakeSource::Reset({0x01, 0x00, 0x02, 0x00});
    FakeSource::CopyResults = {{u"Boot0001", EFI_OUT_OF_RESOURCES}};
    EXPECT_STATUS(PreserveBootOrder(&FakeSource::Token, FakeSource::Get, FakeSource::Copy), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(FakeSource::Copies, (std::vector<std::u16string>{u"BootOrder", u"Boot0001"}));

    FakeSource::Reset({0x01, 0x00});
    FakeSource::CopyResults = {{u"BootOrder", EFI_DEVICE_ERROR}};
    EXPECT_STATUS(PreserveBootOrder(&FakeSource::Token, FakeSource::Get, FakeSource::Copy), EFI_DEVICE_ERROR);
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
    OwnStore dst(Module().Flash.Memory, Bytes(0x800, 0xFF));

    ASSERT_STATUS(CopyStoreVariables(Module().Flash, Module().Write, &Module().Platform, Main(), &dst.Store,
                                     RecoveryKeepFilters, PreservationHooks),
                  EFI_SUCCESS);

    StoreImageBuilder expected(0x800);
    expected.AddVariable(Var(u"PK", kGlobal, Fill(8, 30)));
    expected.AddVariable(Var(u"BootOrder", kGlobal, {0x02, 0x00, 0x03, 0x00, 0x01, 0x00}));
    expected.AddVariable(Var(u"Boot0002", kGlobal, Fill(10, 32)));
    expected.AddVariable(Var(u"Boot0001", kGlobal, Fill(10, 29)));
    EXPECT_EQ(ImageDiff(dst.Image, expected.Image()), "");
    EXPECT_EQ(Module().Flash.Scratch.Busy, 0);
}

TEST_F(FilteredCopyTest, A120ByteBootOrderPreservesNothing)
{
    Source(Fill(120, 33));
    OwnStore dst(Module().Flash.Memory, Bytes(0x800, 0xFF));
    ASSERT_STATUS(CopyStoreVariables(Module().Flash, Module().Write, &Module().Platform, Main(), &dst.Store,
                                     RecoveryKeepFilters, PreservationHooks),
                  EFI_SUCCESS);
    EXPECT_EQ(MainStoreNames(&dst.Store), (std::vector<std::u16string>{u"PK"}));
}

} // namespace
