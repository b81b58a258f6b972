// A board taken from Setup mode to User mode with keys and payloads made by
// openssl and efitools, and every forged, replayed or mis-signed update
// refused afterwards.
#include "tests/secureboot/SecureBootRig.h"

namespace sbtest {
namespace {

constexpr Stamp kT1 = {2024, 1, 1, 10, 0, 0};
constexpr Stamp kT2 = {2024, 1, 2, 10, 0, 0};
constexpr Stamp kT3 = {2024, 1, 3, 10, 0, 0};
constexpr Stamp kT4 = {2024, 1, 4, 10, 0, 0};
constexpr Stamp kT5 = {2024, 1, 5, 10, 0, 0};

class EnrolmentTest : public SecureBootRig {};

TEST_F(EnrolmentTest, SetupModeEnrolmentThenUserModeRefusesEveryForgery)
{
    PowerOn();
    EXPECT_EQ(Byte(u"SetupMode", kGlobal), 1) << "a factory-fresh board is in Setup mode";
    EXPECT_EQ(Byte(u"SecureBoot", kGlobal), 0);
    EXPECT_FALSE(Exists(u"PK", kGlobal));

    for (const char* name : {"PK", "KEK", "db", "db2", "Rogue"})
        Keys.MakeKey(name);
    const Bytes pkList = Keys.SignatureList("PK");
    const Bytes kekList = Keys.SignatureList("KEK");
    const Bytes dbList = Keys.SignatureList("db");
    const Bytes db2List = Keys.SignatureList("db2");

    // What efi-updatevar -e writes while no PK is enrolled: no signature.
    EXPECT_EQ(Set(u"KEK", kGlobal, kAuthAttributes, KeyTools::UnsignedPayload(kT1, kekList)), EFI_SUCCESS);
    EXPECT_EQ(Set(u"db", kImageSecurity, kAuthAttributes, KeyTools::UnsignedPayload(kT1, dbList)), EFI_SUCCESS);
    // The PK, signed by itself, ends Setup mode.
    EXPECT_EQ(Set(u"PK", kGlobal, kAuthAttributes, Keys.SignedPayload("PK", pkList, "PK", kT1)), EFI_SUCCESS);
    EXPECT_EQ(Byte(u"SetupMode", kGlobal), 0);
    EXPECT_EQ(Byte(u"DeploymentModeNv", kDeploymentMode), 0);

    // Unsigned writes now fail; signed ones by the right key go through.
    EXPECT_EQ(Set(u"db", kImageSecurity, kAuthAttributes, KeyTools::UnsignedPayload(kT2, dbList)),
              EFI_SECURITY_VIOLATION);
    const Bytes kekByPk = Keys.SignedPayload("KEK", kekList, "PK", kT2);
    EXPECT_EQ(Set(u"KEK", kGlobal, kAuthAttributes, kekByPk), EFI_SUCCESS);
    const Bytes dbByKek = Keys.SignedPayload("db", dbList, "KEK", kT2);
    EXPECT_EQ(Set(u"db", kImageSecurity, kAuthAttributes, dbByKek), EFI_SUCCESS);
    const Bytes appendByKek = Keys.SignedPayload("db", db2List, "KEK", kT3, true);
    EXPECT_EQ(Set(u"db", kImageSecurity, kAppendAttributes, appendByKek), EFI_SUCCESS);
    EXPECT_EQ(Data(u"db", kImageSecurity), Concat(dbList, db2List));

    // A private variable bound to its first signer.
    Keys.MakeKey("Owner");
    Keys.MakeKey("Other");
    const Bytes first = Keys.CmsPayload(u"OwnerData", kVendor, kAuthAttributes, kT1, {1, 2, 3}, "Owner");
    EXPECT_EQ(Set(u"OwnerData", kVendor, kAuthAttributes, first), EFI_SUCCESS);

    // A valid update not applied yet, to be tampered with.
    Keys.MakeKey("db3");
    const Bytes db3List = Keys.SignatureList("db3");
    const Bytes good = Keys.SignedPayload("db", db3List, "KEK", kT4, true);
    const uint32_t certLength = uint32_t(good[16]) | uint32_t(good[17]) << 8 | uint32_t(good[18]) << 16;
    auto flipped = [&](size_t at) {
        Bytes b = good;
        b.at(at) ^= 0x01;
        return b;
    };

    const WriteCase attacks[] = {
        {"db signed by a key nobody enrolled", u"db", kImageSecurity, kAuthAttributes,
         Keys.SignedPayload("db", db3List, "Rogue", kT5), EFI_SECURITY_VIOLATION},
        {"KEK update replayed", u"KEK", kGlobal, kAuthAttributes, kekByPk, EFI_SECURITY_VIOLATION},
        {"db update with an older time stamp", u"db", kImageSecurity, kAuthAttributes,
         Keys.SignedPayload("db", db3List, "KEK", kT1), EFI_SECURITY_VIOLATION},
        {"KEK signed by KEK", u"KEK", kGlobal, kAuthAttributes, Keys.SignedPayload("KEK", db3List, "KEK", kT5),
         EFI_SECURITY_VIOLATION},
        {"db signed by a db key", u"db", kImageSecurity, kAuthAttributes,
         Keys.SignedPayload("db", db3List, "db", kT5), EFI_SECURITY_VIOLATION},
        {"PK deleted with the KEK", u"PK", kGlobal, kAuthAttributes, Keys.SignedPayload("PK", {}, "KEK", kT5),
         EFI_SECURITY_VIOLATION},
        {"private variable rewritten by another signer", u"OwnerData", kVendor, kAuthAttributes,
         Keys.CmsPayload(u"OwnerData", kVendor, kAuthAttributes, kT2, {6, 6, 6}, "Other"), EFI_SECURITY_VIOLATION},
        {"one bit flipped in the data", u"db", kImageSecurity, kAppendAttributes, flipped(good.size() - 5),
         EFI_SECURITY_VIOLATION},
        {"one bit flipped in the signature", u"db", kImageSecurity, kAppendAttributes, flipped(16 + certLength - 8),
         EFI_SECURITY_VIOLATION},
        {"one bit flipped in the time stamp", u"db", kImageSecurity, kAppendAttributes, flipped(6),
         EFI_SECURITY_VIOLATION},
    };
    for (const WriteCase& a : attacks) {
        SCOPED_TRACE(a.What);
        EXPECT_EQ(Set(a.Name, a.Guid, a.Attributes, a.Data), a.Expected);
    }
    // The untampered update is good.
    EXPECT_EQ(Set(u"db", kImageSecurity, kAppendAttributes, good), EFI_SUCCESS);

    // After a reboot the store holds exactly what was accepted, in User mode.
    PowerOn();
    EXPECT_EQ(Data(u"PK", kGlobal), pkList);
    EXPECT_EQ(Data(u"KEK", kGlobal), kekList);
    EXPECT_EQ(Data(u"db", kImageSecurity), Concat(Concat(dbList, db2List), db3List));
    EXPECT_EQ(Data(u"OwnerData", kVendor), (Bytes{1, 2, 3}));
    EXPECT_EQ(Byte(u"SetupMode", kGlobal), 0);
    EXPECT_EQ(Byte(u"SecureBoot", kGlobal), 1);

    // At runtime the unsigned enrolment of a new machine no longer works.
    EXPECT_EQ(Set(u"KEK", kGlobal, kAuthAttributes, KeyTools::UnsignedPayload(kT5, kekList)),
              EFI_SECURITY_VIOLATION);
}

} // namespace
} // namespace sbtest
