// The pre-memory phase's variable list ("QorPeiVarStr") and variable store,
// brought in at start-up from HOBs built by the board's own encoders.
#include "tests/boot/BootRig.h"

namespace boottest {
namespace {

using host::PeiStoreLayout;
using host::PeiVariable;
using host::PeiVariableListEntry;
using host::PeiVariableStoreBuilder;

class PeiImportTest : public BootRig {
protected:
    Read PeiList() { return SmmGet(u"QorPeiVarStr", kPeiNamespace, 0x10000); }
};

const PeiVariableListEntry kSetupEntry{SETUP_VARIABLE_GUID, u"Setup", {}};
const PeiVariableListEntry kTimeoutEntry{kGlobal, u"Timeout", {0xAB}};

TEST_F(PeiImportTest, ListCollectsEachVariableOnceInHobOrder)
{
    host::AddPeiVariableListHob(Hobs, kSetupEntry);
    host::AddPeiVariableListHob(Hobs, kTimeoutEntry);
    host::AddPeiVariableListHob(Hobs, kSetupEntry); // asked for twice
    // The same name under another GUID is another variable.
    host::AddPeiVariableListHob(Hobs, {kTestGuid, kSetupEntry.Name, {}});
    StartBoard();
    Read r = PeiList();
    ASSERT_EQ(r.Status, EFI_SUCCESS);
    EXPECT_EQ(r.Attributes, 0x03u);
    Bytes expected = {3, 0};
    for (const PeiVariableListEntry& e : {kSetupEntry, kTimeoutEntry, PeiVariableListEntry{kTestGuid, kSetupEntry.Name, {}}}) {
        Bytes encoded = host::EncodePeiVariableListEntry(e);
        expected.insert(expected.end(), encoded.begin(), encoded.end());
    }
    EXPECT_EQ(r.Data, expected);
}

TEST_F(PeiImportTest, ListTooLargeOrDamagedIsNotWritten)
{
    // Two entries of 0x6000 bytes each cannot fit 0xC000 with the count.
    Bytes big(0x6000 - 2 * 6, 0);
    host::AddPeiVariableListHob(Hobs, {kTestGuid, u"Big1", big});
    host::AddPeiVariableListHob(Hobs, {kTestGuid, u"Big2", big});
    StartBoard();
    EXPECT_EQ(PeiList().Status, EFI_NOT_FOUND);
}

// Each entry occupies 18 bytes of header besides EntrySize: two entries whose
// EntrySizes alone fit 0xC000 with the count may still overflow the list.
struct ListSizeCase {
    const char* Name;
    size_t EntrySize; // of each of the two entries ("Big1"/"Big2": 10 name bytes)
    bool Written;
};
void PrintTo(const ListSizeCase& c, std::ostream* os) { *os << c.Name; }
class PeiListSizeTest : public PeiImportTest, public ::testing::WithParamInterface<ListSizeCase> {};

TEST_P(PeiListSizeTest, CountsTheEntryHeaders)
{
    const Bytes data(GetParam().EntrySize - 10, 0x5A);
    host::AddPeiVariableListHob(Hobs, {kTestGuid, u"Big1", data});
    host::AddPeiVariableListHob(Hobs, {kTestGuid, u"Big2", data});
    StartBoard();
    Read r = PeiList();
    if (GetParam().Written) {
        ASSERT_EQ(r.Status, EFI_SUCCESS);
        EXPECT_EQ(r.Data.size(), 0xC000u);
    } else {
        EXPECT_EQ(r.Status, EFI_NOT_FOUND);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PeiListSizeTest,
                         ::testing::Values(ListSizeCase{"HeadersMakeItFitExactly", 0x5FED, true},
                                           ListSizeCase{"OverflowsOnlyWithTheHeaders", 0x5FEE, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PeiImportTest, EntryLongerThanItsHobIsSkipped)
{
    Bytes entry = host::EncodePeiVariableListEntry(kTimeoutEntry);
    entry[0] = uint8_t(entry[0] + 8); // EntrySize runs past the HOB
    Hobs.AddGuidHob(host::kPeiVariableListHobGuid, entry);
    host::AddPeiVariableListHob(Hobs, kSetupEntry);
    StartBoard();
    Read r = PeiList();
    ASSERT_EQ(r.Status, EFI_SUCCESS);
    Bytes expected = {1, 0};
    Bytes encoded = host::EncodePeiVariableListEntry(kSetupEntry);
    expected.insert(expected.end(), encoded.begin(), encoded.end());
    EXPECT_EQ(r.Data, expected);
}

// An entry whose name ends in the last two bytes of its EntrySize is kept; one
// whose terminator would need the byte behind its EntrySize is skipped, even
// when that byte is 0. By hand: EntrySize, GUID, "Ab" and its terminator.
struct NameEndCase {
    uint8_t EntrySize;
    bool Kept;
};
class PeiNameEndTest : public PeiImportTest, public ::testing::WithParamInterface<NameEndCase> {};

TEST_P(PeiNameEndTest, AnEntryNameEndsInsideItsEntry)
{
    Bytes entry = {GetParam().EntrySize, 0};
    const auto* guid = reinterpret_cast<const uint8_t*>(&kTestGuid);
    entry.insert(entry.end(), guid, guid + 16);
    entry.insert(entry.end(), {'A', 0, 'b', 0, 0, 0}); // 24 bytes: the HOB's data ends at the terminator
    Hobs.AddGuidHob(host::kPeiVariableListHobGuid, entry);
    StartBoard();
    Read r = PeiList();
    ASSERT_EQ(r.Status, EFI_SUCCESS);
    Bytes expected = {uint8_t(GetParam().Kept ? 1 : 0), 0};
    if (GetParam().Kept)
        expected.insert(expected.end(), entry.begin(), entry.end());
    EXPECT_EQ(r.Data, expected);
}

INSTANTIATE_TEST_SUITE_P(EntrySizes, PeiNameEndTest,
                         ::testing::Values(NameEndCase{6, true}, NameEndCase{5, false}),
                         [](const auto& info) { return "EntrySize" + std::to_string(info.param.EntrySize); });

class PeiStoreTest : public PeiImportTest, public ::testing::WithParamInterface<PeiStoreLayout> {};

TEST_P(PeiStoreTest, AddedVariablesAreReplayedOthersNot)
{
    PeiVariableStoreBuilder store(GetParam());
    store.Add({.Name = u"PeiCounter", .Guid = kTestGuid, .Attributes = 0x07,
               .Data = {1, 2, 3, 4, 5}});
    store.Add({.Name = u"PeiGone", .Guid = kTestGuid, .Attributes = 0x07, .Data = {9},
               .State = host::kPeiVariableDeleted});
    store.Add({.Name = u"PeiFlag", .Guid = kTestGuid, .Attributes = 0x03, .Data = {6}});
    host::AddPeiVariableStoreHob(Hobs, store);
    StartBoard();
    Read counter = SmmGet(u"PeiCounter", kTestGuid);
    ASSERT_EQ(counter.Status, EFI_SUCCESS);
    EXPECT_EQ(counter.Data, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(counter.Attributes, 0x07u);
    EXPECT_EQ(SmmGet(u"PeiGone", kTestGuid).Status, EFI_NOT_FOUND);
    EXPECT_EQ(SmmGet(u"PeiFlag", kTestGuid).Data, Bytes{6});
}

TEST_P(PeiStoreTest, VariableRunningPastTheHobEndsTheWalk)
{
    PeiVariableStoreBuilder store(GetParam());
    store.Add({.Name = u"First", .Guid = kTestGuid, .Data = {1}});
    const size_t second = store.Add({.Name = u"Second", .Guid = kTestGuid, .Data = {2}});
    Bytes bytes = store.Build();
    // The second variable claims far more data than the HOB holds.
    const size_t dataSizeField = second + (GetParam() == PeiStoreLayout::Plain ? 12 : 40);
    bytes[dataSizeField + 2] = 0x10;
    Hobs.AddGuidHob(host::PeiStoreGuid(GetParam()), bytes);
    StartBoard();
    EXPECT_EQ(SmmGet(u"First", kTestGuid).Data, Bytes{1});
    EXPECT_EQ(SmmGet(u"Second", kTestGuid).Status, EFI_NOT_FOUND);
}

// The store header claims more bytes than its HOB holds: the walk stays
// inside the HOB.
TEST_P(PeiStoreTest, AStoreSizeLargerThanItsHobIsBoundByTheHob)
{
    PeiVariableStoreBuilder store(GetParam());
    store.Add({.Name = u"Inside", .Guid = kTestGuid, .Data = {7}});
    const size_t past = store.Add({.Name = u"Past", .Guid = kTestGuid, .Data = {8}});
    Bytes bytes = store.Build();
    const uint32_t claimed = 0x00100000;
    for (int i = 0; i < 4; ++i)
        bytes[16 + i] = uint8_t(claimed >> (8 * i)); // the u32 store size
    // "Past" claims 16 data bytes more than the HOB holds: only the store's
    // own size would let it through.
    const size_t dataSizeField = past + (GetParam() == PeiStoreLayout::Plain ? 12 : 40);
    bytes[dataSizeField] = uint8_t(bytes[dataSizeField] + 16);
    Hobs.AddGuidHob(host::PeiStoreGuid(GetParam()), bytes);
    StartBoard();
    EXPECT_EQ(SmmGet(u"Inside", kTestGuid).Data, Bytes{7});
    EXPECT_EQ(SmmGet(u"Past", kTestGuid).Status, EFI_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PeiStoreTest, ::testing::Values(PeiStoreLayout::Plain, PeiStoreLayout::Authenticated),
                         [](const ::testing::TestParamInfo<PeiStoreLayout>& info) {
                             return info.param == PeiStoreLayout::Plain ? std::string("Plain")
                                                                        : std::string("Authenticated");
                         });

} // namespace
} // namespace boottest
