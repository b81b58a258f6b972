// The write path over the flash-backed main store on the simulated SPI part:
// what reaches flash for each kind of write, injected program failures and
// how the store settles after them, flash changed behind the driver's back,
// and committing a rebuilt image with two store copies and with one.
#include "tests/write/WriteTestSupport.h"

using namespace writetest;

namespace {

class FlashWriteTest : public FlashStoreWriteTest {
protected:
    // The image the driver keeps equals the active copy.
    std::string ImageMatches(const host::FlashRegion& active)
    {
        return ImageDiff(CopyBytes(active), session_->MainImage());
    }
    // A builder for the expected content of a rewritten copy: the same store
    // header, state "current".
    static StoreImageBuilder Rewritten()
    {
        StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
        b.Patch8(kState, 0xF0);
        return b;
    }
    // The main copy holds factory again and the backup copy is erased.
    void FlashAgain(const Bytes& factory)
    {
        Part.WriteDirect(host::kBackupStore.Base, Bytes(kStoreSize, 0xFF));
        B = StoreImageBuilder::MainStore(kStoreSize);
        B.Image() = factory;
        Flash();
    }
    // An update of the variable whose Next link does not reach flash (the
    // third program fails): the tail is unclean and the next write rebuilds.
    EFI_STATUS TearAnUpdate(const char16_t* name, const EFI_GUID& guid)
    {
        UINTN nameSize = 0;
        NvarRecord* header = FindInStore(name, &guid, Main(), &nameSize);
        EXPECT_NE(header, nullptr);
        if (header == nullptr)
            return EFI_NOT_FOUND;
        const Bytes data = Fill(3, 19);
        Part.FailNthProgram(3);
        return WriteUpdateRecord(Module().Write, header, nameSize, kNvBsRt, data.size(), data.data(), header, nullptr,
                                 Main());
    }
};

TEST_F(FlashWriteTest, NewRecordsUpdatesAndAppendsReachFlashByteForByte)
{
    const size_t alpha = B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 1)));
    Flash();

    ASSERT_STATUS(Set(u"Beta", kVendorB, kNvBsRt, Fill(5, 2)), EFI_SUCCESS);
    B.AddVariable(Var(u"Beta", kVendorB, Fill(5, 2)));
    ASSERT_STATUS(Set(u"Alpha", kVendorA, kNvBsRt, Fill(3, 3)), EFI_SUCCESS);
    B.AddUpdate(alpha, Fill(3, 3));
    ASSERT_STATUS(Set(u"Alpha", kVendorA, kNvBsRt | kAppend, Fill(2, 4)), EFI_SUCCESS);
    Bytes appended = Fill(3, 3);
    appended.push_back(Fill(2, 4)[0]);
    appended.push_back(Fill(2, 4)[1]);
    B.AddUpdate(alpha, appended);

    EXPECT_EQ(ImageDiff(CopyBytes(host::kMainStore), B.Image()), "");
    EXPECT_EQ(ImageMatches(host::kMainStore), "");
    EXPECT_EQ(Part.Counters().EraseOps, 0u) << "appends never erase";
    EXPECT_EQ(RawState(host::kBackupStore), 0xFF) << "the backup copy is not touched";

    Start(); // a reboot reads it all back from flash
    EXPECT_EQ(Read(u"Alpha", kVendorA).Data, appended);
    EXPECT_EQ(Read(u"Beta", kVendorB).Data, Fill(5, 2));
}

TEST_F(FlashWriteTest, AWriteThatChangesNothingTouchesNoFlash)
{
    B.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({Var(u"Dflt", kVendorA, {5, 5})}, 0x100)));
    B.AddVariable(Var(u"Same", kVendorA, Fill(4, 5)));
    Flash();
    const size_t freeBefore = FreeOffset(Main());

    EXPECT_STATUS(Set(u"Same", kVendorA, kNvBsRt, Fill(4, 5)), EFI_SUCCESS);
    EXPECT_STATUS(Set(u"Dflt", kVendorA, kNvBsRt, {5, 5}), EFI_SUCCESS);
    EXPECT_STATUS(Set(u"InMemory", kVendorA, kBsRt, {1}), EFI_SUCCESS);

    EXPECT_EQ(Part.Counters().ProgramOps, 0u);
    EXPECT_EQ(Part.Counters().EraseOps, 0u);
    EXPECT_EQ(FreeOffset(Main()), freeBefore);
}

TEST_F(FlashWriteTest, ADeleteProgramsOnlyTheFlagsByte)
{
    const size_t victim = B.AddVariable(Var(u"Victim", kVendorA, Fill(8, 6)));
    B.AddUpdate(victim, Fill(8, 7));
    Flash();
    const Bytes before(Part.Array().begin(), Part.Array().end());

    ASSERT_STATUS(Remove(u"Victim", kVendorA), EFI_SUCCESS);

    EXPECT_EQ(Part.Counters().ProgramOps, 1u);
    EXPECT_EQ(Part.Counters().BytesProgrammed, 1u);
    EXPECT_EQ(Part.Counters().EraseOps, 0u);
    Bytes expected = before;
    const size_t flags = host::kMainStore.Base - kPartBase + victim + 9;
    expected[flags] = static_cast<uint8_t>(expected[flags] & 0x7F);
    EXPECT_EQ(ImageDiff(Part.Array(), expected), "");
    EXPECT_EQ(ImageMatches(host::kMainStore), "");
    EXPECT_STATUS(Read(u"Victim", kVendorA).Status, EFI_NOT_FOUND);
}

TEST_F(FlashWriteTest, AFailedDeleteMarkerKeepsTheVariable)
{
    B.AddVariable(Var(u"Victim", kVendorA, Fill(8, 37)));
    Flash();
    Part.FailNthProgram(1);
    EXPECT_STATUS(Remove(u"Victim", kVendorA), EFI_DEVICE_ERROR);
    EXPECT_EQ(ImageDiff(CopyBytes(host::kMainStore), B.Image()), "");
    EXPECT_EQ(ImageMatches(host::kMainStore), "");
    EXPECT_EQ(Read(u"Victim", kVendorA).Data, Fill(8, 37));
}

TEST_F(FlashWriteTest, AFailedRecordProgramLeavesTheStoreAsItWas)
{
    B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 8)));
    Flash();
    const size_t freeBefore = FreeOffset(Main());

    Part.FailNthProgram(1);
    EXPECT_STATUS(Set(u"Beta", kVendorA, kNvBsRt, Fill(5, 9)), EFI_DEVICE_ERROR);

    EXPECT_EQ(ImageDiff(CopyBytes(host::kMainStore), B.Image()), "");
    EXPECT_EQ(ImageMatches(host::kMainStore), "") << "the image shows what flash holds";
    EXPECT_EQ(FreeOffset(Main()), freeBefore);
    EXPECT_TRUE(IsStoreTailClean(Main()));
    EXPECT_STATUS(Read(u"Beta", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(6, 8));

    // The next write simply appends.
    ASSERT_STATUS(Set(u"Beta", kVendorA, kNvBsRt, Fill(5, 9)), EFI_SUCCESS);
    B.AddVariable(Var(u"Beta", kVendorA, Fill(5, 9)));
    EXPECT_EQ(ImageDiff(CopyBytes(host::kMainStore), B.Image()), "");
    EXPECT_EQ(Part.Counters().EraseOps, 0u);
}

TEST_F(FlashWriteTest, AFailedSignatureLeavesARecordThatReadersStepOver)
{
    B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 10)));
    Flash();

    Part.FailNthProgram(2); // the record reached flash, its signature did not
    EXPECT_STATUS(Set(u"Beta", kVendorA, kNvBsRt, Fill(5, 11)), EFI_DEVICE_ERROR);
    VariableSpec torn = Var(u"Beta", kVendorA, Fill(5, 11));
    torn.Torn = true;
    B.AddVariable(torn);
    EXPECT_EQ(ImageDiff(CopyBytes(host::kMainStore), B.Image()), "");
    EXPECT_EQ(FreeOffset(Main()), B.End()) << "the free space starts behind the torn record";
    EXPECT_TRUE(IsStoreTailClean(Main()));
    EXPECT_STATUS(Read(u"Beta", kVendorA).Status, EFI_NOT_FOUND);

    ASSERT_STATUS(Set(u"Gamma", kVendorA, kNvBsRt, Fill(4, 12)), EFI_SUCCESS);
    B.AddVariable(Var(u"Gamma", kVendorA, Fill(4, 12)));
    EXPECT_EQ(ImageDiff(CopyBytes(host::kMainStore), B.Image()), "");
    EXPECT_EQ(Part.Counters().EraseOps, 0u);

    Start();
    EXPECT_EQ(Read(u"Gamma", kVendorA).Data, Fill(4, 12));
    EXPECT_STATUS(Read(u"Beta", kVendorA).Status, EFI_NOT_FOUND);
}

TEST_F(FlashWriteTest, AFailedGuidEntryIsNeverReused)
{
    B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 13)));
    Flash();

    Part.FailNthProgram(1); // the new GUID-table entry
    EXPECT_STATUS(Set(u"Beta", kVendorB, kNvBsRt, Fill(5, 14)), EFI_DEVICE_ERROR);
    EXPECT_EQ(Main()->GuidCount, 2);
    EXPECT_EQ(ImageDiff(CopyBytes(host::kMainStore), B.Image()), "");

    ASSERT_STATUS(Set(u"Beta", kVendorB, kNvBsRt, Fill(5, 14)), EFI_SUCCESS);
    // Entry 1 stays erased; the GUID went to entry 2.
    B.AddGuid(kVendorC);
    B.AddVariable(Var(u"Beta", kVendorB, Fill(5, 14)));
    B.Patch(kStoreSize - 32, Bytes(16, 0xFF));
    EXPECT_EQ(ImageDiff(CopyBytes(host::kMainStore), B.Image()), "");

    Start();
    EXPECT_EQ(Read(u"Beta", kVendorB).Data, Fill(5, 14));
}

TEST_F(FlashWriteTest, AFailedLinkIsRepairedByARebuildInTheSameCall)
{
    B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 15)));
    B.AddVariable(Var(u"Beta", kVendorB, Fill(5, 16)));
    Flash();

    Part.FailNthProgram(3); // record and signature reach flash, the Next link does not
    ASSERT_STATUS(Set(u"Alpha", kVendorA, kNvBsRt, Fill(3, 17)), EFI_SUCCESS);

    StoreImageBuilder expected = Rewritten();
    expected.AddVariable(Var(u"Beta", kVendorB, Fill(5, 16)));
    expected.AddVariable(Var(u"Alpha", kVendorA, Fill(3, 17)));
    EXPECT_EQ(ImageDiff(CopyBytes(host::kBackupStore), expected.Image()), "");
    EXPECT_EQ(RawState(host::kMainStore), 0xE0) << "the old copy is retired";
    EXPECT_EQ(ImageMatches(host::kBackupStore), "");

    Start();
    EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(3, 17));
    EXPECT_EQ(Read(u"Beta", kVendorB).Data, Fill(5, 16));
}

TEST_F(FlashWriteTest, AnUnlinkedUpdateLeavesTheTailUncleanAndTheNextWriteRebuilds)
{
    B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 18)));
    Flash();
    EXPECT_STATUS(TearAnUpdate(u"Alpha", kVendorA), EFI_DEVICE_ERROR);
    EXPECT_FALSE(IsStoreTailClean(Main()));
    EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(6, 18)) << "the old value is still the value";
    EXPECT_EQ(ImageMatches(host::kMainStore), "");

    Part.ResetCounters();
    ASSERT_STATUS(Set(u"Other", kVendorA, kNvBsRt, Fill(2, 20)), EFI_SUCCESS);
    EXPECT_EQ(RawState(host::kMainStore), 0xE0) << "the store was rebuilt into the other copy";
    StoreImageBuilder expected = Rewritten();
    expected.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 18)));
    expected.AddVariable(Var(u"Other", kVendorA, Fill(2, 20)));
    EXPECT_EQ(ImageDiff(CopyBytes(host::kBackupStore), expected.Image()), "");
    EXPECT_TRUE(IsStoreTailClean(Main()));
}

// A rebuild's commit that fails at any flash operation never makes the new
// copy current: after a reboot every variable is as before, the store takes
// a further write, and a second reboot chooses the same copy again.
TEST_F(FlashWriteTest, ACommitFailingAtAnyOperationLeavesTheOldStoreCurrentThroughTwoReboots)
{
    struct Failure {
        const char* Label;
        bool Erase;
        uint64_t Nth;
    };
    const Failure failures[] = {
        {"erase of the other copy", true, 1},      {"header of the new copy", false, 1},
        {"records of the new copy", false, 2},     {"GUID table of the new copy", false, 3},
        {"retiring the old copy", false, 4},       {"validating the new copy", false, 5},
    };
    B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 18)));
    B.AddVariable(Var(u"Beta", kVendorB, Fill(9, 21)));
    const Bytes factory = B.Image();
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.Label);
        FlashAgain(factory);
        ASSERT_STATUS(TearAnUpdate(u"Alpha", kVendorA), EFI_DEVICE_ERROR);
        Part.ResetCounters();
        if (f.Erase)
            Part.FailNthErase(f.Nth);
        else
            Part.FailNthProgram(f.Nth);

        EFI_STATUS status = Set(u"Other", kVendorA, kNvBsRt, Fill(2, 20));
        if (EFI_ERROR(status))
            EXPECT_NE(RawState(host::kBackupStore), 0xF0) << "the new copy was marked current";
        Start();
        EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(6, 18));
        EXPECT_EQ(Read(u"Beta", kVendorB).Data, Fill(9, 21));
        // The failed rebuild puts the image's variables back into the old
        // copy (the store check after a failure), so the new one may be there.
        ReadResult other = Read(u"Other", kVendorA);
        if (EFI_ERROR(status) && other.Status != EFI_SUCCESS)
            EXPECT_STATUS(other.Status, EFI_NOT_FOUND);
        else
            EXPECT_EQ(other.Data, Fill(2, 20));
        const uint64_t current = Module().Flash.Interface.ActiveCopy;

        ASSERT_STATUS(Set(u"Later", kVendorB, kNvBsRt, Fill(5, 22)), EFI_SUCCESS);
        Start();
        EXPECT_EQ(Module().Flash.Interface.ActiveCopy, current) << "the next boot chooses the same copy";
        EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(6, 18));
        EXPECT_EQ(Read(u"Beta", kVendorB).Data, Fill(9, 21));
        EXPECT_EQ(Read(u"Later", kVendorB).Data, Fill(5, 22));
    }
}

// A commit that fails once the new copy is being written (its records, the
// retiring of the old copy, the validation of the new one) puts the old copy
// back at once, through the finishing call with its failed flag or, when
// the finishing step itself fails, through a second one: the running store
// serves the old copy again, and the next write lands in it and survives a
// reboot.
TEST_F(FlashWriteTest, ACommitWhoseFinishingStepFailsPutsTheOldCopyBack)
{
    struct Failure {
        const char* Label;
        uint64_t NthProgram; // 1 header, 2 records, 3 GUID table, 4 retire, 5 validate
    };
    const Failure failures[] = {
        {"records of the new copy", 2}, {"retiring the old copy", 4}, {"validating the new copy", 5}};
    B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 30)));
    B.AddVariable(Var(u"Beta", kVendorB, Fill(9, 31)));
    const Bytes factory = B.Image();
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.Label);
        FlashAgain(factory);
        NvramStore compacted;
        ASSERT_STATUS(BuildCompactedStore(Module().Flash, Module().Write, &Module().Platform, Main(), nullptr,
                                          &compacted, nullptr),
                      EFI_SUCCESS);
        Part.FailNthProgram(f.NthProgram);
        EXPECT_STATUS(
            CommitStoreImage(Module().Store, Module().Flash, Module().Write, &Module().Platform, Main(), &compacted),
            EFI_DEVICE_ERROR);
        FreeScratch(Module().Flash.Scratch, compacted.Base);

        // The writer's store check then reloads the old copy's content.
        EXPECT_EQ(Module().Flash.Interface.ActiveCopy, host::kMainStore.Base) << "the old copy serves again";
        EXPECT_EQ(CheckStore(Module().Store, Module().Flash, Module().Write, &Module().Platform, Main()),
                  CHECK_STORE_RELOADED);
        EXPECT_EQ(ImageMatches(host::kMainStore), "");
        EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(6, 30));
        ASSERT_STATUS(Set(u"Later", kVendorB, kNvBsRt, Fill(5, 32)), EFI_SUCCESS);
        Start();
        EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(6, 30));
        EXPECT_EQ(Read(u"Beta", kVendorB).Data, Fill(9, 31));
        EXPECT_EQ(Read(u"Later", kVendorB).Data, Fill(5, 32));
    }
}

TEST_F(FlashWriteTest, FlashErasedUnderneathIsRecreatedWithEverythingTheImageHeld)
{
    B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 21)));
    B.AddVariable(Var(u"Beta", kVendorB, Fill(5, 22)));
    Flash();
    Part.WriteDirect(host::kMainStore.Base, Bytes(kStoreSize, 0xFF));

    EXPECT_EQ(CheckStore(Module().Store, Module().Flash, Module().Write, &Module().Platform, Main()),
              CHECK_STORE_RELOADED);

    // The recreated store lives in the other copy; its records are the old ones.
    auto copy = CopyBytes(host::kBackupStore);
    EXPECT_EQ(ImageDiff(copy.data() + kHeader, B.Image().data() + kHeader, kStoreSize - kHeader), "");
    EXPECT_EQ(RawState(host::kBackupStore), 0xF0);
    EXPECT_EQ(ImageMatches(host::kBackupStore), "");
    EXPECT_EQ(CheckStore(Module().Store, Module().Flash, Module().Write, &Module().Platform, Main()), 0)
        << "image and flash agree again";
    Start();
    EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(6, 21));
    EXPECT_EQ(Read(u"Beta", kVendorB).Data, Fill(5, 22));
}

// One damaged record costs that record only, also when it is the first one:
// the walk steps over it, and the rebuild of the next write keeps the rest.
TEST_F(FlashWriteTest, ADamagedFirstRecordHidesOnlyItself)
{
    const size_t alpha = B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 25)));
    B.AddVariable(Var(u"Beta", kVendorB, Fill(5, 26)));
    B.AddVariable(Var(u"Gamma", kVendorA, Fill(4, 27)));
    B.Patch32(alpha, 0x5241564F); // "OVAR": one bit of the signature lost
    Flash();

    EXPECT_STATUS(Read(u"Alpha", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Read(u"Beta", kVendorB).Data, Fill(5, 26));
    EXPECT_EQ(Read(u"Gamma", kVendorA).Data, Fill(4, 27));
    ASSERT_STATUS(Set(u"Delta", kVendorB, kNvBsRt, Fill(3, 28)), EFI_SUCCESS);

    Start();
    EXPECT_EQ(Read(u"Beta", kVendorB).Data, Fill(5, 26));
    EXPECT_EQ(Read(u"Gamma", kVendorA).Data, Fill(4, 27));
    EXPECT_EQ(Read(u"Delta", kVendorB).Data, Fill(3, 28));
}

TEST_F(FlashWriteTest, TheNextWriteAfterFlashWasErasedReloadsAndWrites)
{
    B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 23)));
    Flash();
    Part.WriteDirect(host::kMainStore.Base, Bytes(kStoreSize, 0xFF));

    ASSERT_STATUS(Set(u"Beta", kVendorA, kNvBsRt, Fill(5, 24)), EFI_SUCCESS);

    Start();
    EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(6, 23));
    EXPECT_EQ(Read(u"Beta", kVendorA).Data, Fill(5, 24));
}

TEST_F(FlashWriteTest, AnotherStoreFlashedUnderneathWinsAndOnlyEssentialsComeBack)
{
    B.AddVariable(Var(u"PK", kGlobal, Fill(8, 25)));
    B.AddVariable(Var(u"Other", kVendorA, Fill(4, 26)));
    B.AddVariable(Var(u"Shared", kVendorA, Fill(4, 27)));
    B.AddVariable(Var(u"BootOrder", kGlobal, {0x01, 0x00}));
    B.AddVariable(Var(u"Boot0001", kGlobal, Fill(12, 28)));
    B.AddVariable(Var(u"Boot0002", kGlobal, Fill(12, 29)));
    Flash();

    // An external programmer puts another valid store into the active copy.
    StoreImageBuilder other = StoreImageBuilder::MainStore(kStoreSize);
    other.AddVariable(Var(u"Shared", kVendorA, Fill(4, 30)));
    other.AddVariable(Var(u"Newcomer", kVendorB, Fill(3, 31)));
    Part.WriteDirect(host::kMainStore.Base, other.Image());

    EXPECT_EQ(CheckStore(Module().Store, Module().Flash, Module().Write, &Module().Platform, Main()),
              CHECK_STORE_CHANGED);

    // Flash content wins; the essential variables and the boot order with its
    // listed options are added back, nothing else.
    other.Patch8(kState, 0xF0);
    other.AddVariable(Var(u"PK", kGlobal, Fill(8, 25)));
    other.AddVariable(Var(u"BootOrder", kGlobal, {0x01, 0x00}));
    other.AddVariable(Var(u"Boot0001", kGlobal, Fill(12, 28)));
    EXPECT_EQ(ImageDiff(CopyBytes(host::kMainStore), other.Image()), "");
    EXPECT_EQ(ImageMatches(host::kMainStore), "");
    EXPECT_EQ(Read(u"Shared", kVendorA).Data, Fill(4, 30));
    EXPECT_STATUS(Read(u"Other", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_STATUS(Read(u"Boot0002", kGlobal).Status, EFI_NOT_FOUND);
}

class CommitTest : public FlashWriteTest, public ::testing::WithParamInterface<bool> {};

// Two copies: the other copy is erased, receives the record area and the GUID
// table in one write each and takes over. One copy: erased and rewritten in
// place, record by record.
TEST_P(CommitTest, CommitsACompactedImage)
{
    const bool twoCopies = GetParam();
    const size_t alpha = B.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 32)));
    B.AddUpdate(alpha, Fill(6, 33));
    B.AddUpdate(alpha, Fill(2, 34));
    B.Delete(B.AddVariable(Var(u"Dead", kVendorB, Fill(9, 35))));
    B.AddVariable(Var(u"Gamma", kVendorC, Fill(4, 36)));
    Flash(twoCopies);

    NvramStore compacted;
    ASSERT_STATUS(
        BuildCompactedStore(Module().Flash, Module().Write, &Module().Platform, Main(), nullptr, &compacted, nullptr),
        EFI_SUCCESS);
    Part.ResetCounters();
    EFI_STATUS status =
        CommitStoreImage(Module().Store, Module().Flash, Module().Write, &Module().Platform, Main(), &compacted);
    FreeScratch(Module().Flash.Scratch, compacted.Base);
    ASSERT_STATUS(status, EFI_SUCCESS);

    StoreImageBuilder expected = Rewritten();
    expected.AddVariable(Var(u"Alpha", kVendorA, Fill(2, 34)));
    expected.AddVariable(Var(u"Gamma", kVendorC, Fill(4, 36)));
    const host::FlashRegion& active = twoCopies ? host::kBackupStore : host::kMainStore;
    EXPECT_EQ(ImageDiff(CopyBytes(active), expected.Image()), "");
    EXPECT_EQ(ImageMatches(active), "");
    if (twoCopies) {
        EXPECT_EQ(RawState(host::kMainStore), 0xE0);
        // Header, record area, GUID table, then the two state bytes.
        EXPECT_EQ(Part.Counters().ProgramOps, 5u);
    } else {
        EXPECT_EQ(ImageDiff(CopyBytes(host::kBackupStore), Bytes(kStoreSize, 0xFF)), "");
        // Header, then per variable its GUID entry, the record and its signature.
        EXPECT_EQ(Part.Counters().ProgramOps, 1u + 2 * 3u);
    }
    EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(2, 34));

    Start(twoCopies);
    EXPECT_EQ(Read(u"Alpha", kVendorA).Data, Fill(2, 34));
    EXPECT_EQ(Read(u"Gamma", kVendorC).Data, Fill(4, 36));
    EXPECT_STATUS(Read(u"Dead", kVendorB).Status, EFI_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Copies, CommitTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "TwoCopies" : "OneCopy"; });

} // namespace
