// The authentication gate as far as it goes before the signature service is found,
// and the AuthState taken from existing records.
#include "tests/write_rules/RulesTestSupport.h"

#include <array>

#include "varstore/auth/AuthenticatedWrite.h"

namespace rulestest {
namespace {

constexpr UINT32 kAW = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kAT = EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kAP = EFI_VARIABLE_APPEND_WRITE;

// A state that is easy to recognise when it must stay untouched.
AuthState MarkedState(UINT8 kind)
{
    AuthState state;
    // The fill has to come before the assignments. It leaves 0xA5 in the digest and the reserved
    // field too, so a stray write to a field no case names still shows in the memcmp.
    std::memset(&state, 0xA5, sizeof state);
    state.Flags = UINT8(AUTH_STATE_NON_VOLATILE | kind);
    state.AuthCounter = 0x0102030405060708ull;
    return state;
}

// One call of the gate. ExistingKind does two jobs: it goes into the state's flags, and a nonzero
// value also makes the call pass existing data.
struct GateCase {
    const char* What;
    UINT8 ExistingKind; // AuthState.Flags & 0x30
    UINT32 Attributes;
    size_t DataSize;
    // Nulls the pointer only; DataSize is still passed as given. "size without buffer" is
    // therefore a null pointer with a size of 60.
    bool NullData;
    EFI_STATUS Expected;
};

// A driver instance whose signature service has not been located.
class AuthenticatedWriteGate : public DriverFixture {};

TEST_F(AuthenticatedWriteGate, DecidesByExistingAndRequestedKind)
{
    const GateCase cases[] = {
        {"plain write", 0, kNvBsRt, 8, false, EFI_SUCCESS},
        {"plain append", 0, kNvBsRt | kAP, 8, false, EFI_SUCCESS},
        {"plain delete", 0, 0, 0, true, EFI_SUCCESS},
        {"counter-based create", 0, kNvBsRt | kAW, 600, false, EFI_UNSUPPORTED},
        {"counter-based over counter-based", kAW, kNvBsRt | kAW, 600, false, EFI_UNSUPPORTED},
        {"both kinds at once", 0, kNvBsRt | kAW | kAT, 600, false, EFI_UNSUPPORTED},
        {"time-based rewritten as plain", kAT, kNvBsRt, 8, false, EFI_SECURITY_VIOLATION},
        {"counter-based rewritten as plain", kAW, kNvBsRt, 8, false, EFI_SECURITY_VIOLATION},
        {"counter-based rewritten as time-based", kAW, kNvBsRtAt, 60, false, EFI_SECURITY_VIOLATION},
        {"time-based delete without descriptor", kAT, 0, 0, true, EFI_SECURITY_VIOLATION},
        {"counter-based delete without descriptor", kAW, 0, 0, true, EFI_SECURITY_VIOLATION},
        {"size without buffer", kAT, kNvBsRtAt, 60, true, EFI_SECURITY_VIOLATION},
        {"time-based create without data", 0, kNvBsRtAt, 0, false, EFI_SECURITY_VIOLATION},
        {"time-based create", 0, kNvBsRtAt, 60, false, EFI_UNSUPPORTED},
        {"time-based update", kAT, kNvBsRtAt, 60, false, EFI_UNSUPPORTED},
        {"time-based append", kAT, kNvBsRtAt | kAP, 60, false, EFI_UNSUPPORTED},
        {"time-based delete with descriptor", kAT, 0, 60, false, EFI_UNSUPPORTED},
        {"counter-based signed delete", kAW, 0, 600, false, EFI_UNSUPPORTED},
        // AUTH_STATE_UNREADABLE: an authenticated record whose extended header lost its kind.
        {"unreadable record rewritten as plain", 0x02, kNvBsRt, 8, false, EFI_SECURITY_VIOLATION},
        {"unreadable record deleted without descriptor", 0x02, 0, 0, true, EFI_SECURITY_VIOLATION},
    };
    VarStoreModule& m = Module();
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes data(c.DataSize, 0x3C);
        VOID* pointer = c.NullData ? nullptr : data.data();
        VOID* const original = pointer;
        UINTN size = c.DataSize;
        UINT32 attributes = c.Attributes;
        AuthState state = MarkedState(c.ExistingKind);
        const AuthState before = state;
        const Bytes existing = {1, 2, 3};
        EXPECT_STATUS(CheckAuthenticatedWrite(m.Store, m.Auth, m.Startup.Phase, &m.Platform, u"Var", &kVendorA,
                                              &attributes, &pointer, &size,
                                              c.ExistingKind != 0 ? existing.data() : nullptr,
                                              c.ExistingKind != 0 ? existing.size() : 0, &state),
                      c.Expected);
        // Nothing is stripped or produced on any of these paths.
        EXPECT_EQ(pointer, original);
        EXPECT_EQ(size, c.DataSize);
        EXPECT_EQ(attributes, c.Attributes);
        EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
    }
}

class AuthStateFromRecordTest : public DriverFixture {
protected:
    // Header is the variable's first record and Newest the last update in its chain; without
    // updates both are the same record. Store is the store that holds them.
    struct Found {
        NvarRecord* Header = nullptr;
        NvarRecord* Newest = nullptr;
        NvramStore* Store = nullptr;
    };

    Found Find(const std::u16string& name, const EFI_GUID& guid)
    {
        const VariableLookup found = FindVariable(Module().Store, name.c_str(), &guid);
        EXPECT_TRUE(found.Found);
        return {found.Value.Record, found.Value.Newest, found.Value.Store};
    }

    AuthState StateOf(const std::u16string& name, const EFI_GUID& guid)
    {
        Found f = Find(name, guid);
        AuthState state;
        // Filled with 0xEE so that a field AuthStateFromRecord forgets to set cannot pass for a
        // zero, which several tests expect for the counter and the digest.
        std::memset(&state, 0xEE, sizeof state);
        if (f.Header != nullptr)
            AuthStateFromRecord(f.Header, f.Newest, f.Store, &state);
        return state;
    }

    // Consecutive bytes from the given start: Digest(0x40) runs from 0x40 to 0x5F. As neighbours
    // differ, a copy taken one byte off does not match.
    static std::array<uint8_t, 32> Digest(uint8_t first)
    {
        std::array<uint8_t, 32> d{};
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = uint8_t(first + i);
        return d;
    }

    static VariableSpec AuthVar(std::u16string name, UINT32 attributes, uint64_t counter, uint8_t digestStart)
    {
        VariableSpec spec = Var(std::move(name), kVendorA, {1, 2, 3, 4}, attributes);
        spec.AuthCounter = counter;
        spec.AuthKeyDigest = Digest(digestStart);
        return spec;
    }

    static void ExpectState(const AuthState& state, UINT8 flags, UINT64 counter, const std::array<uint8_t, 32>& digest)
    {
        EXPECT_EQ(state.Flags, flags);
        EXPECT_EQ(state.AuthCounter, counter);
        // Compared as vectors so that a mismatch prints the bytes.
        EXPECT_EQ(Bytes(state.AuthKeyDigest, state.AuthKeyDigest + 32), Bytes(digest.begin(), digest.end()));
        EXPECT_EQ(state.Reserved, 0u);
    }
};

TEST_F(AuthStateFromRecordTest, HeaderRecordSuppliesKindCounterAndDigest)
{
    // 0x27 is 0x07 (non-volatile, boot and runtime access) plus the time-based bit 0x20; 0x17 has
    // the counter-based bit 0x10 instead. The long counter uses all eight bytes, so a shortened or
    // byte-swapped read shows.
    Boot({AuthVar(u"TimeVar", 0x27, 0x1122334455667788ull, 0x40), AuthVar(u"CountVar", 0x17, 42, 0x80)});
    ExpectState(StateOf(u"TimeVar", kVendorA), AUTH_STATE_NON_VOLATILE | 0x20, 0x1122334455667788ull, Digest(0x40));
    ExpectState(StateOf(u"CountVar", kVendorA), AUTH_STATE_NON_VOLATILE | 0x10, 42, Digest(0x80));
}

TEST_F(AuthStateFromRecordTest, CounterComesFromTheNewestUpdate)
{
    StoreImageBuilder builder(kMainStoreSize);
    // The chain carries counters 100, 200 and 300. The expected state mixes two records: 300 from
    // the last update, kind and digest from the header.
    const size_t header = builder.AddVariable(AuthVar(u"TimeVar", 0x27, 100, 0x10));
    UpdateSpec first;
    first.AuthCounter = 200;
    builder.AddUpdate(header, {5, 6}, first);
    UpdateSpec second;
    second.AuthCounter = 300;
    builder.AddUpdate(header, {7, 8, 9}, second);
    BootImage(builder.Take());

    Found f = Find(u"TimeVar", kVendorA);
    // Makes sure the lookup really followed the chain before the counter is judged.
    ASSERT_NE(f.Newest, f.Header);
    AuthState state{};
    AuthStateFromRecord(f.Header, f.Newest, f.Store, &state);
    ExpectState(state, AUTH_STATE_NON_VOLATILE | 0x20, 300, Digest(0x10));
}

TEST_F(AuthStateFromRecordTest, PlainVariableGivesOnlyTheStoreKind)
{
    Boot({Var(u"Plain", kVendorA, {1, 2}, kNvBsRt)});
    ExpectState(StateOf(u"Plain", kVendorA), AUTH_STATE_NON_VOLATILE, 0, {});

    Found f = Find(u"Plain", kVendorA);
    // A copy of the store descriptor with its flags cleared, while the records stay the same. The
    // non-volatile bit must then vanish, which shows that it comes from the store and not from the
    // record's attributes.
    NvramStore volatileCopy = *f.Store;
    volatileCopy.Flags = 0;
    AuthState state;
    std::memset(&state, 0xEE, sizeof state);
    AuthStateFromRecord(f.Header, f.Newest, &volatileCopy, &state);
    ExpectState(state, 0, 0, {});
}

TEST_F(AuthStateFromRecordTest, ExtendedHeaderOfAnotherSizeIsUnreadable)
{
    // A checksummed authenticated record carries one byte more in its
    // extended header (44 bytes): the kind still counts, counter and digest
    // are not where this format puts them, so they are not read (the digest
    // stays zero) and the counter is one no time stamp can follow.
    VariableSpec checksummed = AuthVar(u"Summed", 0x27, 77, 0x20);
    checksummed.Checksum = true;
    Boot({checksummed});
    ExpectState(StateOf(u"Summed", kVendorA), AUTH_STATE_NON_VOLATILE | 0x02 | 0x20, ~uint64_t(0), {});
}

TEST_F(AuthStateFromRecordTest, DamagedUpdateExtendedHeaderLeavesNoCounter)
{
    StoreImageBuilder builder(kMainStoreSize);
    const size_t header = builder.AddVariable(AuthVar(u"TimeVar", 0x27, 100, 0x10));
    UpdateSpec update;
    update.AuthCounter = 200;
    // Even data bytes: whatever byte the damaged ExtSize makes the extended
    // attributes, it claims no checksum, so the update stays the newest record.
    const size_t at = builder.AddUpdate(header, {2, 4, 6, 8}, update);
    // The update's ExtSize claims 13 bytes instead of 11.
    const size_t updateSize = size_t(builder.Image()[at + 4]) | size_t(builder.Image()[at + 5]) << 8;
    ASSERT_EQ(updateSize, 10u + 4u + 11u);
    builder.Patch16(at + updateSize - 2, 13);
    BootImage(builder.Take());

    Found f = Find(u"TimeVar", kVendorA);
    ASSERT_EQ(RecordBytes(f.Newest) - RecordBytes(f.Header), ptrdiff_t(at - header));
    AuthState state{};
    AuthStateFromRecord(f.Header, f.Newest, f.Store, &state);
    EXPECT_EQ(state.Flags, AUTH_STATE_NON_VOLATILE | 0x02 | 0x20);
    EXPECT_EQ(state.AuthCounter, ~uint64_t(0));
    const std::array<uint8_t, 32> digest = Digest(0x10);
    EXPECT_EQ(Bytes(state.AuthKeyDigest, state.AuthKeyDigest + 32), Bytes(digest.begin(), digest.end()));
}

TEST_F(AuthStateFromRecordTest, StateOfAPlainVariablePassesTheGate)
{
    Boot({Var(u"Plain", kVendorA, {1, 2}, kNvBsRt)});
    Found f = Find(u"Plain", kVendorA);
    AuthState state{};
    AuthStateFromRecord(f.Header, f.Newest, f.Store, &state);
    Bytes data = {9, 9};
    VOID* pointer = data.data();
    UINTN size = data.size();
    UINT32 attributes = kNvBsRt;
    EXPECT_STATUS(CheckAuthenticatedWrite(Module().Store, Module().Auth, Phase(), &Module().Platform, u"Plain",
                                          &kVendorA, &attributes, &pointer, &size, nullptr, 0, &state),
                  EFI_SUCCESS);

    // The same over a time-based variable is refused as a plain rewrite.
    Boot({AuthVar(u"TimeVar", 0x27, 1, 0)});
    f = Find(u"TimeVar", kVendorA);
    AuthStateFromRecord(f.Header, f.Newest, f.Store, &state);
    EXPECT_STATUS(CheckAuthenticatedWrite(Module().Store, Module().Auth, Phase(), &Module().Platform, u"TimeVar",
                                          &kVendorA, &attributes, &pointer, &size, nullptr, 0, &state),
                  EFI_SECURITY_VIOLATION);
}

} // namespace
} // namespace rulestest
