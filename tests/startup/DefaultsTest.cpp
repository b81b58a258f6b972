// Resetting the main store to its defaults at start-up: which variables keep
// their values, where the defaults images come from, and when flash is
// rewritten.
#include <gmock/gmock.h>

#include "tests/startup/StartupTestSupport.h"
#include "varstore/PolicyEntries.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/write/Defaults.h"

namespace startuptest {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Flashes a store image, boots the driver on it and checks what a reset to defaults leaves in
// memory and in flash. The main copy and any firmware volume must be in place before Boot, because
// BuildStores loads them there and may already rebuild. Some tests then call RebuildWithDefaults
// directly with cleared counters. The filter table asks the keep-or-drop decision without a boot,
// and the parameterised suite stores a new defaults image after the lock.
class DefaultsTest : public StartupRig {
protected:
    // Defaults for Timeout, KEK, BootOrder, Boot0001 and Boot0002.
    Bytes StdImage()
    {
        // Each value differs from the one FlashStoreWithDefaults stores, so a read tells whether
        // the stored record or the default answered.
        return DefaultsImage({
            Var(u"Timeout", kGlobal, {5, 0}),
            Var(u"KEK", kGlobal, {0xD0}),
            Var(u"BootOrder", kGlobal, {0x02, 0x00}),
            Var(u"Boot0001", kGlobal, {0xB1}),
            Var(u"Boot0002", kGlobal, {0xB2}),
        });
    }
    // A main store whose every variable but OnlyMain has a default.
    void FlashStoreWithDefaults()
    {
        StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
        b.AddVariable(DefaultsVariable(u"StdDefaults", StdImage()));
        b.AddVariable(Var(u"Timeout", kGlobal, {10, 0}));
        b.AddVariable(Var(u"KEK", kGlobal, {0x11, 0x22}));
        b.AddVariable(Var(u"OnlyMain", kVendorA, {0x33}));
        // Boot entries are little-endian 16-bit numbers: {0x01, 0x00} is 0x0001, so this order
        // names Boot0001 and leaves Boot0002 unlisted.
        b.AddVariable(Var(u"BootOrder", kGlobal, {0x01, 0x00}));
        b.AddVariable(Var(u"Boot0001", kGlobal, {0x41}));
        b.AddVariable(Var(u"Boot0002", kGlobal, {0x42}));
        FlashMainCopy(b);
    }
    void Boot(uint32_t flags)
    {
        InstallFlashService();
        InstallBoardHob(flags);
        ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    }
};

TEST_F(DefaultsTest, ResetKeepsEssentialUndefaultedAndListedBootVariables)
{
    FlashStoreWithDefaults();
    Boot(NVRAM_MODE_REBUILD_DEFAULTS);

    // Timeout and Boot0002 are gone as records, yet both still read below, because a read that
    // finds no record falls back to the defaults image. StdDefaults has to survive for that to
    // work.
    EXPECT_THAT(Names(),
                UnorderedElementsAre(u"StdDefaults", u"KEK", u"OnlyMain", u"BootOrder", u"Boot0001"));
    EXPECT_EQ(Read(u"Timeout", kGlobal).Data, Bytes({5, 0})) << "reads as its default";
    EXPECT_EQ(Read(u"KEK", kGlobal).Data, Bytes({0x11, 0x22})) << "essential: kept";
    EXPECT_EQ(Read(u"OnlyMain", kVendorA).Data, Bytes({0x33})) << "no default: kept";
    EXPECT_EQ(Read(u"BootOrder", kGlobal).Data, Bytes({0x01, 0x00})) << "preserved with the entries it lists";
    EXPECT_EQ(Read(u"Boot0001", kGlobal).Data, Bytes({0x41}));
    EXPECT_EQ(Read(u"Boot0002", kGlobal).Data, Bytes({0xB2})) << "not listed: back to its default";

    // Flash holds the reset store: a second boot without the request sees the same.
    Bytes image = MainImage();
    Reboot();
    InstallBoardHob(0);
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    EXPECT_EQ(ImageDiff(MainImage(), image), "");
}

TEST_F(DefaultsTest, NothingToChangeWritesNothing)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    b.AddVariable(DefaultsVariable(u"StdDefaults", StdImage()));
    b.AddVariable(Var(u"KEK", kGlobal, {0x11, 0x22}));
    b.AddVariable(Var(u"OnlyMain", kVendorA, {0x33}));
    FlashMainCopy(b);
    Boot(0);
    Bytes before = MainImage();
    Part.ResetCounters();
    Platform.StatusCodes().Clear();

    ASSERT_STATUS(
        RebuildWithDefaults(M().Store, M().Flash, M().Write, &M().Platform, Main(), FALSE, DEFAULTS_RESET_AT_STARTUP),
        EFI_SUCCESS);

    EXPECT_TRUE(Reported(kDefaultsRebuilt));
    EXPECT_EQ(Part.Counters().Operations(), 0u);
    EXPECT_EQ(ImageDiff(MainImage(), before), "");
}

TEST_F(DefaultsTest, MissingStdDefaultsAreTakenFromTheFirmwareAndTheStoreRewritten)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    b.AddVariable(Var(u"Timeout", kGlobal, {10, 0}));
    b.AddVariable(Var(u"OnlyMain", kVendorA, {0x33}));
    FlashMainCopy(b);
    StoreImageBuilder firmware(0x2000);
    firmware.AddVariable(DefaultsVariable(u"StdDefaults", StdImage()));
    firmware.AddVariable(DefaultsVariable(u"MfgDefaults", DefaultsImage({Var(u"Timeout", kGlobal, {1, 0})})));
    InstallDefaultsVolume(firmware.Image());

    Boot(0);

    EXPECT_THAT(Names(), ElementsAre(u"StdDefaults", u"MfgDefaults", u"OnlyMain"));
    EXPECT_EQ(Read(u"Timeout", kGlobal).Data, Bytes({5, 0}));
    EXPECT_EQ(Part.Bytes(host::kMainStore.Base + 0x48 + 23, 1)[0], 0xE0)
        << "the store is committed to the other copy, the old one retired";
    EXPECT_EQ(M().Store.Stores.NvramModeFlags, 0u);
}

TEST_F(DefaultsTest, UnreadableFirmwareDefaultsLeaveTheStoreAlone)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    b.AddVariable(Var(u"Timeout", kGlobal, {10, 0}));
    FlashMainCopy(b);
    Boot(0); // no firmware volume: the rebuild finds no image
    Bytes before = MainImage();
    Part.ResetCounters();

    EXPECT_STATUS(
        RebuildWithDefaults(M().Store, M().Flash, M().Write, &M().Platform, Main(), TRUE, DEFAULTS_RESET_AT_STARTUP),
        EFI_SUCCESS);
    EXPECT_EQ(Part.Counters().Operations(), 0u);
    EXPECT_EQ(ImageDiff(MainImage(), before), "");
    EXPECT_EQ(Read(u"Timeout", kGlobal).Data, Bytes({10, 0}));
}

struct FilterCase {
    const char* Label;
    bool WithContext;
    // When false the context is there but its defaults store is null; Timeout then counts as
    // having no default, and bit 0 keeps it.
    bool WithDefaults;
    // As the rows show, bit 0 keeps variables that have no default and bit 1 keeps essential ones.
    // KEK has a default, so it survives with 3 but not with 1; OnlyMain survives with 1 but not
    // with 0.
    UINT32 Flags;
    std::u16string Name;
    EFI_GUID Guid;
    bool Keep;
};

TEST_F(DefaultsTest, ResetFilterDecisions)
{
    Bytes image = StdImage();
    NvramStore defaults{};
    defaults.Base = image.data();
    defaults.Size = image.size();
    defaults.Flags = NVRAM_STORE_DEFAULTS_FLAGS;
    ResetStore(&defaults);
    ScanStore(&defaults);
    const FilterCase cases[] = {
        {"defaults image itself", true, true, 3, u"StdDefaults", kDefaults, false},
        {"defaults image, no context", false, false, 0, u"MfgDefaults", kDefaults, false},
        {"no context keeps", false, false, 0, u"Timeout", kGlobal, true},
        {"has a default", true, true, 3, u"Timeout", kGlobal, false},
        {"has a default, essential", true, true, 3, u"KEK", kGlobal, true},
        {"essential without bit 1", true, true, 1, u"KEK", kGlobal, false},
        {"no default", true, true, 1, u"OnlyMain", kVendorA, true},
        {"no defaults store", true, false, 1, u"Timeout", kGlobal, true},
        {"no flags", true, true, 0, u"OnlyMain", kVendorA, false},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.Label);
        DefaultsResetContext context{c.WithDefaults ? &defaults : nullptr, c.Flags};
        std::u16string name = c.Name;
        EXPECT_EQ(DefaultsResetFilter(M().Write, c.WithContext ? &context : nullptr,
                                      reinterpret_cast<const CHAR16*>(name.c_str()), &c.Guid),
                  c.Keep);
    }
}


// Creating a defaults image that is not stored yet: the new image is held
// against the firmware's image of that name, so that a read-only variable
// cannot be given another default value after ready-to-lock.
struct CreationCase {
    const char* Name;
    bool FirmwareHasImage;  // the firmware's defaults hold "MfgDefaults" with Mode = {9}
    bool ModeReadOnly;
    uint8_t NewMode;
    EFI_STATUS Expected;
};
void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.Name; }
class DefaultsCreationTest : public StartupRig, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(DefaultsCreationTest, HoldsTheNewImageAgainstTheFirmwareDefaults)
{
    const CreationCase& c = GetParam();
    const Bytes std = DefaultsImage({Var(u"Timeout", kGlobal, {5, 0})});
    StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize);
    b.AddVariable(DefaultsVariable(u"StdDefaults", std));
    FlashMainCopy(b);
    if (c.FirmwareHasImage) {
        StoreImageBuilder firmware(0x2000);
        firmware.AddVariable(DefaultsVariable(u"StdDefaults", std));
        firmware.AddVariable(DefaultsVariable(u"MfgDefaults", DefaultsImage({Var(u"Mode", kVendorB, {9}, kNvBs)})));
        InstallDefaultsVolume(firmware.Take());
    }
    InstallFlashService();
    InstallBoardHob();
    ASSERT_STATUS(BuildStores(), EFI_SUCCESS);
    ASSERT_STATUS(InitCheckRegistry(M().Policy, &M().Platform), EFI_SUCCESS);
    if (c.ModeReadOnly) {
        VariableProperty readOnly{VARIABLE_PROPERTY_REVISION, VARIABLE_PROPERTY_READ_ONLY, 0, 0, UINT64(-1)};
        ASSERT_STATUS(SetVariableProperty(u"Mode", &kVendorB, &readOnly), EFI_SUCCESS);
    }
    ASSERT_STATUS(LockVariableChecks(M().Policy), EFI_SUCCESS);
    M().Startup.Phase.SmmLocked = TRUE; // after ready-to-lock

    EXPECT_STATUS(Set(u"MfgDefaults", kDefaults, kNvBs, DefaultsImage({Var(u"Mode", kVendorB, {c.NewMode}, kNvBs)})),
                  c.Expected);
    EXPECT_EQ(Read(u"MfgDefaults", kDefaults, 0x10000).Status, c.Expected == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND);
}

// The firmware value is 9. A read-only Mode passes with 9 and is denied with 8; without a firmware
// image there is nothing to match, so even 9 is denied. A writable Mode passes either way.
INSTANTIATE_TEST_SUITE_P(
    Images, DefaultsCreationTest,
    ::testing::Values(CreationCase{"ReadOnlyWithTheFirmwareValue", true, true, 9, EFI_SUCCESS},
                      CreationCase{"ReadOnlyWithAnotherValue", true, true, 8, EFI_ACCESS_DENIED},
                      CreationCase{"WritableWithAnotherValue", true, false, 8, EFI_SUCCESS},
                      CreationCase{"ReadOnlyWithoutFirmwareImage", false, true, 9, EFI_ACCESS_DENIED},
                      CreationCase{"WritableWithoutFirmwareImage", false, false, 8, EFI_SUCCESS}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace startuptest
