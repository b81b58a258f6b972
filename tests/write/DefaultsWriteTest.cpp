// Writes that meet the defaults images: a variable that lives only in
// "StdDefaults", the images themselves, and the rule by which a new
// defaults image may replace the current one.
#include "tests/write/WriteTestSupport.h"

using namespace writetest;

namespace {

// The variables of the current "StdDefaults" image.
std::vector<VariableSpec> CurrentDefaults()
{
    // The replacement cases below address these entries by position, v[0] Lang, v[1] Mode and v[2]
    // PlatformLang, so reordering them changes what those cases test. Mode alone lacks runtime
    // access, which the attribute tests rely on.
    return {Var(u"Lang", kVendorA, {1, 2, 3}), Var(u"Mode", kVendorB, {9}, kNvBs),
            Var(u"PlatformLang", kGlobal, {'e', 'n', 0})};
}
constexpr size_t kDefaultsSize = 0x400;

// Boots a store whose one record is the "StdDefaults" image, so Lang, Mode and PlatformLang have
// no records of their own. B is the expected store: a test repeats in B each write it expects to
// land, and an empty Diff() then shows that nothing else changed.
class DefaultsWriteTest : public MemoryStoreTest {
protected:
    // Where the image's record starts in B; the replacement test needs it to chain the expected
    // update to that record.
    size_t std_ = 0;
    void SetUp() override
    {
        // The image has to be in B before Boot(), which starts the session on what B holds at that
        // moment.
        std_ = B.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage(CurrentDefaults(), kDefaultsSize)));
        Boot();
    }
};

TEST_F(DefaultsWriteTest, WritingTheDefaultValueAddsNoRecord)
{
    EXPECT_STATUS(Set(u"Lang", kVendorA, kNvBsRt, {1, 2, 3}), EFI_SUCCESS);
    // Success alone would not show that the write was skipped; the free space still starting right
    // behind the "StdDefaults" record does.
    EXPECT_EQ(FreeOffset(Main()), B.End());
    EXPECT_EQ(Diff(), "");
}

// Only the same bytes and the same size are the default: a value that is a
// part of it, or that starts with it, is a value of its own and is stored.
TEST_F(DefaultsWriteTest, AValueThatSharesTheDefaultsFirstBytesIsStored)
{
    for (const Bytes& value : {Bytes{1, 2}, Bytes{1}, Bytes{1, 2, 3, 4}}) {
        SCOPED_TRACE(value.size());
        ASSERT_STATUS(Set(u"Lang", kVendorA, kNvBsRt, value), EFI_SUCCESS);
        EXPECT_EQ(Read(u"Lang", kVendorA).Data, value);
        ASSERT_STATUS(Remove(u"Lang", kVendorA), EFI_SUCCESS);
        EXPECT_EQ(Read(u"Lang", kVendorA).Data, (Bytes{1, 2, 3}));
    }
    B.Delete(B.AddVariable(Var(u"Lang", kVendorA, {1, 2})));
    B.Delete(B.AddVariable(Var(u"Lang", kVendorA, {1})));
    B.Delete(B.AddVariable(Var(u"Lang", kVendorA, {1, 2, 3, 4})));
    EXPECT_EQ(Diff(), "");
}

TEST_F(DefaultsWriteTest, ADefaultsOnlyVariableCanNeitherBeDeletedNorMadeVolatile)
{
    EXPECT_STATUS(Remove(u"Lang", kVendorA), EFI_NOT_FOUND);
    // kBsRt drops the non-volatile bit, so the attributes no longer match the default's and the
    // write is refused instead of creating a volatile variable that hides it.
    EXPECT_STATUS(Set(u"Lang", kVendorA, kBsRt, {4}), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Read(u"Lang", kVendorA).Data, (Bytes{1, 2, 3}));
}

TEST_F(DefaultsWriteTest, AnotherValueIsStoredOverTheDefaultAndDeletingItBringsTheDefaultBack)
{
    ASSERT_EQ(Read(u"Lang", kVendorA).Data, (Bytes{1, 2, 3}));
    ASSERT_STATUS(Set(u"Lang", kVendorA, kNvBsRt, {7, 7}), EFI_SUCCESS);
    // The expected result is a complete new record behind the image, which itself stays untouched.
    // Its offset is kept so that the delete below can be repeated on the same record.
    const size_t own = B.AddVariable(Var(u"Lang", kVendorA, {7, 7}));
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Read(u"Lang", kVendorA).Data, (Bytes{7, 7}));

    ASSERT_STATUS(Remove(u"Lang", kVendorA), EFI_SUCCESS);
    B.Delete(own);
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Read(u"Lang", kVendorA).Data, (Bytes{1, 2, 3}));
}

// A value written over a "StdDefaults"-only variable is read back wherever
// the main store comes before "StdDefaults" in the table (normal and
// manufacturing mode, where only "MfgDefaults" comes first), and the default
// keeps answering where "StdDefaults" comes first. The name cache gives
// the same answers as the walk of the table.
struct ModeCase {
    const char* What;
    UINT32 Mode; // NVRAM_MODE_MANUFACTURING 0x01, NVRAM_MODE_DEFAULTS_FIRST 0x04
    // True expects {7, 7} after the write, false expects {1, 2, 3}. After the delete the default
    // is expected in both cases.
    bool NewValueAnswers;
};
// Derives from MemoryStoreTest and not from DefaultsWriteTest, whose SetUp() would already have
// booted without the second image and the mode options.
class DefaultsModeTest : public MemoryStoreTest, public ::testing::WithParamInterface<std::tuple<ModeCase, bool>> {};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.What; }

TEST_P(DefaultsModeTest, AValueOverAStandardDefaultIsReadFromTheFirstStoreHoldingIt)
{
    const auto& [c, cache] = GetParam();
    B.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage(CurrentDefaults(), kDefaultsSize)));
    // This image holds Serial but not Lang, so a lookup of Lang that starts here has to go on to
    // the next store.
    B.AddVariable(DefaultsVariable(u"MfgDefaults", DefaultsImage({Var(u"Serial", kVendorC, {5})}, 0x100)));
    StoreSessionOptions options;
    options.ModeFlags = c.Mode;
    options.Cache = cache;
    Boot(options);

    ASSERT_STATUS(Set(u"Lang", kVendorA, kNvBsRt, {7, 7}), EFI_SUCCESS);
    EXPECT_EQ(Read(u"Lang", kVendorA).Data, c.NewValueAnswers ? (Bytes{7, 7}) : (Bytes{1, 2, 3}));
    // The delete succeeds even where the default answered the read, which shows that the write did
    // create a record in the main store.
    ASSERT_STATUS(Remove(u"Lang", kVendorA), EFI_SUCCESS);
    EXPECT_EQ(Read(u"Lang", kVendorA).Data, (Bytes{1, 2, 3}));
}

// Four modes, each with the cache off and on, give eight runs. 0x05 combines both mode bits, 0x01
// and 0x04.
INSTANTIATE_TEST_SUITE_P(
    Modes, DefaultsModeTest,
    ::testing::Combine(::testing::Values(ModeCase{"normal", 0x00, true}, ModeCase{"manufacturing", 0x01, true},
                                         ModeCase{"defaults first", 0x04, false},
                                         ModeCase{"manufacturing, defaults first", 0x05, false}),
                       ::testing::Bool()));

// An append to a value that only the defaults image holds starts a record of
// its own with the new bytes alone; only a rebuild puts the default ahead.
TEST_F(DefaultsWriteTest, AppendingToADefaultsOnlyValue)
{
    ASSERT_STATUS(Set(u"Lang", kVendorA, kNvBsRt | kAppend, {4}), EFI_SUCCESS);
    // The expected record holds the whole value, the default {1, 2, 3} followed by the appended
    // {4}, so a reader finds it complete in one place.
    B.AddVariable(Var(u"Lang", kVendorA, {1, 2, 3, 4}));
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Read(u"Lang", kVendorA).Data, (Bytes{1, 2, 3, 4})) << "the same as over an unclean tail";
}

TEST_F(DefaultsWriteTest, AppendingToADefaultsOnlyValueOverAnUncleanTail)
{
    // Free space reads 0xFF, so a zero in its first byte makes the tail unclean and the append has
    // to go through a rebuild. The test compares the value and not Diff(), because B does not
    // describe a rebuilt store.
    Session().MainImage()[FreeOffset(Main())] = 0x00;
    ASSERT_STATUS(Set(u"Lang", kVendorA, kNvBsRt | kAppend, {4}), EFI_SUCCESS);
    EXPECT_EQ(Read(u"Lang", kVendorA).Data, (Bytes{1, 2, 3, 4}));
}

TEST_F(DefaultsWriteTest, AnAppendOfTheDefaultValueAppends)
{
    // Without kAppend the same three bytes would add no record; the shortcut for an unchanged
    // value must not apply to an append.
    ASSERT_STATUS(Set(u"Lang", kVendorA, kNvBsRt | kAppend, {1, 2, 3}), EFI_SUCCESS);
    EXPECT_EQ(Read(u"Lang", kVendorA).Data, (Bytes{1, 2, 3, 1, 2, 3}));
}

// UEFI: a write whose attributes differ from the existing variable's is
// refused, also when the variable lives only in a defaults image.
TEST_F(DefaultsWriteTest, ADefaultsOnlyValueKeepsItsAttributes)
{
    EXPECT_STATUS(Set(u"Mode", kVendorB, kNvBsRt, {7}), EFI_INVALID_PARAMETER) << "Mode has no runtime access";
    // The data equals the default, which would be a success with matching attributes, so the
    // attributes must be compared before the data.
    EXPECT_STATUS(Set(u"Lang", kVendorA, kNvBs, {1, 2, 3}), EFI_INVALID_PARAMETER) << "even with the default value";
    EXPECT_EQ(Diff(), "");
    EXPECT_EQ(Read(u"Mode", kVendorB).Data, (Bytes{9}));
}

TEST_F(DefaultsWriteTest, TheDefaultsImagesCannotBeDeleted)
{
    EXPECT_STATUS(Remove(u"StdDefaults", kDefaults), EFI_WRITE_PROTECTED);
    // In UEFI a write without access attributes is a delete, so this is a second way to ask for
    // what the line above asks.
    EXPECT_STATUS(Set(u"StdDefaults", kDefaults, kNv, Fill(4, 1)), EFI_WRITE_PROTECTED) << "no boot-service access";
    // This store has no "MfgDefaults" record, so there is nothing to protect and the answer is the
    // ordinary one for a missing variable.
    EXPECT_STATUS(Remove(u"MfgDefaults", kDefaults), EFI_NOT_FOUND);
    EXPECT_EQ(Diff(), "");
}

// The name must match in full and in case: one letter less, one more or lower case makes it an
// ordinary variable, as does another GUID. A null name yields false.
TEST(DefaultsNameTest, OnlyTheTwoImageNamesUnderTheDefaultsGuid)
{
    EXPECT_TRUE(IsDefaultsVariable(u"StdDefaults", &kDefaults));
    EXPECT_TRUE(IsDefaultsVariable(u"MfgDefaults", &kDefaults));
    EXPECT_FALSE(IsDefaultsVariable(u"StdDefaults", &kVendorA));
    EXPECT_FALSE(IsDefaultsVariable(u"StdDefault", &kDefaults));
    EXPECT_FALSE(IsDefaultsVariable(u"StdDefaultsX", &kDefaults));
    EXPECT_FALSE(IsDefaultsVariable(u"stddefaults", &kDefaults));
    EXPECT_FALSE(IsDefaultsVariable(nullptr, &kDefaults));
}

struct ReplacementCase {
    const char* Name;
    // Changes CurrentDefaults() into the new image's variables.
    void (*Change)(std::vector<VariableSpec>&);
    size_t ImageSize;
    // Both tests below expect this status, so the direct check and SetVariable have to agree on
    // every case.
    EFI_STATUS Expected;
};
void PrintTo(const ReplacementCase& c, std::ostream* os) { *os << c.Name; }

class ReplacementTest : public DefaultsWriteTest, public ::testing::WithParamInterface<ReplacementCase> {
protected:
    // Starts from a fresh CurrentDefaults() on each call, so the change is applied exactly once.
    // DefaultsImage pads the result to ImageSize, which lets a case vary contents and size
    // independently.
    Bytes NewImage() const
    {
        std::vector<VariableSpec> vars = CurrentDefaults();
        GetParam().Change(vars);
        return DefaultsImage(vars, GetParam().ImageSize);
    }
};

TEST_P(ReplacementTest, ComparesTheNewImageWithTheCurrentOne)
{
    Bytes image = NewImage();
    EXPECT_STATUS(CheckReplacement(Module(), u"StdDefaults", image), GetParam().Expected);
    EXPECT_EQ(Module().Flash.Scratch.Busy, 0) << "the name slot is returned";
}

TEST_P(ReplacementTest, DecidesWhetherSetVariableReplacesTheImage)
{
    Bytes image = NewImage();
    EFI_STATUS status = Set(u"StdDefaults", kDefaults, kNvBs, image);
    EXPECT_STATUS(status, GetParam().Expected);
    if (status == EFI_SUCCESS) {
        // In the "Identical" case SetVariable reports success without writing, so B must stay as
        // it is or Diff() would report a missing update.
        if (image != DefaultsImage(CurrentDefaults(), kDefaultsSize))
            B.AddUpdate(std_, image); // an equal image is not written again
        // The lookup order now opens the new image.
        std::vector<VariableSpec> vars = CurrentDefaults();
        GetParam().Change(vars);
        // vars[0] is Lang. "OtherValue" must now read {4, 5, 6}, while the other accepted cases
        // still read {1, 2, 3}.
        EXPECT_EQ(Read(u"Lang", kVendorA).Data, vars[0].Data);
    }
    // Also runs after a refusal, where B is unchanged and the store must be too.
    EXPECT_EQ(Diff(), "");
}

// An accepted image has the same variables, GUIDs, attributes and data sizes; values may differ.
// PlatformLang is the exception on size: "en" to "en-US" with the terminator goes from 3 to 6
// bytes, so the image must grow from 0x400 to 0x403. At 0x400 the same change is refused, and so
// is an image 0x10 larger with no change in the list.
INSTANTIATE_TEST_SUITE_P(
    Images, ReplacementTest,
    ::testing::Values(
        ReplacementCase{"Identical", [](std::vector<VariableSpec>&) {}, kDefaultsSize, EFI_SUCCESS},
        ReplacementCase{"OtherValue", [](std::vector<VariableSpec>& v) { v[0].Data = {4, 5, 6}; }, kDefaultsSize,
                        EFI_SUCCESS},
        ReplacementCase{"ExtraVariable",
                        [](std::vector<VariableSpec>& v) { v.push_back(Var(u"Extra", kVendorA, {1})); },
                        kDefaultsSize, EFI_ACCESS_DENIED},
        ReplacementCase{"OtherGuid", [](std::vector<VariableSpec>& v) { v[1].Guid = kVendorC; }, kDefaultsSize,
                        EFI_ACCESS_DENIED},
        ReplacementCase{"OtherAttributes", [](std::vector<VariableSpec>& v) { v[1].Attributes = kNvBsRt; },
                        kDefaultsSize, EFI_ACCESS_DENIED},
        ReplacementCase{"OtherSize", [](std::vector<VariableSpec>& v) { v[0].Data = {1, 2, 3, 4}; }, kDefaultsSize,
                        EFI_ACCESS_DENIED},
        ReplacementCase{"MissingVariablePaddedToTheSameSize",
                        [](std::vector<VariableSpec>& v) { v.erase(v.begin() + 1); }, kDefaultsSize,
                        EFI_ACCESS_DENIED},
        ReplacementCase{"SameVariablesLargerImage", [](std::vector<VariableSpec>&) {}, kDefaultsSize + 0x10,
                        EFI_ACCESS_DENIED},
        // The language list may change length, by exactly the images' difference.
        ReplacementCase{"PlatformLangGrowsWithTheImage",
                        [](std::vector<VariableSpec>& v) { v[2].Data = {'e', 'n', '-', 'U', 'S', 0}; },
                        kDefaultsSize + 3, EFI_SUCCESS},
        ReplacementCase{"PlatformLangGrowsAlone",
                        [](std::vector<VariableSpec>& v) { v[2].Data = {'e', 'n', '-', 'U', 'S', 0}; },
                        kDefaultsSize, EFI_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DefaultsWriteTest, ReplacingAnImageThatDoesNotExistIsNotFound)
{
    Bytes image = DefaultsImage(CurrentDefaults(), kDefaultsSize);
    EXPECT_STATUS(CheckReplacement(Module(), u"MfgDefaults", image), EFI_NOT_FOUND);
}

TEST_F(DefaultsWriteTest, NoScratchSlotForTheNamesIsOutOfResources)
{
    Bytes image = DefaultsImage(CurrentDefaults(), kDefaultsSize);
    ScratchPool& pool = Module().Flash.Scratch;
    VOID* held[3] = {AllocScratch(pool, 16), AllocScratch(pool, 16), AllocScratch(pool, 16)};
    EXPECT_STATUS(CheckReplacement(Module(), u"StdDefaults", image), EFI_OUT_OF_RESOURCES);
    for (VOID* slot : held)
        FreeScratch(pool, slot);
}

} // namespace
