// An enrolled PK whose record was damaged in flash: an extended header whose
// size or kind is not as written, or a list that lies about its size. The
// stored time stamp and signer then prove nothing, so every write that
// needs them is refused (never accepted as if the variable were new or
// plain, nor after a rebuild has copied the record), and start-up names the
// variable once in a status code.
#include "tests/boot/BootRig.h"

#include "host/crypto/SignatureService.h"
#include "tests/secureboot/KeyTools.h"

namespace sbtest {
namespace {

constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kSecureBootSetup = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
constexpr EFI_GUID kDeploymentMode = {0x97E8965F, 0xC761, 0x4F48, {0xB6, 0xE4, 0x9F, 0xFA, 0x9C, 0xB2, 0xA2, 0xD6}};
constexpr Stamp kEnrolled = {2024, 1, 1, 0, 0, 0};
constexpr uint64_t kEnrolledSeconds = 1704067200; // 2024-01-01 00:00:00 UTC
constexpr Stamp kLater = {2024, 1, 2, 0, 0, 0};
// The header record's extended header: ExtAttributes, AuthCounter, AuthKeyDigest, ExtSize.
constexpr size_t kExtSize = 43;

struct Material {
    KeyTools Keys;
    Bytes Pk, Replay, Update, UnsignedKek;
    Material()
    {
        Keys.MakeKey("PK");
        Keys.MakeKey("KEK");
        Pk = Keys.SignatureList("PK");
        UnsignedKek = KeyTools::UnsignedPayload(kLater, Keys.SignatureList("KEK"));
        Replay = Keys.SignedPayload("PK", Pk, "PK", kEnrolled);
        Update = Keys.SignedPayload("PK", Pk, "PK", kLater);
    }
    static Material& Get()
    {
        static Material material;
        return material;
    }
};

enum class Damage { None, ExtSize, ExtKind, ListSize };

struct Case {
    const char* What;
    Damage Kind;
    uint32_t Value;
    int Reason;   // reported NvramStatusDetail reason, 0 for none
    bool Rebuilt = false; // the bytes after PK are not erased: start-up's first write rebuilds the store
};

const Case kCases[] = {
    {"PK as enrolment leaves it", Damage::None, 0, 0},
    {"ExtSize 43 -> 3", Damage::ExtSize, 3, 12},
    {"ExtSize 0", Damage::ExtSize, 0, 12},
    {"ExtSize 0xFFFF", Damage::ExtSize, 0xFFFF, 12},
    {"ExtAttributes without its kind", Damage::ExtKind, 0x00, 12},
    {"ExtAttributes with both kinds", Damage::ExtKind, 0x30, 12},
    {"SignatureListSize one past the data", Damage::ListSize, 1, 13},
    {"ExtSize 43 -> 3, then copied by a rebuild", Damage::ExtSize, 3, 12, true},
};

class UnreadableAuthRecordTest : public boottest::BootRig, public ::testing::WithParamInterface<size_t> {
protected:
    // A board in User mode with PK enrolled at kEnrolled; returns the PK record's offset.
    size_t StartWithDamagedPk(const Case& c)
    {
        const Bytes& pk = Material::Get().Pk;
        host::FlashStoreHeader header;
        auto image = host::StoreImageBuilder::MainStore(host::kMainStore.Size, header);
        image.AddVariable({.Name = u"SecureBootSetup", .Guid = kSecureBootSetup, .Data = Bytes(7, 0), .Attributes = 0x03});
        image.AddVariable({.Name = u"DeploymentModeNv", .Guid = kDeploymentMode, .Data = {0}, .Attributes = 0x07});
        const size_t at = image.AddVariable(
            {.Name = u"PK", .Guid = kGlobal, .Data = pk, .Attributes = 0x27, .AuthCounter = kEnrolledSeconds});
        const size_t end = at + (size_t(image.Image()[at + 4]) | size_t(image.Image()[at + 5]) << 8);
        switch (c.Kind) {
        case Damage::None: break;
        case Damage::ExtSize: image.Patch16(end - 2, uint16_t(c.Value)); break;
        case Damage::ExtKind: image.Patch8(end - kExtSize, uint8_t(c.Value)); break;
        case Damage::ListSize: image.Patch32(end - kExtSize - pk.size() + 16, uint32_t(pk.size() + c.Value)); break;
        }
        if (c.Rebuilt)
            image.Patch8(end + 4, 0x00); // the next record's size field, where erased bytes belong
        EXPECT_EQ(Signatures.Install(Platform), EFI_SUCCESS);
        StartBoard({.NvImage = image.Take(), .NvHeaderSize = uint32_t(header.HeaderSize())}, host::kModeMemoryOnly);
        return at;
    }
    std::vector<host::StatusCodeReport> Unreadable()
    {
        std::vector<host::StatusCodeReport> found;
        for (const host::StatusCodeReport& r : Platform.StatusCodes().Reports())
            if (r.Value == 0x0005100E)
                found.push_back(r);
        return found;
    }
    host::SignatureService Signatures;
};

TEST_P(UnreadableAuthRecordTest, WritesThatNeedTheStoredStampOrSignerAreRefused)
{
    const Case& c = kCases[GetParam()];
    SCOPED_TRACE(c.What);
    Material& m = Material::Get();
    const size_t at = StartWithDamagedPk(c);

    // The PK still counts: the board stays in User mode and a KEK needs its signature.
    EXPECT_EQ(gVarStore->Auth.SecureBoot.SecureBootMode, 0u);
    EXPECT_EQ(SmmSet(u"KEK", kGlobal, 0x27, m.UnsignedKek), EFI_SECURITY_VIOLATION);
    // The payload enrolled before: its time stamp is not later than the stored one.
    EXPECT_EQ(SmmSet(u"PK", kGlobal, 0x27, m.Replay), EFI_SECURITY_VIOLATION);
    // A delete without a descriptor, as of a plain variable.
    EXPECT_EQ(SmmSet(u"PK", kGlobal, 0, {}), EFI_SECURITY_VIOLATION);
    // A correctly signed later update needs the stored stamp and a PK that proves its signer.
    EXPECT_EQ(SmmSet(u"PK", kGlobal, 0x27, m.Update), c.Kind == Damage::None ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);

    const std::vector<host::StatusCodeReport> reports = Unreadable();
    if (c.Reason == 0) {
        EXPECT_TRUE(reports.empty());
    } else {
        ASSERT_EQ(reports.size(), 1u) << "reported once, at start-up";
        EXPECT_EQ(reports[0].Type, 0x80000002u);
        // Count 0, Offset of the record, copy 0, the reason, reserved; GUID; "PK".
        Bytes expected = {0, 0, 0, 0, uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16), uint8_t(at >> 24),
                          0, uint8_t(c.Reason), 0, 0,
                          0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C,
                          'P', 0, 'K', 0, 0, 0};
        EXPECT_EQ(reports[0].Data, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(StoredPk, UnreadableAuthRecordTest, ::testing::Range(size_t(0), std::size(kCases)));

} // namespace
} // namespace sbtest
