// The policy SMI, driven the way code outside SMM drives it: a message in a
// communication buffer of OS memory, dispatched by the SMM core under the
// policy SMI's handler GUID.
#include <algorithm>

#include "host/smm/CommBuffer.h"

#include "tests/policy_smi/PolicyTestSupport.h"

namespace policytest {
namespace {

// The size DumpPage sends: 0x21 bytes of header and dump fields plus one page, 33 + 16327 = 16360
// = 0x3FE8. A dump message one byte shorter is refused.
constexpr size_t kDumpMessageSize = 0x3FE8;
// Table bytes in one full page. Page n, counted from 1, starts at (n - 1) * 16327 in the table.
constexpr size_t kPage = 16327;

// The commands run from 1 to 5 without a gap; CommandsAndHeaderChecks sends 0 and 6 to probe both
// ends.
constexpr uint32_t kDisable = 1, kIsEnabled = 2, kRegister = 3, kDump = 4, kLock = 5;

// Two statuses travel separately: Dispatch is what the SMM core returns, Result is what the
// handler wrote into the message.
struct SmiReply {
    EFI_STATUS Dispatch;
    Bytes Buffer;
    // Result follows three 32-bit fields, so it sits at 3 * 4 = 0x0C, and Buffer must hold at
    // least 0x14 bytes. Reading it byte by byte avoids an unaligned 64-bit load.
    EFI_STATUS Result() const { return Get64(Buffer.data() + 0x0C); }
};

class WritePolicySmiTest : public PolicyFixture {
protected:
    // Sends message in a buffer of OS memory; declared is the size handed to
    // the SMM core (0: the message's own size).
    SmiReply Send(const Bytes& message, size_t declared = 0)
    {
        if (declared == 0)
            declared = message.size();
        // Sized by the larger of the two, so that neither the copy of the message nor the
        // handler's view of declared bytes runs past the buffer.
        host::CommBuffer buffer(Platform().Os(), std::max(declared, message.size()), misalignment_);
        std::fill(buffer.Bytes().begin(), buffer.Bytes().end(), 0xCC);
        std::copy(message.begin(), message.end(), buffer.Data());
        UINTN size = declared;
        SmiReply reply;
        reply.Dispatch = Platform().Smst()->SmiManage(&WRITE_POLICY_SMI_GUID, nullptr, buffer.Data(), &size);
        // Copied out here because buffer ends with this call, while the tests look at the reply
        // later.
        reply.Buffer.assign(buffer.Data(), buffer.Data() + declared);
        EXPECT_STATUS(reply.Dispatch, EFI_SUCCESS) << "a served message is always EFI_SUCCESS to the core";
        EXPECT_EQ(size, declared);
        EXPECT_TRUE(buffer.GuardsIntact()) << "nothing written outside the buffer";
        return reply;
    }

    // The default of 0x14 is the bare header, 4 + 4 + 4 + 8 bytes; a larger size appends zeros.
    SmiReply SendCommand(uint32_t command, size_t size = 0x14)
    {
        Bytes message = SmiHeader(command);
        message.resize(size, 0);
        return Send(message);
    }

    // The entry starts right behind the header at 0x14, so the smallest entry of 44 bytes makes a
    // message of 64.
    SmiReply RegisterOverSmi(const Bytes& entry)
    {
        Bytes message = SmiHeader(kRegister);
        message.insert(message.end(), entry.begin(), entry.end());
        return Send(message);
    }

    SmiReply DumpPage(uint32_t page)
    {
        Bytes message = SmiHeader(kDump);
        // The page number sits at 0x14, the first field after the common header.
        Put32(message, page);
        // The filler also covers the reply fields and the data area, so a field the handler failed
        // to write would read back as 0xA5 bytes instead of a plausible zero.
        message.resize(kDumpMessageSize, 0xA5);
        return Send(message);
    }

    // Messages start this many bytes past an 8-byte boundary.
    size_t misalignment_ = 0;

    // Registers entries through the protocol; returns the table they make.
    Bytes Fill(const std::vector<PolicySpec>& entries)
    {
        // Built from the test's own encoding rather than read back from the driver. It matches the
        // whole table only if that was empty before the call.
        Bytes table;
        for (const PolicySpec& p : entries) {
            EXPECT_STATUS(Register(p), EFI_SUCCESS);
            Bytes e = p.Encode();
            table.insert(table.end(), e.begin(), e.end());
        }
        return table;
    }
};

struct DumpReply {
    uint32_t TotalSize, PageSize;
    uint8_t HasMore;
};

// The dump fields follow the page number at 0x14: total size at 0x18, page size at 0x1C, the more
// flag at 0x20 and data from 0x21.
DumpReply DumpFields(const SmiReply& r)
{
    return {Get32(r.Buffer.data() + 0x18), Get32(r.Buffer.data() + 0x1C), r.Buffer[0x20]};
}

// The caller names the size, and the reply must hold 0x21 + size bytes; nothing is checked here.
Bytes PageData(const SmiReply& r, size_t size)
{
    return Bytes(r.Buffer.begin() + 0x21, r.Buffer.begin() + 0x21 + std::ptrdiff_t(size));
}

// ---------------------------------------------------------------- commands

struct CommandCase {
    const char* What;
    Bytes Message;
    EFI_STATUS Result;
};

TEST_F(WritePolicySmiTest, CommandsAndHeaderChecks)
{
    Bytes isEnabled = SmiHeader(kIsEnabled);
    // One byte at 0x14 for the answer. The second case leaves it out and is refused.
    isEnabled.push_back(0);
    const CommandCase cases[] = {
        {"is-enabled", isEnabled, EFI_SUCCESS},
        {"is-enabled without room for the answer", SmiHeader(kIsEnabled), EFI_INVALID_PARAMETER},
        {"disable", SmiHeader(kDisable), EFI_WRITE_PROTECTED},
        {"command 6", SmiHeader(6), EFI_UNSUPPORTED},
        {"command 0", SmiHeader(0), EFI_UNSUPPORTED},
        {"revision 2", SmiHeader(kIsEnabled, 0x43504356, 2), EFI_INVALID_PARAMETER},
        {"wrong signature", SmiHeader(kIsEnabled, 0x43504357), EFI_INVALID_PARAMETER},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.What);
        SmiReply r = Send(c.Message);
        EXPECT_STATUS(r.Result(), c.Result);
        // Signature, revision and command take the first 0x0C bytes. Result behind them is written
        // even when the signature or the revision is wrong.
        EXPECT_EQ(Bytes(r.Buffer.begin(), r.Buffer.begin() + 0x0C), Bytes(c.Message.begin(), c.Message.begin() + 0x0C))
            << "the request fields are left alone";
    }
    // Runs after the loop has sent the disable command, so it also shows that the refused disable
    // changed nothing.
    EXPECT_EQ(Send(isEnabled).Buffer[0x14], 1);
}

TEST_F(WritePolicySmiTest, RegisterAndLockOverTheSmi)
{
    Bytes entry = Named(u"Boot0001", kLockNow, EFI_GLOBAL_VARIABLE).Encode();
    EXPECT_STATUS(RegisterOverSmi(entry).Result(), EFI_SUCCESS);
    EXPECT_EQ(Table(), entry);
    EXPECT_STATUS(RegisterOverSmi(entry).Result(), EFI_ALREADY_STARTED);

    Bytes wide = NamespaceWide().Encode(); // 44 bytes: a message of exactly 64
    EXPECT_STATUS(RegisterOverSmi(wide).Result(), EFI_SUCCESS);
    Bytes message = SmiHeader(kRegister);
    // Drops the last byte of the entry: 20 + 43 = 63.
    message.insert(message.end(), wide.begin(), wide.end() - 1);
    EXPECT_STATUS(Send(message).Result(), EFI_INVALID_PARAMETER) << "a 63-byte message";

    // The entry's Size reaches past the message.
    Bytes cut = Named(u"LongerName").Encode();
    message = SmiHeader(kRegister);
    // The entry is 44 + 2 * 11 = 66 bytes and 64 of them are sent. The message of 84 bytes is
    // above the minimum, so only the comparison of Size with the bytes present can refuse it.
    message.insert(message.end(), cut.begin(), cut.end() - 2);
    EXPECT_STATUS(Send(message).Result(), EFI_INVALID_PARAMETER);

    PolicySpec badVersion = Named(u"Var");
    badVersion.Version = 2;
    EXPECT_STATUS(RegisterOverSmi(badVersion.Encode()).Result(), EFI_INVALID_PARAMETER);
    PolicySpec maxZero = Named(u"Var");
    maxZero.MaxSize = 0;
    EXPECT_STATUS(RegisterOverSmi(maxZero.Encode()).Result(), EFI_INVALID_PARAMETER);

    EXPECT_STATUS(SendCommand(kLock).Result(), EFI_SUCCESS);
    // Locking works once. Other tests use this to find out whether a lock message was served.
    EXPECT_STATUS(SendCommand(kLock).Result(), EFI_WRITE_PROTECTED);
    EXPECT_STATUS(RegisterOverSmi(Named(u"Late").Encode()).Result(), EFI_WRITE_PROTECTED);
    // The exact entry and the namespace-wide one; none of the refused messages added to the table.
    EXPECT_EQ(Policies().Count, 2u);
}

TEST_F(WritePolicySmiTest, MisalignedBuffersAreServed)
{
    // Applies to every later Send in this test and puts the 32-bit and 64-bit fields of the
    // message on odd addresses.
    misalignment_ = 5;
    Bytes entry = Named(u"Odd").Encode();
    EXPECT_STATUS(RegisterOverSmi(entry).Result(), EFI_SUCCESS);
    // Page 0 has to come first: it takes the copy that page 1 reads from.
    EXPECT_STATUS(DumpPage(0).Result(), EFI_SUCCESS);
    SmiReply r = DumpPage(1);
    EXPECT_STATUS(r.Result(), EFI_SUCCESS);
    EXPECT_EQ(DumpFields(r).PageSize, entry.size());
    EXPECT_EQ(PageData(r, entry.size()), entry);
}

// ---------------------------------------------------------------- refused buffers

TEST_F(WritePolicySmiTest, BuffersTouchingSmramAreRefusedUntouched)
{
    host::SmramArena& smram = Platform().Smram();
    std::span<uint8_t> below = smram.LowMargin();
    std::span<uint8_t> above = smram.HighMargin();
    // Different patterns on the two sides of SMRAM make a stray write visible in either margin.
    std::fill(below.begin(), below.end(), 0x11);
    std::fill(above.begin(), above.end(), 0x22);
    Bytes message = SmiHeader(kLock);

    // A message whose last bytes lie in SMRAM, and one that starts in its last bytes.
    uint8_t* straddleLow = below.data() + below.size() - 8;
    // Only 8 bytes fit below SMRAM, the signature and the revision. With a size of 64 the other 56
    // would fall inside.
    std::copy(message.begin(), message.begin() + 8, straddleLow);
    // The first 4 of the 64 bytes lie in SMRAM and the other 60 in the margin above it.
    uint8_t* straddleHigh = above.data() - 4;

    VOID* inside = nullptr;
    ASSERT_STATUS(Platform().Smst()->SmmAllocatePool(EfiRuntimeServicesData, 64, &inside), EFI_SUCCESS);
    std::memset(inside, 0x33, 64);
    // A complete lock message, so its place in SMRAM is the only reason left to refuse it.
    std::copy(message.begin(), message.end(), static_cast<uint8_t*>(inside));

    for (VOID* buffer : {static_cast<VOID*>(straddleLow), static_cast<VOID*>(straddleHigh), inside}) {
        UINTN size = 64;
        // Unlike in Send, the dispatch itself fails: no status can be written into a buffer that
        // must not be touched.
        EXPECT_STATUS(Platform().Smst()->SmiManage(&WRITE_POLICY_SMI_GUID, nullptr, buffer, &size),
                      EFI_INVALID_PARAMETER);
        EXPECT_EQ(size, 64u);
    }
    // Leaves out the 8 message bytes placed there above, which the next line compares.
    EXPECT_TRUE(std::all_of(below.begin(), below.end() - 8, [](uint8_t b) { return b == 0x11; }));
    EXPECT_TRUE(std::equal(message.begin(), message.begin() + 8, straddleLow));
    EXPECT_TRUE(std::all_of(above.begin(), above.end(), [](uint8_t b) { return b == 0x22; }));
    EXPECT_TRUE(std::equal(message.begin(), message.end(), static_cast<uint8_t*>(inside)));
    Platform().Smst()->SmmFreePool(inside);
    // The refused buffers carried lock messages. Had one been served, this call would return
    // EFI_WRITE_PROTECTED.
    EXPECT_STATUS(LockWritePolicies(), EFI_SUCCESS) << "none of them was served";
}

TEST_F(WritePolicySmiTest, BadSizesAndMissingValidationAreRefusedUntouched)
{
    // As large as the largest size declared below, so even that range is real OS memory and the
    // size alone is at fault.
    std::span<uint8_t> buffer = Platform().Os().Allocate(0x5000);
    Bytes message = SmiHeader(kLock);
    // Fills the buffer anew on each call, so a change made by one case cannot hide in the next. It
    // sends the pointer given, which may be null.
    auto dispatch = [&](VOID* b, UINTN* size) {
        std::fill(buffer.begin(), buffer.end(), 0xCC);
        std::copy(message.begin(), message.end(), buffer.begin());
        EXPECT_STATUS(Platform().Smst()->SmiManage(&WRITE_POLICY_SMI_GUID, nullptr, b, size), EFI_INVALID_PARAMETER);
        EXPECT_TRUE(std::equal(message.begin(), message.end(), buffer.begin()));
    };
    // 19 is one byte less than the header, 0x4001 one more than 16 KiB.
    for (UINTN declared : {UINTN(0), UINTN(19), UINTN(0x4001), UINTN(0x5000)}) {
        SCOPED_TRACE(declared);
        UINTN size = declared;
        dispatch(buffer.data(), &size);
    }
    // A size that is served elsewhere, which leaves the missing pointer as the reason for refusal.
    UINTN size = 0x14;
    dispatch(nullptr, &size);
    dispatch(buffer.data(), nullptr);

    // Buffer and size are now both good. Without the validation service the handler must refuse
    // rather than go on unchecked.
    Module().Smi.BufferValidation = nullptr;
    dispatch(buffer.data(), &size);
    Platform().Os().Free(buffer.data());
    EXPECT_STATUS(LockWritePolicies(), EFI_SUCCESS) << "none of them was served";
}

// ---------------------------------------------------------------- dumps

// 16000 + 16000 + 654 bytes: two full pages.
std::vector<PolicySpec> TwoPagesOfEntries()
{
    // An entry takes 44 + 2 * (length + 1) bytes: 7977 characters make 16000 and 304 make 654. The
    // sum of 32654 is exactly 2 * 16327.
    return {Named(std::u16string(7977, u'A')), Named(std::u16string(7977, u'B')), Named(std::u16string(304, u'C'))};
}

TEST_F(WritePolicySmiTest, DumpOfTwoFullPages)
{
    Bytes table = Fill(TwoPagesOfEntries());
    ASSERT_EQ(table.size(), 2 * kPage);
    // Taken after Fill, because the table lives in the same pool as the copy made for the dump.
    const size_t inUse = Platform().Smram().BytesInUse();

    SmiReply r = DumpPage(0);
    EXPECT_STATUS(r.Result(), EFI_SUCCESS);
    DumpReply f = DumpFields(r);
    EXPECT_EQ(f.TotalSize, 2 * kPage);
    EXPECT_EQ(f.HasMore, 1);
    EXPECT_EQ(f.PageSize, 0u) << "page 0 carries no table data";

    r = DumpPage(1);
    EXPECT_STATUS(r.Result(), EFI_SUCCESS);
    f = DumpFields(r);
    EXPECT_EQ(f.TotalSize, 2 * kPage);
    EXPECT_EQ(f.PageSize, kPage);
    EXPECT_EQ(f.HasMore, 1);
    EXPECT_EQ(PageData(r, kPage), Bytes(table.begin(), table.begin() + kPage));

    r = DumpPage(2);
    EXPECT_STATUS(r.Result(), EFI_SUCCESS);
    f = DumpFields(r);
    EXPECT_EQ(f.PageSize, kPage);
    // The table ends exactly on a page boundary, where an off-by-one would announce an empty third
    // page.
    EXPECT_EQ(f.HasMore, 0);
    EXPECT_EQ(PageData(r, kPage), Bytes(table.begin() + kPage, table.end()));
    EXPECT_EQ(Platform().Smram().BytesInUse(), inUse) << "the last page frees the copy";

    // Delivering the last page ended the dump. The fields must come back as zero, not as the
    // filler that was sent.
    r = DumpPage(1);
    EXPECT_STATUS(r.Result(), EFI_NOT_STARTED);
    f = DumpFields(r);
    EXPECT_EQ(f.TotalSize, 0u);
    EXPECT_EQ(f.PageSize, 0u);
    EXPECT_EQ(f.HasMore, 0);
}

TEST_F(WritePolicySmiTest, ShortLastPageAndPagesBeyondTheEnd)
{
    // 16000 + 428 = 16428 bytes: a full page and 101 bytes.
    Bytes table = Fill({Named(std::u16string(7977, u'A')), Named(std::u16string(191, u'B'))});
    ASSERT_EQ(table.size(), kPage + 101);

    EXPECT_STATUS(DumpPage(0).Result(), EFI_SUCCESS);
    // Page 3 would start at 2 * 16327 = 32654, beyond the 16428 bytes of the table. The total is
    // reported even so.
    SmiReply r = DumpPage(3);
    EXPECT_STATUS(r.Result(), EFI_INVALID_PARAMETER);
    EXPECT_EQ(DumpFields(r).TotalSize, table.size());
    EXPECT_STATUS(DumpPage(2).Result(), EFI_SUCCESS) << "a page out of range keeps the dump";

    EXPECT_STATUS(DumpPage(0).Result(), EFI_SUCCESS) << "page 0 starts over";
    // Asked for without page 1 before it: pages may be fetched in any order, but the last one ends
    // the dump.
    r = DumpPage(2);
    EXPECT_STATUS(r.Result(), EFI_SUCCESS);
    EXPECT_EQ(DumpFields(r).PageSize, 101u);
    EXPECT_EQ(DumpFields(r).HasMore, 0);
    EXPECT_EQ(PageData(r, 101), Bytes(table.begin() + kPage, table.end()));
    EXPECT_EQ(r.Buffer[0x21 + 101], 0xA5) << "nothing beyond the page";
}

TEST_F(WritePolicySmiTest, DumpHandsOutTheTableAsItWasAtPageZero)
{
    Bytes table = Fill(TwoPagesOfEntries());
    EXPECT_STATUS(DumpPage(0).Result(), EFI_SUCCESS);
    // Adds 44 + 12 = 56 bytes to the live table. A dump that read it directly would now report
    // 32710 bytes instead of 32654.
    EXPECT_STATUS(Register(Named(u"Later")), EFI_SUCCESS);
    SmiReply r = DumpPage(2);
    EXPECT_EQ(DumpFields(r).TotalSize, table.size());
    EXPECT_EQ(PageData(r, kPage), Bytes(table.begin() + kPage, table.end()));
}

TEST_F(WritePolicySmiTest, AnotherCommandEndsTheDump)
{
    Fill(TwoPagesOfEntries());
    const size_t inUse = Platform().Smram().BytesInUse();
    EXPECT_STATUS(DumpPage(0).Result(), EFI_SUCCESS);
    // Shows that page 0 made a copy in SMRAM, without which the check below that it is freed would
    // prove nothing.
    EXPECT_GT(Platform().Smram().BytesInUse(), inUse);
    Bytes isEnabled = SmiHeader(kIsEnabled);
    isEnabled.push_back(0);
    EXPECT_STATUS(Send(isEnabled).Result(), EFI_SUCCESS);
    EXPECT_EQ(Platform().Smram().BytesInUse(), inUse);
    // With the copy gone the client has to start again at page 0.
    EXPECT_STATUS(DumpPage(1).Result(), EFI_NOT_STARTED);
}

TEST_F(WritePolicySmiTest, DumpEdgeCases)
{
    SmiReply r = DumpPage(0);
    EXPECT_STATUS(r.Result(), EFI_SUCCESS) << "an empty table";
    EXPECT_EQ(DumpFields(r).TotalSize, 0u);
    EXPECT_EQ(DumpFields(r).HasMore, 0);
    // Page 0 of an empty table succeeds but opens no dump, so there is nothing to continue.
    EXPECT_STATUS(DumpPage(1).Result(), EFI_NOT_STARTED);

    Bytes shortDump = SmiHeader(kDump);
    Put32(shortDump, 0);
    // Refused although the table is empty and no data would be copied: the full message size is
    // required regardless.
    shortDump.resize(kDumpMessageSize - 1, 0);
    EXPECT_STATUS(Send(shortDump).Result(), EFI_INVALID_PARAMETER);

    // No SMRAM left for the copy.
    Bytes table = Fill(TwoPagesOfEntries());
    std::vector<VOID*> hog;
    // Falling chunk sizes use up the pool down to gaps of less than 16 bytes, so the copy cannot
    // find room.
    for (UINTN chunk : {UINTN(1) << 20, UINTN(4096), UINTN(16)}) {
        VOID* p = nullptr;
        while (Platform().Smst()->SmmAllocatePool(EfiRuntimeServicesData, chunk, &p) == EFI_SUCCESS)
            hog.push_back(p);
    }
    r = DumpPage(0);
    // Given back before the checks, so that the page 1 request below fails for want of a dump and
    // not of memory.
    for (VOID* p : hog)
        Platform().Smst()->SmmFreePool(p);
    EXPECT_STATUS(r.Result(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(DumpFields(r).TotalSize, table.size());
    EXPECT_EQ(DumpFields(r).HasMore, 0);
    EXPECT_STATUS(DumpPage(1).Result(), EFI_NOT_STARTED);
}

} // namespace
} // namespace policytest
