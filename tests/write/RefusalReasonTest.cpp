// The size and phase rules of a write, as the driver reports them: the limit
// of one record (which depends on the name) apart from a store without room,
// the most data one request carries, and the runtime rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "host/board/Board.h"
#include "platform/VariableAttributes.h"
#include "tests/support/RefusalLog.h"

namespace {

using testsupport::FirstAbout;
using testsupport::RefusalsDuring;

constexpr EFI_GUID kVendor = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr uint32_t kNvBsRt = 0x07;
constexpr uint32_t kAppend = 0x47;

class WriteRefusalReasonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        flash_ = std::filesystem::temp_directory_path() /
                 ("refusal-reason-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
        std::filesystem::remove(flash_);
        board_ = std::make_unique<host::Board>(flash_);
        ASSERT_EQ(board_->BootTo(host::BoardPhase::Runtime), EFI_SUCCESS);
    }
    void TearDown() override
    {
        board_.reset();
        std::filesystem::remove(flash_);
    }

    // The status and the first reason reported for the variable (reason 0 when none).
    std::pair<EFI_STATUS, host::RefusalReport> Write(host::VariableSmiClient& client, const std::u16string& name,
                                                     const EFI_GUID& guid, uint32_t attributes, size_t size)
    {
        EFI_STATUS status = EFI_SUCCESS;
        auto refusals = RefusalsDuring(
            *board_, [&] { status = client.SetVariable(name, guid, attributes, std::vector<uint8_t>(size, 0x5A)); });
        const host::RefusalReport* first = FirstAbout(refusals, name);
        return {status, first != nullptr ? *first : host::RefusalReport{REFUSAL_REASON(0)}};
    }

    std::filesystem::path flash_;
    std::unique_ptr<host::Board> board_;
};

TEST_F(WriteRefusalReasonTest, TheRecordLimitIsNotAFullStore)
{
    host::VariableSmiClient& os = board_->Client();
    // A record is at most 0xFFFE bytes: the 10-byte header, a 1-byte GUID
    // index and the name "Big" with its NUL (4 bytes, one a character)
    // leave 65519 for the data; "Bigĉ" takes two bytes a character.
    struct Case {
        std::u16string Name;
        uint32_t Attributes;
        size_t Size;
        EFI_STATUS Status;
        REFUSAL_REASON Reason;
        uint64_t Detail;
    };
    const Case cases[] = {
        {u"Big", kNvBsRt, 65520, EFI_OUT_OF_RESOURCES, REFUSAL_RECORD_LIMIT, 65519},
        {u"Big\u0109", kNvBsRt, 65520, EFI_OUT_OF_RESOURCES, REFUSAL_RECORD_LIMIT, 65513},
        {u"Big", kNvBsRt, 65000, EFI_SUCCESS, REFUSAL_REASON(0), 0},
        // The append's record holds the stored 65000 bytes and the new ones.
        {u"Big", kAppend, 1000, EFI_OUT_OF_RESOURCES, REFUSAL_RECORD_LIMIT, 65519},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name.begin(), c.Name.end()) + " " + std::to_string(c.Size));
        const auto [status, reason] = Write(os, c.Name, kVendor, c.Attributes, c.Size);
        EXPECT_EQ(status, c.Status);
        EXPECT_EQ(reason.Reason, c.Reason);
        EXPECT_EQ(reason.Detail, c.Detail);
    }
    // Fill the store with variables of 32 KiB: the last one finds no room
    // even after a rebuild.
    std::pair<EFI_STATUS, host::RefusalReport> last{EFI_SUCCESS, {}};
    for (int i = 0; i < 64 && last.first == EFI_SUCCESS; ++i) {
        last = Write(os, u"Fill" + std::u16string(1, char16_t(u'A' + i)), kVendor, kNvBsRt, 32768);
    }
    EXPECT_EQ(last.first, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(last.second.Reason, REFUSAL_STORE_FULL);
    EXPECT_EQ(last.second.Detail, 32768u);
}

TEST_F(WriteRefusalReasonTest, RequestAndRuntimeRules)
{
    // Through the SMM protocol: the variable SMI's buffer could not carry 64 KiB.
    const auto [large, largeReason] = Write(board_->SmmClient(), u"Huge", kVendor, kNvBsRt, 0x10000);
    EXPECT_EQ(large, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(largeReason.Reason, REFUSAL_DATA_TOO_LARGE);
    EXPECT_EQ(largeReason.Detail, 0xFFFFu);

    host::VariableSmiClient& os = board_->Client();
    const auto [noRt, noRtReason] = Write(os, u"BootOrder", kGlobal, 0x03, 2);
    EXPECT_EQ(noRt, EFI_INVALID_PARAMETER);
    EXPECT_EQ(noRtReason.Reason, REFUSAL_NO_RUNTIME_ACCESS);
    EXPECT_EQ(noRtReason.Detail, 0x03u);
    const auto [volatileWrite, volatileReason] = Write(os, u"Scratch", kVendor, 0x06, 1);
    EXPECT_EQ(volatileWrite, EFI_INVALID_PARAMETER);
    EXPECT_EQ(volatileReason.Reason, REFUSAL_VOLATILE_AT_RUNTIME);
    const auto [undefined, undefinedReason] = Write(os, u"Odd", kVendor, 0x87, 1);
    EXPECT_EQ(undefined, EFI_INVALID_PARAMETER);
    EXPECT_EQ(undefinedReason.Reason, REFUSAL_UNDEFINED_ATTRIBUTES);
    EXPECT_EQ(undefinedReason.Detail, 0x80u);
    const auto [numbered, numberedReason] = Write(os, u"Boot001G", kGlobal, kNvBsRt, 4);
    EXPECT_EQ(numbered, EFI_INVALID_PARAMETER);
    EXPECT_EQ(numberedReason.Reason, REFUSAL_GLOBAL_NAME);
    EXPECT_EQ(numberedReason.Detail, uint64_t(kNvBsRt) << 32) << "Boot001G is no name the namespace defines";
}

} // namespace
