// Key variables are read back from the store as hostile data: a PK or KEK
// whose lists lie about their sizes (written by something that skipped
// enrolment's checks) is walked within its bytes and proves no signer.
#include "tests/boot/BootRig.h"

#include "host/crypto/SignatureService.h"
#include "tests/secureboot/KeyTools.h"

namespace sbtest {
namespace {

// Boots a board on a store image that already holds a PK and a KEK, one of them possibly with a
// size field overwritten, then tries an authenticated write that this list has to vouch for.
// Material supplies intact lists and signed payloads, kCases picks the field to damage, and
// StartWithKeys places the lists straight into the image. The two undamaged cases show that the
// same payloads are accepted, so a refusal elsewhere comes from the damage.
constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kImageSecurity = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
constexpr EFI_GUID kSecureBootSetup = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
constexpr EFI_GUID kDeploymentMode = {0x97E8965F, 0xC761, 0x4F48, {0xB6, 0xE4, 0x9F, 0xFA, 0x9C, 0xB2, 0xA2, 0xD6}};

// Little-endian, as the list's fields are stored; at() throws if the field would lie outside the
// list.
void Patch32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = uint8_t(v >> (8 * i));
}

// Keys and payloads made once for every case.
struct Material {
    KeyTools Keys;
    Bytes Pk, Kek, KekByPk, DbByKek;
    Material()
    {
        Keys.MakeKey("PK");
        Keys.MakeKey("KEK");
        Pk = Keys.SignatureList("PK");
        Kek = Keys.SignatureList("KEK");
        const Stamp t = {2025, 1, 1, 0, 0, 0};
        // Both payloads carry an intact list, so only the stored key that must prove the signer
        // can be at fault.
        KekByPk = Keys.SignedPayload("KEK", Kek, "PK", t);
        DbByKek = Keys.SignedPayload("db", Kek, "KEK", t);
    }
    // Built on first use and shared by all cases. The reference is to the shared object, so a test
    // copies a list before damaging it.
    static Material& Get()
    {
        static Material material;
        return material;
    }
};

Bytes With(Bytes list, size_t at, uint32_t value)
{
    Patch32(list, at, value);
    return list;
}

struct Case {
    const char* What;
    bool DamagePk;        // else the KEK is damaged, and db is written
    size_t Offset;        // field of the first list
    int64_t Value;        // its value; negative: the list's size plus -Value - 1
    EFI_STATUS Expected;
};

// Offsets 16, 20 and 24 are the list size, header size and signature size of EFI_SIGNATURE_LIST,
// whose fixed part is 28 bytes. A signature starts with a 16-byte owner GUID, so a size of 8
// cannot hold it, and a size of 0 would break a count made by division. A header size of
// 0xFFFFFF00 plus 28 plus a certificate's size wraps in 32 bits, so a careless sum would look
// small.
const Case kCases[] = {
    {"PK as enrolment leaves it", true, 0, -1, EFI_SUCCESS},
    {"PK SignatureSize below its owner", true, 24, 8, EFI_SECURITY_VIOLATION},
    {"PK SignatureSize past the list", true, 24, 0x10000, EFI_SECURITY_VIOLATION},
    {"PK list larger than the data", true, 16, -2, EFI_SECURITY_VIOLATION},
    {"PK header size past the list", true, 20, 0xFFFFFF00, EFI_SECURITY_VIOLATION},
    {"KEK as enrolment leaves it", false, 0, -1, EFI_SUCCESS},
    {"KEK SignatureSize 0", false, 24, 0, EFI_SECURITY_VIOLATION},
    {"KEK SignatureSize past the list", false, 24, -1, EFI_SECURITY_VIOLATION},
    {"KEK list larger than the data", false, 16, 0x7FFFFFFF, EFI_SECURITY_VIOLATION},
};

// A board whose store holds PK, KEK (and dbx) as given, in User mode.
class StoredKeysRig : public boottest::BootRig {
protected:
    void StartWithKeys(const Bytes& pk, const Bytes& kek, const Bytes& dbx = {})
    {
        host::FlashStoreHeader header;
        auto image = host::StoreImageBuilder::MainStore(host::kMainStore.Size, header);
        image.AddVariable({.Name = u"SecureBootSetup", .Guid = kSecureBootSetup, .Data = Bytes(7, 0), .Attributes = 0x03});
        image.AddVariable({.Name = u"DeploymentModeNv", .Guid = kDeploymentMode, .Data = {0}, .Attributes = 0x07});
        image.AddVariable({.Name = u"PK", .Guid = kGlobal, .Data = pk, .Attributes = 0x27});
        image.AddVariable({.Name = u"KEK", .Guid = kGlobal, .Data = kek, .Attributes = 0x27});
        if (!dbx.empty())
            image.AddVariable({.Name = u"dbx", .Guid = kImageSecurity, .Data = dbx, .Attributes = 0x27});
        ASSERT_EQ(Signatures.Install(Platform), EFI_SUCCESS);
        StartBoard({.NvImage = image.Take(), .NvHeaderSize = uint32_t(header.HeaderSize())}, host::kModeMemoryOnly);
    }
    host::SignatureService Signatures;
};

class StoredKeyBoundsTest : public StoredKeysRig, public ::testing::WithParamInterface<size_t> {};

TEST_P(StoredKeyBoundsTest, ListsThatLieAboutTheirSizesProveNoSigner)
{
    const Case& c = kCases[GetParam()];
    SCOPED_TRACE(c.What);
    Material& m = Material::Get();
    Bytes pk = m.Pk;
    Bytes kek = m.Kek;
    Bytes& damaged = c.DamagePk ? pk : kek;
    // Offset 0 marks an undamaged case, whose Value is ignored.
    if (c.Offset != 0) {
        // -1 gives the list's exact size and -2 one byte more: for a list of 800 bytes, 800 and
        // 801.
        uint32_t value = c.Value >= 0 ? uint32_t(c.Value) : uint32_t(damaged.size() + size_t(-c.Value - 1));
        damaged = With(damaged, c.Offset, value);
    }
    StartWithKeys(pk, kek);
    // A KEK write is proved by the PK and this db write by the KEK, so each branch makes the store
    // walk the list chosen above.
    if (c.DamagePk)
        EXPECT_EQ(SmmSet(u"KEK", kGlobal, 0x27, m.KekByPk), c.Expected);
    else
        EXPECT_EQ(SmmSet(u"db", kImageSecurity, 0x27, m.DbByKek), c.Expected);
}

// The parameter is an index into kCases with the end excluded, so a new row is run without a
// change here.
INSTANTIATE_TEST_SUITE_P(StoredKeys, StoredKeyBoundsTest, ::testing::Range(size_t(0), std::size(kCases)));

using StoredKeyValueTest = StoredKeysRig;

// A PK of no bytes (what an empty append once stored) holds no key: it
// proves nobody, so it does not count as enrolled and the owner can enrol
// the key that makes signed key management work.
TEST_F(StoredKeyValueTest, APkOfNoBytesIsNoPk)
{
    Material& m = Material::Get();
    StartWithKeys({}, m.Kek);
    EXPECT_EQ(SmmSet(u"KEK", kGlobal, 0x27, m.KekByPk), EFI_SUCCESS);
    EXPECT_EQ(SmmSet(u"PK", kGlobal, 0x27, m.Keys.SignedPayload("PK", m.Pk, "PK", {2025, 2, 1, 0, 0, 0})),
              EFI_SUCCESS);
    EXPECT_EQ(SmmGet(u"PK", kGlobal).Data, m.Pk);
}

// A stored dbx whose last list is followed by a list header (written before
// key data had to be whole lists) would swallow an appended revocation: the
// append is refused and dbx stays as it was.
TEST_F(StoredKeyValueTest, AnAppendBehindStoredLeftoverBytesIsRefused)
{
    Material& m = Material::Get();
    // EFI_CERT_SHA256_GUID lists: one hash, then a bare header claiming 104 bytes.
    const Bytes sha256 = {0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40,
                          0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28};
    auto header = [&](uint32_t size) {
        Bytes h = sha256;
        h.resize(28, 0);
        Patch32(h, 16, size);
        Patch32(h, 24, 48);
        return h;
    };
    Bytes one = Concat(header(76), Bytes(48, 0x01));
    Bytes stored = Concat(one, header(104));
    StartWithKeys(m.Pk, m.Kek, stored);
    Bytes revocation = Concat(header(76), Bytes(48, 0x02));
    EXPECT_EQ(SmmSet(u"dbx", kImageSecurity, 0x67,
                     m.Keys.SignedPayload("dbx", revocation, "KEK", {2025, 3, 1, 0, 0, 0}, true)),
              EFI_SECURITY_VIOLATION);
    EXPECT_EQ(SmmGet(u"dbx", kImageSecurity).Data, stored);
    // A whole new dbx replaces it.
    EXPECT_EQ(SmmSet(u"dbx", kImageSecurity, 0x27,
                     m.Keys.SignedPayload("dbx", Concat(one, revocation), "KEK", {2025, 3, 2, 0, 0, 0})),
              EFI_SUCCESS);
    EXPECT_EQ(SmmGet(u"dbx", kImageSecurity).Data, Concat(one, revocation));
}

} // namespace
} // namespace sbtest
