// The password requests and the lock mailbox, through SetVariable.
#include "tests/policy/PolicyRig.h"

#include "varstore/PolicyEntries.h"
#include "varstore/policy/PasswordMailbox.h"

namespace policytest {
namespace {

// The two passwords differ in length so that size rules show: ten units make 20 bytes (22 with a
// NUL), six units make 12. The wrong guesses in the tests, such as "Swordfish9" and "Swordfish",
// are near misses of the first.
constexpr char16_t kAdmin[] = u"Swordfish8";
constexpr char16_t kUser[] = u"guest1";

// Each boot helper builds a new driver instance over a new store, so a loop can call one per case
// without carrying over the lock, the failure count or the passwords. Flags set through Phase(),
// Module() or Mailbox() belong to that instance and have to be set after the boot.
class MailboxTest : public PolicyRig {
protected:
    // The feature on, both passwords set unless a test says otherwise.
    void BootWith(Bytes browser, std::optional<uint64_t> lock = std::nullopt, uint8_t feature = 1,
                  UINT32 browserAttributes = kNvBs)
    {
        // The counter starts at 41 because the guard test depends on it: a write of 42 is one step
        // on, 43 is two.
        std::vector<VariableSpec> vars = {
            Var(u"Setup", kSetupGuid, SetupWithFeature(feature)),
            Var(u"QORBISSetup", kBrowserGuid, std::move(browser), browserAttributes),
            Var(u"MonotonicCounter", kPeiNamespace, U32(41)),
        };
        // The lock write below has to come after this call, since it goes through the running
        // driver. Without a lock argument the instance starts with no lock variable in its store.
        Boot(vars);
        // The lock variable is volatile: set as the firmware sets it.
        if (lock)
            ASSERT_STATUS(Write(u"NvLockMailbox", kLockGuid, kBsOnly, U64(*lock)), EFI_SUCCESS);
    }
    void BootWithPasswords(std::optional<uint64_t> lock = std::nullopt) { BootWith(BrowserSetup(kUser, kAdmin), lock); }
};

TEST_F(MailboxTest, FeatureOffAnswersEveryRequestNotStartedAndStoresNothing)
{
    // The passwords are set and no lock variable exists, so the feature byte of 0 is what
    // separates this boot from one where the same requests would be judged.
    BootWith(BrowserSetup(kUser, kAdmin), std::nullopt, 0);
    // The data is the correct administrator password, which would verify with the feature on. The
    // last two names ask for a password change rather than a verification.
    for (std::u16string name : {u"$SETUPPASSWD", u"$SETUPPASSWDANY", u"$SETADMINPASSWD", u"$SETUSERPASSWD"}) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_STATUS(Request(name, Ucs2(kAdmin)), EFI_NOT_STARTED);
        EXPECT_FALSE(Stored(name, kRequestGuid).has_value());
    }
    // An unchanged browser variable shows that neither change request wrote its field.
    EXPECT_EQ(Stored(u"QORBISSetup", kBrowserGuid), BrowserSetup(kUser, kAdmin));
    // Other writes are not the feature's business, RT lock writes included.
    EXPECT_STATUS(Write(u"NvLockMailbox", kLockGuid, kBsRt, U64(1)), EFI_SUCCESS);
}

TEST_F(MailboxTest, WithoutPasswordsOnlySixZeroBytesUnlock)
{
    // Lock is the value expected after the request. Six bytes is the one accepted length: eight
    // zero bytes are refused just like a real password, and with a status that differs from that
    // of a wrong password.
    struct Case {
        const char* What;
        Bytes Data;
        EFI_STATUS Expected;
        uint64_t Lock;
    } cases[] = {
        {"six zero bytes", Bytes(6, 0), PASSWORD_REQUEST_DONE, 0},
        {"a password", Ucs2(kAdmin), EFI_NOT_READY, 1},
        {"eight zero bytes", Bytes(8, 0), EFI_NOT_READY, 1},
        {"nothing", Bytes{}, EFI_NOT_READY, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The mailbox starts in the opposite state to the expected one, so a request that left the
        // lock alone would fail the check. Six zero bytes must take 1 to 0; every other row must
        // take 0 to 1.
        BootWith(BrowserSetup(u"", u""), c.Lock == 0 ? 1 : 0);
        EXPECT_STATUS(Request(u"$SETUPPASSWD", c.Data), c.Expected);
        EXPECT_EQ(LockValue(), c.Lock);
        EXPECT_FALSE(Stored(u"$SETUPPASSWD", kRequestGuid).has_value());
    }
}

TEST_F(MailboxTest, VerificationAcceptsEitherPasswordInEitherForm)
{
    // The sizes matter here. The encoded field is 40 bytes, and the last row has 21 units, or 42
    // bytes, whose final unit is not a NUL to drop. The row with the inner NUL passes a length of
    // 11 explicitly, because a string built from the literal alone would end after "Sword".
    struct Case {
        const char* What;
        std::u16string Name;
        Bytes Data;
        EFI_STATUS Expected;
    } cases[] = {
        {"administrator", u"$SETUPPASSWD", Ucs2(kAdmin), PASSWORD_REQUEST_DONE},
        {"administrator with its NUL (22 bytes)", u"$SETUPPASSWD", Ucs2(kAdmin, true), PASSWORD_REQUEST_DONE},
        {"user", u"$SETUPPASSWD", Ucs2(kUser), PASSWORD_REQUEST_DONE},
        {"user through the ANY name", u"$SETUPPASSWDANY", Ucs2(kUser, true), PASSWORD_REQUEST_DONE},
        // Peers send the stored field itself; it is accepted as it stands.
        {"the encoded administrator field", u"$SETUPPASSWD", Field(kAdmin), PASSWORD_REQUEST_DONE},
        {"wrong", u"$SETUPPASSWD", Ucs2(u"Swordfish9"), EFI_SECURITY_VIOLATION},
        {"a prefix", u"$SETUPPASSWD", Ucs2(u"Swordfish"), EFI_SECURITY_VIOLATION},
        {"two characters", u"$SETUPPASSWD", Ucs2(u"gu"), EFI_SECURITY_VIOLATION},
        // One NUL is dropped, the other is padding like every unit after a password.
        {"two NULs after the password", u"$SETUPPASSWD", Ucs2(std::u16string(kAdmin) + u'\0', true),
         PASSWORD_REQUEST_DONE},
        {"a NUL inside the password", u"$SETUPPASSWD", Ucs2(std::u16string(u"Sword\0fish8", 11)), EFI_SECURITY_VIOLATION},
        {"42 bytes", u"$SETUPPASSWD", Ucs2(u"Swordfish8Swordfish8X"), EFI_SECURITY_VIOLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Accepted requests start locked and refused ones start unlocked, so both directions are
        // seen to move the lock: a wrong password closes an open mailbox.
        BootWithPasswords(c.Expected == PASSWORD_REQUEST_DONE ? 1 : 0);
        EXPECT_STATUS(Request(c.Name, c.Data), c.Expected);
        EXPECT_EQ(LockValue(), c.Expected == PASSWORD_REQUEST_DONE ? 0u : 1u);
    }
}

TEST_F(MailboxTest, AnUnsetFieldMatchesNoPassword)
{
    // Only the administrator password is set: a request of zero bytes
    // padded like a password must not match the empty user field.
    BootWith(BrowserSetup(u"", kAdmin), 0);
    // Eight bytes rather than six, so this cannot be taken for the request that opens a mailbox
    // without passwords.
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Bytes(8, 0)), EFI_SECURITY_VIOLATION);
    // An unset field is stored as 40 zero bytes, and a request may carry the stored form of a
    // field. These bytes therefore equal the user field exactly, and are refused only if an unset
    // field is left out of the comparison.
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Bytes(40, 0)), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(LockValue(), 1u);
}

TEST_F(MailboxTest, ThreeFailuresWhileLockedRefuseEveryLaterVerification)
{
    // Starting locked matters, because a failure in an unlocked mailbox locks it but is not
    // counted.
    BootWithPasswords(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"letmein")), EFI_SECURITY_VIOLATION);
    // The correct password gets EFI_ACCESS_DENIED instead of EFI_SECURITY_VIOLATION, which tells a
    // used-up count from a wrong password.
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(kAdmin)), EFI_ACCESS_DENIED);
    // The second request name shares the count; it offers no fresh set of tries.
    EXPECT_STATUS(Request(u"$SETUPPASSWDANY", Ucs2(u"letmein")), EFI_ACCESS_DENIED);
    EXPECT_EQ(LockValue(), 1u);
}

TEST_F(MailboxTest, AWrongPasswordWhileUnlockedStartsTheCountAgain)
{
    // The count runs 1, 2, then 0 on the correct password. The next failure only locks, leaving 0,
    // and the last two bring it to 2.
    BootWithPasswords(1);
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"letmein")), EFI_SECURITY_VIOLATION);
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"letmein")), EFI_SECURITY_VIOLATION);
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(kUser)), PASSWORD_REQUEST_DONE); // clears the count
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"letmein")), EFI_SECURITY_VIOLATION); // unlocked: count 0
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"letmein")), EFI_SECURITY_VIOLATION);
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"letmein")), EFI_SECURITY_VIOLATION);
    // Five failures have gone before, but only two count. Had the one made while unlocked counted
    // as well, the total would be three and this answer would be EFI_ACCESS_DENIED.
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(kAdmin)), PASSWORD_REQUEST_DONE);
}

TEST_F(MailboxTest, ACorrectPasswordClearsTheFailedAttempts)
{
    BootWithPasswords(1);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"letmein")), EFI_SECURITY_VIOLATION);
        EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"letmein")), EFI_SECURITY_VIOLATION);
        EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(kAdmin)), PASSWORD_REQUEST_DONE);
        // Locked again by another writer, so the next failures count.
        ASSERT_STATUS(Write(u"NvLockMailbox", kLockGuid, kBsOnly, U64(1)), EFI_SUCCESS);
    }
}

// A browser variable too short for a whole field cannot take a password:
// a cut one would be a different password.
TEST_F(MailboxTest, APasswordFieldShorterThanTheFieldIsRefusedNotCut)
{
    struct Case {
        size_t BrowserSize;
        EFI_STATUS Admin;
        EFI_STATUS User;
    } cases[] = {
        {81, PASSWORD_REQUEST_DONE, PASSWORD_REQUEST_DONE},
        {80, PASSWORD_REQUEST_DONE, PASSWORD_REQUEST_DONE},
        {79, EFI_BAD_BUFFER_SIZE, PASSWORD_REQUEST_DONE},
        {60, EFI_BAD_BUFFER_SIZE, PASSWORD_REQUEST_DONE},
        {39, EFI_BAD_BUFFER_SIZE, EFI_BAD_BUFFER_SIZE},
    };
    const std::u16string password = u"abcdefghijklmnopqrst"; // a whole field
    for (const Case& c : cases) {
        SCOPED_TRACE(c.BrowserSize);
        Bytes browser = BrowserSetup(u"", u"");
        browser.resize(c.BrowserSize);
        BootWith(browser, 0);
        Bytes expected = browser;
        EXPECT_STATUS(Request(u"$SETADMINPASSWD", Ucs2(password)), c.Admin);
        if (c.Admin == PASSWORD_REQUEST_DONE) {
            Bytes field = Field(password);
            std::copy(field.begin(), field.end(), expected.begin() + 40);
        }
        EXPECT_STATUS(Request(u"$SETUSERPASSWD", Ucs2(password)), c.User);
        if (c.User == PASSWORD_REQUEST_DONE) {
            Bytes field = Field(password);
            std::copy(field.begin(), field.end(), expected.begin());
        }
        EXPECT_EQ(Stored(u"QORBISSetup", kBrowserGuid), expected) << "size and bytes as written";
    }
}

TEST_F(MailboxTest, PasswordChangeNeedsAnUnlockedMailbox)
{
    // The first change request meets a locked mailbox, and the comparison after it shows that the
    // refusal left the stored fields alone.
    BootWithPasswords(1);
    EXPECT_STATUS(Request(u"$SETUSERPASSWD", Ucs2(u"newguest")), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Stored(u"QORBISSetup", kBrowserGuid), BrowserSetup(kUser, kAdmin));

    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(kAdmin)), PASSWORD_REQUEST_DONE);
    EXPECT_STATUS(Request(u"$SETUSERPASSWD", Ucs2(u"newguest", true)), PASSWORD_REQUEST_DONE);
    // The comparison covers all 81 bytes, so the administrator field and the last byte, 0xA5, must
    // survive the rewrite. The NUL sent with the password leaves no trace in the field.
    EXPECT_EQ(Stored(u"QORBISSetup", kBrowserGuid), BrowserSetup(u"newguest", kAdmin)) << "bytes 0-39 only";
    // No new verification comes before this request: a successful change leaves the mailbox
    // unlocked for the next one.
    EXPECT_STATUS(Request(u"$SETADMINPASSWD", Ucs2(u"Tr0ub4dor&3")), PASSWORD_REQUEST_DONE);
    EXPECT_EQ(Stored(u"QORBISSetup", kBrowserGuid), BrowserSetup(u"newguest", u"Tr0ub4dor&3")) << "bytes 40-79";
    EXPECT_FALSE(Stored(u"$SETADMINPASSWD", kRequestGuid).has_value());

    // The new passwords verify, the old ones no longer.
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(kUser)), EFI_SECURITY_VIOLATION);
    // The refused old password has just locked the mailbox, so this request also has to unlock it
    // again.
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"Tr0ub4dor&3")), PASSWORD_REQUEST_DONE);
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"newguest")), PASSWORD_REQUEST_DONE);
}

TEST_F(MailboxTest, NewPasswordsOfThreeToTwentyCharacters)
{
    // Size alone does not decide. "ab" with a NUL and "abc" are both 6 bytes, and twenty
    // characters with a NUL and twenty-one without are both 42. One trailing NUL is dropped before
    // the characters are counted.
    struct Case {
        const char* What;
        Bytes Data;
        EFI_STATUS Expected;
    } cases[] = {
        {"two characters", Ucs2(u"ab"), EFI_INVALID_PARAMETER},
        {"two characters and a NUL", Ucs2(u"ab", true), EFI_INVALID_PARAMETER},
        {"three characters", Ucs2(u"abc"), PASSWORD_REQUEST_DONE},
        {"twenty characters and a NUL", Ucs2(u"abcdefghijklmnopqrst", true), PASSWORD_REQUEST_DONE},
        {"twenty-one characters", Ucs2(u"abcdefghijklmnopqrstu"), EFI_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // An unlocked mailbox without passwords lets the change request through to the length
        // check without a verification first.
        BootWith(BrowserSetup(u"", u""), 0);
        EXPECT_STATUS(Request(u"$SETADMINPASSWD", c.Data), c.Expected);
    }
}

TEST_F(MailboxTest, ChangingAPasswordOfAMissingBrowserVariableFails)
{
    // The browser variable is left out, which the boot helpers of this fixture cannot do.
    Boot({Var(u"Setup", kSetupGuid, SetupWithFeature(1))});
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Bytes(6, 0)), PASSWORD_REQUEST_DONE); // counts as no password
    // The mailbox was unlocked by the request before, so the failure comes from the missing
    // variable, and the change request does not create one.
    EXPECT_STATUS(Request(u"$SETADMINPASSWD", Ucs2(u"abcdef")), EFI_NOT_FOUND);
}

TEST_F(MailboxTest, AFailedSetupLookupIsRememberedUntilSetupIsWritten)
{
    // Without a "Setup" the read fails and the feature counts as on. The
    // failure is remembered rather than looked up again on every write;
    // writes of other variables (another vendor's "Setup" among them) keep
    // it, a write of "Setup" makes the next call read again, so the answer is
    // always that of a fresh lookup.
    const EFI_GUID otherVendor = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
    Boot({Var(u"QORBISSetup", kBrowserGuid, BrowserSetup(u"", u""), kNvBs)});
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Bytes(6, 0)), PASSWORD_REQUEST_DONE);
    EXPECT_EQ(Mailbox().SetupUnreadable, 1);
    ASSERT_STATUS(Write(u"Other", otherVendor, kNvBsRt, {1}), EFI_SUCCESS);
    ASSERT_STATUS(Write(u"Setup", otherVendor, kNvBsRt, SetupWithFeature(0)), EFI_SUCCESS);
    EXPECT_EQ(Mailbox().SetupUnreadable, 1) << "remembered across writes that cannot change it";

    // One byte larger than the read: still unreadable after it is written.
    Bytes large = SetupWithFeature(0);
    large.push_back(0);
    ASSERT_STATUS(Write(u"Setup", kSetupGuid, kNvBsRt, large), EFI_SUCCESS);
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Bytes(6, 0)), PASSWORD_REQUEST_DONE);
    // Rewritten to the read's size with the feature off: the next call reads it.
    ASSERT_STATUS(Write(u"Setup", kSetupGuid, kNvBsRt, SetupWithFeature(0)), EFI_SUCCESS);
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Bytes(6, 0)), EFI_NOT_STARTED);
    EXPECT_EQ(Mailbox().PasswordFeature, 0);
}

TEST_F(MailboxTest, TheLockVariableIsNeverWrittenWithRuntimeAccess)
{
    BootWithPasswords(0);
    // The value is the one already stored, so the refusal can only come from the runtime
    // attribute. The next write changes the value without that attribute and passes.
    EXPECT_STATUS(Write(u"NvLockMailbox", kLockGuid, kBsRt, U64(0)), EFI_ACCESS_DENIED);
    EXPECT_STATUS(Write(u"NvLockMailbox", kLockGuid, kBsOnly, U64(1)), EFI_SUCCESS);
    EXPECT_EQ(LockValue(), 1u);
}

// What the hook answers for writes of a locked, armed mailbox (and when one
// of the conditions is missing).
struct ProtectedWrite {
    const char* What;
    std::u16string Name;
    EFI_GUID Guid;
    UINT32 Attributes;
    Bytes Data;
    // EFI_UNSUPPORTED means that the hook has no objection and the write goes on;
    // EFI_SECURITY_VIOLATION refuses it.
    EFI_STATUS LockedAndArmed;
};

TEST_F(MailboxTest, ALockedArmedMailboxGuardsTheEssentialVariables)
{
    // Neighbouring rows differ in one respect each: the two db writes only in the time-based
    // attribute, the counter writes in value or in size. The 8-byte counter write holds the right
    // next value, 42, and is still refused.
    const ProtectedWrite writes[] = {
        {"BootOrder is not essential", u"BootOrder", kGlobal, kNvBsRt, {1, 0}, EFI_UNSUPPORTED},
        {"ConIn is", u"ConIn", kGlobal, kNvBsRt, Bytes(4, 0x7F), EFI_SECURITY_VIOLATION},
        {"a time-based db write goes on", u"db", kImageSecurity, kNvBsRt | kTimeAuth, Bytes(40, 1), EFI_UNSUPPORTED},
        {"db without a signature", u"db", kImageSecurity, kNvBsRt, Bytes(40, 1), EFI_SECURITY_VIOLATION},
        {"MonotonicCounter by one", u"MonotonicCounter", kPeiNamespace, kNvBsRt, U32(42), EFI_UNSUPPORTED},
        {"MonotonicCounter by two", u"MonotonicCounter", kPeiNamespace, kNvBsRt, U32(43), EFI_SECURITY_VIOLATION},
        {"MonotonicCounter as 8 bytes", u"MonotonicCounter", kPeiNamespace, kNvBsRt, U64(42), EFI_SECURITY_VIOLATION},
        {"other PEI variables", u"PeiThing", kPeiNamespace, kNvBsRt, {1}, EFI_SECURITY_VIOLATION},
        {"the memory-overwrite request", u"MemoryOverwriteRequestControl", kMorControl, kNvBsRt, {1}, EFI_UNSUPPORTED},
        {"a vendor variable", u"Alpha", kVendorA, kNvBsRt, {1}, EFI_UNSUPPORTED},
    };
    // The guard needs all its conditions at once. Every setting after the first takes away one of
    // them, and then even the essential variables pass.
    enum class Setting { LockedAndArmed, NotArmed, Unlocked, Suspended, PolicyOff };
    for (Setting setting : {Setting::LockedAndArmed, Setting::NotArmed, Setting::Unlocked, Setting::Suspended,
                            Setting::PolicyOff}) {
        BootWithPasswords(setting == Setting::Unlocked ? 0 : 1);
        Phase().WriteLockArmed = setting != Setting::NotArmed;
        if (setting == Setting::Suspended)
            EXPECT_STATUS(SetMailboxEnforcement(FALSE), EFI_SUCCESS);
        if (setting == Setting::PolicyOff)
            Mailbox().MailboxPolicyEnable = 0;
        for (const ProtectedWrite& w : writes) {
            SCOPED_TRACE(std::string(w.What) + " / setting " + std::to_string(int(setting)));
            std::u16string name = w.Name;
            EFI_GUID guid = w.Guid;
            Bytes data = w.Data;
            EFI_STATUS expected = setting == Setting::LockedAndArmed ? w.LockedAndArmed : EFI_UNSUPPORTED;
            // The hook is called directly instead of through SetVariable, so a passing row is not
            // stored and the counter rows are all judged against 41.
            EXPECT_STATUS(PasswordMailboxHook(name.data(), &guid, w.Attributes, data.size(), data.data()), expected);
        }
    }
}

TEST_F(MailboxTest, ARefusedWriteStoresNothingAndACorrectPasswordLiftsTheGuard)
{
    BootWithPasswords(1);
    Phase().WriteLockArmed = TRUE;
    EXPECT_STATUS(Write(u"ConIn", kGlobal, kNvBsRt, Bytes(4, 0x7F)), EFI_SECURITY_VIOLATION);
    EXPECT_FALSE(Stored(u"ConIn", kGlobal).has_value());
    EXPECT_STATUS(Write(u"BootOrder", kGlobal, kNvBsRt, {1, 0}), EFI_SUCCESS);
    // The user password is enough to lift the guard; it does not take the administrator's.
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(kUser)), PASSWORD_REQUEST_DONE);
    EXPECT_STATUS(Write(u"ConIn", kGlobal, kNvBsRt, Bytes(4, 0x7F)), EFI_SUCCESS);
    EXPECT_EQ(Stored(u"ConIn", kGlobal), Bytes(4, 0x7F));
}

TEST_F(MailboxTest, AtRuntimeTheFirstWriteLocksAndTheStateStaysInSmram)
{
    // The stored lock says unlocked, so the refusal of the first write below must come from the
    // switch to runtime and not from the store.
    BootWithPasswords(0);
    Phase().WriteLockArmed = TRUE;
    Phase().AtRuntime = TRUE;
    EXPECT_STATUS(Write(u"ConIn", kGlobal, kNvBsRt, Bytes(4, 0x7F)), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(Mailbox().MailboxLocked, 1);
    // The stored state no longer counts: it still says unlocked.
    EXPECT_EQ(LockValue(), 0u);
    EXPECT_STATUS(Write(u"ConIn", kGlobal, kNvBsRt, Bytes(4, 0x7F)), EFI_SECURITY_VIOLATION);
    // The boot-service-only browser variable still holds the passwords for
    // the driver: a request of six zero bytes is no way in.
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Bytes(6, 0)), EFI_SECURITY_VIOLATION);
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(kAdmin, true)), PASSWORD_REQUEST_DONE);
    EXPECT_STATUS(Write(u"ConIn", kGlobal, kNvBsRt, Bytes(4, 0x7F)), EFI_SUCCESS);
    // A wrong password closes the mailbox at runtime too. The write that follows proves it,
    // because the stored lock value no longer tracks the state.
    EXPECT_STATUS(Request(u"$SETUPPASSWD", Ucs2(u"letmein")), EFI_SECURITY_VIOLATION);
    EXPECT_STATUS(Write(u"ConIn", kGlobal, kNvBsRt, Bytes(4, 0x3F)), EFI_SECURITY_VIOLATION);
}

TEST_F(MailboxTest, OtherSmmDriversReachTheMailboxThroughTwoConfigurationTables)
{
    constexpr EFI_GUID kEnforcementTable = {0x1BD378D6, 0xD2D6, 0x417F, {0x87, 0xF6, 0x9E, 0x52, 0xF2, 0x8D, 0xCB, 0x2F}};
    constexpr EFI_GUID kPolicyTable = {0x2441822E, 0x7E0C, 0x4D66, {0x8F, 0x32, 0xC9, 0xB2, 0xEA, 0xCE, 0x40, 0x03}};
    BootWithPasswords(1);
    Phase().WriteLockArmed = TRUE;
    EXPECT_EQ(Platform().SmmConfiguration().Find(kEnforcementTable), nullptr) << "published by the first write";
    EXPECT_STATUS(Write(u"ConIn", kGlobal, kNvBsRt, Bytes(4, 1)), EFI_SECURITY_VIOLATION);

    // This table holds the address of a function as a 64-bit integer, hence the cast below before
    // the call; the other table points straight at the policy byte.
    auto* enforcement = static_cast<uint64_t*>(Platform().SmmConfiguration().Find(kEnforcementTable));
    auto* policy = static_cast<uint8_t*>(Platform().SmmConfiguration().Find(kPolicyTable));
    ASSERT_NE(enforcement, nullptr);
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(*policy, 1);
    auto setEnforcement = reinterpret_cast<EFI_STATUS(EFIAPI*)(BOOLEAN)>(*enforcement);
    // The mailbox stays locked throughout. Only enforcement is switched, so the ConIn writes pass
    // and fail without any password request.
    EXPECT_STATUS(setEnforcement(FALSE), EFI_SUCCESS);
    EXPECT_STATUS(Write(u"ConIn", kGlobal, kNvBsRt, Bytes(4, 2)), EFI_SUCCESS);
    EXPECT_STATUS(setEnforcement(TRUE), EFI_SUCCESS);
    EXPECT_STATUS(Write(u"ConIn", kGlobal, kNvBsRt, Bytes(4, 3)), EFI_SECURITY_VIOLATION);
    *policy = 0;
    // Enforcement is on again at this point, so it is the cleared policy byte that lets the write
    // through. The table exposes the live byte, not a copy.
    EXPECT_STATUS(Write(u"ConIn", kGlobal, kNvBsRt, Bytes(4, 4)), EFI_SUCCESS);
}

TEST_F(MailboxTest, WithBootServicesTheSetupBrowsersProtocolsMoveTheLock)
{
    constexpr EFI_GUID kLockProtocol = {0x3677770F, 0xEFB2, 0x43B2, {0xB8, 0xAE, 0xB3, 0x02, 0xE9, 0x60, 0x48, 0x82}};
    constexpr EFI_GUID kUnlockIfNone = {0x8C12A959, 0x70BC, 0x4362, {0xB4, 0x37, 0xB8, 0x05, 0x14, 0xA1, 0x91, 0x6E}};
    constexpr EFI_GUID kUnlock = {0x71202EEE, 0x5F53, 0x40D9, {0xAB, 0x3D, 0x9E, 0x0C, 0x26, 0xD9, 0x66, 0x57}};
    for (bool passwords : {true, false}) {
        SCOPED_TRACE(passwords ? "passwords set" : "no passwords");
        Boot({
            Var(u"Setup", kSetupGuid, SetupWithFeature(1)),
            Var(u"QORBISSetup", kBrowserGuid, passwords ? BrowserSetup(kUser, kAdmin) : BrowserSetup(u"", u""), kNvBs),
            Var(u"$SETUPPASSWD", kRequestGuid, Ucs2(kAdmin), kNvBs), // left over from an earlier boot
        });
        // Out of SMM and with boot services present, the first write takes another path: it
        // publishes no SMM tables, and the lock follows boot protocols instead.
        Module().Platform.InSmm = FALSE;
        Module().Platform.BootServices = Platform().BootServices();
        EXPECT_STATUS(Write(u"Alpha", kVendorA, kNvBsRt, {1}), EFI_SUCCESS);
        EXPECT_FALSE(Stored(u"$SETUPPASSWD", kRequestGuid).has_value()) << "the leftover request is deleted";
        EXPECT_EQ(Platform().SmmConfiguration().Find(
                      {0x2441822E, 0x7E0C, 0x4D66, {0x8F, 0x32, 0xC9, 0xB2, 0xEA, 0xCE, 0x40, 0x03}}),
                  nullptr);

        // Installing the protocol is itself the signal, so the interface is null. The handle is
        // reset before each installation so that each protocol gets a new handle.
        EFI_HANDLE handle = nullptr;
        Platform().InstallBootProtocol(&handle, kLockProtocol, nullptr);
        EXPECT_EQ(LockValue(), 1u);
        handle = nullptr;
        Platform().InstallBootProtocol(&handle, kUnlockIfNone, nullptr);
        EXPECT_EQ(LockValue(), passwords ? 1u : 0u);
        handle = nullptr;
        // Locking again gives the last unlock something to do in the round without passwords,
        // where the lock is already 0.
        Platform().InstallBootProtocol(&handle, kLockProtocol, nullptr);
        handle = nullptr;
        Platform().InstallBootProtocol(&handle, kUnlock, nullptr);
        EXPECT_EQ(LockValue(), 0u);
    }
}

// Neither freed pool nor the SMRAM stack the handler ran on keeps a
// password: not the plain or encoded guess, not the stored fields read to
// compare them, not the browser variable a password change rewrites.
TEST_F(MailboxTest, NoPasswordByteStaysInSmramPoolAfterARequest)
{
    BootWithPasswords(0);
    host::SmramStack& stack = SmiOnSmramStack();
    const std::vector<Bytes> secrets = {Ucs2(kAdmin),        Ucs2(kUser),          Ucs2(u"letmein"),
                                        Ucs2(u"Tr0ub4dor&3"), Field(kAdmin),        Field(kUser),
                                        Field(u"letmein"),    Field(u"Tr0ub4dor&3")};
    auto holdsSecret = [&](std::span<const uint8_t> block) {
        for (const Bytes& secret : secrets)
            if (std::search(block.begin(), block.end(), secret.begin(), secret.end()) != block.end())
                return true;
        return false;
    };
    size_t leakedFrees = 0;
    Platform().Smram().SetFreeObserver([&](std::span<const uint8_t> block) { leakedFrees += holdsSecret(block); });
    const std::pair<std::u16string, Bytes> requests[] = {
        {u"$SETUPPASSWD", Ucs2(kAdmin, true)},     {u"$SETUPPASSWD", Ucs2(u"letmein")},
        {u"$SETUPPASSWDANY", Ucs2(kUser)},         {u"$SETADMINPASSWD", Ucs2(u"Tr0ub4dor&3")},
        {u"$SETUPPASSWD", Ucs2(u"Tr0ub4dor&3")},   {u"$SETUSERPASSWD", Ucs2(u"letmein")},
    };
    for (const auto& [name, data] : requests) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_NE(Client().SetVariable(name, kRequestGuid, kNvBsRt, data), EFI_SUCCESS);
        EXPECT_EQ(leakedFrees, 0u) << "a pool block was freed with a password in it";
        for (const Bytes& secret : secrets) {
            EXPECT_FALSE(Platform().Smram().PoolHolds(secret));
            EXPECT_FALSE(stack.Holds(secret)) << "left on the SMRAM stack";
        }
    }
    Platform().Smram().SetFreeObserver(nullptr);
}

// Each function that handles a password wipes the copies it makes: run
// alone on an SMRAM stack, with nothing after it to overwrite its frames,
// none leaves a password on that stack or in a pool block it frees.
TEST_F(MailboxTest, EachPasswordFunctionWipesItsOwnCopies)
{
    BootWithPasswords(0);
    host::SmramStack stack(Platform().Smram());
    size_t leakedFrees = 0;
    std::vector<Bytes> secrets;
    Platform().Smram().SetFreeObserver([&](std::span<const uint8_t> block) {
        for (const Bytes& secret : secrets)
            leakedFrees += std::search(block.begin(), block.end(), secret.begin(), secret.end()) != block.end();
    });
    const Bytes wrong = Ucs2(u"Tr0ub4dor&3");
    const Bytes admin = Ucs2(kAdmin, true);
    const Bytes renewed = Ucs2(u"N3wAdmin!");
    VarStoreModule& m = Module();
    struct Case {
        const char* What;
        std::function<void()> Call;
        std::vector<Bytes> Secrets;
    };
    const Case cases[] = {
        {"CheckPassword, a wrong guess",
         [&] {
             EXPECT_EQ(CheckPassword(m.Store, m.Startup.Phase, &m.Platform, wrong.data(), wrong.size()),
                       PASSWORD_NO_MATCH);
         },
         {wrong, Field(u"Tr0ub4dor&3"), Field(kAdmin), Field(kUser)}},
        {"CheckPassword, the right one",
         [&] {
             EXPECT_EQ(CheckPassword(m.Store, m.Startup.Phase, &m.Platform, admin.data(), admin.size()),
                       PASSWORD_ADMIN);
         },
         {Ucs2(kAdmin), Field(kAdmin), Field(kUser)}},
        {"SetPassword",
         [&] {
             std::u16string name = u"$SETADMINPASSWD";
             EXPECT_STATUS(SetPassword(m.Store, m.Flash, m.Write, m.Startup.Phase, &m.Platform, name.c_str(),
                                       renewed.data(), renewed.size()),
                           EFI_SUCCESS);
         },
         {renewed, Field(u"N3wAdmin!"), Field(kUser)}},
        {"UnlockIfNoPassword",
         [&] {
             UnlockIfNoPassword(m.Store, m.Flash, m.Write, m.Policy, m.Startup.Phase, m.Startup.Mirror, &m.Platform,
                                m.Io);
         },
         {Field(u"N3wAdmin!"), Field(kUser)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        secrets = c.Secrets;
        stack.Run(c.Call);
        for (const Bytes& secret : secrets)
            EXPECT_FALSE(stack.Holds(secret)) << "left on the SMRAM stack";
        EXPECT_EQ(leakedFrees, 0u);
    }
    EXPECT_EQ(Stored(u"QORBISSetup", kBrowserGuid), BrowserSetup(kUser, u"N3wAdmin!"));
    Platform().Smram().SetFreeObserver(nullptr);
}

} // namespace
} // namespace policytest
