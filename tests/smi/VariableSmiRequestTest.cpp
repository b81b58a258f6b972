// The nine variable SMI functions, driven only through communication
// buffers: what each one answers, the length rules of its message, and the
// sizes it reports back when the caller's room is too small.
#include <gmock/gmock.h>

#include "tests/smi/SmiTestSupport.h"
#include "varstore/PolicyEntries.h"
#include "varstore/StartupNotifications.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/store/NameCache.h"
#include "varstore/write/MemoryOverwriteRequest.h"

namespace smitest {
namespace {

// A request with one field overwritten.
Bytes With64(Bytes message, size_t offset, uint64_t value)
{
    // The message arrives by value, so the caller's request stays as it was and calls can be
    // nested to change several fields, one inside the other. Only the field changes, not the
    // length of the message, which is how a case makes the two disagree.
    Put64At(message, offset, value);
    return message;
}

// Cuts the tail off a copy and leaves the size fields inside it alone, so they still describe the
// longer message. Callers pass a size no larger than the message; a larger one would pad it with
// zeros instead.
Bytes Truncated(Bytes message, size_t size)
{
    message.resize(size);
    return message;
}

// Appends zero bytes that no size field accounts for. Whether such a tail is refused depends on
// the function: GetVariable and SetVariable reject it, GetVariableProperty accepts it.
Bytes Extended(Bytes message, size_t extra)
{
    message.resize(message.size() + extra, 0);
    return message;
}

// One message and the status it must get. Refusal is the default, so a row with two values expects
// EFI_INVALID_PARAMETER and only a row for a valid message names its status.
struct LengthCase {
    const char* What;
    Bytes Message;
    EFI_STATUS Expected = EFI_INVALID_PARAMETER;
};

class VariableSmiRequests : public SmiFixture {
protected:
    // Sends the messages in order to one and the same driver, so a row that succeeds leaves its
    // effects for those after it. A mismatch is reported with its label and does not stop the
    // remaining rows.
    void ExpectAll(const std::vector<LengthCase>& cases)
    {
        for (const LengthCase& c : cases)
            EXPECT_STATUS(StatusOf(c.Message), c.Expected) << c.What;
    }
};

// --- GetVariable ---

TEST_F(VariableSmiRequests, GetVariableWritesAttributesSizeAndDataIntoTheMessage)
{
    SmiExchange x = Send(GetVariableRequest(u"Alpha", kVendorA, 4));
    ASSERT_STATUS(x.Status(), EFI_SUCCESS);
    // Byte-exact reply: attributes at 0x18, size at 0x28, name untouched, data behind it.
    EXPECT_EQ(Get32At(x.Reply, kAccessAttributes), kNvBsRt);
    EXPECT_EQ(Get64At(x.Reply, kAccessDataSize), 4u);
    EXPECT_EQ(NameAt(x.Reply, kAccessNameOffset, 12), u"Alpha");
    // The name takes 12 bytes, five characters and the 0x0000, so the data begins at 0x30 + 12 =
    // 0x3C. Comparing up to the end of the reply also shows that nothing follows the four data
    // bytes.
    EXPECT_THAT(Bytes(x.Reply.begin() + kAccessNameOffset + 12, x.Reply.end()),
                ::testing::ElementsAre(0x11, 0x22, 0x33, 0x44));

    auto larger = Client().GetVariable(u"BetaLonger", kVendorB, 64);
    EXPECT_STATUS(larger.Status, EFI_SUCCESS);
    EXPECT_EQ(larger.DataSize, 16u) << "the size of the data, not of the room";
    EXPECT_EQ(larger.Data, Bytes(16, 0x5B));
}

TEST_F(VariableSmiRequests, GetVariableTooSmallReportsTheSizeNeeded)
{
    // A room of 0 bytes is a valid request and serves to ask for the size: the data size field
    // goes in as 0 and comes back as 16.
    SmiExchange x = Send(GetVariableRequest(u"BetaLonger", kVendorB, 0));
    EXPECT_STATUS(x.Status(), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Get64At(x.Reply, kAccessDataSize), 16u);

    // One byte short of the 16 needed, the closest size that must still fail.
    Bytes request = GetVariableRequest(u"BetaLonger", kVendorB, 15);
    x = Send(request);
    EXPECT_STATUS(x.Status(), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Get64At(x.Reply, kAccessDataSize), 16u);
    // The comparison starts at the name because the fields before it do change: the status
    // replaces the function code and the data size goes from 15 to 16.
    EXPECT_TRUE(std::equal(x.Reply.begin() + kAccessNameOffset, x.Reply.end(), request.begin() + kAccessNameOffset))
        << "no data written into a room that is too small";
}

TEST_F(VariableSmiRequests, GetVariableOfAMissingVariable)
{
    // Alpha exists, but under kVendorA: name and GUID must both match. The second read has no room
    // at all and still gets EFI_NOT_FOUND, not EFI_BUFFER_TOO_SMALL.
    EXPECT_STATUS(Client().GetVariable(u"Alpha", kVendorB, 8).Status, EFI_NOT_FOUND);
    EXPECT_STATUS(Client().GetVariable(u"Nothing", kVendorA, 0).Status, EFI_NOT_FOUND);
}

TEST_F(VariableSmiRequests, GetVariableLengthRules)
{
    const Bytes good = GetVariableRequest(u"Alpha", kVendorA, 4); // 0x30 + 12 + 4
    Bytes unterminated = good;
    // Bytes 10 and 11 of the name hold its 0x0000. With 'X' there the sizes still add up, so only
    // a check of the last character can refuse the message.
    Put16At(unterminated, kAccessNameOffset + 10, u'X');
    // Behind the fixed part lie 16 bytes, and NameSize + DataSize must be exactly that. In the
    // wrapping row, 2^64 - 2 plus 18 comes to 16 in 64-bit arithmetic, the same as 12 + 4, so a
    // check of the sum alone would accept it; NameSize has to be held against the message length
    // by itself first.
    ExpectAll({
        {"fixed part only", Truncated(good, 0x30)},
        {"shorter than the fixed part", Truncated(good, 0x18)},
        {"NameSize 3", With64(good, kAccessNameSize, 3)},
        {"NameSize 0", With64(good, kAccessNameSize, 0)},
        {"NameSize 1", With64(good, kAccessNameSize, 1)},
        {"NameSize past the message", With64(good, kAccessNameSize, 18)},
        {"NameSize that wraps with DataSize",
         With64(With64(good, kAccessNameSize, ~uint64_t{1}), kAccessDataSize, 18)},
        {"last character not 0", unterminated},
        {"DataSize one more than the room", With64(good, kAccessDataSize, 5)},
        {"DataSize one less than the room", With64(good, kAccessDataSize, 3)},
        {"DataSize that wraps", With64(good, kAccessDataSize, ~uint64_t{0})},
        {"message longer than name and data", Extended(good, 2)},
        {"well formed", good, EFI_SUCCESS},
    });
}

// --- GetNextVariableName ---

TEST_F(VariableSmiRequests, GetNextVariableNameWalksEveryVariable)
{
    std::vector<VariableName> seen;
    std::u16string name;
    EFI_GUID guid{};
    // An empty name with a zero GUID starts the walk. Three variables take three calls and a
    // fourth that reports the end; the bound of 10 keeps a walk that never ends from hanging the
    // test, and the list would then fail the comparison below.
    for (int guard = 0; guard < 10; ++guard) {
        auto r = Client().GetNextVariableName(name, guid, 64);
        if (r.Status == EFI_NOT_FOUND)
            break;
        ASSERT_STATUS(r.Status, EFI_SUCCESS);
        // The reported size counts bytes and includes the 0x0000: Alpha gives 2 * (5 + 1) = 12.
        EXPECT_EQ(r.NameSize, 2 * (r.Name.size() + 1));
        seen.push_back({r.Name, r.Guid});
        // Name and GUID both go back in as the position for the next call. Keeping the old GUID
        // would break the step from Alpha to BetaLonger, which belong to different vendors.
        name = r.Name;
        guid = r.Guid;
    }
    EXPECT_THAT(seen, ::testing::ElementsAre(VariableName{u"Alpha", kVendorA}, VariableName{u"BetaLonger", kVendorB},
                                             VariableName{u"Gamma", kVendorA}));
}

TEST_F(VariableSmiRequests, GetNextVariableNameTooSmallReportsTheSizeNeeded)
{
    // Two bytes of room and an empty name: the first name needs 12.
    SmiExchange x = Send(GetNextVariableNameRequest(u"", EFI_GUID{}, 2));
    EXPECT_STATUS(x.Status(), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Get64At(x.Reply, kNameMessageNameSize), 12u);
    EXPECT_EQ(Get16At(x.Reply, kNameMessageNameOffset), 0u) << "name area left as it was";

    // From Alpha, BetaLonger needs 22 bytes; 12 are not enough.
    auto r = Client().GetNextVariableName(u"Alpha", kVendorA);
    EXPECT_STATUS(r.Status, EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(r.NameSize, 22u);
    // Exactly 22 bytes, 2 * (10 + 1), must be enough, so the limit is tested from both sides.
    r = Client().GetNextVariableName(u"Alpha", kVendorA, 22);
    EXPECT_STATUS(r.Status, EFI_SUCCESS);
    EXPECT_EQ(r.Name, u"BetaLonger");
}

TEST_F(VariableSmiRequests, GetNextVariableNameLengthRules)
{
    const Bytes good = GetNextVariableNameRequest(u"Alpha", kVendorA, 32);
    Bytes noNul = good;
    // Fills the whole 32-byte area, not just the five characters: the name may end anywhere inside
    // it, so a single zero character left over would still make it valid.
    std::fill(noNul.begin() + kNameMessageNameOffset, noNul.end(), 0x41);
    // NameSize states the room for the answer and must equal the 32 bytes behind the fixed part,
    // hence the refusals at 30 and 34. In the one-byte row size and area agree, so that message
    // has to be refused because one byte cannot hold a character.
    ExpectAll({
        {"fixed part only", Truncated(good, 0x20)},
        {"NameSize above the name area", With64(good, kNameMessageNameSize, 34)},
        {"NameSize below the name area", With64(good, kNameMessageNameSize, 30)},
        {"NameSize 1 with a one-byte area", With64(Truncated(good, 0x21), kNameMessageNameSize, 1)},
        {"no 0x0000 in the name area", noNul},
        {"well formed", good, EFI_SUCCESS},
    });
}

TEST_F(VariableSmiRequests, GetNextVariableNameReportsTheEnd)
{
    // Gamma is the last variable of the walk, so this is the regular end. An unknown previous name
    // gets a different status, which lets a caller tell a finished enumeration from a bad starting
    // point.
    auto r = Client().GetNextVariableName(u"Gamma", kVendorA, 64);
    EXPECT_STATUS(r.Status, EFI_NOT_FOUND);
    EXPECT_STATUS(Client().GetNextVariableName(u"Unknown", kVendorA, 64).Status, EFI_INVALID_PARAMETER)
        << "a previous name that exists nowhere: the service's answer is passed on";
}

// --- SetVariable ---

TEST_F(VariableSmiRequests, SetVariableWritesWhatTheMessageCarries)
{
    const Bytes data = {9, 8, 7, 6, 5};
    ASSERT_STATUS(Client().SetVariable(u"Delta", kVendorC, kNvBsRt, data), EFI_SUCCESS);
    // Reads the variable back without the client's GetVariable, so a mistake shared by both SMI
    // functions could not hide a wrong write.
    ReadResult direct = Read(u"Delta", kVendorC);
    EXPECT_STATUS(direct.Status, EFI_SUCCESS);
    EXPECT_EQ(direct.Attributes, kNvBsRt);
    EXPECT_EQ(direct.Data, data);

    // Replaced, then deleted (no data).
    ASSERT_STATUS(Client().SetVariable(u"Alpha", kVendorA, kNvBsRt, Bytes{0xAA}), EFI_SUCCESS);
    EXPECT_EQ(Client().GetVariable(u"Alpha", kVendorA, 1).Data, Bytes{0xAA});
    // Attributes 0 with empty data delete the variable. The message then ends right behind the
    // name, which the length rules must allow.
    ASSERT_STATUS(Client().SetVariable(u"Alpha", kVendorA, 0, {}), EFI_SUCCESS);
    EXPECT_STATUS(Client().GetVariable(u"Alpha", kVendorA, 8).Status, EFI_NOT_FOUND);
}

TEST_F(VariableSmiRequests, SetVariablePassesServiceErrorsOn)
{
    // A variable never changes volatility.
    EXPECT_STATUS(Client().SetVariable(u"Alpha", kVendorA, kBsRt, Bytes{1}), EFI_INVALID_PARAMETER);
    EXPECT_STATUS(Client().SetVariable(u"Missing", kVendorA, 0, {}), EFI_NOT_FOUND);
}

TEST_F(VariableSmiRequests, SetVariableLengthRules)
{
    const Bytes good = SetVariableRequest(u"Delta", kVendorC, kNvBsRt, Bytes{1, 2, 3});
    Bytes unterminated = good;
    Put16At(unterminated, kAccessNameOffset + 10, u'X');
    // The message is 0x30 + 12 + 3 bytes, leaving 15 for name and data. A NameSize of 16 is even
    // but one byte too many, and DataSize must be 3 exactly, neither 2 nor 4. The valid message is
    // not in this list because it would create Delta and spoil the check that follows.
    ExpectAll({
        {"fixed part only", Truncated(good, 0x30)},
        {"NameSize odd", With64(good, kAccessNameSize, 11)},
        {"NameSize 0", With64(good, kAccessNameSize, 0)},
        {"NameSize past the message", With64(good, kAccessNameSize, 16)},
        {"last character not 0", unterminated},
        {"DataSize one more", With64(good, kAccessDataSize, 4)},
        {"DataSize one less", With64(good, kAccessDataSize, 2)},
        {"trailing bytes", Extended(good, 1)},
    });
    EXPECT_STATUS(Read(u"Delta", kVendorC).Status, EFI_NOT_FOUND) << "nothing was written";
    // Sent last to prove that the base message is valid, so each refusal above is due to the one
    // change made in its row.
    EXPECT_STATUS(StatusOf(good), EFI_SUCCESS);
}

// --- QueryVariableInfo ---

TEST_F(VariableSmiRequests, QueryVariableInfoFillsTheThreeFields)
{
    auto r = Client().QueryVariableInfo(kNvBsRt);
    ASSERT_STATUS(r.Status, EFI_SUCCESS);
    EXPECT_EQ(r.MaximumVariableStorageSize, kMainStoreSize);
    EXPECT_GT(r.RemainingVariableStorageSize, 0u);
    // Strictly less than the whole store, because the variables the fixture has placed there
    // already take up space.
    EXPECT_LT(r.RemainingVariableStorageSize, kMainStoreSize);
    EXPECT_GT(r.MaximumVariableSize, 0u);
    EXPECT_LE(r.MaximumVariableSize, r.RemainingVariableStorageSize);

    EXPECT_STATUS(Client().QueryVariableInfo(0).Status, EFI_INVALID_PARAMETER) << "service refusal passed on";
}

TEST_F(VariableSmiRequests, QueryVariableInfoLengthRules)
{
    const Bytes good = QueryVariableInfoRequest(kNvBsRt);
    // This message has no variable part, so its length must be exactly 40 bytes: one byte more is
    // refused just like one byte less.
    ExpectAll({
        {"48 bytes", Extended(good, 8)},
        {"41 bytes", Extended(good, 1)},
        {"39 bytes", Truncated(good, 39)},
        {"function only", Truncated(good, 8)},
        {"40 bytes", good, EFI_SUCCESS},
    });
}

// --- LockVariable ---

TEST_F(VariableSmiRequests, LockVariableMakesTheVariableReadOnlyOnceLocked)
{
    ASSERT_STATUS(Client().LockVariable(u"Alpha", kVendorA), EFI_SUCCESS);
    EXPECT_STATUS(Client().LockVariable(u"Alpha", kVendorA), EFI_SUCCESS) << "locking again is fine";
    EXPECT_STATUS(Client().SetVariable(u"Alpha", kVendorA, kNvBsRt, Bytes{1}), EFI_SUCCESS)
        << "the registry checks nothing before the lock";

    // The test sets the flag itself. From here on the first SetVariable locks the registry before
    // it writes, which is what puts the mark on Alpha into force.
    Phase().SmmLocked = TRUE;
    EXPECT_STATUS(Client().SetVariable(u"Alpha", kVendorA, kNvBsRt, Bytes{2}), EFI_WRITE_PROTECTED);
    EXPECT_STATUS(Client().SetVariable(u"Gamma", kVendorA, kNvBs, Bytes{2}), EFI_SUCCESS) << "only Alpha";
    // The value is the one written before the lock, so the refused write left the data alone.
    EXPECT_EQ(Client().GetVariable(u"Alpha", kVendorA, 1).Data, Bytes{1});
}

TEST_F(VariableSmiRequests, LockVariableLengthRules)
{
    const Bytes good = LockVariableRequest(u"Alpha", kVendorA); // 0x20 + 12
    Bytes unterminated = good;
    Put16At(unterminated, kNameMessageNameOffset + 10, u'X');
    Bytes odd = Truncated(good, good.size() - 1);
    // Message and NameSize both shrink by one byte, to 0x20 + 11 and 11. They still agree, so the
    // row reaches past the comparison with the name area.
    Put64At(odd, kNameMessageNameSize, 11);
    ExpectAll({
        {"fixed part only", Truncated(good, 0x20)},
        {"NameSize above the name area", With64(good, kNameMessageNameSize, 14)},
        {"NameSize below the name area", With64(good, kNameMessageNameSize, 10)},
        {"NameSize odd", odd},
        {"last character not 0", unterminated},
        {"empty name", LockVariableRequest(u"", kVendorA)}, // refused by the policy service
    });
}

// --- RuntimeNotice and ArmWriteLock ---

TEST_F(VariableSmiRequests, RuntimeNoticeStartsTheRuntimePhase)
{
    ASSERT_TRUE(CacheIsActive(Rig().Module().Store.Cache));
    EXPECT_STATUS(StatusOf(Extended(FunctionOnlyRequest(kRuntimeNotice), 8)), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(Phase().AtRuntime);

    EXPECT_STATUS(Client().RuntimeNotice(), EFI_SUCCESS);
    EXPECT_TRUE(Phase().AtRuntime);
    EXPECT_FALSE(CacheIsActive(Rig().Module().Store.Cache)) << "lookups walk the stores from now on";
    EXPECT_STATUS(Client().RuntimeNotice(), EFI_SUCCESS) << "repeating it is harmless";

    // Reads still work without the cache; volatile variables cannot be created.
    EXPECT_EQ(Client().GetVariable(u"BetaLonger", kVendorB, 16).Data, Bytes(16, 0x5B));
    EXPECT_STATUS(Client().SetVariable(u"Fresh", kVendorA, kBsRt, Bytes{1}), EFI_INVALID_PARAMETER);
}

TEST_F(VariableSmiRequests, ArmWriteLockOnce)
{
    EXPECT_STATUS(StatusOf(Extended(FunctionOnlyRequest(kArmWriteLock), 1)), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(Phase().WriteLockArmed);
    EXPECT_STATUS(Client().ArmWriteLock(), EFI_SUCCESS);
    EXPECT_TRUE(Phase().WriteLockArmed);
    // Unlike RuntimeNotice, a repeated call is reported as an error, though the lock stays armed.
    EXPECT_STATUS(Client().ArmWriteLock(), EFI_ALREADY_STARTED);
    EXPECT_TRUE(Phase().WriteLockArmed);
}

// --- SetVariableProperty and GetVariableProperty ---

constexpr Property kFourBytes = {1, 0, kNvBsRt, 4, 4};

TEST_F(VariableSmiRequests, PropertiesGoInAndComeBackOut)
{
    ASSERT_STATUS(Client().SetVariableProperty(u"Sized", kVendorA, kFourBytes), EFI_SUCCESS);
    auto r = Client().GetVariableProperty(u"Sized", kVendorA);
    EXPECT_STATUS(r.Status, EFI_SUCCESS);
    EXPECT_EQ(r.Property, kFourBytes);

    // The message may carry bytes after the name.
    const size_t pool = Platform().Smram().BytesInUse();
    // Six bytes behind the name are tolerated here, whereas the variable access messages must end
    // exactly with their data. The pool figures taken around the call show that the SMRAM copy is
    // freed again.
    SmiExchange x = Client().Send(Extended(GetVariablePropertyRequest(u"Sized", kVendorA), 6));
    EXPECT_EQ(Platform().Smram().BytesInUse(), pool);
    EXPECT_STATUS(x.Status(), EFI_SUCCESS);
    EXPECT_EQ(PropertyAt(x.Reply, kPropertyRecord), kFourBytes);
    EXPECT_STATUS(Client().SetVariableProperty(u"Other", kVendorA, kFourBytes), EFI_SUCCESS);

    EXPECT_STATUS(Client().SetVariableProperty(u"Sized", kVendorA, Property{2, 0, 0, 0, 0}), EFI_INVALID_PARAMETER)
        << "revision 2 refused by the registry";
}

TEST_F(VariableSmiRequests, GetVariablePropertyOfAnUnknownVariable)
{
    Bytes request = GetVariablePropertyRequest(u"Nobody", kVendorA);
    // A recognisable pattern in the record field of the request: if the handler copied out a
    // record, even one of zeros, despite finding none, the pattern would be gone.
    Put64At(request, kPropertyRecord, 0x0123456789ABCDEFull);
    SmiExchange x = Send(request);
    EXPECT_STATUS(x.Status(), EFI_NOT_FOUND);
    EXPECT_EQ(Get64At(x.Reply, kPropertyRecord), 0x0123456789ABCDEFull) << "nothing copied out";
}

TEST_F(VariableSmiRequests, PropertyLengthRules)
{
    for (uint64_t function : {kSetVariableProperty, kGetVariableProperty}) {
        // Both functions share one message layout, so the request is built once and only its
        // function field at offset 0 is replaced.
        const Bytes good = With64(SetVariablePropertyRequest(u"Prop", kVendorA, kFourBytes), 0, function); // 0x38 + 10
        Bytes unterminated = good;
        Put16At(unterminated, kPropertyNameOffset + 8, u'X');
        // Ten bytes follow the fixed part, so a NameSize of 12 runs past the end. The wrapping row
        // adds 2^64 - 2 to 0x38 and arrives at 0x36, less than the message length, so comparing
        // that sum with the length would let it through. There is no row for trailing bytes
        // because these messages may carry them.
        ExpectAll({
            {"fixed part only", Truncated(good, 0x38)},
            {"NameSize odd", With64(good, kPropertyNameSize, 9)},
            {"NameSize 0", With64(good, kPropertyNameSize, 0)},
            {"NameSize past the message", With64(good, kPropertyNameSize, 12)},
            {"NameSize that wraps", With64(good, kPropertyNameSize, ~uint64_t{1})},
            {"last character not 0", unterminated},
        });
    }
}

// --- After SmmLocked ---

TEST_F(VariableSmiRequests, LockVariableAndSetVariablePropertyRefusedAfterSmmLocked)
{
    Phase().SmmLocked = TRUE;
    // Both messages are well formed, so the status can only come from the locked state. The
    // truncated messages below then tell which check each function makes first.
    EXPECT_STATUS(StatusOf(LockVariableRequest(u"Alpha", kVendorA)), EFI_ACCESS_DENIED);
    EXPECT_STATUS(StatusOf(SetVariablePropertyRequest(u"Alpha", kVendorA, kFourBytes)), EFI_ACCESS_DENIED);
    // SetVariableProperty refuses before it looks at the message at all.
    EXPECT_STATUS(StatusOf(Truncated(SetVariablePropertyRequest(u"Alpha", kVendorA, kFourBytes), 8)),
                  EFI_ACCESS_DENIED);
    // LockVariable checks its message first.
    EXPECT_STATUS(StatusOf(Truncated(LockVariableRequest(u"Alpha", kVendorA), 0x20)), EFI_INVALID_PARAMETER);
    // Reading properties still works.
    EXPECT_STATUS(Client().GetVariableProperty(u"Alpha", kVendorA).Status, EFI_NOT_FOUND);
}

TEST_F(VariableSmiRequests, FirstSetVariableAfterSmmLockedLocksTheRegistry)
{
    // A read-only mark placed during boot.
    ASSERT_STATUS(Client().SetVariableProperty(u"Alpha", kVendorA, Property{1, 1, 0, 0, 0xFFFF}), EFI_SUCCESS);
    EXPECT_STATUS(Client().SetVariable(u"Alpha", kVendorA, kNvBsRt, Bytes{1}), EFI_SUCCESS)
        << "an open registry checks nothing";
    EXPECT_FALSE(Rig().Module().Policy.CheckRegistry.ChecksLocked);

    // SMM is locked, but the ready-to-lock handler did not lock the registry.
    Phase().SmmLocked = TRUE;
    EXPECT_FALSE(Rig().Module().Policy.CheckRegistry.ChecksLocked);
    // The first SetVariable locks it before its own message is checked, so
    // its own write is already bound by the mark.
    EXPECT_STATUS(Client().SetVariable(u"Alpha", kVendorA, kNvBsRt, Bytes{2}), EFI_WRITE_PROTECTED);
    EXPECT_TRUE(Rig().Module().Policy.CheckRegistry.ChecksLocked);
    EXPECT_TRUE(Phase().SmiLockedChecks);
    EXPECT_EQ(Client().GetVariable(u"Alpha", kVendorA, 1).Data, Bytes{1});
}

TEST_F(VariableSmiRequests, EvenAMalformedSetVariableLocksTheRegistry)
{
    Phase().SmmLocked = TRUE;
    EXPECT_STATUS(StatusOf(FunctionOnlyRequest(kSetVariable)), EFI_INVALID_PARAMETER);
    EXPECT_TRUE(Rig().Module().Policy.CheckRegistry.ChecksLocked);
    EXPECT_STATUS(RegisterWriteCheckHandler(EndOfBootWriteGuard), EFI_ACCESS_DENIED);
}

TEST_F(VariableSmiRequests, OtherRequestsDoNotLockTheRegistry)
{
    Phase().SmmLocked = TRUE;
    Client().GetVariable(u"Alpha", kVendorA, 4);
    Client().QueryVariableInfo(kNvBsRt);
    Client().GetVariableProperty(u"Alpha", kVendorA);
    EXPECT_FALSE(Rig().Module().Policy.CheckRegistry.ChecksLocked);
    EXPECT_FALSE(Phase().SmiLockedChecks);
}

// --- Function codes ---

TEST_F(VariableSmiRequests, UnknownFunctionCodes)
{
    // Some of these codes differ from a valid one only in the top two bits, such as
    // 0x4000000000000002 and 0x8000000000000002, so a handler that looked at the low bits alone
    // would accept them.
    for (uint64_t code : {0xC000000000000009ull, 0xC0000000000000FFull, 0x0ull, 0x4000000000000002ull,
                          0x8000000000000002ull, ~0ull}) {
        // The 0x40 extra bytes give every code room for a fixed part, so that the refusal is not
        // merely due to a message of 8 bytes.
        Bytes message = Extended(FunctionOnlyRequest(code), 0x40);
        EXPECT_STATUS(StatusOf(message), EFI_INVALID_PARAMETER) << std::hex << code;
    }
}

// A keyed memory-overwrite lock sent through the SMI: the key is held only
// in the driver's state, every SMRAM pool block that carried a copy of the
// request is wiped before it is freed, and after a wrong try no live block
// holds either key.
TEST_F(VariableSmiRequests, AKeyedMemoryOverwriteLockLeavesNoKeyInFreedPool)
{
    const EFI_GUID lockGuid = {0xBB983CCF, 0x151D, 0x40E1, {0xA0, 0x7B, 0x4A, 0x17, 0xBE, 0x16, 0x82, 0x92}};
    const Bytes key = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    const Bytes otherKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFF};
    InitMemoryOverwriteState(Rig().Module().Write.MemoryOverwrite);
    ASSERT_STATUS(ReadyToLockHandler(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr, nullptr), EFI_SUCCESS);
    std::vector<Bytes> freed;
    Platform().Smram().SetFreeObserver([&](std::span<const uint8_t> block) { freed.emplace_back(block.begin(), block.end()); });

    EXPECT_STATUS(Client().SetVariable(u"MemoryOverwriteRequestControlLock", lockGuid, 0x07, key), EFI_SUCCESS);
    EXPECT_STATUS(Client().SetVariable(u"MemoryOverwriteRequestControlLock", lockGuid, 0x07, otherKey),
                  EFI_ACCESS_DENIED);
    Platform().Smram().SetFreeObserver(nullptr);

    ASSERT_GE(freed.size(), 2u) << "each request was copied into SMRAM pool";
    for (const Bytes& block : freed) {
        for (const Bytes* secret : {&key, &otherKey})
            EXPECT_EQ(std::search(block.begin(), block.end(), secret->begin(), secret->end()), block.end())
                << "a freed block still holds a key";
    }
    EXPECT_FALSE(Platform().Smram().PoolHolds(key));
    EXPECT_FALSE(Platform().Smram().PoolHolds(otherKey));
}

} // namespace
} // namespace smitest
