// The board setting hooks: setup overrides on reads and writes, the board
// item control and its flag table, the "BootFlow" filter and the saved
// browser copy.
#include "tests/policy/PolicyRig.h"

#include "host/board/SetupOverrideService.h"
#include "varstore/AuthHookRows.h"
#include "varstore/HookTables.h"
#include "varstore/PolicyEntries.h"

namespace policytest {
namespace {

// In these tests each GUID is paired with one name: SIBoardItemControl, SIBoardFlagTable,
// BootFlow, VELDPSWFlagTable and SaveQORBISSetup, in this order.
constexpr EFI_GUID kItemControlGuid = {0x0024FD50, 0x3BC1, 0x436C, {0xBD, 0xDD, 0x2C, 0x92, 0x51, 0x5C, 0x12, 0x85}};
constexpr EFI_GUID kFlagTableGuid = {0x4229A693, 0x587D, 0x45D7, {0xBD, 0xC6, 0x41, 0xAB, 0xBF, 0x49, 0x56, 0xF5}};
constexpr EFI_GUID kBootFlowGuid = {0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
constexpr EFI_GUID kPasswordFlagGuid = {0xD53AB180, 0xEACD, 0x4C2B, {0xBA, 0x2C, 0x7B, 0xDC, 0xA9, 0x7F, 0x51, 0x7B}};
constexpr EFI_GUID kSavedBrowserGuid = {0x7517573A, 0x796D, 0x4856, {0x9E, 0x1C, 0x86, 0xF0, 0x33, 0xB5, 0x06, 0xFA}};

// A "Setup" whose byte i is i mod 251 (the password feature left off), so
// that every patched byte shows.
Bytes PatternedSetup(size_t size = kSetupSize)
{
    Bytes b(size);
    // With 251 instead of 256, bytes that lie 256 apart differ, so a patch or copy at an offset
    // wrong by a multiple of 256 is less likely to go unnoticed.
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(i % 251);
    // Short variants may end before this offset, and writing there would run past the vector.
    if (size > kFeatureOffset)
        b[kFeatureOffset] = 0;
    return b;
}

// Consecutive values make a copy that starts one byte too early or too late visible. Values wrap
// after 0xFF.
Bytes Sequence(size_t size, uint8_t first)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

// Holds the override service apart from its installation, so a test can boot first, read without
// the service, and bring it in later.
class SetupOverrideTest : public PolicyRig {
protected:
    void BootWithSetup(Bytes setup)
    {
        Boot({Var(u"Setup", kSetupGuid, std::move(setup))});
        // Made after the boot because it is built on the booted platform. Each boot gets a new
        // service, so overrides and notifications of an earlier case do not carry over.
        service_ = std::make_unique<host::SetupOverrideService>(Platform());
    }
    void TearDown() override
    {
        // The service was built on the rig's platform, so it goes before the rig takes that
        // platform down.
        service_.reset();
        PolicyRig::TearDown();
    }
    host::SetupOverrideService& Service()
    {
        // The first call is what makes the service visible to the hooks. Later calls try again,
        // and their status is dropped on purpose, since tests call this accessor repeatedly.
        static_cast<void>(service_->Install());
        return *service_;
    }

    std::unique_ptr<host::SetupOverrideService> service_;
};

TEST_F(SetupOverrideTest, ReadsOfSetupArePatchedWithTheItemsTheServiceOverrides)
{
    struct Case {
        const char* What;
        size_t SetupSize;
        std::vector<std::pair<uint64_t, Bytes>> Overrides;
        std::vector<std::pair<size_t, uint8_t>> Patched; // offset, value
        EFI_STATUS Expected;
    } cases[] = {
        {"item 0x7011: one byte at 0xCF2", kSetupSize, {{0x8000000000007011, {0x05}}}, {{0xCF2, 0x05}}, EFI_SUCCESS},
        {"two items", kSetupSize, {{0x8000000000007011, {0x05}}, {0x8000000100007006, {0x77}}},
         {{0xCF2, 0x05}, {0xCD3, 0x77}}, EFI_SUCCESS},
        {"the last row, 0xAFC", kSetupSize, {{0x8000000000007018, {0xC3}}}, {{0xAFC, 0xC3}}, EFI_SUCCESS},
        {"an override of the wrong size", kSetupSize, {{0x8000000000007011, {0x05, 0x06}}}, {}, EFI_SUCCESS},
        {"an item of another variable", kSetupSize, {{0x8000000000007001, {0x05}}}, {}, EFI_SUCCESS},
        {"a Setup of 0xCF0 bytes ends before 0xCF2", 0xCF0, {{0x8000000000007011, {0x05}}}, {}, EFI_SUCCESS},
        {"a Setup of 0xCF3 bytes holds 0xCF2", 0xCF3, {{0x8000000000007011, {0x05}}}, {{0xCF2, 0x05}},
         EFI_SUCCESS},
        {"a Setup of 0xCF2 bytes ends right before it", 0xCF2, {{0x8000000000007011, {0x05}}}, {}, EFI_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        BootWithSetup(PatternedSetup(c.SetupSize));
        for (const auto& [id, value] : c.Overrides)
            Service().Override(id, value);
        Bytes expected = PatternedSetup(c.SetupSize);
        for (auto [offset, value] : c.Patched)
            expected[offset] = value;
        Read r = Get(u"Setup", kSetupGuid, 0x1000);
        EXPECT_STATUS(r.Status, c.Expected);
        EXPECT_EQ(r.Size, c.SetupSize);
        EXPECT_EQ(r.Attributes, kNvBsRt);
        EXPECT_EQ(r.Data, expected);
        EXPECT_TRUE(std::all_of(r.Guarded.begin() + long(c.SetupSize), r.Guarded.end(), [](uint8_t b) { return b == 0xEE; }))
            << "nothing patched past the variable's size";
        EXPECT_EQ(Stored(u"Setup", kSetupGuid), PatternedSetup(c.SetupSize)) << "the store keeps its bytes";
    }
}

// An item whose bytes run past the end of a short variable is not patched,
// not even the part that would fit.
TEST_F(SetupOverrideTest, AnItemRunningPastTheVariablesEndIsNotPatched)
{
    constexpr EFI_GUID kSaSetupGuid = {0x72C5E28C, 0x7783, 0x43A1, {0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}};
    Boot({Var(u"SaSetup", kSaSetupGuid, Bytes(0x140, 0x11))}); // item 0x7005: 31 bytes at 0x139
    service_ = std::make_unique<host::SetupOverrideService>(Platform());
    Service().Override(0x8000000000007005, Bytes(31, 0x77));
    Read r = Get(u"SaSetup", kSaSetupGuid, 0x200);
    EXPECT_STATUS(r.Status, EFI_SUCCESS);
    EXPECT_EQ(r.Size, 0x140u);
    EXPECT_EQ(r.Data, Bytes(0x140, 0x11));
    EXPECT_EQ(Bytes(r.Guarded.begin() + 0x140, r.Guarded.end()), Bytes(0xC0, 0xEE));
}

// At runtime a variable the OS may not see stays hidden, override or not.
TEST_F(SetupOverrideTest, TheOverrideKeepsABootServiceOnlySetupHidden)
{
    Boot({Var(u"Setup", kSetupGuid, PatternedSetup(), kNvBs)});
    service_ = std::make_unique<host::SetupOverrideService>(Platform());
    Service().Override(0x8000000000007011, {0x05});
    Phase().AtRuntime = TRUE;
    Read r = Get(u"Setup", kSetupGuid, 0x1000);
    EXPECT_STATUS(r.Status, EFI_NOT_FOUND);
    EXPECT_EQ(r.Data, Bytes(0x1000, 0xEE)) << "nothing written into the caller's buffer";
}

TEST_F(SetupOverrideTest, WithoutTheServiceOrWithASmallBufferTheStoreAnswers)
{
    BootWithSetup(PatternedSetup());
    // The service object exists but has not been installed, because Service() has not been called
    // yet. This read has to come before the override below.
    Read plain = Get(u"Setup", kSetupGuid);
    EXPECT_STATUS(plain.Status, EFI_SUCCESS);
    EXPECT_EQ(plain.Data, PatternedSetup());

    Service().Override(0x8000000000007011, {0x05});
    // 0x100 bytes cannot hold the variable, and the overridden byte at 0xCF2 lies far beyond them.
    // The patch must not be applied to a buffer the store did not fill.
    Read small = Get(u"Setup", kSetupGuid, 0x100);
    EXPECT_STATUS(small.Status, EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.Size, kSetupSize);
    EXPECT_EQ(small.Data, Bytes(0x100, 0xEE)) << "nothing written into the caller's buffer";
    Read none = Get(u"Setup", kSetupGuid, 0);
    EXPECT_STATUS(none.Status, EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(none.Size, kSetupSize);
}

TEST_F(SetupOverrideTest, WritesOfSetupAreReportedItemByItem)
{
    BootWithSetup(PatternedSetup());
    // Item 0x7013 is the byte at 0xCF4, which is changed below. It is the one item expected in the
    // query list.
    Service().WriteProtect(0x8000000000007013);
    Bytes setup = PatternedSetup();
    // The pattern has 0x33 at 0xCF2 (3314 mod 251 = 51) and 0x35 at 0xCF4, so 0x11 and 0x13 are
    // real changes. The other items keep their old values and are reported all the same.
    setup[0xCF2] = 0x11;
    setup[0xCF4] = 0x13;
    ASSERT_STATUS(Write(u"Setup", kSetupGuid, kNvBsRt, setup), EFI_SUCCESS);
    // Every "Setup" row of the item table, in table order, with its byte.
    const std::vector<std::pair<uint64_t, uint8_t>> expected = {
        {0x8000000100007006, setup[0xCD3]}, {0x8000000100007007, setup[0xCA2]}, {0x8000000000007011, 0x11},
        {0x8000000000007012, setup[0xCF3]}, {0x8000000000007013, 0x13},         {0x8000000000007014, setup[0xCF5]},
        {0x8000000000007019, setup[0xCF6]}, {0x8000000000007018, setup[0xAFC]},
    };
    // Fatal on a mismatch, because the loop indexes the notifications by the expected count.
    ASSERT_EQ(Service().Notifications().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Service().Notifications()[i].ItemId, expected[i].first) << i;
        EXPECT_EQ(Service().Notifications()[i].Value, Bytes{expected[i].second}) << i;
    }
    // The write-protected item is asked for its own value afterwards.
    EXPECT_EQ(Service().Queries(), std::vector<uint64_t>{0x8000000000007013});
    EXPECT_EQ(Stored(u"Setup", kSetupGuid), setup) << "the answers change nothing of the write";

    // A short write reports only the items inside it; a failed one nothing.
    ASSERT_STATUS(Write(u"Setup", kSetupGuid, kNvBsRt, Bytes(0xCF3, 0)), EFI_SUCCESS);
    // A write of 0xCF3 bytes ends with offset 0xCF2. The items at 0xCD3, 0xCA2, 0xCF2 and 0xAFC
    // fit, while the four at 0xCF3 to 0xCF6 fall outside.
    EXPECT_EQ(Service().Notifications().size(), expected.size() + 4); // 0x7006, 0x7007, 0x7011, 0x7018
    // Runtime access without boot service access is not a valid attribute set, so the write fails
    // and the count below must stay the same.
    EXPECT_STATUS(Write(u"Setup", kSetupGuid, EFI_VARIABLE_RUNTIME_ACCESS, Bytes(8, 0)), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Service().Notifications().size(), expected.size() + 4);
}

class BoardHooksTest : public PolicyRig {};

TEST_F(BoardHooksTest, TheFlagTableStandsInForTheBoardItemControl)
{
    // The table is 33 bytes: two leading bytes, the second of which switches the substitution on,
    // then the 31 bytes served as the control. The stored control is filled with 0x99, so the
    // source of an answer is plain to see.
    Bytes flags = Sequence(33, 0x40);
    flags[1] = 1;
    Boot({Var(u"SIBoardItemControl", kItemControlGuid, Bytes(31, 0x99)),
          Var(u"SIBoardFlagTable", kFlagTableGuid, flags)});
    Read r = Get(u"SIBoardItemControl", kItemControlGuid, 64);
    EXPECT_STATUS(r.Status, EFI_SUCCESS);
    EXPECT_EQ(r.Size, 64u) << "the caller's size stays as given";
    EXPECT_EQ(Bytes(r.Data.begin(), r.Data.begin() + 31), Bytes(flags.begin() + 2, flags.end()));
    // Only 31 of the 64 bytes are written; the other 33 keep the fill value, even though the
    // returned size still says 64.
    EXPECT_EQ(Bytes(r.Data.begin() + 31, r.Data.end()), Bytes(33, 0xEE));

    // A smaller buffer gets the size it needs and no byte written.
    Read small = Get(u"SIBoardItemControl", kItemControlGuid, 16);
    EXPECT_STATUS(small.Status, EFI_BUFFER_TOO_SMALL);
    // Unlike the successful read above, a buffer that is too small does have its size replaced,
    // here by the 31 bytes needed.
    EXPECT_EQ(small.Size, 31u);
    EXPECT_EQ(small.Data, Bytes(16, 0xEE));

    // Byte 1 clear: the stored variable.
    flags[1] = 0;
    // The table is changed after a read has already used it, so the hook has to look at it again
    // on each read instead of keeping the earlier answer.
    ASSERT_STATUS(Write(u"SIBoardFlagTable", kFlagTableGuid, kNvBsRt, flags), EFI_SUCCESS);
    Read stored = Get(u"SIBoardItemControl", kItemControlGuid, 31);
    EXPECT_STATUS(stored.Status, EFI_SUCCESS);
    EXPECT_EQ(stored.Data, Bytes(31, 0x99));
}

TEST_F(BoardHooksTest, BootFlowSixIsDroppedWhileTheBoardItemControlSaysSo)
{
    struct Case {
        const char* What;
        // The first bytes of the control; the loop pads them with zeros to the full 31. Only 01 00
        // turns the filter on.
        Bytes Control;
        Bytes Written;
        bool Stored;
    } cases[] = {
        {"6 with 01 00", {1, 0}, U32(6), false},
        {"5 with 01 00", {1, 0}, U32(5), true},
        {"6 with 01 01", {1, 1}, U32(6), true},
        {"6 with 00 00", {0, 0}, U32(6), true},
        {"two bytes 06 00 are not the value", {1, 0}, {6, 0}, true},
        {"eight bytes starting with 6", {1, 0}, U64(6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes control(31, 0);
        std::copy(c.Control.begin(), c.Control.end(), control.begin());
        // BootFlow starts as 1, a value no case writes, so a dropped write shows as the old value.
        Boot({Var(u"SIBoardItemControl", kItemControlGuid, control), Var(u"BootFlow", kBootFlowGuid, U32(1))});
        // A dropped write also returns success, so the caller cannot tell. Only the stored value
        // below separates the two outcomes.
        EXPECT_STATUS(Write(u"BootFlow", kBootFlowGuid, kNvBsRt, c.Written), EFI_SUCCESS);
        EXPECT_EQ(Stored(u"BootFlow", kBootFlowGuid), c.Stored ? c.Written : U32(1));
    }
}

// A write of 2 or 3 bytes holds no u32: whatever follows it in the caller's
// memory (here the bytes that would complete a 6) is not read.
TEST_F(BoardHooksTest, ABootFlowWriteShorterThanFourBytesIsNotReadAsFour)
{
    Bytes control(31, 0);
    control[0] = 1;
    for (UINTN size : {UINTN(2), UINTN(3)}) {
        SCOPED_TRACE(size);
        Boot({Var(u"SIBoardItemControl", kItemControlGuid, control), Var(u"BootFlow", kBootFlowGuid, U32(1))});
        Bytes memory = U32(6);
        std::u16string name = u"BootFlow";
        EFI_GUID guid = kBootFlowGuid;
        EXPECT_STATUS(SetVariable(name.data(), &guid, kNvBsRt, size, memory.data()), EFI_SUCCESS);
        EXPECT_EQ(Stored(u"BootFlow", kBootFlowGuid), Bytes(memory.begin(), memory.begin() + long(size)));
    }
}

TEST_F(BoardHooksTest, TheBootFlowFilterReadsTheStoredControlNotTheFlagTable)
{
    Bytes flags(33, 0);
    flags[1] = 1;
    // Through the read hook the control would begin 01 00 and the 6 would be dropped. The stored
    // control is all zeros, so the write must go through.
    flags[2] = 1; // would read as 01 00 ...
    Boot({Var(u"SIBoardItemControl", kItemControlGuid, Bytes(31, 0)), Var(u"SIBoardFlagTable", kFlagTableGuid, flags),
          Var(u"BootFlow", kBootFlowGuid, U32(1))});
    EXPECT_STATUS(Write(u"BootFlow", kBootFlowGuid, kNvBsRt, U32(6)), EFI_SUCCESS);
    EXPECT_EQ(Stored(u"BootFlow", kBootFlowGuid), U32(6));
}

TEST_F(BoardHooksTest, TheSavedBrowserCopyIsServedWhileItsFlagIsSet)
{
    // Bytes 1 to 81 of this sequence, 0x11 to 0x61, are the ones served. Byte 0 is skipped, which
    // the distinct values make visible.
    Bytes saved = Sequence(163, 0x10);
    Bytes browser = BrowserSetup(u"guest1", u"Swordfish8");
    Boot({Var(u"QORBISSetup", kBrowserGuid, browser, kNvBsRt), Var(u"VELDPSWFlagTable", kPasswordFlagGuid, {1, 0}),
          Var(u"SaveQORBISSetup", kSavedBrowserGuid, saved, kNvBs)});
    Read r = Get(u"QORBISSetup", kBrowserGuid, 128);
    EXPECT_STATUS(r.Status, EFI_SUCCESS);
    EXPECT_EQ(r.Size, 81u);
    // Non-volatile, boot service and runtime access. The saved copy is stored with kNvBs, so the
    // attributes returned are not its own.
    EXPECT_EQ(r.Attributes, 0x07u);
    EXPECT_EQ(r.Data, Bytes(saved.begin() + 1, saved.begin() + 82));

    // One byte short of the 81 needed.
    Read small = Get(u"QORBISSetup", kBrowserGuid, 80);
    EXPECT_STATUS(small.Status, EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.Size, 81u);
    EXPECT_EQ(small.Data, Bytes(80, 0xEE));

    // Byte 0 is cleared and byte 1 set, which shows that byte 0 alone decides; the stored variable
    // is served again.
    ASSERT_STATUS(Write(u"VELDPSWFlagTable", kPasswordFlagGuid, kNvBsRt, {0, 1}), EFI_SUCCESS);
    Read stored = Get(u"QORBISSetup", kBrowserGuid, 128);
    EXPECT_STATUS(stored.Status, EFI_SUCCESS);
    EXPECT_EQ(stored.Data, browser);
}

// The saved copy holds both encoded passwords: the read that serves it
// leaves them in the caller's buffer only, not on the SMRAM stack.
TEST_F(BoardHooksTest, ServingTheSavedBrowserCopyLeavesNoPasswordOnTheStack)
{
    Bytes saved = {0x01};
    Bytes browser = BrowserSetup(u"guest1", u"Swordfish8");
    saved.insert(saved.end(), browser.begin(), browser.end());
    saved.resize(163, 0x3C);
    Boot({Var(u"QORBISSetup", kBrowserGuid, BrowserSetup(u"", u""), kNvBsRt),
          Var(u"VELDPSWFlagTable", kPasswordFlagGuid, {1, 0}), Var(u"SaveQORBISSetup", kSavedBrowserGuid, saved, kNvBs)});
    host::SmramStack stack(Platform().Smram());
    Read r;
    stack.Run([&] { r = Get(u"QORBISSetup", kBrowserGuid, 128); });
    EXPECT_STATUS(r.Status, EFI_SUCCESS);
    EXPECT_EQ(r.Data, browser);
    for (const Bytes& secret : {Field(u"guest1"), Field(u"Swordfish8")})
        EXPECT_FALSE(stack.Holds(secret));
}

TEST_F(BoardHooksTest, AtRuntimeAHookServesOnlyWhatTheStoreWould)
{
    // Every byte is 0x21, so the switch in byte 1 is nonzero without being 1, and it still counts
    // as set.
    Bytes flags(33, 0x21);
    Boot({Var(u"QORBISSetup", kBrowserGuid, BrowserSetup(u"guest1", u"Swordfish8"), kNvBs),
          Var(u"VELDPSWFlagTable", kPasswordFlagGuid, {1, 0}),
          Var(u"SaveQORBISSetup", kSavedBrowserGuid, Sequence(163, 0x10), kNvBs),
          Var(u"SIBoardItemControl", kItemControlGuid, Bytes(31, 0x99), kNvBs),
          Var(u"SIBoardFlagTable", kFlagTableGuid, flags)});
    // From here on, variables without runtime access are hidden. Both targets were stored with
    // kNvBs, so the hooks must answer not found although their substitute data exists.
    Phase().AtRuntime = TRUE;
    EXPECT_STATUS(Get(u"QORBISSetup", kBrowserGuid).Status, EFI_NOT_FOUND);
    EXPECT_STATUS(Get(u"SIBoardItemControl", kItemControlGuid).Status, EFI_NOT_FOUND);
    // The hooks' own reads of boot-service-only variables still work.
    Phase().EnforceRuntimeAccess = FALSE;
    EXPECT_STATUS(Get(u"QORBISSetup", kBrowserGuid).Status, EFI_SUCCESS);
    Read control = Get(u"SIBoardItemControl", kItemControlGuid, 31);
    EXPECT_STATUS(control.Status, EFI_SUCCESS);
    // The answer is 31 bytes of 0x21 and not the stored 0x99, so it came from the flag table.
    EXPECT_EQ(control.Data, Bytes(flags.begin() + 2, flags.end()));
}

TEST_F(BoardHooksTest, ThroughTheVariableSmiASmallDataAreaIsNeverOverrun)
{
    // SIBoardItemControl itself is not stored in this test; its size of 31 comes from the flag
    // table alone.
    Bytes flags(33, 0x21);
    Boot({Var(u"QORBISSetup", kBrowserGuid, BrowserSetup(u"", u""), kNvBsRt),
          Var(u"VELDPSWFlagTable", kPasswordFlagGuid, {1, 0}),
          Var(u"SaveQORBISSetup", kSavedBrowserGuid, Sequence(163, 0x10), kNvBs),
          Var(u"SIBoardFlagTable", kFlagTableGuid, flags)});
    struct Case {
        std::u16string Name;
        EFI_GUID Guid;
        // Room is the data area the caller offers, Needed the size the hook wants to return. Room
        // is smaller in both rows.
        uint64_t Room;
        uint64_t Needed;
    } cases[] = {
        {u"SIBoardItemControl", kItemControlGuid, 8, 31},
        {u"QORBISSetup", kBrowserGuid, 40, 81},
    };
    for (const Case& c : cases) {
        // A buffer exactly as large as the message: header, name, data area.
        const size_t message = 0x30 + 2 * (c.Name.size() + 1) + c.Room;
        // For SIBoardItemControl the message is 48 + 2 * 19 + 8 = 94 bytes, for QORBISSetup 48 + 2
        // * 12 + 40 = 112. With no slack after the data area, a write of even one byte too many
        // hits the guard.
        host::VariableSmiClient tight(Platform(), host::SmmCommunicateHeaderSize + message);
        host::SmiVariableReply reply = tight.GetVariable(c.Name, c.Guid, c.Room);
        EXPECT_STATUS(reply.Status, EFI_BUFFER_TOO_SMALL);
        EXPECT_EQ(reply.DataSize, c.Needed);
        EXPECT_TRUE(tight.Buffer().GuardsIntact()) << "nothing written past the communication buffer";
    }
}

TEST(HookTableTest, RowsStandInTheirOrder)
{
    // The closing null is part of the comparison, so a row added, removed or moved in the table
    // fails the test. The same holds for the two tables below.
    const std::vector<GetVariableHook> reads = {SetupOverrideReadHook, BoardItemControlReadHook,
                                                SavedBrowserSetupReadHook, nullptr};
    EXPECT_EQ(std::vector<GetVariableHook>(GetVariableHooks, GetVariableHooks + reads.size()), reads);
    // Anyone who reorders the write hooks has to change this list as well: the password mailbox
    // stands first and the BootFlow filter last.
    const std::vector<SetVariableHook> writes = {PasswordMailboxHook,   SecureBootOptionsGuard, KeyVariableWriter,
                                                 ReadOnlyVariableGuard, BootFlowGuard,          nullptr};
    EXPECT_EQ(std::vector<SetVariableHook>(SetVariableHooks, SetVariableHooks + writes.size()), writes);
    const std::vector<SetVariableDoneHook> done = {SetupOverrideWriteNotify, nullptr};
    EXPECT_EQ(std::vector<SetVariableDoneHook>(SetVariableDoneHooks, SetVariableDoneHooks + done.size()), done);
}

} // namespace
} // namespace policytest
