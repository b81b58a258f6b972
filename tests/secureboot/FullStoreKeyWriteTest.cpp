// Key writes into a store that is full of live variables, on the reference
// board: a revocation signed by a KEK must land, and it may make room only by
// dropping what neither the firmware nor the boot manager needs; an update of
// any other variable answers EFI_OUT_OF_RESOURCES and keeps its old value.
#include <set>

#include "platform/StatusCode.h"
#include "tests/secureboot/SecureBootRig.h"

namespace sbtest {
namespace {

constexpr Stamp kT1 = {2024, 3, 1, 9, 0, 0};
constexpr Stamp kT2 = {2024, 3, 2, 9, 0, 0};
constexpr uint32_t kNvBsRt = 0x07;

using VariableKey = std::pair<std::u16string, std::string>; // name and GUID bytes

class FullStoreKeyWriteTest : public SecureBootRig {
protected:
    std::set<VariableKey> Names()
    {
        std::set<VariableKey> names;
        std::u16string name;
        EFI_GUID guid{};
        for (;;) {
            host::SmiNextNameReply next = Board().Client().GetNextVariableName(name, guid, 1024);
            if (next.Status != EFI_SUCCESS)
                return names;
            name = next.Name;
            guid = next.Guid;
            names.insert({name, std::string(reinterpret_cast<const char*>(&guid), sizeof(guid))});
        }
    }
    // Ordinary variables until not even 16 more bytes fit.
    void FillStore()
    {
        int n = 0;
        for (size_t size = 60000; size >= 16; size /= 2) {
            for (;;) {
                std::u16string name = u"Filler" + std::u16string(1, char16_t(u'A' + n / 26)) +
                                      std::u16string(1, char16_t(u'a' + n % 26));
                EFI_STATUS status = Set(name, kVendor, kNvBsRt, Bytes(size, uint8_t(0x30 + n % 64)));
                if (status == EFI_OUT_OF_RESOURCES)
                    break;
                ASSERT_EQ(status, EFI_SUCCESS);
                ++n;
            }
        }
    }
    std::vector<host::StatusCodeReport> DropReports()
    {
        std::vector<host::StatusCodeReport> drops;
        for (const host::StatusCodeReport& r : Board().Platform().StatusCodes().Reports())
            if (r.Value == 0x00051009)
                drops.push_back(r);
        return drops;
    }
};

TEST_F(FullStoreKeyWriteTest, ARevocationLandsAndTheBootOptionsStayWhileOtherUpdatesAreRefused)
{
    PowerOn();
    Keys.MakeKey("PK");
    Keys.MakeKey("KEK");
    Keys.MakeKey("Revoked");
    const Bytes kekList = Keys.SignatureList("KEK");
    ASSERT_EQ(Set(u"KEK", kGlobal, kAuthAttributes, KeyTools::UnsignedPayload(kT1, kekList)), EFI_SUCCESS);
    ASSERT_EQ(Set(u"PK", kGlobal, kAuthAttributes, Keys.SignedPayload("PK", Keys.SignatureList("PK"), "PK", kT1)),
              EFI_SUCCESS);
    const Bytes bootOption = {0x01, 0x00, 0x00, 0x00, 0x04, 0x00, u'O', 0, u'S', 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};
    ASSERT_EQ(Set(u"BootOrder", kGlobal, kNvBsRt, {0x01, 0x00}), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Boot0001", kGlobal, kNvBsRt, bootOption), EFI_SUCCESS);
    const Bytes conOut(24, 0x5A);
    ASSERT_EQ(Set(u"ConOut", kGlobal, kNvBsRt, conOut), EFI_SUCCESS);
    FillStore();
    const std::set<VariableKey> before = Names();

    // The firmware's own 40-byte growth of "ConOut" cannot drop anything.
    EXPECT_EQ(Set(u"ConOut", kGlobal, kNvBsRt, Bytes(64, 0x5B)), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Data(u"ConOut", kGlobal), conOut);
    EXPECT_EQ(Names(), before);
    EXPECT_TRUE(DropReports().empty());

    // A dbx append signed by the KEK lands; only what nothing needs goes.
    const Bytes revoked = Keys.SignatureList("Revoked");
    ASSERT_EQ(Set(u"dbx", kImageSecurity, kAppendAttributes, Keys.SignedPayload("dbx", revoked, "KEK", kT2, true)),
              EFI_SUCCESS);
    EXPECT_EQ(Data(u"dbx", kImageSecurity), revoked);
    EXPECT_EQ(Data(u"BootOrder", kGlobal), (Bytes{0x01, 0x00}));
    EXPECT_EQ(Data(u"Boot0001", kGlobal), bootOption);
    EXPECT_EQ(Data(u"ConOut", kGlobal), conOut);
    EXPECT_EQ(Data(u"KEK", kGlobal), kekList);
    EXPECT_FALSE(Exists(u"FillerAa", kVendor));
    const std::set<VariableKey> after = Names();
    size_t lost = 0;
    for (const VariableKey& key : before)
        lost += after.count(key) == 0;

    // One report: how many went, and the first of them in store order (the
    // board's own "HwErrRecSupport", written at start-up, is the first record).
    const std::vector<host::StatusCodeReport> drops = DropReports();
    ASSERT_EQ(drops.size(), 1u);
    const Bytes& data = drops[0].Data;
    ASSERT_EQ(data.size(), 12u + 16u + sizeof(u"HwErrRecSupport"));
    EXPECT_EQ(size_t(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24), lost);
    EXPECT_EQ(data[9], 0x01) << "reason: the second rebuild pass";
    EXPECT_EQ(Bytes(data.begin() + 12, data.begin() + 28),
              (Bytes{0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}));
    const std::u16string name(reinterpret_cast<const char16_t*>(data.data() + 28));
    EXPECT_EQ(name, u"HwErrRecSupport");

    // The next boot finds the boot options and the keys.
    PowerOn();
    EXPECT_EQ(Data(u"Boot0001", kGlobal), bootOption);
    EXPECT_EQ(Data(u"dbx", kImageSecurity), revoked);
    EXPECT_EQ(Byte(u"SecureBoot", kGlobal), 1);
}

} // namespace
} // namespace sbtest
