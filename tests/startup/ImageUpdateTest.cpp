// The image update interface: importing a new store image and moving the
// main store to another flash location, with the variables that must
// survive carried over.
#include <gmock/gmock.h>

#include "tests/startup/StartupTestSupport.h"
#include "tests/write/StoreUsageOracle.h"
#include "varstore/ServiceTables.h"
#include "varstore/store/NvramStore.h"

namespace startuptest {
namespace {

using ::testing::UnorderedElementsAre;

// Where a firmware update puts the new copies: the lower half of the part,
// below the board's NVRAM region.
constexpr uint64_t kNewMain = 0xFFE00000;
// This is 0x40000 above kNewMain, so a copy written there must not be longer than that or it would
// run into this area, which has to be erased for a relocation.
constexpr uint64_t kNewBackup = 0xFFE40000;

// Tests boot a store at the board's location, then call NvramImageUpdateProtocol through Import or
// Relocate and compare the main store, the flash addresses in use and the part's counters. Import
// works on a buffer the caller owns; Relocate expects the new copy to be in flash already, which
// the tests arrange with WriteDirect.
class ImageUpdateTest : public StartupRig {
protected:
    // A running store: KEK and PK are essential, Timeout is not.
    void BootWithStore(bool backup = true)
    {
        StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
        // An empty defaults image is enough to keep start-up from rebuilding the store, so the
        // records stay exactly as written here.
        b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({})));
        b.AddVariable(Var(u"KEK", kGlobal, {0x11}));
        b.AddVariable(Var(u"PK", kGlobal, {0x22}));
        b.AddVariable(Var(u"Timeout", kGlobal, {10, 0}));
        FlashMainCopy(b);
        InstallFlashService();
        InstallBoardHob(0, backup);
        ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    }
    // A new store image holding KEK (another value) and Lang.
    static StoreImageBuilder NewImage(size_t size = kStoreSize)
    {
        // PK is left out so that it can only come from the running store, and KEK is 0x99 against
        // the running 0x11 so that a read tells which copy won.
        StoreImageBuilder b = StoreImageBuilder::MainStore(size);
        b.AddVariable(Var(u"KEK", kGlobal, {0x99}));
        b.AddVariable(Var(u"Lang", kVendorA, {0x44}));
        return b;
    }
    static std::vector<std::u16string> ImageNames(Bytes& image)
    {
        // Scans the buffer as a store of its own. HeaderSize makes the scan begin behind the store
        // header, and the store only points into image, so image must not be resized meanwhile.
        NvramStore s{};
        s.Base = image.data();
        s.Size = image.size();
        s.HeaderSize = kStoreHeader;
        ResetStore(&s);
        ScanStore(&s);
        return MainStoreNames(&s);
    }
    // A size of 0 stands for the full buffer, so a call that really passes 0 has to go to the
    // protocol directly, as ImportRefusesBadImages does.
    EFI_STATUS Import(Bytes& image, bool replace, size_t size = 0)
    {
        return NvramImageUpdateProtocol.ImportStoreImage(&NvramImageUpdateProtocol, image.data(),
                                                         size ? size : image.size(), replace);
    }
    EFI_STATUS Relocate(uint64_t nv, uint64_t backup, uint64_t size)
    {
        return NvramImageUpdateProtocol.RelocateMainStore(&NvramImageUpdateProtocol, nv, backup, size);
    }
};

TEST_F(ImageUpdateTest, ImportWithoutReplaceOnlyAddsMissingKeptVariables)
{
    BootWithStore();
    Bytes mainBefore = MainImage();
    Bytes image = NewImage().Take();
    Part.ResetCounters();

    ASSERT_STATUS(Import(image, false), EFI_SUCCESS);

    // The merged store is written back into the caller's buffer: PK is added because it is
    // essential and absent, KEK is already there, and Timeout is not essential. StdDefaults is not
    // carried over either.
    EXPECT_THAT(ImageNames(image), UnorderedElementsAre(u"KEK", u"Lang", u"PK"));
    EXPECT_EQ(ImageDiff(MainImage(), mainBefore), "") << "the main store is unchanged";
    EXPECT_EQ(Part.Counters().Operations(), 0u);
    // The image keeps its own KEK.
    NvramStore s{};
    s.Base = image.data();
    s.Size = image.size();
    s.HeaderSize = kStoreHeader;
    ResetStore(&s);
    ScanStore(&s);
    UINT8 kek = 0;
    UINTN size = 1;
    ASSERT_STATUS(ReadVariableFromStore(u"KEK", &EFI_GLOBAL_VARIABLE, nullptr, &size, &kek, &s), EFI_SUCCESS);
    EXPECT_EQ(kek, 0x99);
}

TEST_F(ImageUpdateTest, ImportWithReplaceMakesTheImageTheMainStore)
{
    BootWithStore();
    Bytes image = NewImage().Take();

    ASSERT_STATUS(Import(image, true), EFI_SUCCESS);

    // The image replaces the records wholesale. Only PK is carried over, so Timeout is lost, and
    // with StdDefaults gone as well there is no default left to answer the read.
    EXPECT_THAT(Names(), UnorderedElementsAre(u"KEK", u"Lang", u"PK"));
    EXPECT_EQ(Read(u"KEK", kGlobal).Data, Bytes({0x99}));
    EXPECT_STATUS(Read(u"Timeout", kGlobal).Status, EFI_NOT_FOUND);
    // Flash holds it too.
    Bytes committed = MainImage();
    Reboot();
    InstallBoardHob(0);
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    // No firmware defaults image on this board: the rebuild that the missing
    // "StdDefaults" asks for leaves the committed store as it is.
    EXPECT_EQ(ImageDiff(MainImage(), committed), "");
}

TEST_F(ImageUpdateTest, AReplacedImageIsWhatTheNextWriteAndQueryFind)
{
    // What the driver remembers between calls follows the new store: the
    // password hook looks "Setup" up again (the running store has none, the
    // image has one with the password feature off), and QueryVariableInfo
    // measures the image.
    const EFI_GUID setupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
    const EFI_GUID requestGuid = {0x5855CE1B, 0xFB8E, 0x47E4, {0xBC, 0x1A, 0x39, 0xEC, 0xAA, 0x0C, 0x96, 0xCF}};
    BootWithStore();
    ASSERT_STATUS(Set(u"Probe", kVendorA, kNv | kBsRt, {1}), EFI_SUCCESS);
    EXPECT_STATUS(Set(u"$SETUPPASSWD", requestGuid, kNv | kBsRt, Bytes(6, 0)), PASSWORD_REQUEST_DONE)
        << "without \"Setup\" the feature counts as on";
    StoreImageBuilder b = NewImage();
    b.AddVariable(Var(u"Setup", setupGuid, Bytes(3392, 0)));
    b.AddVariable(Var(u"Filler", kVendorB, Fill(3000, 1)));
    Bytes image = b.Take();

    ASSERT_STATUS(Import(image, true), EFI_SUCCESS);

    EXPECT_STATUS(Set(u"$SETUPPASSWD", requestGuid, kNv | kBsRt, Bytes(6, 0)), EFI_NOT_STARTED);
    ExpectFiguresOfCompaction(M(), Main(), M().Store.Stores.VolatileStore);
}

TEST_F(ImageUpdateTest, ImportRefusesBadImages)
{
    BootWithStore();
    Bytes good = NewImage().Take();
    Bytes erased(kStoreSize, 0xFF);
    // A well-formed image, but not of the running store's size, which a replacing import needs.
    Bytes half = NewImage(kStoreSize / 2).Take();
    EXPECT_STATUS(NvramImageUpdateProtocol.ImportStoreImage(&NvramImageUpdateProtocol, nullptr, kStoreSize, FALSE),
                  EFI_INVALID_PARAMETER);
    EXPECT_STATUS(NvramImageUpdateProtocol.ImportStoreImage(&NvramImageUpdateProtocol, good.data(), 0, FALSE),
                  EFI_INVALID_PARAMETER);
    EXPECT_STATUS(Import(half, true), EFI_BAD_BUFFER_SIZE);
    EXPECT_STATUS(Import(erased, false), EFI_VOLUME_CORRUPTED);
    EXPECT_STATUS(Import(good, false, kStoreSize / 2), EFI_VOLUME_CORRUPTED) << "FvLength is not the size given";
    EXPECT_EQ(ImageDiff(good, NewImage().Image()), "") << "a refused image is not touched";
}

TEST_F(ImageUpdateTest, RelocationInMemoryOnlyModeIsUnsupported)
{
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS); // no HOB: memory only
    // kNewMain is erased here, which in flash mode gives EFI_SECURITY_VIOLATION; EFI_UNSUPPORTED
    // shows that the mode is checked before the location.
    EXPECT_STATUS(Relocate(kNewMain, 0, kStoreSize), EFI_UNSUPPORTED);
}

struct RelocateCase {
    const char* Label;
    uint64_t Nv;
    uint64_t Backup;
    uint64_t Size;
    EFI_STATUS Expected;
};

TEST_F(ImageUpdateTest, RelocationChecksTheNewLocation)
{
    BootWithStore();
    Part.WriteDirect(kNewMain, NewImage().Image());
    const uint64_t top = host::kFlashWindow.End();
    const RelocateCase cases[] = {
        {"size 0", kNewMain, kNewBackup, 0, EFI_INVALID_PARAMETER},
        {"below the window", host::kFlashWindow.Base - kStoreSize, 0, kStoreSize, EFI_SECURITY_VIOLATION},
        {"runs past the window", top - kStoreSize / 2, 0, kStoreSize, EFI_SECURITY_VIOLATION},
        {"end wraps around", ~0ull - 0xFFF, 0, 0x2000, EFI_SECURITY_VIOLATION},
        {"backup end wraps around", kNewMain, ~0ull - 0xFFF, kStoreSize, EFI_SECURITY_VIOLATION},
        {"backup outside the window", kNewMain, 0x1000, kStoreSize, EFI_SECURITY_VIOLATION},
        {"no store there", kNewBackup, 0, kStoreSize, EFI_SECURITY_VIOLATION},
        {"file size is not the store size", kNewMain, 0, kStoreSize / 2, EFI_SECURITY_VIOLATION},
    };
    Bytes before = MainImage();
    for (const RelocateCase& c : cases) {
        SCOPED_TRACE(c.Label);
        EXPECT_STATUS(Relocate(c.Nv, c.Backup, c.Size), c.Expected);
        EXPECT_EQ(M().Flash.Interface.ActiveCopy, host::kMainStore.Base);
        EXPECT_EQ(ImageDiff(MainImage(), before), "");
    }
    M().Startup.Window = {0, 0};
    EXPECT_STATUS(Relocate(kNewMain, 0, kStoreSize), EFI_SECURITY_VIOLATION) << "window unknown";
}

TEST_F(ImageUpdateTest, RelocationRefusesABackupAreaThatIsNotErased)
{
    BootWithStore();
    Part.WriteDirect(kNewMain, NewImage().Image());
    const uint8_t stray = 0xFE;
    Part.WriteDirect(kNewBackup + kStoreSize - 1, {&stray, 1});
    Bytes before = MainImage();
    Part.ResetCounters();

    EXPECT_STATUS(Relocate(kNewMain, kNewBackup, kStoreSize), EFI_SECURITY_VIOLATION);

    EXPECT_EQ(M().Flash.Interface.ActiveCopy, host::kMainStore.Base);
    EXPECT_EQ(M().Flash.Interface.BackupCopy, host::kBackupStore.Base);
    EXPECT_EQ(ImageDiff(MainImage(), before), "");
    EXPECT_EQ(Part.Counters().Operations(), 0u);
}

TEST_F(ImageUpdateTest, AfterRelocationTheNewStoreWinsAndEnumerationRestarts)
{
    BootWithStore();
    Part.WriteDirect(kNewMain, NewImage().Image());
    M().Store.Stores.EnumStoreIndex = 1;

    ASSERT_STATUS(Relocate(kNewMain, kNewBackup, kStoreSize), EFI_SUCCESS);

    EXPECT_EQ(M().Flash.Interface.ActiveCopy, kNewMain);
    EXPECT_EQ(M().Flash.Interface.BackupCopy, kNewBackup);
    EXPECT_EQ(M().Store.Stores.EnumStoreIndex, 0u);
    EXPECT_THAT(Names(), UnorderedElementsAre(u"KEK", u"Lang", u"PK"));
    EXPECT_EQ(Read(u"KEK", kGlobal).Data, Bytes({0x99})) << "the new store's value";
    EXPECT_EQ(Read(u"PK", kGlobal).Data, Bytes({0x22})) << "kept from the old store";
    EXPECT_STATUS(Read(u"Timeout", kGlobal).Status, EFI_NOT_FOUND);
    std::vector<std::u16string> enumerated;
    for (const VariableName& v : EnumerateAll())
        enumerated.push_back(v.Name);
    EXPECT_THAT(enumerated, UnorderedElementsAre(u"KEK", u"Lang", u"PK"));
    // PK reached the new copy in flash; the old copy is left as it was.
    Reboot();
    InstallHob(LocationHobData(kNewMain, kNewBackup, kStoreSize, 0));
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    EXPECT_EQ(Read(u"PK", kGlobal).Data, Bytes({0x22}));
}

// A larger new location that turns out unusable: the pages taken for the
// larger image go back; SMRAM holds no more than before apart from what the
// scratch pool now holds.
TEST_F(ImageUpdateTest, ARefusedRelocationToALargerStoreGivesItsPagesBack)
{
    constexpr uint32_t kSmall = 0x20000;
    StoreImageBuilder b = StoreImageBuilder::MainStore(kSmall);
    b.AddVariable(Var(u"PK", kGlobal, {0x22}));
    FlashMainCopy(b);
    InstallFlashService();
    InstallHob(LocationHobData(host::kMainStore.Base, 0, kSmall, 0));
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    ASSERT_EQ(M().Flash.Scratch.Total, 3u * kSmall);
    Bytes before = MainImage();
    const size_t smramBefore = Platform.Smram().BytesInUse();

    // kNewMain is erased: no store copy there.
    EXPECT_STATUS(Relocate(kNewMain, 0, kStoreSize), EFI_SECURITY_VIOLATION);

    EXPECT_EQ(Platform.Smram().BytesInUse(), smramBefore - 3u * kSmall + M().Flash.Scratch.Total);
    EXPECT_EQ(Main()->Size, kSmall);
    EXPECT_EQ(M().Flash.Interface.ActiveCopy, host::kMainStore.Base);
    EXPECT_EQ(ImageDiff(MainImage(), before), "");
    EXPECT_EQ(Read(u"PK", kGlobal).Data, Bytes({0x22}));
}

TEST_F(ImageUpdateTest, RelocationToALargerStoreEnlargesImageAndScratchPool)
{
    constexpr uint32_t kSmall = 0x20000;
    StoreImageBuilder b = StoreImageBuilder::MainStore(kSmall);
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({Var(u"Timeout", kGlobal, {5, 0})})));
    b.AddVariable(Var(u"PK", kGlobal, {0x22}));
    FlashMainCopy(b);
    InstallFlashService();
    InstallHob(LocationHobData(host::kMainStore.Base, 0, kSmall, 0));
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    ASSERT_EQ(Read(u"Timeout", kGlobal).Data, Bytes({5, 0}));
    ASSERT_EQ(M().Flash.Scratch.Total, 3u * kSmall);
    Part.WriteDirect(kNewMain, NewImage(kStoreSize).Image());

    ASSERT_STATUS(Relocate(kNewMain, 0, kStoreSize), EFI_SUCCESS);

    EXPECT_EQ(Main()->Size, kStoreSize);
    EXPECT_EQ(M().Flash.Scratch.Total, 3u * kStoreSize);
    EXPECT_THAT(Names(), UnorderedElementsAre(u"KEK", u"Lang", u"PK"));
    EXPECT_STATUS(Read(u"Timeout", kGlobal).Status, EFI_NOT_FOUND) << "the old defaults image is gone";
}

} // namespace
} // namespace startuptest

namespace startuptest {
namespace {

TEST_F(ImageUpdateTest, FailedReloadOfAnEnlargedStorePutsTheOldContentBack)
{
    constexpr uint32_t kSmall = 0x20000;
    StoreImageBuilder b = StoreImageBuilder::MainStore(kSmall);
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({Var(u"Timeout", kGlobal, {5, 0})})));
    b.AddVariable(Var(u"PK", kGlobal, {0x22}));
    FlashMainCopy(b);
    InstallFlashService();
    InstallHob(LocationHobData(host::kMainStore.Base, 0, kSmall, 0));
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    std::vector<std::u16string> before = Names();
    // The new copy is fresh: loading it marks it current, and that program fails.
    Part.WriteDirect(kNewMain, NewImage(kStoreSize).Image());
    // Armed after WriteDirect and just before the move, so the first program operation of Relocate
    // is the one that fails.
    Part.FailNthProgram(1);

    EXPECT_STATUS(Relocate(kNewMain, 0, kStoreSize), EFI_DEVICE_ERROR);

    EXPECT_EQ(Main()->Size, kSmall);
    // Compared as ordered lists: the old records must be back in their old order, not only
    // present.
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(Read(u"PK", kGlobal).Data, Bytes({0x22}));
    EXPECT_EQ(Read(u"Timeout", kGlobal).Data, Bytes({5, 0})) << "the defaults are read from the image in use";
}

// A new copy that fails to load leaves the store where it was: writes keep
// going to the old copies and every variable still reads, in this boot and
// the next.
TEST_F(ImageUpdateTest, AFailedReloadLeavesTheStoreAtItsOldLocation)
{
    BootWithStore();
    Bytes before = MainImage();
    // The new copy is fresh: loading it marks it current, and that program fails.
    Part.WriteDirect(kNewMain, NewImage().Image());
    Part.FailNthProgram(1);

    EXPECT_STATUS(Relocate(kNewMain, 0, kStoreSize), EFI_DEVICE_ERROR);

    EXPECT_EQ(M().Flash.Interface.ActiveCopy, host::kMainStore.Base);
    EXPECT_EQ(M().Flash.Interface.BackupCopy, host::kBackupStore.Base);
    EXPECT_EQ(ImageDiff(MainImage(), before), "");
    EXPECT_EQ(Read(u"Timeout", kGlobal).Data, Bytes({10, 0}));
    Bytes newCopy(Part.Bytes(kNewMain, kStoreSize + 0x1000).begin(), Part.Bytes(kNewMain, kStoreSize + 0x1000).end());
    for (int i = 0; i < 4; ++i)
        ASSERT_STATUS(Set(u"After" + std::u16string(1, char16_t(u'0' + i)), kVendorA, kNvBs, Fill(8, uint8_t(i))),
                      EFI_SUCCESS);
    auto newCopyAfter = Part.Bytes(kNewMain, kStoreSize + 0x1000);
    EXPECT_TRUE(std::equal(newCopy.begin(), newCopy.end(), newCopyAfter.begin())) << "nothing programmed there";

    Reboot();
    InstallBoardHob();
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    EXPECT_EQ(Read(u"After3", kVendorA).Data, Fill(8, 3));
    EXPECT_EQ(Read(u"PK", kGlobal).Data, Bytes({0x22}));
}

TEST_F(ImageUpdateTest, RelocationRefusesACopyWhoseVolumeLengthIsNotTheNewSize)
{
    BootWithStore();
    StoreImageBuilder image = NewImage();
    image.Patch32(0x20, uint32_t(kStoreSize + 0x1000)); // FvLength, a u64 whose high half stays 0
    Part.WriteDirect(kNewMain, image.Image());
    Bytes before = MainImage();
    Part.ResetCounters();

    EXPECT_STATUS(Relocate(kNewMain, 0, kStoreSize), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(M().Flash.Interface.ActiveCopy, host::kMainStore.Base);
    EXPECT_EQ(ImageDiff(MainImage(), before), "");
    EXPECT_EQ(Part.Counters().EraseOps + Part.Counters().ProgramOps, 0u);
}

} // namespace
} // namespace startuptest
