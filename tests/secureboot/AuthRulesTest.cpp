// The rules of time-based writes on a board in Setup mode without a PK,
// where key variables need a well-formed descriptor and well-formed
// signature lists but no signature: descriptor checks, time stamps, the
// append merge, PK's shape, and the signers of each variable class once a
// PK is enrolled.
#include "tests/secureboot/SecureBootRig.h"

namespace sbtest {
namespace {

// The type GUID in the byte order it has inside a signature list, so it can be copied in
// unchanged.
constexpr uint8_t kSha256Type[16] = {0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40,
                                     0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28};

// One EFI_CERT_SHA256_GUID list: 28-byte header, then per hash a 16-byte
// owner and 32 hash bytes (each hash filled with its seed).
Bytes HashList(std::initializer_list<uint8_t> seeds, uint8_t owner = 0x11)
{
    // Two seeds give 28 + 2 * 48 = 124 bytes, one seed gives 76. The tests' offsets and cut
    // lengths rely on these sizes.
    const uint32_t size = uint32_t(28 + 48 * seeds.size());
    Bytes list(kSha256Type, kSha256Type + 16);
    // Three little-endian 32-bit fields follow the type: the list's size at offset 16, the size of
    // its type-specific header at 20 (none here) and the size of one entry at 24, which is 16
    // owner bytes plus 32 hash bytes.
    for (uint32_t v : {size, 0u, 48u})
        for (int i = 0; i < 4; ++i)
            list.push_back(uint8_t(v >> (8 * i)));
    for (uint8_t seed : seeds) {
        list.insert(list.end(), 16, owner);
        list.insert(list.end(), 32, seed);
    }
    return list;
}

// A list header whose fields are given as they stand.
Bytes ListHeader(const uint8_t (&type)[16], uint32_t listSize, uint32_t headerSize, uint32_t signatureSize)
{
    Bytes header(type, type + 16);
    for (uint32_t v : {listSize, headerSize, signatureSize})
        for (int i = 0; i < 4; ++i)
            header.push_back(uint8_t(v >> (8 * i)));
    return header;
}

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = uint8_t(v >> (8 * i));
}

// A one-entry list (as cert-to-efi-sig-list makes) whose entry carries
// extra bytes after its certificate.
Bytes PaddedEntry(Bytes list, size_t extra)
{
    list.insert(list.end(), extra, 0x00);
    Put32(list, 16, uint32_t(list.size()));
    Put32(list, 24, uint32_t(list.size() - 28));
    return list;
}

// A one-entry list with its entry written twice.
Bytes TwoEntries(Bytes list)
{
    list.insert(list.end(), list.begin() + 28, list.end());
    Put32(list, 16, uint32_t(list.size()));
    return list;
}

class AuthRulesTest : public SecureBootRig {
protected:
    void SetUp() override { PowerOn(); }
    // Append only changes the attributes passed to Set. The payload is the same either way, since
    // nothing in it is signed.
    EFI_STATUS WriteDb(const Stamp& stamp, const Bytes& data, bool append = false)
    {
        return Set(u"db", kImageSecurity, append ? kAppendAttributes : kAuthAttributes,
                   KeyTools::UnsignedPayload(stamp, data));
    }
    // A running total, so a test compares readings from before and after a write instead of
    // expecting a fixed number.
    uint64_t FlashPrograms() { return Board().Flash().Counters().ProgramOps; }

    // A key variable written unsigned at 2024-01-01, as a board in Setup mode takes it.
    EFI_STATUS Enrol(const std::u16string& name, const EFI_GUID& guid, const Bytes& list)
    {
        // With this fixed stamp a second plain Enrol of the same variable would be refused as not
        // later. Signed writes after it need a later stamp, which ExpectSigners gives them.
        return Set(name, guid, kAuthAttributes, KeyTools::UnsignedPayload({2024, 1, 1, 0, 0, 0}, list));
    }

    // Cases run in table order on one board, so what an accepted row stores or binds is still
    // there for the rows after it.
    struct SignerCase {
        std::u16string Name;
        EFI_GUID Guid;
        const char* Signer;
        EFI_STATUS Expected;
    };
    // Writes each variable signed by its signer, every write stamped later
    // than the last: keyList for the key variables, one byte for the others.
    void ExpectSigners(const std::vector<SignerCase>& cases, const Bytes& keyList)
    {
        // Raised before each write, refused ones included, so the first stamp is 00:00:01 and no
        // case can fail for its time. A table has to stay below 60 cases to keep the seconds
        // valid.
        int second = 0;
        for (const SignerCase& c : cases) {
            SCOPED_TRACE(std::string(c.Signer) + " signs " + std::string(c.Name.begin(), c.Name.end()));
            // The || binds tighter than the ?:, so variables under the image security GUID and KEK
            // get the list, and the rest get the byte. PK would get the byte too, so it does not
            // belong in these tables.
            Bytes data = CompareGuid(&c.Guid, &kImageSecurity) || c.Name == u"KEK" ? keyList : Bytes{0x42};
            Stamp when = {2024, 2, 1, 0, 0, ++second};
            // The signature covers the same name, GUID, attributes, stamp and data that are
            // written, which leaves the signer as the only thing a refusal can be about.
            EXPECT_EQ(Set(c.Name, c.Guid, kAuthAttributes,
                          Keys.CmsPayload(c.Name, c.Guid, kAuthAttributes, when, data, c.Signer)),
                      c.Expected);
        }
    }
};

TEST_F(AuthRulesTest, DescriptorIsCheckedBeforeAnythingElse)
{
    // A 40-byte descriptor (16 of time, 24 of certificate header) and a 76-byte list, 116 bytes in
    // all.
    const Bytes good = KeyTools::UnsignedPayload({2024, 1, 1, 0, 0, 0}, HashList({1}));
    // Works on a copy, so each case differs from the good payload in one place. Offset 16 is
    // dwLength, 22 the certificate type and 24 the certificate GUID.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    struct Case {
        const char* What;
        Bytes Payload;
        EFI_STATUS Expected;
    };
    // dwLength counts from offset 16 and is at least 24, so 23 is one too few. Of 116 bytes 100
    // remain there, and size - 15 claims 101. Dropping the last 32 bytes leaves the descriptor
    // whole but the list at 44 of its 76 bytes.
    const Case cases[] = {
        {"39 bytes", Bytes(good.begin(), good.begin() + 39), EFI_SECURITY_VIOLATION},
        {"dwLength 23", patched(16, {23, 0, 0, 0}), EFI_SECURITY_VIOLATION},
        {"dwLength past the data", patched(16, {uint8_t(good.size() - 15), 0, 0, 0}), EFI_SECURITY_VIOLATION},
        {"dwLength huge", patched(16, {0xFF, 0xFF, 0xFF, 0xFF}), EFI_SECURITY_VIOLATION},
        {"certificate type 0x0EF0", patched(22, {0xF0, 0x0E}), EFI_SECURITY_VIOLATION},
        {"certificate type RSA2048/SHA-256", patched(24, {0x14, 0x74, 0x71, 0xA7}), EFI_SECURITY_VIOLATION},
        {"list cut to 44 bytes", Bytes(good.begin(), good.end() - 32), EFI_SECURITY_VIOLATION},
        {"well-formed", good, EFI_SUCCESS},
    };
    // The good payload has to come last: all cases share one stamp, and once it is stored the
    // others could be refused for their time instead of their descriptor.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Set(u"db", kImageSecurity, kAuthAttributes, c.Payload), c.Expected);
    }
    // What is read back is the list alone, without the descriptor.
    EXPECT_EQ(Data(u"db", kImageSecurity), HashList({1}));
}

TEST_F(AuthRulesTest, TimeStampsMustGrowExceptForAppends)
{
    struct Step {
        const char* What;
        Stamp When;
        bool Append;
        uint8_t Seed;
        EFI_STATUS Expected;
    };
    const Step steps[] = {
        {"all-zero stamp creates the variable with counter 0", {0, 0, 0, 0, 0, 0}, false, 1, EFI_SUCCESS},
        {"the same stamp again", {0, 0, 0, 0, 0, 0}, false, 2, EFI_SECURITY_VIOLATION},
        {"month 13", {2024, 13, 1, 0, 0, 0}, false, 2, EFI_SECURITY_VIOLATION},
        {"31 February counts as 2 March", {2024, 2, 31, 0, 0, 0}, false, 2, EFI_SUCCESS},
        {"2 March 00:00:00 is that same second", {2024, 3, 2, 0, 0, 0}, false, 3, EFI_SECURITY_VIOLATION},
        {"one second later", {2024, 3, 2, 0, 0, 1}, false, 3, EFI_SUCCESS},
        {"older", {2023, 12, 31, 23, 59, 59}, false, 4, EFI_SECURITY_VIOLATION},
        {"older, appending", {2023, 1, 1, 0, 0, 0}, true, 4, EFI_SUCCESS},
        {"the kept stamp after the append", {2024, 3, 2, 0, 0, 1}, false, 5, EFI_SECURITY_VIOLATION},
        {"invalid stamp, appending", {2024, 13, 1, 0, 0, 0}, true, 5, EFI_SECURITY_VIOLATION},
        {"all-zero stamp, appending", {0, 0, 0, 0, 0, 0}, true, 5, EFI_SUCCESS},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.What);
        EXPECT_EQ(WriteDb(s.When, HashList({s.Seed}), s.Append), s.Expected);
    }
    EXPECT_EQ(Data(u"db", kImageSecurity), Concat(Concat(HashList({3}), HashList({4})), HashList({5})));

    // Pad1, Nanosecond, TimeZone, Daylight and Pad2 must be 0, appending or not.
    for (size_t field : {7, 8, 11, 12, 14, 15}) {
        SCOPED_TRACE("byte " + std::to_string(field) + " of the time stamp");
        Bytes stamped = KeyTools::UnsignedPayload({2025, 1, 1, 0, 0, 0}, HashList({6}));
        stamped[field] = 0x3C;
        EXPECT_EQ(Set(u"db", kImageSecurity, kAuthAttributes, stamped), EFI_SECURITY_VIOLATION);
        EXPECT_EQ(Set(u"db", kImageSecurity, kAppendAttributes, stamped), EFI_SECURITY_VIOLATION);
    }
    EXPECT_EQ(Data(u"db", kImageSecurity), Concat(Concat(HashList({3}), HashList({4})), HashList({5})));
}

// An invalid calendar time is refused, never read as the epoch: for a new
// variable no stored time stamp would refuse it later.
TEST_F(AuthRulesTest, AnInvalidTimeIsRefusedNotReadAsZero)
{
    Keys.MakeKey("Owner");
    const Stamp invalid[] = {
        {1969, 12, 31, 23, 59, 59}, {2024, 0, 1, 0, 0, 0},  {2024, 13, 1, 0, 0, 0}, {2024, 1, 0, 0, 0, 0},
        {2024, 1, 32, 0, 0, 0},     {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 61},
    };
    for (const Stamp& when : invalid) {
        SCOPED_TRACE(when.Text());
        for (uint32_t attributes : {kAuthAttributes, kAppendAttributes}) {
            EXPECT_EQ(Set(u"Stamped", kVendor, attributes,
                          Keys.CmsPayload(u"Stamped", kVendor, attributes, when, {1}, "Owner")),
                      EFI_SECURITY_VIOLATION);
        }
    }
    EXPECT_FALSE(Exists(u"Stamped", kVendor));
    EXPECT_EQ(Set(u"Stamped", kVendor, kAuthAttributes,
                  Keys.CmsPayload(u"Stamped", kVendor, kAuthAttributes, {0, 0, 0, 0, 0, 0}, {1}, "Owner")),
              EFI_SUCCESS)
        << "an all-zero stamp is the one that reads as 0";
}

TEST_F(AuthRulesTest, AppendDropsWhatIsStoredAndADuplicateWritesOnlyALaterStamp)
{
    ASSERT_EQ(WriteDb({2024, 5, 1, 0, 0, 0}, HashList({1, 2})), EFI_SUCCESS);
    // Only the hash that is new is added, whatever its owner.
    ASSERT_EQ(WriteDb({2024, 5, 1, 0, 0, 0}, HashList({2, 3}, 0x77), true), EFI_SUCCESS);
    // Hash 2 is dropped although its owner differs from the stored one. Hash 3 keeps its owner
    // 0x77 and its own list, whose size shrinks from 124 to 76 bytes.
    EXPECT_EQ(Data(u"db", kImageSecurity), Concat(HashList({1, 2}), HashList({3}, 0x77)));

    const uint64_t before = FlashPrograms();
    EXPECT_EQ(WriteDb({2024, 5, 1, 0, 0, 0}, HashList({1}, 0x55), true), EFI_SUCCESS);
    EXPECT_EQ(FlashPrograms(), before) << "a duplicate with the same stamp writes nothing";
    // The reading in before still serves here, as the duplicate ahead of this write programmed
    // nothing.
    EXPECT_EQ(WriteDb({2024, 6, 1, 0, 0, 0}, HashList({1}, 0x55), true), EFI_SUCCESS);
    EXPECT_GT(FlashPrograms(), before) << "a later stamp is recorded";
    EXPECT_EQ(Data(u"db", kImageSecurity), Concat(HashList({1, 2}), HashList({3}, 0x77)));
    // Hash 9 is new and the stamp is later than 1 May, so this write would pass if the duplicate
    // append had not moved the stamp to 1 June.
    EXPECT_EQ(WriteDb({2024, 6, 1, 0, 0, 0}, HashList({9})), EFI_SECURITY_VIOLATION) << "the later stamp holds";
}

TEST_F(AuthRulesTest, KeyVariablesNeedListsAndPkHoldsOne)
{
    Keys.MakeKey("PK");
    const Bytes pk = Keys.SignatureList("PK");
    const Stamp t = {2024, 1, 1, 0, 0, 0};
    Bytes withHeader = HashList({1});
    withHeader[20] = 4;
    const WriteCase cases[] = {
        {"PK of two lists", u"PK", kGlobal, kAuthAttributes, Concat(pk, pk), EFI_INVALID_PARAMETER},
        {"PK appended", u"PK", kGlobal, kAppendAttributes, pk, EFI_INVALID_PARAMETER},
        {"KEK list with a type-specific header", u"KEK", kGlobal, kAuthAttributes, withHeader, EFI_INVALID_PARAMETER},
        {"KEK whose list claims more than there is", u"KEK", kGlobal, kAuthAttributes, Bytes(60, 0xAB),
         EFI_SECURITY_VIOLATION},
        {"PK of a SHA-256 list", u"PK", kGlobal, kAuthAttributes, HashList({1}), EFI_INVALID_PARAMETER},
        {"PK whose certificate is followed by 8 bytes", u"PK", kGlobal, kAuthAttributes, PaddedEntry(pk, 8),
         EFI_INVALID_PARAMETER},
        {"PK of two certificates", u"PK", kGlobal, kAuthAttributes, TwoEntries(pk), EFI_INVALID_PARAMETER},
        {"PK of two RSA-2048 keys", u"PK", kGlobal, kAuthAttributes, TwoEntries(Keys.Rsa2048List("PK")),
         EFI_INVALID_PARAMETER},
        {"KEK whose certificate is followed by 8 bytes", u"KEK", kGlobal, kAuthAttributes, PaddedEntry(pk, 8),
         EFI_INVALID_PARAMETER},
        {"dbt SHA-256 list of SignatureSize 17", u"dbt", kImageSecurity, kAuthAttributes,
         Concat(ListHeader(kSha256Type, 45, 0, 17), Bytes(17, 0x5A)), EFI_INVALID_PARAMETER},
        {"db list followed by 10 stray bytes", u"db", kImageSecurity, kAuthAttributes,
         Concat(HashList({1}), Bytes(10, 0xEE)), EFI_INVALID_PARAMETER},
        {"KEK list followed by a list header that claims more", u"KEK", kGlobal, kAuthAttributes,
         Concat(pk, ListHeader(kSha256Type, 104, 0, 48)), EFI_INVALID_PARAMETER},
        {"OsRecovery variable without NV", u"OsRecovery0001", kVendor, 0x26, {1}, EFI_INVALID_PARAMETER},
        {"a private variable needs a signature", u"Mine", kVendor, kAuthAttributes, {1}, EFI_SECURITY_VIOLATION},
        {"counter-based", u"Counted", kVendor, 0x17, Bytes(600, 0), EFI_UNSUPPORTED},
        {"PK of one list", u"PK", kGlobal, kAuthAttributes, pk, EFI_SUCCESS},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Set(c.Name, c.Guid, c.Attributes, KeyTools::UnsignedPayload(t, c.Data)), c.Expected);
    }
    EXPECT_EQ(Byte(u"SetupMode", kGlobal), 0);
    EXPECT_FALSE(Exists(u"KEK", kGlobal));
    EXPECT_FALSE(Exists(u"db", kImageSecurity));
    EXPECT_FALSE(Exists(u"dbt", kImageSecurity));
}

// On a factory board an unsigned append with no signature list enrols
// nothing: PK refuses appends whatever their size, and an empty append to
// another key variable changes nothing. Signed key management works after.
TEST_F(AuthRulesTest, AnEmptyAppendEnrolsNoKey)
{
    const Bytes bare = KeyTools::UnsignedPayload({2024, 1, 1, 0, 0, 0}, {});
    EXPECT_EQ(Set(u"PK", kGlobal, kAppendAttributes, bare), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Set(u"KEK", kGlobal, kAppendAttributes, bare), EFI_SUCCESS);
    EXPECT_EQ(Set(u"db", kImageSecurity, kAppendAttributes, bare), EFI_SUCCESS);
    EXPECT_FALSE(Exists(u"PK", kGlobal));
    EXPECT_FALSE(Exists(u"KEK", kGlobal));
    EXPECT_FALSE(Exists(u"db", kImageSecurity));

    PowerOn();
    EXPECT_EQ(Byte(u"SetupMode", kGlobal), 1);
    EXPECT_EQ(Byte(u"SecureBoot", kGlobal), 0);
    Keys.MakeKey("PK");
    Keys.MakeKey("PK2");
    EXPECT_EQ(Set(u"PK", kGlobal, kAuthAttributes,
                  Keys.SignedPayload("PK", Keys.SignatureList("PK"), "PK", {2024, 2, 1, 0, 0, 0})),
              EFI_SUCCESS);
    const Bytes pk2 = Keys.SignatureList("PK2");
    EXPECT_EQ(Set(u"PK", kGlobal, kAuthAttributes, Keys.SignedPayload("PK", pk2, "PK", {2024, 3, 1, 0, 0, 0})),
              EFI_SUCCESS);
    EXPECT_EQ(Data(u"PK", kGlobal), pk2);
}

// A KEK-signed dbx with a list header left over after its last list would
// swallow every later append; it is refused, and appends to a dbx of whole
// lists are all there for a reader that walks them.
TEST_F(AuthRulesTest, NoAppendedRevocationHidesBehindLeftoverBytes)
{
    Keys.MakeKey("PK");
    Keys.MakeKey("KEK");
    ASSERT_EQ(Enrol(u"KEK", kGlobal, Keys.SignatureList("KEK")), EFI_SUCCESS);
    ASSERT_EQ(Enrol(u"PK", kGlobal, Keys.SignatureList("PK")), EFI_SUCCESS);
    const Bytes leftover = Concat(HashList({1}), ListHeader(kSha256Type, 104, 0, 48));
    EXPECT_EQ(Set(u"dbx", kImageSecurity, kAuthAttributes,
                  Keys.SignedPayload("dbx", leftover, "KEK", {2024, 2, 1, 0, 0, 0})),
              EFI_INVALID_PARAMETER);
    EXPECT_FALSE(Exists(u"dbx", kImageSecurity));

    const Bytes ten = HashList({2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    ASSERT_EQ(Set(u"dbx", kImageSecurity, kAuthAttributes,
                  Keys.SignedPayload("dbx", HashList({1}), "KEK", {2024, 2, 1, 0, 0, 0})),
              EFI_SUCCESS);
    EXPECT_EQ(Set(u"dbx", kImageSecurity, kAppendAttributes,
                  Keys.SignedPayload("dbx", ten, "KEK", {2024, 2, 2, 0, 0, 0}, true)),
              EFI_SUCCESS);
    EXPECT_EQ(Set(u"dbx", kImageSecurity, kAppendAttributes,
                  Keys.SignedPayload("dbx", HashList({12}), "KEK", {2024, 2, 3, 0, 0, 0}, true)),
              EFI_SUCCESS);
    EXPECT_EQ(Data(u"dbx", kImageSecurity), Concat(Concat(HashList({1}), ten), HashList({12})));
}

// Sizes that lie, at the places where believing them would read past the
// payload: a private variable's descriptor is signature-checked, so its
// dwLength is what the signer's digest covers.
TEST_F(AuthRulesTest, HostileDescriptorSizesAreRefused)
{
    Keys.MakeKey("Owner");
    const Bytes good = Keys.CmsPayload(u"Sized", kVendor, kAuthAttributes, {2024, 1, 1, 0, 0, 0}, {1, 2}, "Owner");
    const uint32_t dwLength = uint32_t(good[16]) | uint32_t(good[17]) << 8 | uint32_t(good[18]) << 16;
    for (uint32_t claimed : {dwLength + 3, dwLength + 2, dwLength - 1}) {
        SCOPED_TRACE("dwLength " + std::to_string(claimed) + " of a payload of " + std::to_string(good.size()));
        Bytes payload = good;
        Put32(payload, 16, claimed);
        EXPECT_EQ(Set(u"Sized", kVendor, kAuthAttributes, payload), EFI_SECURITY_VIOLATION);
    }
    EXPECT_FALSE(Exists(u"Sized", kVendor));
    EXPECT_EQ(Set(u"Sized", kVendor, kAuthAttributes, good), EFI_SUCCESS);
}

TEST_F(AuthRulesTest, KeyVariablesAreNonVolatile)
{
    Keys.MakeKey("PK");
    const Bytes pk = Keys.SignatureList("PK");
    const Stamp t = {2024, 1, 1, 0, 0, 0};
    struct Case {
        std::u16string Name;
        EFI_GUID Guid;
        Bytes Data;
    };
    const Case cases[] = {
        {u"PK", kGlobal, pk}, {u"KEK", kGlobal, pk}, {u"db", kImageSecurity, pk}, {u"dbx", kImageSecurity, HashList({1})}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name.begin(), c.Name.end()));
        for (uint32_t attributes : {0x26u, 0x22u, 0x66u}) {
            EXPECT_EQ(Set(c.Name, c.Guid, attributes, KeyTools::UnsignedPayload(t, c.Data)), EFI_INVALID_PARAMETER);
        }
        EXPECT_FALSE(Exists(c.Name, c.Guid));
    }
    EXPECT_EQ(Byte(u"SetupMode", kGlobal), 1);
}

TEST_F(AuthRulesTest, AnAuthenticatedVariableCannotBeDeletedOrRewrittenPlainly)
{
    // This key is never enrolled anywhere: a private variable is bound to whoever signs its first
    // write.
    Keys.MakeKey("Owner");
    ASSERT_EQ(Set(u"Mine", kVendor, kAuthAttributes,
                  Keys.CmsPayload(u"Mine", kVendor, kAuthAttributes, {1970, 1, 1, 0, 0, 0}, {7}, "Owner")),
              EFI_SUCCESS)
        << "the first write stamped at the epoch counts as 0";
    EXPECT_EQ(Set(u"Mine", kVendor, kAuthAttributes,
                  Keys.CmsPayload(u"Mine", kVendor, kAuthAttributes, {1970, 1, 1, 0, 0, 0}, {8}, "Owner")),
              EFI_SECURITY_VIOLATION);
    // No attributes and no data is the plain way to delete, and 0x07 below is a plain write
    // without the time-based bit. Neither carries a signature.
    EXPECT_EQ(Set(u"Mine", kVendor, 0, {}), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Set(u"Mine", kVendor, 0x07, {9}), EFI_SECURITY_VIOLATION);
    // Still the first value, so none of the three refused calls changed the variable.
    EXPECT_EQ(Data(u"Mine", kVendor), Bytes{7});
    // Its signer deletes it with an empty signed write.
    EXPECT_EQ(Set(u"Mine", kVendor, kAuthAttributes,
                  Keys.CmsPayload(u"Mine", kVendor, kAuthAttributes, {2024, 1, 1, 0, 0, 0}, {}, "Owner")),
              EFI_SUCCESS);
    EXPECT_FALSE(Exists(u"Mine", kVendor));
}

TEST_F(AuthRulesTest, EachClassProvesItsOwnSigners)
{
    // Rogue gets a key but is never enrolled, so its signatures are valid yet vouched for by no
    // key variable.
    for (const char* name : {"PK", "KEK", "dbr", "Rogue"})
        Keys.MakeKey(name);
    // KEK and dbr go in before PK, because PK ends Setup mode and unsigned writes to them would
    // then be refused.
    ASSERT_EQ(Enrol(u"KEK", kGlobal, Keys.SignatureList("KEK")), EFI_SUCCESS);
    ASSERT_EQ(Enrol(u"dbr", kImageSecurity, Keys.SignatureList("dbr")), EFI_SUCCESS);
    ASSERT_EQ(Enrol(u"PK", kGlobal, Keys.SignatureList("PK")), EFI_SUCCESS);
    // In Setup mode the key variables would not need their signers, and the table would prove
    // nothing.
    ASSERT_EQ(Byte(u"SetupMode", kGlobal), 0);

    // Row order matters at the end: Rogue's write binds OsRecovery00a1, so dbr is refused there
    // although it may sign OsRecovery00A1. The name needs four digits with upper-case hex letters.
    // The KEK row writes back the same KEK list, so KEK stays a valid signer for the rows after
    // it.
    ExpectSigners({
        {u"db", kImageSecurity, "KEK", EFI_SUCCESS},
        {u"db", kImageSecurity, "PK", EFI_SUCCESS},
        {u"db", kImageSecurity, "dbr", EFI_SECURITY_VIOLATION},
        {u"dbx", kImageSecurity, "Rogue", EFI_SECURITY_VIOLATION},
        {u"KEK", kGlobal, "PK", EFI_SUCCESS},
        {u"KEK", kGlobal, "KEK", EFI_SECURITY_VIOLATION},
        {u"OsRecovery00A1", kVendor, "dbr", EFI_SUCCESS},
        {u"OsRecovery00A1", kVendor, "KEK", EFI_SUCCESS},
        {u"OsRecovery00A1", kVendor, "PK", EFI_SUCCESS},
        {u"OsRecovery00A1", kVendor, "Rogue", EFI_SECURITY_VIOLATION},
        {u"OsRecoveryOrder", kGlobal, "dbr", EFI_SUCCESS},
        // Not OsRecovery variables: private ones, bound to whoever signs first.
        {u"OsRecovery00a1", kVendor, "Rogue", EFI_SUCCESS},
        {u"OsRecovery", kVendor, "Rogue", EFI_SUCCESS},
        {u"OsRecovery00a1", kVendor, "dbr", EFI_SECURITY_VIOLATION},
    }, Keys.SignatureList("KEK"));
}

// UEFI keeps the OS recovery options authenticated (signed by a dbr, KEK or
// PK key): from the operating system a plain write of "OsRecovery" and four
// hexadecimal digits is refused under any vendor GUID, a delete included.
TEST_F(AuthRulesTest, TheOperatingSystemNeverWritesAnOsRecoveryOptionPlain)
{
    PowerOn(host::BoardPhase::DriverStarted);
    ASSERT_EQ(Set(u"OsRecovery0002", kVendor, 0x07, {1}), EFI_SUCCESS) << "the firmware, before the OS";
    PowerOn();
    const WriteCase cases[] = {
        {"OsRecovery0001 in a vendor namespace", u"OsRecovery0001", kVendor, 0x07, {1}, EFI_SECURITY_VIOLATION},
        {"OsRecoveryBEEF in another one", u"OsRecoveryBEEF", kSecureBootSetup, 0x07, {1}, EFI_SECURITY_VIOLATION},
        {"OsRecovery0002 rewritten", u"OsRecovery0002", kVendor, 0x07, {2}, EFI_SECURITY_VIOLATION},
        {"OsRecovery0002 deleted", u"OsRecovery0002", kVendor, 0, {}, EFI_SECURITY_VIOLATION},
        {"OsRecoveryOrder keeps the rule of its global attributes", u"OsRecoveryOrder", kGlobal, 0x07, {1, 0},
         EFI_INVALID_PARAMETER},
        {"lower-case digits make no recovery option", u"OsRecovery00a1", kVendor, 0x07, {1}, EFI_SUCCESS},
        {"nor do five digits", u"OsRecovery00001", kVendor, 0x07, {1}, EFI_SUCCESS},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Set(c.Name, c.Guid, c.Attributes, c.Data), c.Expected);
    }
    EXPECT_FALSE(Exists(u"OsRecovery0001", kVendor));
    EXPECT_FALSE(Exists(u"OsRecoveryBEEF", kSecureBootSetup));
    EXPECT_EQ(Data(u"OsRecovery0002", kVendor), Bytes{1});
}

// An RSA-2048 key list holds a bare modulus: a PK of that type proves a
// signer by the modulus of the certificate the SignedData carries, and a KEK
// of that type proves nothing, so db falls back to PK.
TEST_F(AuthRulesTest, Rsa2048KeysProveSignersByTheirModulus)
{
    for (const char* name : {"PK", "KEK", "Rogue"})
        Keys.MakeKey(name);
    // Kept so the table can write the identical list back to KEK, which leaves the enrolled key
    // unchanged when the db rows run.
    const Bytes kekList = Keys.Rsa2048List("KEK");
    ASSERT_EQ(Enrol(u"KEK", kGlobal, kekList), EFI_SUCCESS);
    ASSERT_EQ(Enrol(u"PK", kGlobal, Keys.Rsa2048List("PK")), EFI_SUCCESS);
    ASSERT_EQ(Byte(u"SetupMode", kGlobal), 0);

    ExpectSigners({
        {u"KEK", kGlobal, "Rogue", EFI_SECURITY_VIOLATION},
        {u"KEK", kGlobal, "PK", EFI_SUCCESS},
        {u"db", kImageSecurity, "KEK", EFI_SECURITY_VIOLATION},
        {u"db", kImageSecurity, "PK", EFI_SUCCESS},
    }, kekList);
}

} // namespace
} // namespace sbtest
