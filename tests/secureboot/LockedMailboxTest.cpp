// Signed writes while the lock mailbox is locked and its write lock armed:
// a signature opens the lock only where it proves something, that is where
// the signer is checked against the Secure Boot keys or against the signer
// an existing private variable was bound to.
#include "tests/secureboot/SecureBootRig.h"

#include "varstore/VarStoreModule.h"

namespace sbtest {
namespace {

constexpr EFI_GUID kTlsCa = {0xFD2340D0, 0x3DAB, 0x4349, {0xA6, 0xC7, 0x3B, 0x4F, 0x12, 0xB4, 0x8E, 0xAE}};
constexpr EFI_GUID kVerifyKey = {0xE9ED4E6B, 0x279B, 0x4FBF, {0x82, 0xE6, 0xBD, 0xFC, 0xCA, 0xC5, 0x4F, 0xF9}};
constexpr Stamp kT1 = {2024, 1, 1, 0, 0, 0};

class LockedMailboxTest : public SecureBootRig {};

TEST_F(LockedMailboxTest, ASignatureOpensTheWriteLockOnlyWhereItsSignerIsChecked)
{
    Keys.MakeKey("Owner");
    Keys.MakeKey("Rogue");
    // Before the operating system, the firmware binds an essential private
    // variable to its signer.
    PowerOn(host::BoardPhase::DriverStarted);
    ASSERT_EQ(Set(u"VeldSecureVerifyKey", kVerifyKey, kAuthAttributes,
                  Keys.CmsPayload(u"VeldSecureVerifyKey", kVerifyKey, kAuthAttributes, kT1, {1}, "Owner")),
              EFI_SUCCESS);

    // The operating system's first write locks the mailbox (no password was given).
    PowerOn();
    ASSERT_EQ(Board().ArmWriteLock(), EFI_SUCCESS);
    ASSERT_EQ(Set(u"Alpha", kVendor, 0x07, {1}), EFI_SUCCESS);
    ASSERT_EQ(gVarStore->Policy.Mailbox.MailboxLocked, 1);

    int second = 0;
    auto signedBy = [&](const std::u16string& name, const EFI_GUID& guid, uint8_t value, const char* signer) {
        return Keys.CmsPayload(name, guid, kAuthAttributes, {2024, 2, 1, 0, 0, ++second}, {value}, signer);
    };
    const WriteCase cases[] = {
        {"a new essential variable, plain", u"TlsCaCertificate", kTlsCa, 0x07, {1}, EFI_SECURITY_VIOLATION},
        {"the same created signed by a self-made key", u"TlsCaCertificate", kTlsCa, kAuthAttributes,
         signedBy(u"TlsCaCertificate", kTlsCa, 2, "Rogue"), EFI_SECURITY_VIOLATION},
        {"the bound essential variable by another signer", u"VeldSecureVerifyKey", kVerifyKey, kAuthAttributes,
         signedBy(u"VeldSecureVerifyKey", kVerifyKey, 3, "Rogue"), EFI_SECURITY_VIOLATION},
        {"the bound essential variable by its signer", u"VeldSecureVerifyKey", kVerifyKey, kAuthAttributes,
         signedBy(u"VeldSecureVerifyKey", kVerifyKey, 4, "Owner"), EFI_SUCCESS},
        {"a new private variable outside the essential ones", u"Mine", kVendor, kAuthAttributes,
         signedBy(u"Mine", kVendor, 5, "Rogue"), EFI_SUCCESS},
        {"db, whose signer is checked against the keys (none yet)", u"db", kImageSecurity, kAuthAttributes,
         KeyTools::UnsignedPayload(kT1, Keys.SignatureList("Owner")), EFI_SUCCESS},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Set(c.Name, c.Guid, c.Attributes, c.Data), c.Expected);
    }
    EXPECT_FALSE(Exists(u"TlsCaCertificate", kTlsCa));
    EXPECT_EQ(Data(u"VeldSecureVerifyKey", kVerifyKey), Bytes{4});
    EXPECT_EQ(Data(u"Mine", kVendor), Bytes{5});
    EXPECT_EQ(Data(u"db", kImageSecurity), Keys.SignatureList("Owner"));
}

} // namespace
} // namespace sbtest
