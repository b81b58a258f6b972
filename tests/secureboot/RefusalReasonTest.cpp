// Why the driver refuses a Secure Boot write, as it reports it: a replayed
// key is told apart from a key signed by a stranger and from a malformed
// payload, though all three answer EFI_SECURITY_VIOLATION.
#include "tests/secureboot/SecureBootRig.h"
#include "tests/support/RefusalLog.h"

namespace sbtest {
namespace {

constexpr Stamp kT1 = {2024, 1, 1, 10, 0, 0};
constexpr Stamp kT2 = {2024, 1, 2, 10, 0, 0};
// 2024-01-01 10:00:00 in seconds since 1970: 19723 days and 10 hours.
constexpr uint64_t kT1Seconds = 19723ull * 86400 + 10 * 3600;

class RefusalReasonTest : public SecureBootRig {
protected:
    // The status, and the first reason reported for the variable.
    std::pair<EFI_STATUS, host::RefusalReport> Refused(const std::u16string& name, const EFI_GUID& guid,
                                                       uint32_t attributes, const Bytes& data)
    {
        EFI_STATUS status = EFI_SUCCESS;
        const auto refusals =
            testsupport::RefusalsDuring(Board(), [&] { status = Set(name, guid, attributes, data); });
        const host::RefusalReport* first = testsupport::FirstAbout(refusals, name);
        return {status, first != nullptr ? *first : host::RefusalReport{REFUSAL_REASON(0)}};
    }
};

TEST_F(RefusalReasonTest, ReplayedStrangerAndMalformedKeysGiveTheirOwnReasons)
{
    PowerOn();
    for (const char* name : {"PK", "KEK", "Rogue"}) {
        Keys.MakeKey(name);
    }
    const Bytes pkByPk = Keys.SignedPayload("PK", Keys.SignatureList("PK"), "PK", kT1);
    ASSERT_EQ(Set(u"PK", kGlobal, kAuthAttributes, pkByPk), EFI_SUCCESS);
    const Bytes kekList = Keys.SignatureList("KEK");
    ASSERT_EQ(Set(u"KEK", kGlobal, kAuthAttributes, Keys.SignedPayload("KEK", kekList, "PK", kT1)), EFI_SUCCESS);
    Bytes malformed = Keys.SignedPayload("KEK", kekList, "PK", kT2);
    malformed.at(22) ^= 0x01; // wCertificateType

    struct Case {
        const char* What;
        std::u16string Name;
        EFI_GUID Guid;
        Bytes Data;
        REFUSAL_REASON Reason;
        uint64_t Detail;
    };
    const Case cases[] = {
        {"the enrolled PK sent again", u"PK", kGlobal, pkByPk, REFUSAL_AUTH_REPLAYED, kT1Seconds},
        {"a PK signed by a stranger", u"PK", kGlobal,
         Keys.SignedPayload("PK", Keys.SignatureList("Rogue"), "Rogue", kT2), REFUSAL_AUTH_UNTRUSTED_SIGNER, REFUSAL_SIGNED_FOR_PK},
        {"a db signed by a stranger", u"db", kImageSecurity,
         Keys.SignedPayload("db", Keys.SignatureList("Rogue"), "Rogue", kT2), REFUSAL_AUTH_UNTRUSTED_SIGNER,
         REFUSAL_SIGNED_FOR_KEK_OR_PK},
        {"a KEK whose certificate type is not WIN_CERT_TYPE_EFI_GUID", u"KEK", kGlobal, malformed,
         REFUSAL_AUTH_MALFORMED, 22},
        {"a KEK too short for a descriptor", u"KEK", kGlobal, Bytes(39, 0), REFUSAL_AUTH_MALFORMED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const auto [status, reason] = Refused(c.Name, c.Guid, kAuthAttributes, c.Data);
        EXPECT_EQ(status, EFI_SECURITY_VIOLATION);
        EXPECT_EQ(reason.Reason, c.Reason);
        EXPECT_EQ(reason.Detail, c.Detail);
        EXPECT_TRUE(CompareGuid(&reason.Guid, &c.Guid));
    }
    // A plain KEK breaks the global namespace's rule before any key is
    // looked at: the detail holds the attributes KEK takes and those sent.
    const auto [plain, plainReason] = Refused(u"KEK", kGlobal, 0x07, kekList);
    EXPECT_EQ(plain, EFI_INVALID_PARAMETER);
    EXPECT_EQ(plainReason.Reason, REFUSAL_GLOBAL_NAME);
    EXPECT_EQ(plainReason.Detail, 0x27u | 0x07ull << 32);
    // PK is never appended to.
    const auto [append, appendReason] = Refused(u"PK", kGlobal, kAppendAttributes, pkByPk);
    EXPECT_EQ(append, EFI_INVALID_PARAMETER);
    EXPECT_EQ(appendReason.Reason, REFUSAL_AUTH_PLATFORM_KEY_FORM);
    EXPECT_EQ(appendReason.Detail, REFUSAL_PK_APPEND);
}

} // namespace
} // namespace sbtest
