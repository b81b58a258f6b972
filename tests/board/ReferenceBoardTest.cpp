// The reference board's flash and defaults image, read back through the
// variable driver's own store read path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/board/ReferenceBoard.h"
#include "host/board/StoreCopies.h"
#include "host/flash/FlashLayout.h"
#include "host/flash/StoreCopyFormat.h"
#include "host/store/StoreSession.h"
#include "platform/Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the board's images in memory, opens them in a StoreSession and reads variables back to
// check sizes, values and header layout. The fixture tests use the bare defaults image; the later
// ones use the 16 MiB flash part, with its main store copy at 0xFFE80000 and the backup directly
// after it. A defaults store has to be opened into its NvramStore descriptor before ReadFrom can
// search it.
constexpr EFI_GUID kPchSetupGuid = {0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};

// Check Status before trusting Data: if the second call in ReadFrom fails, Data already has its
// full size. If the first call ends the read, Data is empty.
struct Read {
    EFI_STATUS Status;
    UINT32 Attributes;
    Bytes Data;
};

// Reads in two calls: the first offers no buffer and learns the size, the second fetches the data.
// For "Setup" the first call sets size to 3392.
Read ReadFrom(const NvramStore* store, std::u16string name, const EFI_GUID& vendor)
{
    EFI_GUID guid = vendor;
    Read r{};
    UINTN size = 0;
    r.Status = ReadVariableFromStore(name.c_str(), &guid, &r.Attributes, &size, nullptr, store);
    // A missing variable leaves here with its own status. Callers that compare only Data then see
    // an empty vector and fail.
    if (r.Status != EFI_BUFFER_TOO_SMALL) {
        return r;
    }
    r.Data.resize(size);
    r.Status = ReadVariableFromStore(name.c_str(), &guid, &r.Attributes, &size, r.Data.data(), store);
    return r;
}

// Each test gets a new fixture, so both descriptors start zeroed and a test must open the stores
// it reads.
class ReferenceDefaults : public ::testing::Test {
protected:
    host::StoreSession session{host::ReferenceFirmwareDefaultsImage()};
    NvramStore std_{};
    NvramStore mfg_{};
};

TEST_F(ReferenceDefaults, ImageIsBareAndHoldsBothDefaultsStores)
{
    // Zero means that no volume or file header precedes the stores, unlike the flash copies, where
    // it is 0x60.
    EXPECT_EQ(session.MainHeaderSize(), 0u);
    ASSERT_NE(OpenDefaultsStore(u"StdDefaults", session.Main(), &std_), nullptr);
    ASSERT_NE(OpenDefaultsStore(u"MfgDefaults", session.Main(), &mfg_), nullptr);
    EXPECT_EQ(std_.Size, 0x2000u);
    EXPECT_EQ(mfg_.Size, 0x2000u);
}

TEST_F(ReferenceDefaults, SetupVariablesHaveTheirSizesAndBoardValues)
{
    ASSERT_NE(OpenDefaultsStore(u"StdDefaults", session.Main(), &std_), nullptr);
    const Read setup = ReadFrom(&std_, u"Setup", SETUP_VARIABLE_GUID);
    ASSERT_EQ(setup.Status, EFI_SUCCESS);
    EXPECT_EQ(setup.Attributes, 0x07u);
    // This has to stop the test on a mismatch, because the loop below indexes up to byte 3391, the
    // last one.
    ASSERT_EQ(setup.Data.size(), 3392u);
    const struct {
        size_t Offset;
        uint8_t Value;
    } bytes[] = {
        {1980, 0}, {1985, 0}, {3201, 0}, // GPE 22 wake off
        {3218, 1},                       // password feature on
        {3298, 0},                       // normal standby
        {3299, 1},                       // PCI Express PME wake on
        {3300, 0}, {3301, 1}, {3302, 6}, {3303, 30}, {3304, 0},
        {3305, 0}, {3306, 0},            // PS/2 wake off
        {0xCF2, 0}, {0, 0}, {3391, 0},
    };
    for (const auto& b : bytes) {
        EXPECT_EQ(setup.Data[b.Offset], b.Value) << "Setup byte " << b.Offset;
    }

    // Name and vendor form the key together, so the same name under the Setup vendor must not
    // match at the end of this test.
    const Read pch = ReadFrom(&std_, u"PchSetup", kPchSetupGuid);
    ASSERT_EQ(pch.Status, EFI_SUCCESS);
    EXPECT_EQ(pch.Data.size(), 2065u);

    const Read led = ReadFrom(&std_, u"SetupLedData", SETUP_VARIABLE_GUID);
    ASSERT_EQ(led.Status, EFI_SUCCESS);
    ASSERT_EQ(led.Data.size(), 12u);
    EXPECT_EQ(led.Data[5], 1); // S3 LED mode 0

    // Wrong vendor: not found.
    EXPECT_EQ(ReadFrom(&std_, u"PchSetup", SETUP_VARIABLE_GUID).Status, EFI_NOT_FOUND);
}

TEST_F(ReferenceDefaults, GlobalsDifferOnlyInTheTimeout)
{
    ASSERT_NE(OpenDefaultsStore(u"StdDefaults", session.Main(), &std_), nullptr);
    ASSERT_NE(OpenDefaultsStore(u"MfgDefaults", session.Main(), &mfg_), nullptr);
    const std::string codes = "en-US;fr-FR";
    // The range runs one past the text to take in the terminator: 11 characters give 12 bytes.
    const Bytes codesZ(codes.c_str(), codes.c_str() + codes.size() + 1);
    for (const NvramStore* store : {&std_, &mfg_}) {
        const Read langCodes = ReadFrom(store, u"PlatformLangCodes", EFI_GLOBAL_VARIABLE);
        ASSERT_EQ(langCodes.Status, EFI_SUCCESS);
        EXPECT_EQ(langCodes.Data, codesZ);
        const Read lang = ReadFrom(store, u"PlatformLang", EFI_GLOBAL_VARIABLE);
        EXPECT_EQ(lang.Data, (Bytes{'e', 'n', '-', 'U', 'S', 0}));
        EXPECT_EQ(ReadFrom(store, u"Setup", SETUP_VARIABLE_GUID).Data.size(), 3392u);
    }
    // The timeout is a 16-bit value stored low byte first: 5 in the standard defaults, 0 in the
    // manufacturing ones.
    EXPECT_EQ(ReadFrom(&std_, u"Timeout", EFI_GLOBAL_VARIABLE).Data, (Bytes{5, 0}));
    EXPECT_EQ(ReadFrom(&mfg_, u"Timeout", EFI_GLOBAL_VARIABLE).Data, (Bytes{0, 0}));
}

TEST(ReferenceBoardFlash, ShipsWithMainCopyFormattedAndBackupErased)
{
    const auto flash = host::BuildReferenceBoardFlash();
    // Base plus size is 0x100000000, so the part ends exactly at 4 GiB. Bytes takes addresses in
    // this window, not offsets into the part.
    EXPECT_EQ(flash->Base(), 0xFF000000u);
    EXPECT_EQ(flash->Size(), 0x1000000u);
    const auto main = flash->Bytes(0xFFE80000, 0x40000);
    EXPECT_EQ(Bytes(main.begin(), main.end()), host::FreshStoreCopy(0x40000));
    const auto backup = flash->Bytes(0xFFEC0000, 0x40000);
    EXPECT_EQ(std::count(backup.begin(), backup.end(), 0xFF), 0x40000);
    // Neither building the part nor reading it through Bytes counts as a flash operation.
    EXPECT_EQ(flash->Counters().Operations(), 0u);

    // The factory copy holds no variables: no defaults in it yet.
    host::StoreSession session(Bytes(main.begin(), main.end()));
    EXPECT_EQ(session.MainHeaderSize(), 0x60u);
    NvramStore defaults{};
    EXPECT_EQ(OpenDefaultsStore(u"StdDefaults", session.Main(), &defaults), nullptr);
}

TEST(ReferenceBoardFlash, BootedOnceCarriesTheDefaultsInTheMainStore)
{
    const auto flash = host::BuildReferenceBoardFlash({.DefaultsInMainStore = true});
    const auto main = flash->Bytes(0xFFE80000, 0x40000);
    const Bytes fresh = host::FreshStoreCopy(0x40000);
    // Only the first 0x60 bytes can be compared, since the store behind them now holds the
    // defaults.
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + 0x60, main.begin())) << "same volume and file header";

    host::StoreSession session(Bytes(main.begin(), main.end()));
    ASSERT_EQ(session.MainHeaderSize(), 0x60u);
    NvramStore defaults{};
    ASSERT_NE(OpenDefaultsStore(u"MfgDefaults", session.Main(), &defaults), nullptr);
    EXPECT_EQ(ReadFrom(&defaults, u"SetupLedData", SETUP_VARIABLE_GUID).Data.size(), 12u);
}

// A board whose main copy was retired by a rewrite: the backup (state 0x0F,
// stored complemented as 0xF0 on the erased-high part) is the one the
// firmware loads, and the answer stays right in a copy of the result.
TEST(ReferenceBoardFlash, TheCurrentCopyIsTheBackupAfterTheMainWasRetired)
{
    Bytes part(0x1000000, 0xFF);
    Bytes copy = host::FreshStoreCopy(0x40000, 0x0F);
    // The part is indexed by offset, so the base is subtracted: the backup lands at 0xEC0000. This
    // must come before the state byte is changed, as the same buffer then becomes the main copy.
    std::copy(copy.begin(), copy.end(), part.begin() + (0xFFEC0000 - 0xFF000000));
    copy[host::kStoreCopyStateOffset] = 0xE0; // retired: 0x1F, stored complemented
    std::copy(copy.begin(), copy.end(), part.begin() + (0xFFE80000 - 0xFF000000));

    std::vector<host::StoreCopies> held;
    held.push_back(host::InspectStoreCopies(part));
    // The reference below is taken after this call, since moving the element would leave an
    // earlier one dangling. A pointer to the current copy saved during inspection would likewise
    // still refer to the old storage and fail the Current() check.
    held.reserve(16); // moves the result to new storage
    const host::StoreCopies& copies = held.front();
    EXPECT_EQ(copies.Main.State, 0x1F);
    EXPECT_EQ(copies.Backup.State, 0x0F);
    EXPECT_EQ(copies.Current(), &copies.Backup);
    EXPECT_EQ(copies.Current()->Address, 0xFFEC0000u);
}

// NvSize is the size of one copy, so NvAddress + NvSize gives BackupAddress. The mode flags passed
// in come back unchanged.
TEST(ReferenceBoardFlash, StoreLocationNamesBothCopies)
{
    const host::StoreLocation location = host::ReferenceStoreLocation(0x04);
    EXPECT_EQ(location.NvAddress, 0xFFE80000u);
    EXPECT_EQ(location.BackupAddress, 0xFFEC0000u);
    EXPECT_EQ(location.NvSize, 0x40000u);
    EXPECT_EQ(location.ModeFlags, 0x04u);
}

} // namespace
