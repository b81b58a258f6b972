// Building the stores at start-up: with and without the store-location HOB,
// its damaged forms, the missing flash service, and the flash window.
#include <gmock/gmock.h>

#include "tests/startup/StartupTestSupport.h"
#include "varstore/flash/StoreInterface.h"
#include "varstore/store/NameCache.h"

namespace startuptest {
namespace {

using ::testing::ElementsAre;

// Each test first arranges the flash image, the flash service and the location HOB, and only then
// calls BuildStores, since the rig's SetUp leaves all three out. Results are read from the
// instance's store table, the part's operation counters and the reported status codes. The rig's
// TearDown also fails a test that raised flash bits or hit write protection.
class StoreBuildTest : public StartupRig {
protected:
    // A store that changes only its image runs on this instance's memory
    // interface (whose reset reports through the instance's platform).
    bool OnMemoryInterface(const NvramStore* store) { return store->Interface == &M().Flash.Memory.Ops; }
};

TEST_F(StoreBuildTest, WithoutHobMainStoreIsAnEmptyMemoryStore)
{
    // The service is present, so the zero read count at the end shows that the build had no use
    // for flash, not that it had no way to reach it.
    InstallFlashService();
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);

    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Main()->Size, 0x30000u);
    EXPECT_EQ(Main()->HeaderSize, 0u);
    EXPECT_EQ(Main()->Flags, NVRAM_STORE_NON_VOLATILE);
    EXPECT_TRUE(OnMemoryInterface(Main()));
    EXPECT_EQ(M().Store.Stores.NvramModeFlags, 0x08u);
    EXPECT_TRUE(IsInSmram(&M().Platform, reinterpret_cast<UINTN>(Main()->Base)));
    EXPECT_EQ(MainImage(), Bytes(0x30000, 0xFF));
    // "StdDefaults" is missing, so a rebuild was attempted (no firmware image here).
    EXPECT_TRUE(Reported(kDefaultsRebuilt));

    ASSERT_NE(M().Store.Stores.VolatileStore, nullptr);
    EXPECT_EQ(M().Store.Stores.VolatileStore->Size, 0x10000u);
    EXPECT_TRUE(OnMemoryInterface(M().Store.Stores.VolatileStore));
    // Main and volatile only: with no "StdDefaults" variable there is no defaults image to enter
    // as a third store.
    EXPECT_EQ(M().Store.Stores.Count, 2u);
    // Three slots of the main store's size, 0x90000 bytes together.
    EXPECT_EQ(M().Flash.Scratch.Total, 3u * 0x30000);
    EXPECT_TRUE(CacheIsActive(M().Store.Cache));
    // A refused window ends with length 0 (see the window cases below), so 1 tells "never asked"
    // apart from "asked and refused".
    EXPECT_EQ(M().Startup.Window.Length, 1u) << "no flash address, no window query";
    EXPECT_EQ(Part.Counters().ReadOps, 0u);
}

TEST_F(StoreBuildTest, WithoutHobTheFirmwareDefaultsImageFillsTheStore)
{
    // The images nest: "Timeout" is a record in the defaults image, which is the data of the
    // "StdDefaults" variable, which is a record in the firmware image.
    Bytes defaults = DefaultsImage({Var(u"Timeout", kGlobal, {5, 0})});
    StoreImageBuilder firmware(0x1000);
    firmware.AddVariable(DefaultsVariable(u"StdDefaults", defaults));
    InstallDefaultsVolume(firmware.Image());
    // Counted after the volume is installed, so the volume's own allocations cannot hide or fake a
    // leak.
    size_t poolBefore = Platform.Pool().AllocationCount();

    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);

    // Only the outer variable is a record of the main store; "Timeout" gets none there and is read
    // out of the defaults image.
    EXPECT_THAT(Names(), ElementsAre(u"StdDefaults"));
    ReadResult timeout = Read(u"Timeout", kGlobal);
    EXPECT_STATUS(timeout.Status, EFI_SUCCESS);
    EXPECT_EQ(timeout.Data, Bytes({5, 0}));
    EXPECT_EQ(Volume->Hits(), 1u);
    EXPECT_EQ(Platform.Pool().AllocationCount(), poolBefore) << "the section buffer and handle list are freed";
    EXPECT_EQ(Platform.Pool().BadFrees(), 0u);
}

TEST_F(StoreBuildTest, SmallStoreStillGetsFullScratchSlotsAndAnExactImage)
{
    constexpr uint32_t kSmall = 0x8000;
    StoreImageBuilder b = StoreImageBuilder::MainStore(kSmall);
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({})));
    b.AddVariable(Var(u"Lang", kVendorA, {1, 2, 3}));
    FlashMainCopy(b);
    InstallFlashService();
    // Built by hand because InstallBoardHob reports the board's full store size; backup address 0
    // means there is no second copy.
    InstallHob(LocationHobData(host::kMainStore.Base, 0, kSmall, 0));

    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);

    EXPECT_EQ(Main()->Size, kSmall);
    EXPECT_EQ(Main()->HeaderSize, kStoreHeader);
    EXPECT_EQ(Main()->Interface, &M().Flash.Interface.Ops);
    // Slots do not shrink with the store: three of 0x8000 would be 0x18000, but the total is
    // 0x30000.
    EXPECT_EQ(M().Flash.Scratch.Total, 3u * 0x10000);
    EXPECT_EQ(M().Store.Stores.NvramModeFlags, 0u);
    EXPECT_FALSE(Reported(kDefaultsRebuilt));
    EXPECT_THAT(Names(), ElementsAre(u"StdDefaults", u"Lang"));
}

struct BadHobCase {
    const char* Label;
    Bytes Data;
};

TEST_F(StoreBuildTest, DamagedOrEmptyLocationHobIsRefused)
{
    // Address and size are good here, so only the length can cause the refusal.
    Bytes shortHob = LocationHobData(host::kMainStore.Base, 0, kStoreSize, 0);
    shortHob.resize(0x18); // ends inside NvramModeFlags
    const BadHobCase cases[] = {
        {"zero address", LocationHobData(0, 0, kStoreSize, 0)},
        {"zero size", LocationHobData(host::kMainStore.Base, 0, 0, 0)},
        {"shorter than its fields", shortHob},
    };
    // Without the service a build may end in EFI_NOT_FOUND, which would mask the HOB check.
    InstallFlashService();
    // The cases share one instance without a Reboot, so each refused build has to leave the main
    // store unset.
    for (const BadHobCase& c : cases) {
        SCOPED_TRACE(c.Label);
        InstallHob(c.Data);
        EXPECT_STATUS(BuildStores(), EFI_INVALID_PARAMETER);
        EXPECT_EQ(Main(), nullptr);
    }
}

TEST_F(StoreBuildTest, FlashServiceMissingIsNotFound)
{
    FlashMainCopy(StoreImageBuilder::MainStore(kStoreSize));
    InstallBoardHob();
    EXPECT_STATUS(BuildStores(), EFI_NOT_FOUND);
    EXPECT_EQ(Main(), nullptr);
}

TEST_F(StoreBuildTest, RebuildRequestIsTakenOutOfTheHob)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    // With "StdDefaults" present nothing is missing, so the rebuild reported below can only come
    // from the HOB's request.
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({})));
    FlashMainCopy(b);
    InstallFlashService();
    // The second flag shows that only the request bit is cleared and the rest of the mode word
    // survives.
    InstallBoardHob(NVRAM_MODE_REBUILD_DEFAULTS | NVRAM_MODE_DEFAULTS_FIRST);

    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    EXPECT_EQ(HobModeFlags(), uint32_t(NVRAM_MODE_DEFAULTS_FIRST));
    EXPECT_EQ(M().Store.Stores.NvramModeFlags, uint32_t(NVRAM_MODE_DEFAULTS_FIRST));
    EXPECT_TRUE(Reported(kDefaultsRebuilt));
}

TEST_F(StoreBuildTest, MemoryOnlyModeLoadsFlashButNeverWritesIt)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({})));
    b.AddVariable(Var(u"Lang", kVendorA, {1}));
    FlashMainCopy(b);
    InstallFlashService();
    InstallBoardHob(NVRAM_MODE_MEMORY_ONLY);

    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    EXPECT_TRUE(OnMemoryInterface(Main()));
    EXPECT_THAT(Names(), ElementsAre(u"StdDefaults", u"Lang"));
    // A non-volatile write is the one that would reach flash in normal mode, so the zero count
    // below covers writes after the build as well.
    EXPECT_STATUS(Set(u"Other", kVendorA, kNv | kBs, {7}), EFI_SUCCESS);
    EXPECT_EQ(Part.Counters().Operations(), 0u);
}

struct WindowCase {
    const char* Label;
    // When false, the region's base and size are ignored and the map stays empty.
    bool MapHasRegion;
    uint64_t RegionBase;
    uint64_t RegionSize;
    bool Backup;
    uint64_t ExpectedBase;
    // Zero, with a zero base, means the window was refused.
    uint64_t ExpectedLength;
};

TEST_F(StoreBuildTest, FlashWindowIsKeptOnlyWhenItHoldsBothCopies)
{
    // The second and third cases differ only in the backup, so it alone turns acceptance into
    // refusal. In the fourth the store starts inside the region but runs past its end, so checking
    // the start address would not be enough.
    const WindowCase cases[] = {
        {"whole part", true, host::kFlashWindow.Base, host::kFlashWindow.Size, true, host::kFlashWindow.Base,
         host::kFlashWindow.Size},
        {"no backup, main copy only region", true, host::kMainStore.Base, host::kMainStore.Size, false,
         host::kMainStore.Base, host::kMainStore.Size},
        {"backup outside the region", true, host::kMainStore.Base, host::kMainStore.Size, true, 0, 0},
        {"store longer than the region", true, host::kMainStore.Base, host::kMainStore.Size / 2, false, 0, 0},
        {"address in no region", false, 0, 0, true, 0, 0},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // A fresh instance keeps one case's window out of the next. Flash, HOBs and protocols
        // outlive it, so flash and the memory map are reset separately.
        Reboot();
        Part.EraseAll();
        Platform.MemorySpace().Clear();
        if (c.MapHasRegion)
            Platform.MemorySpace().AddRegion(c.RegionBase, c.RegionSize);
        FlashMainCopy(StoreImageBuilder::MainStore(kStoreSize));
        // Installed once, as the protocol stays across Reboot. The address comparison works
        // because c is a reference into the array.
        if (&c == &cases[0])
            InstallFlashService();
        InstallBoardHob(0, c.Backup);

        // A refused window does not fail the build.
        ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
        EXPECT_EQ(M().Startup.Window.Base, c.ExpectedBase);
        EXPECT_EQ(M().Startup.Window.Length, c.ExpectedLength);
    }
}

} // namespace

// A record whose size ends the walk hides every variable behind it; start-up
// reports where and what it costs (detail: count 2 = the damaged record and
// "Behind", offset, copy 0 = main, reason 3).
TEST_F(StoreBuildTest, ARecordWithAnImpossibleSizeIsReportedWithItsOffset)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({})));
    b.AddVariable(Var(u"Kept", kVendorA, {1}));
    size_t damaged = b.AddVariable(Var(u"Hidden", kVendorA, {2}));
    b.AddVariable(Var(u"Behind", kVendorA, {3}));
    // The size field follows the four signature bytes. A size of 5 ends inside that field itself,
    // so no record can have it and the walk cannot step on to "Behind".
    b.Patch16(damaged + 4, 0x0005);
    FlashMainCopy(b);
    InstallFlashService();
    InstallBoardHob();
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);

    EXPECT_EQ(Read(u"Kept", kVendorA).Data, Bytes({1}));
    std::vector<Bytes> details;
    for (const host::StatusCodeReport& r : Platform.StatusCodes().Reports())
        if (r.Value == 0x0005100B && r.Type == 0x80000002)
            details.push_back(r.Data);
    // One damaged record gives one report, however often the store is walked.
    ASSERT_EQ(details.size(), 1u);
    // Count and offset are little-endian 32-bit words: an offset of 0x0123 would appear as 0x23,
    // 0x01, 0, 0. Two offset bytes suffice because the few small records end far below 0x10000.
    const Bytes expected = {2, 0, 0, 0, uint8_t(damaged), uint8_t(damaged >> 8), 0, 0, 0x00, 0x03, 0, 0};
    EXPECT_EQ(details[0], expected);
}

TEST_F(StoreBuildTest, AStoreEndingInErasedSpaceOrACutAppendReportsNoDamage)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage({})));
    b.AddVariable(Var(u"Kept", kVendorA, {1}));
    // The cut append comes last, so no variable is hidden behind it, unlike in the test above.
    b.AppendTorn(40);
    FlashMainCopy(b);
    InstallFlashService();
    InstallBoardHob();
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    // Matches the value under any report type, which is stricter than the filter by value and type
    // above.
    EXPECT_FALSE(Reported(0x0005100B));
}

} // namespace startuptest
