// What the retired flash copy is worth. After a rewrite the old copy stays in
// flash, marked retired, until the next rewrite erases it. When start-up
// finds the current copy's header damaged, that older copy is the store it
// serves; erasing the retired copy ahead of time (so that a runtime rewrite
// would only program) would leave such a boot an empty store. Each damage
// case boots once with the retired copy in place and once with it erased,
// and names what each boot serves.
#include "host/image/FlashStoreHeader.h"
#include "tests/startup/StartupTestSupport.h"

namespace startuptest {
namespace {

// The current copy holds three variables written since the last rewrite's
// retired copy, which holds two of an older generation.
const std::vector<std::u16string> kCurrent = {u"New1", u"New2", u"New3"};
const std::vector<std::u16string> kRetired = {u"Old1", u"Old2"};

struct RetiredCopyCase {
    const char* Name;
    // Damages the current copy's image (the board's first region).
    void (*Damage)(StoreImageBuilder& current);
    // What a boot serves with the retired copy in place, and with it erased.
    std::vector<std::u16string> WithRetired;
    std::vector<std::u16string> WithoutRetired;
};
void PrintTo(const RetiredCopyCase& c, std::ostream* os) { *os << c.Name; }

// Offsets of the copy header: volume signature, volume length, file state.
constexpr size_t kFvSignature = 0x28;
constexpr size_t kFvLength = 0x20;
constexpr size_t kFileState = host::kStoreCopyStateOffset;

const RetiredCopyCase kCases[] = {
    {"intact", [](StoreImageBuilder&) {}, kCurrent, kCurrent},
    {"volume signature", [](StoreImageBuilder& b) { b.Patch8(kFvSignature + 3, 'X'); }, kRetired, {}},
    {"file state erased", [](StoreImageBuilder& b) { b.Patch8(kFileState, 0xFF); }, kRetired, {}},
    // Recreating the store retires the damaged copy: only bits its state
    // byte still has set are programmed (the fixture's check of raised bits).
    {"file state header invalid",
     [](StoreImageBuilder& b) { b.Patch8(kFileState, uint8_t(b.Image()[kFileState] & ~0x20)); }, kRetired, {}},
    // A wrong volume length alone keeps the current copy's records when they
    // walk cleanly; with a damaged record as well the copy is not taken.
    {"volume length", [](StoreImageBuilder& b) { b.Patch32(kFvLength, 0x1000); }, kCurrent, kCurrent},
    {"volume length and a record",
     [](StoreImageBuilder& b) {
         b.Patch32(kFvLength, 0x1000);
         b.Patch16(host::kStoreCopyHeaderSize + 17 + 4, 0xFFFF);
     },
     kRetired, {}},
    // Damage inside the record area is the current copy's own business:
    // the records in front of it are served either way.
    {"second record's size",
     [](StoreImageBuilder& b) { b.Patch16(host::kStoreCopyHeaderSize + 17 + 4, 0xFFFF); }, {u"New1"}, {u"New1"}},
};

class RetiredCopyTest : public StartupRig, public ::testing::WithParamInterface<RetiredCopyCase> {
protected:
    static StoreImageBuilder Copy(uint8_t fileState, const std::vector<std::u16string>& names, uint8_t seed)
    {
        host::FlashStoreHeader header;
        header.FileState = fileState;
        StoreImageBuilder b = StoreImageBuilder::MainStore(kStoreSize, header);
        for (const std::u16string& n : names)
            b.AddVariable(Var(n, kVendorA, {seed}));
        return b;
    }
    std::vector<std::u16string> BootAndServe(bool retiredInPlace)
    {
        const uint8_t current = host::layout::kFileStateDataValid | host::layout::kFileMarkedForUpdate;
        StoreImageBuilder b = Copy(current, kCurrent, 1);
        GetParam().Damage(b);
        FlashMainCopy(b);
        if (retiredInPlace)
            Part.WriteDirect(host::kBackupStore.Base, Copy(current | host::layout::kFileDeleted, kRetired, 2).Image());
        InstallFlashService();
        InstallBoardHob();
        EXPECT_STATUS(BuildStores(), EFI_SUCCESS);
        std::vector<std::u16string> served;
        for (const auto* names : {&kCurrent, &kRetired})
            for (const std::u16string& n : *names)
                if (Read(n, kVendorA).Status == EFI_SUCCESS)
                    served.push_back(n);
        return served;
    }
};

TEST_P(RetiredCopyTest, ADamagedCurrentCopyFallsBackToTheRetiredOne)
{
    EXPECT_EQ(BootAndServe(true), GetParam().WithRetired);
}

TEST_P(RetiredCopyTest, WithTheRetiredCopyErasedTheSameBootServes)
{
    EXPECT_EQ(BootAndServe(false), GetParam().WithoutRetired);
}

INSTANTIATE_TEST_SUITE_P(Damage, RetiredCopyTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.Name; *c != 0; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

} // namespace
} // namespace startuptest
