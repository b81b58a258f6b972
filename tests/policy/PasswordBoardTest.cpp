// The reference board with an administrator password, end to end: the
// setup browser sets the password at boot, the operating system reaches the
// driver only through the variable SMI, and the board reboots from its flash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "host/board/Board.h"
#include "tests/policy/PolicyRig.h"
#include "tests/support/RefusalLog.h"

namespace policytest {
namespace {

class PasswordBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        flash_ = std::filesystem::temp_directory_path() /
                 ("password-board-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
        std::filesystem::remove(flash_);
    }
    void TearDown() override { std::filesystem::remove(flash_); }

    // Up to the operating system, with the write lock armed.
    std::unique_ptr<host::Board> BootToOs(const std::u16string& newAdminPassword = u"")
    {
        auto board = std::make_unique<host::Board>(flash_);
        EXPECT_STATUS(board->BootTo(host::BoardPhase::DriverStarted), EFI_SUCCESS);
        if (!newAdminPassword.empty())
            EXPECT_STATUS(board->Browser().SetPassword(host::SetupBrowser::Password::Administrator, newAdminPassword),
                          EFI_SUCCESS);
        board->SignalReadyToLock();
        board->SignalReadyToBoot();
        board->SignalExitBootServices();
        EXPECT_STATUS(board->ArmWriteLock(), EFI_SUCCESS);
        EXPECT_STATUS(board->SendRuntimeNotice(), EFI_SUCCESS);
        return board;
    }

    static EFI_STATUS OsWrite(host::Board& board, std::u16string_view name, const EFI_GUID& guid, Bytes data)
    {
        return board.Client().SetVariable(name, guid, kNvBsRt, data);
    }
    static EFI_STATUS Verify(host::Board& board, std::u16string_view password)
    {
        return board.Client().SetVariable(u"$SETUPPASSWD", kRequestGuid, kNvBsRt, Ucs2(password, true));
    }

    std::filesystem::path flash_;
};

TEST_F(PasswordBoardTest, TheOsUnlocksWithTheAdministratorPasswordAndARebootLocksAgain)
{
    const Bytes conIn = {0x7F, 0xFF, 0x04, 0x00};
    {
        auto board = BootToOs(u"Swordfish8");
        EXPECT_STATUS(OsWrite(*board, u"BootOrder", kGlobal, {0x01, 0x00}), EFI_SUCCESS);
        EXPECT_STATUS(OsWrite(*board, u"ConIn", kGlobal, conIn), EFI_SECURITY_VIOLATION);
        EXPECT_STATUS(Verify(*board, u"Swordfish9"), EFI_SECURITY_VIOLATION);
        EXPECT_STATUS(OsWrite(*board, u"ConIn", kGlobal, conIn), EFI_SECURITY_VIOLATION);
        EXPECT_STATUS(Verify(*board, u"Swordfish8"), PASSWORD_REQUEST_DONE);
        EXPECT_STATUS(OsWrite(*board, u"ConIn", kGlobal, conIn), EFI_SUCCESS);
        // The OS never sees the browser's variable nor the lock state.
        EXPECT_STATUS(board->Client().GetVariable(u"QORBISSetup", kBrowserGuid, 128).Status, EFI_NOT_FOUND);
        EXPECT_STATUS(board->Client().GetVariable(u"NvLockMailbox", kLockGuid, 8).Status, EFI_NOT_FOUND);
        board->PowerOff();
    }
    {
        // The password is in flash; the lock state is not: the first write
        // of the OS locks the mailbox again.
        auto board = BootToOs();
        host::SmiVariableReply conInRead = board->Client().GetVariable(u"ConIn", kGlobal, 16);
        EXPECT_STATUS(conInRead.Status, EFI_SUCCESS);
        EXPECT_EQ(conInRead.Data, conIn);
        EXPECT_STATUS(OsWrite(*board, u"ConIn", kGlobal, {0x01}), EFI_SECURITY_VIOLATION);
        EXPECT_STATUS(Verify(*board, u"Swordfish8"), PASSWORD_REQUEST_DONE);
        EXPECT_STATUS(OsWrite(*board, u"ConIn", kGlobal, {0x01}), EFI_SUCCESS);
    }
}

TEST_F(PasswordBoardTest, WithoutAPasswordSixZeroBytesOpenTheMailbox)
{
    auto board = BootToOs();
    EXPECT_EQ(board->Browser().HasPassword(host::SetupBrowser::Password::Administrator), std::nullopt)
        << "the browser's variable is boot-services only";
    EXPECT_STATUS(OsWrite(*board, u"ConIn", kGlobal, {0x01}), EFI_SECURITY_VIOLATION);
    EXPECT_STATUS(board->Client().SetVariable(u"$SETUPPASSWD", kRequestGuid, kNvBsRt, Bytes(6, 0)),
                  PASSWORD_REQUEST_DONE);
    EXPECT_STATUS(OsWrite(*board, u"ConIn", kGlobal, {0x01}), EFI_SUCCESS);
}

// The reasons the driver gives tell a wrong password, a locked mailbox and
// a change refused because the browser's variable is boot-service only
// apart, though the OS sees only a status.
TEST_F(PasswordBoardTest, EachRefusalSaysWhichRuleAnswered)
{
    auto board = BootToOs(u"Swordfish8");
    using testsupport::FirstAbout;
    using testsupport::RefusalsDuring;
    const Bytes newPassword = Ucs2(u"Marlin77", true);
    auto change = [&] { return board->Client().SetVariable(u"$SETADMINPASSWD", kRequestGuid, kNvBsRt, newPassword); };

    auto locked = RefusalsDuring(*board, [&] { EXPECT_STATUS(change(), EFI_SECURITY_VIOLATION); });
    ASSERT_NE(FirstAbout(locked, u"$SETADMINPASSWD"), nullptr);
    EXPECT_EQ(FirstAbout(locked, u"$SETADMINPASSWD")->Reason, REFUSAL_PASSWORD_LOCKED);

    auto wrong = RefusalsDuring(*board, [&] { EXPECT_STATUS(Verify(*board, u"Swordfish9"), EFI_SECURITY_VIOLATION); });
    ASSERT_NE(FirstAbout(wrong, u"$SETUPPASSWD"), nullptr);
    EXPECT_EQ(FirstAbout(wrong, u"$SETUPPASSWD")->Reason, REFUSAL_PASSWORD_WRONG);
    EXPECT_EQ(FirstAbout(wrong, u"$SETUPPASSWD")->Detail, 1u) << "one failed attempt while locked";

    EXPECT_STATUS(Verify(*board, u"Swordfish8"), PASSWORD_REQUEST_DONE);
    auto stored = RefusalsDuring(*board, [&] { EXPECT_STATUS(change(), EFI_INVALID_PARAMETER); });
    // The request passes on the refusal of the browser's variable, which
    // is reported first, under its own name.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].Name, u"QORBISSetup");
    EXPECT_TRUE(CompareGuid(&stored[0].Guid, &kBrowserGuid));
    EXPECT_EQ(stored[0].Reason, REFUSAL_NO_RUNTIME_ACCESS);
    EXPECT_EQ(stored[1].Name, u"$SETADMINPASSWD");
    EXPECT_EQ(stored[1].Reason, REFUSAL_PASSWORD_NOT_STORED);
    EXPECT_EQ(stored[1].Detail, EFI_INVALID_PARAMETER);
}

TEST(SetupBrowserTest, EncodesAFieldAsTheDriverDecodesIt)
{
    // "ab": 0x0061 ^ 0x2B9D, 0x0062 ^ 0x573A, then the key stream itself.
    Bytes expected = {0xFC, 0x2B, 0x58, 0x57};
    for (size_t i = 2; i < 20; ++i) {
        expected.push_back(uint8_t(kKeyStream[i]));
        expected.push_back(uint8_t(kKeyStream[i] >> 8));
    }
    EXPECT_EQ(host::EncodePasswordField(u"ab"), expected);
    EXPECT_EQ(host::EncodePasswordField(u""), Bytes(40, 0)) << "an empty password is the unset field";
}

} // namespace
} // namespace policytest
