// The write-policy service: validation of entries, the table and its growth,
// matching with '#' wildcards and its scores, the checks on writes with the
// three kinds of lock, LockVariableNow and the protocol members.
#include <optional>

#include "tests/policy_smi/PolicyTestSupport.h"

namespace policytest {
namespace {

using WritePolicyTest = PolicyFixture;

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

// ---------------------------------------------------------------- validation

struct ValidationCase {
    const char* What;
    Bytes Entry;
    bool Valid;
};

// Takes the entry by value and returns a changed copy, so the callers' originals stay usable. At
// 0x28 the one-byte lock type is patched and the second byte, 0, lands in the padding behind it.
Bytes Patched16(Bytes b, size_t offset, uint16_t v)
{
    b[offset] = uint8_t(v);
    b[offset + 1] = uint8_t(v >> 8);
    return b;
}

// Bytes appended and Size grown to cover them.
Bytes Grown(Bytes b, const Bytes& tail)
{
    // Size is the 16-bit field at offset 4. Keeping it true to the new length means that the tail,
    // and not a wrong Size, is what the validation judges.
    b.insert(b.end(), tail.begin(), tail.end());
    return Patched16(b, 4, uint16_t(b.size()));
}

std::vector<ValidationCase> ValidationCases()
{
    // A lock-on-state entry carries 18 more bytes, a GUID, a value and a pad byte, before its
    // state name. The state name thus starts at 44 + 18 = 0x3E.
    PolicySpec state = Named(u"Guarded", kLockOnState);
    state.StateName = u"Gate";
    PolicySpec stateWide = NamespaceWide(kVendorA, kLockOnState);
    stateWide.StateName = u"Gate";
    PolicySpec maxZero = Named(u"Var");
    maxZero.MaxSize = 0;
    PolicySpec newer = Named(u"Var");
    newer.Version = 0x00020000;

    Bytes named = Named(u"Var").Encode();
    Bytes stateBytes = state.Encode();
    // "Gate" ends at 0x3E + 8; the name starts right after its NUL at 0x48.
    Bytes stateNameNotAfterNul = Patched16(stateBytes, 6, 0x4A);
    // A state name with no NUL anywhere in the entry.
    Bytes unterminatedState = Patched16(stateWide.Encode(), 0x3E + 8, u'x');
    Bytes nameNotAtEnd = named;
    // Overwrites the low byte of the closing NUL, so the name runs to the end of the entry without
    // a terminator.
    nameNotAtEnd[nameNotAtEnd.size() - 2] = 'x';

    // The limit of 255 wildcards matches the score, which counts them in one byte. "Var" makes an
    // entry of 44 + 8 = 52 bytes. Grown by two zero bytes it has a second NUL behind the first,
    // and grown by one its Size is the odd 53. The last case claims a state lock in 44 bytes,
    // where nothing is left for the state block.
    return {
        {"named entry", named, true},
        {"namespace-wide entry", NamespaceWide().Encode(), true},
        {"lock on state with a name", stateBytes, true},
        {"lock on state for the whole namespace", stateWide.Encode(), true},
        {"255 wildcards", Named(Repeat(u'#', 255)).Encode(), true},
        {"an empty name", Named(u"").Encode(), true},
        {"256 wildcards", Named(Repeat(u'#', 256)).Encode(), false},
        {"wrong version", newer.Encode(), false},
        {"Size below 44", Patched16(NamespaceWide().Encode(), 4, 43), false},
        {"MaxSize 0", maxZero.Encode(), false},
        {"LockType 4", Patched16(named, 0x28, 4), false},
        {"NameOffset 40", Patched16(named, 6, 40), false},
        {"NameOffset 46 without a state", Patched16(named, 6, 46), false},
        {"name without its NUL", nameNotAtEnd, false},
        {"NUL before the end of the entry", Grown(named, {0, 0}), false},
        {"odd Size", Grown(named, {0}), false},
        {"name not right behind the state name", stateNameNotAfterNul, false},
        {"state name without NUL", unterminatedState, false},
        {"LOCK_ON_STATE too short for a state name", Patched16(Patched16(NamespaceWide().Encode(), 0x28, 3), 4, 44),
         false},
    };
}

TEST_F(WritePolicyTest, ValidationAcceptsWellFormedEntriesOnly)
{
    EXPECT_FALSE(ValidateWritePolicy(nullptr));
    // The cases share one table, so the valid ones must not repeat an exact name in the same
    // namespace: a second "Var" would give EFI_ALREADY_STARTED instead of EFI_SUCCESS. The two
    // namespace-wide entries do not clash.
    for (const ValidationCase& c : ValidationCases()) {
        SCOPED_TRACE(c.What);
        Bytes entry = c.Entry;
        entry.resize(entry.size() + 64, 0); // a Size that lies never reads outside the buffer
        EXPECT_EQ(ValidateWritePolicy(entry.data()), c.Valid);
        Bytes before = Table();
        // The direct validation and the registration must agree on every case, since registration
        // is what guards the table.
        EFI_STATUS status = RegisterWritePolicy(entry.data());
        if (c.Valid) {
            EXPECT_STATUS(status, EFI_SUCCESS);
        } else {
            EXPECT_STATUS(status, EFI_INVALID_PARAMETER);
            EXPECT_EQ(Table(), before) << "a refused entry leaves the table as it was";
        }
    }
}

// ---------------------------------------------------------------- table

TEST_F(WritePolicyTest, TableHoldsEntriesBackToBackInRegistrationOrder)
{
    // Only exact names must be unique, and only within a namespace. Two identical namespace-wide
    // entries, the same pattern with another lock type and "Boot0001" under a second GUID are all
    // accepted.
    std::vector<PolicySpec> accepted = {Named(u"Boot0001", kLockNow, EFI_GLOBAL_VARIABLE), NamespaceWide(),
                                        NamespaceWide(), Named(u"Boot####", kLockNone, EFI_GLOBAL_VARIABLE),
                                        Named(u"Boot####", kLockNow, EFI_GLOBAL_VARIABLE),
                                        Named(u"Boot0001", kLockNow, kVendorA)};
    Bytes expected;
    for (const PolicySpec& p : accepted) {
        EXPECT_STATUS(Register(p), EFI_SUCCESS);
        Bytes e = p.Encode();
        expected.insert(expected.end(), e.begin(), e.end());
    }
    // The same exact name again: refused whatever its rules.
    EXPECT_STATUS(Register(Named(u"Boot0001", kLockNone, EFI_GLOBAL_VARIABLE)), EFI_ALREADY_STARTED);

    EXPECT_EQ(Table(), expected);
    EXPECT_EQ(Policies().Count, accepted.size());
    EXPECT_EQ(Policies().Used, expected.size());
    // The entries take 4 * 62 + 2 * 44 = 336 bytes, but the block is allocated as a whole page.
    EXPECT_EQ(Policies().Capacity, 4096u);
    EXPECT_TRUE(Platform().Smram().Contains(Policies().Table));
}

TEST_F(WritePolicyTest, TableGrowsInWholePages)
{
    // 44 + 2 * 700 = 1444 bytes each.
    const size_t baseline = Platform().Smram().BytesInUse();
    Bytes expected;
    // Two entries take 2888 bytes and fit one page; the third brings 4332 and a second page. Five
    // take 7220, and the sixth brings 8664 and a third page.
    std::vector<std::pair<size_t, uint32_t>> capacityAfter = {{1, 4096}, {2, 4096}, {3, 8192}, {5, 8192}, {6, 12288}};
    size_t registered = 0;
    for (auto [count, capacity] : capacityAfter) {
        while (registered < count) {
            // A new letter for each entry, because the same exact name would be refused.
            PolicySpec p = Named(Repeat(char16_t(u'a' + registered), 699));
            ASSERT_STATUS(Register(p), EFI_SUCCESS);
            Bytes e = p.Encode();
            ASSERT_EQ(e.size(), 1444u);
            expected.insert(expected.end(), e.begin(), e.end());
            ++registered;
        }
        EXPECT_EQ(Policies().Capacity, capacity) << "after " << count << " entries";
        // The baseline dates from before the first registration, so the difference is the table's
        // block alone. An old page kept after the first growth would show as 12288 instead of
        // 8192.
        EXPECT_EQ(Platform().Smram().BytesInUse() - baseline, capacity) << "the old block is freed on growth";
    }
    EXPECT_EQ(Table(), expected) << "growth keeps every entry";
}

TEST_F(WritePolicyTest, FailedGrowthKeepsTheOldTable)
{
    // 44 + 2 * 2021 = 4086 leaves 10 bytes in the page. The entry for "b" needs 48, so its
    // registration has to grow the table.
    ASSERT_STATUS(Register(Named(Repeat(u'a', 2020))), EFI_SUCCESS); // 4086 bytes: one page, nearly full
    Bytes before = Table();
    // Kept to show that the failed growth leaves the very same block in place, not an equal copy.
    const UINT8* block = Policies().Table;

    // Take everything the SMRAM pool has left.
    std::vector<VOID*> hog;
    // Ends with 16-byte chunks so that no gap remains that could serve the larger block.
    for (UINTN chunk : {UINTN(1) << 20, UINTN(4096), UINTN(16)}) {
        VOID* p = nullptr;
        while (Platform().Smst()->SmmAllocatePool(EfiRuntimeServicesData, chunk, &p) == EFI_SUCCESS)
            hog.push_back(p);
    }
    EXPECT_STATUS(Register(Named(u"b")), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Policies().Table, block);
    EXPECT_EQ(Policies().Capacity, 4096u);
    EXPECT_EQ(Policies().Count, 1u);
    EXPECT_EQ(Table(), before);
    for (VOID* p : hog)
        Platform().Smst()->SmmFreePool(p);
    // The same entry goes in once memory is back, so the failed attempt left no trace such as a
    // half-made entry of that name.
    EXPECT_STATUS(Register(Named(u"b")), EFI_SUCCESS);
}

TEST_F(WritePolicyTest, LockedTableRefusesRegistrations)
{
    EXPECT_STATUS(Register(Named(u"Before")), EFI_SUCCESS);
    EXPECT_STATUS(LockWritePolicies(), EFI_SUCCESS);
    EXPECT_STATUS(LockWritePolicies(), EFI_WRITE_PROTECTED);
    EXPECT_STATUS(Register(Named(u"After")), EFI_WRITE_PROTECTED);
    // Lock type 9 is invalid, yet the answer is that of the locked table and not
    // EFI_INVALID_PARAMETER.
    EXPECT_STATUS(Register(Named(u"bad", 9)), EFI_WRITE_PROTECTED) << "the lock is checked before the entry";
    EXPECT_EQ(Policies().Count, 1u);
    EXPECT_STATUS(Check(u"Before", kVendorA, kNvBs, 4), EFI_SUCCESS) << "checks go on after the lock";
}

TEST_F(WritePolicyTest, EveryOperationWaitsForInitialisation)
{
    // Puts the service back to its state before initialisation. Shutdown frees it once more at the
    // end of the test, so the function has to bear a second call.
    FreeWritePolicyService(Module().Smi, &Module().Platform);
    Bytes entry = Named(u"Var").Encode();
    UINT32 size = 0;
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOLEAN enabled = TRUE;
    EXPECT_STATUS(RegisterWritePolicy(entry.data()), EFI_NOT_READY);
    EXPECT_STATUS(DumpWritePolicies(nullptr, &size), EFI_NOT_READY);
    EXPECT_STATUS(LockWritePolicies(), EFI_NOT_READY);
    EXPECT_STATUS(DisableWritePolicy(), EFI_NOT_READY);
    EXPECT_STATUS(Check(u"Var", kVendorA, kNvBs, 1), EFI_NOT_READY);
    EXPECT_STATUS(LockNow(u"Var", &kVendorA), EFI_NOT_READY);
    // The one operation that succeeds without the service: it reports that the policy is off
    // instead of failing.
    EXPECT_STATUS(IsWritePolicyEnabled(&enabled), EFI_SUCCESS);
    EXPECT_EQ(enabled, FALSE);
}

// ---------------------------------------------------------------- matching

struct MatchCase {
    std::u16string Name;
    EFI_GUID Guid;
    int Entry; // index into the table, -1: none
    // The number of '#' in the entry found, or 255 for a namespace-wide one. It is not looked at
    // when Entry is -1.
    int Score;
};

struct MatchTable {
    const char* What;
    std::vector<PolicySpec> Entries;
    std::vector<MatchCase> Cases;
};

// A name must match in full length, with each '#' standing for one hexadecimal digit of either
// case. "Boot0001" fits "Boot####" with score 4 and "Boot00##" with score 2, so the second wins
// although it was registered later. Position decides between equal scores only.
TEST_F(WritePolicyTest, BestMatchHasTheLowestScoreAndTheEarliestPosition)
{
    const EFI_GUID& g = EFI_GLOBAL_VARIABLE;
    std::vector<MatchTable> tables = {
        {"one pattern",
         {Named(u"Boot####", kLockNone, g)},
         {{u"Boot0001", g, 0, 4},
          {u"Boot00aF", g, 0, 4},
          {u"BootOrder", g, -1, 0},
          {u"Boot000G", g, -1, 0},
          {u"Boot00001", g, -1, 0},
          {u"Boot001", g, -1, 0},
          {u"Boot####", g, -1, 0}, // '#' stands for a digit, not for itself
          {u"Boot0001", kVendorA, -1, 0}}},
        {"exact beats pattern",
         {Named(u"Boot####", kLockNone, g), Named(u"Boot0001", kLockNone, g)},
         {{u"Boot0001", g, 1, 0}, {u"Boot0002", g, 0, 4}}},
        {"fewer wildcards win whatever the order",
         {Named(u"Boot####", kLockNone, g), Named(u"Boot00##", kLockNone, g)},
         {{u"Boot0001", g, 1, 2}, {u"Boot1001", g, 0, 4}}},
        {"equal scores: the earliest entry",
         {Named(u"Boot00##", kLockNone, g), Named(u"Boot##01", kLockNone, g)},
         {{u"Boot0001", g, 0, 2}, {u"Boot1101", g, 1, 2}}},
        {"namespace-wide entries score 255",
         {NamespaceWide(g), Named(u"Boot####", kLockNone, g), NamespaceWide(g)},
         {{u"Boot0001", g, 1, 4}, {u"Timeout", g, 0, 255}, {u"", g, 0, 255}}},
        {"255 wildcards tie with a namespace-wide entry",
         {Named(Repeat(u'#', 255), kLockNone, g), NamespaceWide(g)},
         {{Repeat(u'7', 255), g, 0, 255}, {u"Other", g, 1, 255}}},
    };

    for (const MatchTable& t : tables) {
        SCOPED_TRACE(t.What);
        // The tables reuse names and GUIDs, so an entry left from the one before could win a match
        // or be refused as a duplicate.
        Boot({});
        std::vector<size_t> offsets;
        size_t offset = 0;
        for (const PolicySpec& p : t.Entries) {
            ASSERT_STATUS(Register(p), EFI_SUCCESS);
            // Entries lie back to back, so an entry starts at the sum of the sizes before it:
            // behind one "Boot####" of 62 bytes the next begins at 62.
            offsets.push_back(offset);
            offset += p.Encode().size();
        }
        for (const MatchCase& c : t.Cases) {
            // Narrows each character to a char for the trace, which suffices as the names here are
            // plain ASCII.
            SCOPED_TRACE(std::string(c.Name.begin(), c.Name.end()));
            UINT8 score = 0;
            const UINT8* found = FindWritePolicy(Module().Smi, c.Name.c_str(), &c.Guid, &score);
            if (c.Entry < 0) {
                EXPECT_EQ(found, nullptr);
                continue;
            }
            ASSERT_NE(found, nullptr);
            // The result points into the table itself, so its distance from the start tells which
            // entry won even when two entries are identical, as the namespace-wide ones are.
            EXPECT_EQ(size_t(found - Policies().Table), offsets[size_t(c.Entry)]);
            EXPECT_EQ(score, c.Score);
        }
    }
}

// ---------------------------------------------------------------- checks

struct RuleCase {
    const char* What;
    UINT32 Attributes;
    size_t Size;
    EFI_STATUS Expected;
};

TEST_F(WritePolicyTest, SizeAndAttributeRulesSpareDeletes)
{
    // Accepts 4 to 8 bytes with non-volatile and boot-service access, and without runtime access.
    PolicySpec p = Named(u"Rules");
    p.MinSize = 4;
    p.MaxSize = 8;
    p.MustHave = kNvBs;
    p.CantHave = EFI_VARIABLE_RUNTIME_ACCESS;
    ASSERT_STATUS(Register(p), EFI_SUCCESS);

    const UINT32 append = EFI_VARIABLE_APPEND_WRITE;
    // Size 0 without the append bit is a delete and skips all four rules, even with the forbidden
    // runtime bit set. With the append bit, size 0 counts as a write and fails MinSize 4.
    const RuleCase cases[] = {
        {"within the rules", kNvBs, 4, EFI_SUCCESS},
        {"largest size", kNvBs, 8, EFI_SUCCESS},
        {"below MinSize", kNvBs, 2, EFI_INVALID_PARAMETER},
        {"above MaxSize", kNvBs, 9, EFI_INVALID_PARAMETER},
        {"a required bit missing", kBs, 4, EFI_INVALID_PARAMETER},
        {"a forbidden bit", kNvBsRt, 4, EFI_INVALID_PARAMETER},
        {"delete with attributes 0", 0, 0, EFI_SUCCESS},
        {"delete with attributes", kNvBsRt, 0, EFI_SUCCESS},
        {"append of nothing is a write", kNvBs | append, 0, EFI_INVALID_PARAMETER},
        {"append within the rules", kNvBs | append, 4, EFI_SUCCESS},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_STATUS(Check(u"Rules", kVendorA, c.Attributes, c.Size), c.Expected);
    }
    EXPECT_STATUS(Check(u"Other", kVendorA, kBs, 1), EFI_SUCCESS) << "no policy, no rules";
}

TEST_F(WritePolicyTest, LockNowProtectsMatchingNamesOnly)
{
    ASSERT_STATUS(Register(Named(u"Boot####", kLockNow, EFI_GLOBAL_VARIABLE)), EFI_SUCCESS);
    EXPECT_STATUS(Check(u"Boot0001", EFI_GLOBAL_VARIABLE, kNvBsRt, 4), EFI_WRITE_PROTECTED);
    EXPECT_STATUS(Check(u"Boot0001", EFI_GLOBAL_VARIABLE, 0, 0), EFI_WRITE_PROTECTED) << "deletes too";
    // "BootOrder" has nine characters where the pattern has eight, and 'O' is no hexadecimal
    // digit.
    EXPECT_STATUS(Check(u"BootOrder", EFI_GLOBAL_VARIABLE, kNvBsRt, 4), EFI_SUCCESS);
    EXPECT_STATUS(Check(u"Boot0001", kVendorA, kNvBsRt, 4), EFI_SUCCESS);
}

TEST_F(WritePolicyTest, RulesAreCheckedBeforeTheLock)
{
    PolicySpec p = Named(u"Small", kLockNow);
    p.MaxSize = 2;
    ASSERT_STATUS(Register(p), EFI_SUCCESS);
    // Three bytes break both the size rule and the lock, and the rule's status is the one
    // returned. Two bytes break the lock only.
    EXPECT_STATUS(Check(u"Small", kVendorA, kNvBs, 3), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(Check(u"Small", kVendorA, kNvBs, 2), EFI_WRITE_PROTECTED);
}

TEST_F(WritePolicyTest, LockOnCreateProtectsOnceTheVariableExists)
{
    ASSERT_STATUS(Register(Named(u"Once", kLockOnCreate)), EFI_SUCCESS);
    EXPECT_STATUS(Check(u"Once", kVendorA, kNvBs, 4), EFI_SUCCESS);
    // The lock waits for the variable to exist, so a delete of the missing variable is not held
    // either.
    EXPECT_STATUS(Check(u"Once", kVendorA, 0, 0), EFI_SUCCESS);
    // Gets past the policy whatever it says, because the registry is still open in this test. It
    // serves to create the variable the checks below look for.
    ASSERT_STATUS(Write(u"Once", kVendorA, kNvBs, {1, 2, 3, 4}), EFI_SUCCESS);
    EXPECT_STATUS(Check(u"Once", kVendorA, kNvBs, 4), EFI_WRITE_PROTECTED);
    EXPECT_STATUS(Check(u"Once", kVendorA, 0, 0), EFI_WRITE_PROTECTED);
}

struct StateCase {
    const char* What;
    std::optional<Bytes> Gate; // the state variable's data; nullopt: missing
    EFI_STATUS Expected;
};

TEST_F(WritePolicyTest, LockOnStateFollowsTheStateVariable)
{
    // Only a state variable of exactly one byte that equals StateValue locks. A missing one or one
    // of two bytes leaves the write free, even if its first byte is 0x5C.
    const StateCase cases[] = {
        {"state variable missing", std::nullopt, EFI_SUCCESS},
        {"another value", Bytes{0}, EFI_SUCCESS},
        {"the locking value", Bytes{0x5C}, EFI_WRITE_PROTECTED},
        {"larger than one byte", Bytes{0x5C, 0x5C}, EFI_SUCCESS},
    };
    PolicySpec p = Named(u"Guarded", kLockOnState);
    p.StateNamespace = kVendorB;
    p.StateName = u"Gate";
    p.StateValue = 0x5C;
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<VariableSpec> vars;
        if (c.Gate)
            vars.push_back(Var(u"Gate", kVendorB, *c.Gate));
        vars.push_back(Var(u"Gate", kVendorA, {0x5C})); // the right name in the wrong namespace
        Boot(vars);
        // Each Boot starts with an empty policy table, so the policy has to be registered again
        // for every case.
        ASSERT_STATUS(Register(p), EFI_SUCCESS);
        EXPECT_STATUS(Check(u"Guarded", kVendorA, kNvBs, 1), c.Expected);
        // Repeats the check as a delete, which the state lock must treat just like a write.
        EXPECT_STATUS(Check(u"Guarded", kVendorA, 0, 0), c.Expected);
    }
}

// The operating system does not see boot-service-only variables at runtime,
// but the locks that depend on them still hold: the policies judge a write
// by what the stores hold.
TEST_F(WritePolicyTest, LocksHoldAtRuntimeOnBootServiceOnlyVariables)
{
    // Both variables lack runtime access, so a lookup that honoured the runtime view would miss
    // them and leave the two locks open.
    Boot({Var(u"Gate", kVendorB, {0x5C}, kNvBs), Var(u"Once", kVendorA, {1}, kNvBs)});
    PolicySpec gated = Named(u"Guarded", kLockOnState);
    gated.StateNamespace = kVendorB;
    gated.StateName = u"Gate";
    gated.StateValue = 0x5C;
    ASSERT_STATUS(Register(gated), EFI_SUCCESS);
    ASSERT_STATUS(Register(Named(u"Once", kLockOnCreate)), EFI_SUCCESS);
    // Needed for the Write below: an open registry would let it through without asking the
    // policies.
    LockRegistry();
    Phase().AtRuntime = TRUE;
    Phase().EnforceRuntimeAccess = TRUE;
    // Guards the premise of the test. If the variable were visible, the refusals below would not
    // show that the policies look past the runtime view.
    ASSERT_EQ(Read(u"Gate", kVendorB).Status, EFI_NOT_FOUND) << "hidden from the operating system";

    EXPECT_STATUS(Write(u"Guarded", kVendorA, kNvBsRt, {1}), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Read(u"Guarded", kVendorA).Status, EFI_NOT_FOUND) << "nothing stored";
    // Asks the policy directly: "Once" exists but is hidden, and the lock on create must hold all
    // the same.
    EXPECT_STATUS(Check(u"Once", kVendorA, kNvBsRt, 1), EFI_WRITE_PROTECTED);
}

// The registry hands every write to CheckWritePolicy once it is locked;
// trusted SMM callers are not held by locks but are held by the rules.
TEST_F(WritePolicyTest, WritePathConsultsThePoliciesOnceTheRegistryIsLocked)
{
    PolicySpec rules = Named(u"Sized");
    rules.MaxSize = 2;
    ASSERT_STATUS(Register(Named(u"Frozen", kLockNow)), EFI_SUCCESS);
    ASSERT_STATUS(Register(rules), EFI_SUCCESS);

    EXPECT_STATUS(Write(u"Frozen", kVendorA, kNvBs, {1}), EFI_SUCCESS) << "an open registry checks nothing";
    LockRegistry();
    EXPECT_STATUS(Write(u"Frozen", kVendorA, kNvBs, {2}), EFI_WRITE_PROTECTED);
    EXPECT_STATUS(Write(u"Frozen", kVendorA, 0, {}), EFI_WRITE_PROTECTED);
    // "Sized" has no lock, so its refusal comes from MaxSize 2 and shows that the rules too are
    // applied on the write path.
    EXPECT_STATUS(Write(u"Sized", kVendorA, kNvBs, {1, 2, 3}), EFI_INVALID_PARAMETER);

    // SmmSetVariable is called without the Write helper, so the test keeps its own writable copies
    // of the names and the GUID.
    std::u16string frozen = u"Frozen";
    std::u16string sized = u"Sized";
    EFI_GUID guid = kVendorA;
    UINT8 data[3] = {3, 3, 3};
    // The same variable that SetVariable was refused a moment ago. The next call sends three bytes
    // to "Sized" and fails, since the rules bind this path too.
    EXPECT_STATUS(SmmSetVariable(frozen.data(), &guid, kNvBs, 1, data), EFI_SUCCESS);
    EXPECT_STATUS(SmmSetVariable(sized.data(), &guid, kNvBs, 3, data), EFI_INVALID_PARAMETER);
    // 3 comes from the SMM call. A 1 here would mean that it stored nothing, a 2 that the refused
    // write had got through.
    EXPECT_EQ(Read(u"Frozen", kVendorA).Data, Bytes{3});
}

// ---------------------------------------------------------------- LockVariableNow

TEST_F(WritePolicyTest, LockVariableNowAddsOneExactLockNowEntry)
{
    const size_t before = Platform().Smram().BytesInUse();
    EXPECT_STATUS(LockNow(u"Locked", &kVendorA), EFI_SUCCESS);
    EXPECT_STATUS(LockNow(u"Locked", &kVendorA), EFI_SUCCESS) << "locking twice is fine";
    // Compared after both calls, so the second success must not have added another entry.
    EXPECT_EQ(Table(), Named(u"Locked", kLockNow).Encode());
    EXPECT_STATUS(Check(u"Locked", kVendorA, kNvBs, 1), EFI_WRITE_PROTECTED);
    // The function builds an entry of its own for the registration. Were it not freed, the pool
    // would have grown by more than the table's block.
    EXPECT_EQ(Platform().Smram().BytesInUse() - before, Policies().Capacity)
        << "the entry built for the registration is freed";
}

TEST_F(WritePolicyTest, LockVariableNowRefusesWhatItCannotLock)
{
    // "Open" has lock type none. An exact entry cannot be registered twice, so the existing one
    // would stay in force and the lock could not take hold.
    ASSERT_STATUS(Register(Named(u"Open")), EFI_SUCCESS);
    EXPECT_STATUS(LockNow(u"Open", &kVendorA), EFI_ACCESS_DENIED) << "an exact entry that does not lock";
    EXPECT_STATUS(LockNow(nullptr, &kVendorA), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(LockNow(u"", &kVendorA), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(LockNow(u"Var", nullptr), EFI_INVALID_PARAMETER);

    // 44 + 2 * (32744 + 1) = 0xFFFE is the largest entry.
    std::u16string longest = Repeat(u'L', 32744);
    std::u16string tooLong = Repeat(u'L', 32745);
    // One character more makes 44 + 2 * 32746 = 0x10000, which no longer fits the 16-bit Size
    // field.
    EXPECT_STATUS(LockNow(tooLong.c_str(), &kVendorA), EFI_BUFFER_TOO_SMALL);
    EXPECT_STATUS(LockNow(longest.c_str(), &kVendorA), EFI_SUCCESS);
    // 54 + 65534 = 65588 bytes: the limit of 16 bits applies to one entry, not to the table.
    EXPECT_EQ(Policies().Used, Named(u"Open").Encode().size() + 0xFFFE);

    ASSERT_STATUS(LockWritePolicies(), EFI_SUCCESS);
    EXPECT_STATUS(LockNow(u"Late", &kVendorA), EFI_WRITE_PROTECTED);
}

// ---------------------------------------------------------------- protocol

TEST_F(WritePolicyTest, ProtocolMembers)
{
    // The calls below go through the function pointers of the protocol interface, to show that its
    // members are filled in and reach the service.
    const WritePolicyService& service = Policies().Interface;
    EXPECT_EQ(service.Revision, 0x10000u);
    EXPECT_STATUS(service.DisableWritePolicy(), EFI_WRITE_PROTECTED) << "the checks cannot be switched off";

    // Starts as FALSE, so TRUE must come from the call.
    BOOLEAN enabled = FALSE;
    EXPECT_STATUS(service.IsWritePolicyEnabled(&enabled), EFI_SUCCESS);
    EXPECT_EQ(enabled, TRUE);
    EXPECT_STATUS(service.IsWritePolicyEnabled(nullptr), EFI_INVALID_PARAMETER);

    Bytes entry = Named(u"Var").Encode();
    EXPECT_STATUS(service.RegisterWritePolicy(entry.data()), EFI_SUCCESS);

    UINT32 size = 0;
    EXPECT_STATUS(service.DumpWritePolicies(nullptr, nullptr), EFI_INVALID_PARAMETER);
    // A null buffer is accepted only with size 0, as a question for the size. With any room
    // claimed, as the 4 here, it is an error.
    size = 4;
    EXPECT_STATUS(service.DumpWritePolicies(nullptr, &size), EFI_INVALID_PARAMETER);
    Bytes buffer(entry.size() + 8, 0xEE);
    // One byte short. The call copies nothing and puts the needed size into size.
    size = UINT32(entry.size() - 1);
    EXPECT_STATUS(service.DumpWritePolicies(buffer.data(), &size), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, entry.size());
    EXPECT_EQ(buffer[0], 0xEE) << "nothing copied into a short buffer";
    // Eight bytes more than needed: on success size is cut down to what was copied.
    size = UINT32(buffer.size());
    EXPECT_STATUS(service.DumpWritePolicies(buffer.data(), &size), EFI_SUCCESS);
    EXPECT_EQ(size, entry.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), entry);

    EXPECT_STATUS(service.LockWritePolicies(), EFI_SUCCESS);
    // This entry is already in the table, but the lock is reported before the duplicate.
    EXPECT_STATUS(service.RegisterWritePolicy(entry.data()), EFI_WRITE_PROTECTED);
}

TEST_F(WritePolicyTest, EmptyTableDumpsAsNothing)
{
    UINT32 size = 0;
    // The size query that fails with EFI_BUFFER_TOO_SMALL on a filled table succeeds here, as zero
    // bytes are enough. The fixture's Table relies on this to return an empty result.
    EXPECT_STATUS(DumpWritePolicies(nullptr, &size), EFI_SUCCESS);
    EXPECT_EQ(size, 0u);
}

} // namespace
} // namespace policytest
