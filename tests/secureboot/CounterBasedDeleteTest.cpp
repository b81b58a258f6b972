// The one operation left for a counter-based authenticated variable: its
// signed deletion, with a monotonic count above the stored one, signed by the
// RSA-2048 key bound to it. Keys and signatures come from openssl.
#include "tests/boot/BootRig.h"

#include <cstdlib>
#include <map>

#include "host/crypto/SignatureService.h"
#include "tests/secureboot/KeyTools.h"

namespace sbtest {
namespace {

constexpr EFI_GUID kVendor = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kSecureBootSetup = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
// EFI_CERT_TYPE_RSA2048_SHA256_GUID as it lies in the descriptor.
constexpr uint8_t kRsa2048Sha256[16] = {0x14, 0x74, 0x71, 0xA7, 0x16, 0xC6, 0x77, 0x49,
                                        0x94, 0x20, 0x84, 0x47, 0x12, 0xA7, 0x35, 0xBF};

// Counter-based writes are refused, so the variable under test cannot be created through the
// interface. It is placed in a prepared store image, and the board starts from that.
class CounterBasedDeleteTest : public boottest::BootRig {
protected:
    void SetUp() override
    {
        BootRig::SetUp();
        // Both moduli are kept, since Deletion puts the signer's modulus into the payload.
        for (const char* key : {"Bound", "Other"}) {
            Keys.MakeKey(key);
            Modulus[key] = Keys.Modulus(key);
        }
        WriteFile(Keys.Dir() / "bound.bin", Modulus["Bound"]);
        // The binding is the SHA-256 of the raw modulus bytes, not of a certificate or key file.
        Run("openssl dgst -sha256 -binary -out bound.sha bound.bin");
        Bytes keyDigest = ReadFile(Keys.Dir() / "bound.sha");

        host::FlashStoreHeader header;
        auto image = host::StoreImageBuilder::MainStore(host::kMainStore.Size, header);
        image.AddVariable({.Name = u"SecureBootSetup", .Guid = kSecureBootSetup, .Data = Bytes(7, 0), .Attributes = 0x03});
        host::VariableSpec counted{.Name = u"Counted", .Guid = kVendor, .Data = {1, 2, 3}, .Attributes = 0x17};
        // With 5 stored, 6 is the lowest count that can delete the variable.
        counted.AuthCounter = 5;
        std::copy(keyDigest.begin(), keyDigest.end(), counted.AuthKeyDigest.begin());
        image.AddVariable(counted);
        // A key variable with the same attributes, there only to show that its deletion is
        // refused.
        host::VariableSpec kek{.Name = u"KEK", .Guid = kGlobal, .Data = Bytes(60, 0), .Attributes = 0x17};
        image.AddVariable(kek);
        // Installed before the board starts, so the service is already in place when variable code
        // runs.
        ASSERT_EQ(Signatures.Install(Platform), EFI_SUCCESS);
        StartBoard({.NvImage = image.Take(), .NvHeaderSize = uint32_t(header.HeaderSize())}, host::kModeMemoryOnly);
    }
    void Run(const std::string& command)
    {
        // File names in the commands are relative to the key directory.
        std::string full = "cd '" + Keys.Dir().string() + "' && " + command;
        // A failed assertion leaves only Run and is recorded as a test failure; the caller carries
        // on.
        ASSERT_EQ(std::system(full.c_str()), 0) << command;
    }
    // An EFI_VARIABLE_AUTHENTICATION for a deletion: the count, the RSA-2048
    // block with key's modulus and openssl's PKCS#1 v1.5 signature over
    // SHA-256(data || count), no data.
    Bytes Deletion(uint64_t count, const std::string& key)
    {
        // Little-endian, so count 6 becomes 06 followed by seven zero bytes.
        Bytes countBytes(8);
        for (int i = 0; i < 8; ++i)
            countBytes[i] = uint8_t(count >> (8 * i));
        // A deletion has no data, so the signed message is just these eight bytes.
        WriteFile(Keys.Dir() / "msg.bin", countBytes);
        Run("openssl dgst -sha256 -sign " + key + ".key -out msg.sig msg.bin");
        Bytes signature = ReadFile(Keys.Dir() / "msg.sig");
        Bytes d = countBytes;
        d.insert(d.end(), {0x30, 0x02, 0, 0, 0x00, 0x02, 0xF1, 0x0E}); // dwLength, wRevision, WIN_CERT_TYPE_EFI_GUID
        d.insert(d.end(), kRsa2048Sha256, kRsa2048Sha256 + 16);
        d.insert(d.end(), 16, 0);                                       // HashType
        d.insert(d.end(), Modulus[key].begin(), Modulus[key].end());
        d.insert(d.end(), signature.begin(), signature.end());
        // 8 count, 8 header, 16 GUID and 16 hash type bytes, then 256 each for modulus and
        // signature. A short modulus or signature shows up here.
        EXPECT_EQ(d.size(), 560u);
        return d;
    }
    KeyTools Keys;
    // A member, so it outlives SetUp and is there for the test's calls.
    host::SignatureService Signatures;
    // Filled in SetUp. Looking up a name not made there yields an empty modulus, which the size
    // check in Deletion reports.
    std::map<std::string, Bytes> Modulus;
};

TEST_F(CounterBasedDeleteTest, OnlyTheBoundKeyWithALaterCountDeletes)
{
    struct Step {
        const char* What;
        uint64_t Count;
        const char* Key;
        EFI_STATUS Expected;
    };
    const Step steps[] = {
        {"the stored count again", 5, "Bound", EFI_SECURITY_VIOLATION},
        {"another key", 6, "Other", EFI_SECURITY_VIOLATION},
        {"a flipped signature bit", 6, "Flipped", EFI_SECURITY_VIOLATION},
        {"one byte short of the 560-byte descriptor", 6, "Short", EFI_SECURITY_VIOLATION},
        {"no more than a time-based descriptor's 40 bytes", 6, "Forty", EFI_SECURITY_VIOLATION},
        {"the bound key, a later count", 6, "Bound", EFI_SUCCESS},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.What);
        const std::string key = s.Key;
        bool bound = key == "Flipped" || key == "Short" || key == "Forty";
        Bytes payload = Deletion(s.Count, bound ? "Bound" : key);
        if (key == "Flipped")
            payload[400] ^= 1;
        if (key == "Short" || key == "Forty")
            payload.resize(key == "Short" ? 559 : 40);
        EXPECT_EQ(SmmSet(u"Counted", kVendor, 0, payload), s.Expected);
    }
    EXPECT_EQ(SmmGet(u"Counted", kVendor).Status, EFI_NOT_FOUND);

    EXPECT_EQ(SmmSet(u"KEK", kGlobal, 0, Deletion(7, "Bound")), EFI_INVALID_PARAMETER) << "a key variable";
    EXPECT_EQ(SmmSet(u"Counted", kVendor, 0x17, Deletion(7, "Bound")), EFI_UNSUPPORTED) << "no counter-based write";
}

} // namespace
} // namespace sbtest
