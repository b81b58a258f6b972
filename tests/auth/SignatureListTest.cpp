// Signature-list validation and the append merge, on lists written out by
// hand and on lists made by efitools from certificates made by openssl.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/store/CertPoolRig.h"
#include "varstore/auth/SignatureList.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Copies the in-memory form, in which a little-endian host stores the first three fields low byte
// first: 0xC1C41626 comes out as 26 16 C4 C1, as in SHA256_LIST_OF_ONE.
Bytes GuidBytes(const EFI_GUID& g)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&g);
    return Bytes(p, p + 16);
}

void Put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(uint8_t(v >> (8 * i)));
    }
}

Bytes Owner(uint8_t fill) { return Bytes(16, fill); }

// An EFI_SIGNATURE_LIST: 28-byte header, no type-specific header, entries of
// owner + data.
Bytes List(const EFI_GUID& type, uint32_t signatureSize, const std::vector<Bytes>& data, uint8_t owner = 0x11)
{
    Bytes out = GuidBytes(type);
    // signatureSize includes the 16-byte owner, so each element of data has to be signatureSize -
    // 16 bytes long for the sizes to agree. One SHA-256 hash gives 28 + 48 = 76.
    Put32(out, uint32_t(28 + signatureSize * data.size()));
    Put32(out, 0);
    Put32(out, signatureSize);
    for (const Bytes& d : data) {
        Bytes o = Owner(owner);
        out.insert(out.end(), o.begin(), o.end());
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

Bytes Hash(uint8_t fill) { return Bytes(32, fill); }
Bytes Sha256List(const std::vector<Bytes>& hashes, uint8_t owner = 0x11) { return List(EFI_CERT_SHA256_GUID, 48, hashes, owner); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// One EFI_CERT_SHA256_GUID list holding one SHA-256 hash, as the UEFI
// specification lays it out.
const Bytes SHA256_LIST_OF_ONE = {
    0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40, 0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28, // SignatureType
    0x4C, 0x00, 0x00, 0x00, // SignatureListSize 76
    0x00, 0x00, 0x00, 0x00, // SignatureHeaderSize 0
    0x30, 0x00, 0x00, 0x00, // SignatureSize 48
    0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, // owner
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, // SHA-256
};

// Header of a list whose fields are given as they stand.
Bytes RawHeader(const EFI_GUID& type, uint32_t listSize, uint32_t headerSize, uint32_t signatureSize)
{
    // Appends no entries and does not relate the sizes to one another, so a case can state sizes
    // that contradict the bytes it adds.
    Bytes out = GuidBytes(type);
    Put32(out, listSize);
    Put32(out, headerSize);
    Put32(out, signatureSize);
    return out;
}

constexpr EFI_GUID EFI_CERT_SHA1_GUID = {0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}};

// Count is the expected number of lists, compared only when Status is EFI_SUCCESS.
struct ValidationCase {
    const char* Name;
    Bytes Data;
    EFI_STATUS Status;
    UINTN Count;
};

TEST(SignatureListValidationTest, WalksAndChecksEachList)
{
    Bytes headerOf4 = Cat({RawHeader(EFI_CERT_SHA256_GUID, 80, 4, 48), Bytes(52, 0x22)});
    Bytes uneven = Cat({RawHeader(EFI_CERT_SHA256_GUID, 77, 0, 48), Bytes(49, 0x22)});
    Bytes small = Cat({RawHeader(EFI_CERT_SHA256_GUID, 44, 0, 16), Bytes(16, 0x22)});
    Bytes zeroSize = Cat({RawHeader(EFI_CERT_SHA256_GUID, 76, 0, 0), Bytes(48, 0x22)});
    Bytes tooLong = Cat({RawHeader(EFI_CERT_SHA256_GUID, 77, 0, 48), Bytes(48, 0x22)});
    // One list of exactly 0x30000 bytes: 9,829 entries of 20 bytes (a type
    // without a fixed SignatureSize).
    Bytes largest = Cat({RawHeader(EFI_CERT_EXTERNAL_MANAGEMENT_GUID, 0x30000, 0, 20), Bytes(0x30000 - 28, 0x33)});
    Bytes beyond = Cat({largest, Bytes(1, 0)});

    const ValidationCase cases[] = {
        {"one SHA-256 list of 76 bytes", SHA256_LIST_OF_ONE, EFI_SUCCESS, 1},
        {"two lists", Cat({SHA256_LIST_OF_ONE, Sha256List({Hash(1), Hash(2)})}), EFI_SUCCESS, 2},
        // Bytes after the last whole list would become the start of the
        // next append's first list and hide it from every reader.
        {"a valid list and 10 stray bytes", Cat({SHA256_LIST_OF_ONE, Bytes(10, 0xEE)}), EFI_INVALID_PARAMETER, 0},
        {"a valid list and a second cut short", Cat({SHA256_LIST_OF_ONE, Bytes(SHA256_LIST_OF_ONE.begin(), SHA256_LIST_OF_ONE.end() - 1)}),
         EFI_INVALID_PARAMETER, 0},
        {"a valid list and a header that claims 104 bytes",
         Cat({SHA256_LIST_OF_ONE, RawHeader(EFI_CERT_SHA256_GUID, 104, 0, 48)}), EFI_INVALID_PARAMETER, 0},
        {"a list of 0x30000 bytes", largest, EFI_SUCCESS, 1},
        {"data of 0x30001 bytes", beyond, EFI_SECURITY_VIOLATION, 0},
        {"a list of 44 bytes", small, EFI_INVALID_PARAMETER, 0},
        {"a type-specific header of 4 bytes", headerOf4, EFI_INVALID_PARAMETER, 0},
        {"entries that do not divide the list", uneven, EFI_INVALID_PARAMETER, 0},
        {"a SignatureSize of 0", zeroSize, EFI_INVALID_PARAMETER, 0},
        {"a SHA-1 list", List(EFI_CERT_SHA1_GUID, 36, {Bytes(20, 1)}), EFI_INVALID_PARAMETER, 0},
        {"a valid list, then a SHA-1 list", Cat({SHA256_LIST_OF_ONE, List(EFI_CERT_SHA1_GUID, 36, {Bytes(20, 1)})}),
         EFI_INVALID_PARAMETER, 0},
        {"a first list larger than the data", tooLong, EFI_SECURITY_VIOLATION, 0},
        {"no data", Bytes{}, EFI_SECURITY_VIOLATION, 0},
        {"less than a list header", Bytes(27, 0), EFI_SECURITY_VIOLATION, 0},
    };
    CertPoolRig rig;
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.Name);
        UINTN count = 99;
        uint8_t empty = 0;
        const void* data = c.Data.empty() ? &empty : c.Data.data();
        EXPECT_EQ(ValidateSignatureLists(rig.Block(), data, c.Data.size(), &count), c.Status);
        if (c.Status == EFI_SUCCESS) {
            EXPECT_EQ(count, c.Count);
        }
    }
    EXPECT_EQ(ValidateSignatureLists(rig.Block(), nullptr, 0, nullptr), EFI_SECURITY_VIOLATION);
}

// Each of the nine types is accepted at the SignatureSize UEFI gives it: the
// 16-byte owner, then a SHA-256 hash (32), an X.509 certificate's hash and
// its 16-byte time of revocation (32/48/64 + 16), or an RSA-2048 key or
// signature (256). The certificate and external-management types have no
// fixed size (an X.509 list needs a certificate and is covered with real
// ones below). Every other size of a fixed-size type is refused, and no type
// takes a SignatureSize below its owner.
TEST(SignatureListValidationTest, EachTypeTakesItsOwnSignatureSize)
{
    struct TypeSize {
        const char* Name;
        EFI_GUID Type;
        uint32_t Size; // 0: none fixed
    };
    const TypeSize types[] = {
        {"X.509 SHA-256", EFI_CERT_X509_SHA256_GUID, 64},
        {"X.509 SHA-384", EFI_CERT_X509_SHA384_GUID, 80},
        {"X.509 SHA-512", EFI_CERT_X509_SHA512_GUID, 96},
        {"SHA-256", EFI_CERT_SHA256_GUID, 48},
        {"RSA-2048", EFI_CERT_RSA2048_GUID, 272},
        {"RSA-2048/SHA-256", EFI_CERT_RSA2048_SHA256_GUID, 272},
        {"RSA-2048/SHA-1", EFI_CERT_RSA2048_SHA1_GUID, 272},
        {"external management", EFI_CERT_EXTERNAL_MANAGEMENT_GUID, 0},
    };
    CertPoolRig rig;
    for (const TypeSize& t : types) {
        SCOPED_TRACE(t.Name);
        uint32_t right = t.Size != 0 ? t.Size : 17;
        Bytes list = List(t.Type, right, {Bytes(right - 16, 0x5C)});
        UINTN count = 0;
        EXPECT_EQ(ValidateSignatureLists(rig.Block(), list.data(), list.size(), &count), EFI_SUCCESS);
        EXPECT_EQ(count, 1u);
        std::vector<uint32_t> wrong = {1, 8, 15};
        if (t.Size != 0) {
            wrong.insert(wrong.end(), {17, 20, 32, 48, 49, t.Size - 1, t.Size + 1, t.Size * 2});
        }
        for (uint32_t size : wrong) {
            if (size == t.Size) {
                continue;
            }
            SCOPED_TRACE("SignatureSize " + std::to_string(size));
            // Enough entries (two at least) that the list is not below its 45 bytes.
            uint32_t entries = std::max<uint32_t>(2, (17 + size - 1) / size);
            Bytes bad = Cat({RawHeader(t.Type, 28 + entries * size, 0, size), Bytes(entries * size, 0x5C)});
            EXPECT_EQ(ValidateSignatureLists(rig.Block(), bad.data(), bad.size(), &count), EFI_INVALID_PARAMETER);
        }
    }
    // An X.509 list whose SignatureSize leaves no room for the owner.
    Bytes noOwner = Cat({RawHeader(EFI_CERT_X509_GUID, 28 + 24, 0, 8), Bytes(24, 0x30)});
    UINTN count = 0;
    EXPECT_EQ(ValidateSignatureLists(rig.Block(), noOwner.data(), noOwner.size(), &count), EFI_INVALID_PARAMETER);
}

// openssl makes the certificates, efitools' cert-to-efi-sig-list the lists,
// as a user enrolling keys does.
class EfitoolsLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v cert-to-efi-sig-list >/dev/null && command -v openssl >/dev/null") != 0) {
            GTEST_SKIP() << "needs openssl and cert-to-efi-sig-list (Debian package efitools)";
        }
        // The process id keeps test processes running at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("x509-lists-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // TearDown runs after a skip in SetUp too; dir_ is then still empty and there is nothing
        // to remove.
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }

    // A self-signed certificate with its own key, as a list with the given owner.
    Bytes MakeList(const std::string& name, const std::string& owner)
    {
        std::string base = (dir_ / name).string();
        // name goes unquoted into shell words, file names and the subject, so it has to be a plain
        // word. -nodes leaves the key without a passphrase, so openssl does not stop to ask for
        // one.
        std::string cmd = "openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj '/CN=" + name +
                          "/' -keyout " + base + ".key -out " + base + ".crt 2>/dev/null && cert-to-efi-sig-list -g " +
                          owner + " " + base + ".crt " + base + ".esl >/dev/null";
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. The test
        // goes on after a failed command, and a list file that was never written reads as empty
        // Bytes.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return ReadFile(base + ".esl");
    }
    // The same certificate under another owner.
    Bytes Relist(const std::string& name, const std::string& owner)
    {
        std::string base = (dir_ / name).string();
        std::string cmd = "cert-to-efi-sig-list -g " + owner + " " + base + ".crt " + base + "-again.esl >/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return ReadFile(base + "-again.esl");
    }
    static Bytes ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    CertPoolRig rig;
    fs::path dir_;
};

constexpr const char* OWNER_A = "11111111-2222-3333-4444-555555555555";
constexpr const char* OWNER_B = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

TEST_F(EfitoolsLists, CertificateListsAreAcceptedAndTheirFirstCertificateParsed)
{
    Bytes kek = MakeList("kek", OWNER_A);
    Bytes db = MakeList("db", OWNER_A);
    ASSERT_GT(kek.size(), 28u);
    UINTN count = 0;
    EXPECT_EQ(ValidateSignatureLists(rig.Block(), kek.data(), kek.size(), &count), EFI_SUCCESS);
    EXPECT_EQ(count, 1u);
    Bytes both = Cat({kek, db});
    EXPECT_EQ(ValidateSignatureLists(rig.Block(), both.data(), both.size(), &count), EFI_SUCCESS);
    EXPECT_EQ(count, 2u);
    // Nothing of the parses is left in the pool.
    EXPECT_EQ(rig.Header().Cursor, rig.Header().Top);
    EXPECT_EQ(reinterpret_cast<CertScratchDescriptor*>(rig.Header().Top)->Blocks, 0);

    // A damaged first certificate (its outer SEQUENCE turned into a SET) is refused.
    Bytes damaged = kek;
    damaged[28 + 16] = 0x31;
    EXPECT_EQ(ValidateSignatureLists(rig.Block(), damaged.data(), damaged.size(), &count), EFI_INVALID_PARAMETER);

    // A second entry of the same size that is no certificate goes unnoticed.
    Bytes twoEntries = kek;
    UINT32 signatureSize = Load32(kek.data() + 24);
    twoEntries.insert(twoEntries.end(), signatureSize, 0xFF);
    Store32(twoEntries.data() + 16, UINT32(kek.size() + signatureSize));
    EXPECT_EQ(ValidateSignatureLists(rig.Block(), twoEntries.data(), twoEntries.size(), &count), EFI_SUCCESS);
    EXPECT_EQ(count, 1u);
}

TEST_F(EfitoolsLists, AppendKeepsOnlyTheNewCertificates)
{
    Bytes a = MakeList("a", OWNER_A);
    Bytes b = MakeList("b", OWNER_A);
    Bytes c = MakeList("c", OWNER_A);
    Bytes stored = Cat({a, b});
    // b again under another owner, and a new c: only c remains.
    Bytes append = Cat({Relist("b", OWNER_B), c});
    // size is the length of the new data on entry and of what is left on return. The merge works
    // in place and cannot shrink the vector, hence the resize.
    UINTN size = append.size();
    EXPECT_EQ(MergeAppendedSignatures(append.data(), &size, stored.data(), stored.size()), EFI_SUCCESS);
    append.resize(size);
    EXPECT_EQ(append, c);

    Bytes again = Relist("a", OWNER_B);
    size = again.size();
    // With nothing left the call reports EFI_ALREADY_STARTED and a size of 0 instead of
    // EFI_SUCCESS.
    EXPECT_EQ(MergeAppendedSignatures(again.data(), &size, stored.data(), stored.size()), EFI_ALREADY_STARTED);
    EXPECT_EQ(size, 0u);
}

struct MergeCase {
    const char* Name;
    Bytes Stored;
    Bytes Appended;
    EFI_STATUS Status;
    Bytes Left;
};

TEST(SignatureListMergeTest, DropsWhatIsStoredAlready)
{
    Bytes x = Hash(0xA1);
    Bytes y = Hash(0xB2);
    Bytes z = Hash(0xC3);
    const MergeCase cases[] = {
        {"a one-hash list stored under another owner", Sha256List({x}, 0x11), Sha256List({x}, 0x99),
         EFI_ALREADY_STARTED, {}},
        {"two hashes, the second stored", Sha256List({y}), Sha256List({x, y}), EFI_SUCCESS, Sha256List({x})},
        {"two hashes, the first stored", Sha256List({x}), Sha256List({x, y}), EFI_SUCCESS, Sha256List({y})},
        // A list left without hashes goes whole, header included: a 28-byte
        // list could never be validated and written back.
        {"two hashes, both stored", Sha256List({x, y}), Sha256List({x, y}), EFI_ALREADY_STARTED, {}},
        {"an emptied list before a new one", Sha256List({x, y}), Cat({Sha256List({y, x}), Sha256List({z})}),
         EFI_SUCCESS, Sha256List({z})},
        {"a stored hash twice in the new data", Sha256List({x}), Cat({Sha256List({x}), Sha256List({x, z}), Sha256List({z, x})}),
         EFI_SUCCESS, Cat({Sha256List({z}), Sha256List({z})})},
        {"the same bytes under another type", Sha256List({x}), List(EFI_CERT_X509_SHA256_GUID, 48, {x}), EFI_SUCCESS,
         List(EFI_CERT_X509_SHA256_GUID, 48, {x})},
        {"the same hash at another SignatureSize", List(EFI_CERT_SHA256_GUID, 49, {Cat({x, {0}})}),
         Sha256List({x}), EFI_SUCCESS, Sha256List({x})},
        {"a stored entry appended with one byte more", List(EFI_CERT_X509_GUID, 48, {x}),
         List(EFI_CERT_X509_GUID, 49, {Cat({x, {0xEE}})}), EFI_SUCCESS, List(EFI_CERT_X509_GUID, 49, {Cat({x, {0xEE}})})},
        {"stored lists after a list of size 0 are not read", Cat({RawHeader(EFI_CERT_SHA256_GUID, 0, 0, 48), Sha256List({x})}),
         Sha256List({x}), EFI_SUCCESS, Sha256List({x})},
        {"a stored list with SignatureSize 0", Cat({RawHeader(EFI_CERT_SHA256_GUID, 76, 0, 0), Owner(0x11), x}), Sha256List({x}), EFI_SUCCESS,
         Sha256List({x})},
        {"trailing bytes of the new data stay", Sha256List({x}), Cat({Sha256List({x}), Bytes(5, 0xEE)}), EFI_SUCCESS,
         Bytes(5, 0xEE)},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Exact-size copies, so that a read past either buffer is seen by the sanitizers.
        auto fresh = std::make_unique<uint8_t[]>(c.Appended.size());
        std::copy(c.Appended.begin(), c.Appended.end(), fresh.get());
        auto stored = std::make_unique<uint8_t[]>(c.Stored.size());
        std::copy(c.Stored.begin(), c.Stored.end(), stored.get());
        UINTN size = c.Appended.size();
        EXPECT_EQ(MergeAppendedSignatures(fresh.get(), &size, stored.get(), c.Stored.size()), c.Status);
        EXPECT_EQ(Bytes(fresh.get(), fresh.get() + size), c.Left);
    }
}

TEST(SignatureListMergeTest, NothingToCompareChangesNothing)
{
    Bytes fresh = Sha256List({Hash(1)});
    UINTN size = fresh.size();
    // A null stored pointer counts as nothing stored even though a length of 76 is given.
    EXPECT_EQ(MergeAppendedSignatures(fresh.data(), &size, nullptr, 76), EFI_SUCCESS);
    EXPECT_EQ(size, 76u);
    EXPECT_EQ(MergeAppendedSignatures(fresh.data(), &size, fresh.data(), 0), EFI_SUCCESS);
    EXPECT_EQ(size, 76u);
    // Compared with itself the list would lose its only hash; one buffer passed as both new and
    // stored data is expected to come back with its bytes and size as they were.
    EXPECT_EQ(MergeAppendedSignatures(fresh.data(), &size, fresh.data(), fresh.size()), EFI_SUCCESS);
    EXPECT_EQ(size, 76u);
    EXPECT_EQ(fresh, Sha256List({Hash(1)}));
}

} // namespace
