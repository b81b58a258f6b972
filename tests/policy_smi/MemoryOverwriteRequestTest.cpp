// The memory-overwrite-request control: the ready-to-lock handler and every
// transition of the lock, driven through SetVariable as the operating system
// reaches it.
#include <algorithm>

#include "platform/Guids.h"
#include "tests/policy_smi/PolicyTestSupport.h"
#include "varstore/StartupNotifications.h"
#include "varstore/write/MemoryOverwriteRequest.h"
#include "varstore/write/SetVariable.h"

namespace policytest {
namespace {

const EFI_GUID kLockGuid = {0xBB983CCF, 0x151D, 0x40E1, {0xA0, 0x7B, 0x4A, 0x17, 0xBE, 0x16, 0x82, 0x92}};
const EFI_GUID kControlGuid = {0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};
const std::u16string kLock = u"MemoryOverwriteRequestControlLock";
const std::u16string kControl = u"MemoryOverwriteRequestControl";
// Non-volatile, boot-service and runtime access together. The steps that pass 0x03 drop the
// runtime bit and expect EFI_INVALID_PARAMETER.
constexpr UINT32 kMorAttributes = 0x07;

const Bytes kKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
// Differs from kKey in the last byte alone, so a comparison that stopped short of all eight bytes
// would take one key for the other.
const Bytes kOtherKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFF};

class MemoryOverwriteTest : public PolicyFixture {
protected:
    void ReadyToLock() { ASSERT_STATUS(ReadyToLockHandler(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr, nullptr), EFI_SUCCESS); }

    // An empty data reaches SetVariable as a null pointer with size 0, which is how the tests ask
    // for a delete.
    EFI_STATUS WriteLock(Bytes data, UINT32 attributes = kMorAttributes)
    {
        return Write(kLock, kLockGuid, attributes, std::move(data));
    }
    EFI_STATUS WriteControl(Bytes data, UINT32 attributes = kMorAttributes)
    {
        return Write(kControl, kControlGuid, attributes, std::move(data));
    }
    // Drops the read status; a test that expects a missing variable has to look at
    // Read(...).Status instead.
    Bytes LockValue() { return Read(kLock, kLockGuid).Data; }
    Bytes ControlValue() { return Read(kControl, kControlGuid).Data; }

    // Searches the raw bytes of the main store rather than reading variables, so a key left behind
    // in any record would be found, whichever variable it belongs to.
    bool ImageContains(const Bytes& needle)
    {
        const Bytes& image = Session().MainImage();
        return std::search(image.begin(), image.end(), needle.begin(), needle.end()) != image.end();
    }
};

TEST_F(MemoryOverwriteTest, BeforeReadyToLockBothVariablesAreOrdinary)
{
    // Neither 5 here nor 0x10 below would get through once the filter is on; their success shows
    // that no value check runs yet.
    EXPECT_STATUS(WriteLock({5}), EFI_SUCCESS);
    EXPECT_EQ(LockValue(), Bytes{5});
    EXPECT_STATUS(WriteControl({0x10}), EFI_SUCCESS);
    EXPECT_EQ(ControlValue(), Bytes{0x10});
    EXPECT_STATUS(WriteLock(kKey), EFI_SUCCESS) << "a key is plain data while the filter is off";
    EXPECT_EQ(LockValue(), kKey);
    // Size 0 with attributes 0 deletes the request variable here. The same call after
    // ready-to-lock is refused with EFI_INVALID_PARAMETER, as the scenarios below show.
    EXPECT_STATUS(WriteControl({}, 0), EFI_SUCCESS);
    EXPECT_EQ(Read(kControl, kControlGuid).Status, EFI_NOT_FOUND);
}

TEST_F(MemoryOverwriteTest, ReadyToLockCreatesTheVariablesAndLocksTheRegistries)
{
    ReadyToLock();
    EXPECT_TRUE(Phase().SmmLocked);
    EXPECT_TRUE(Module().Write.MemoryOverwrite.FilterActive);
    // The filter being on and the lock being set are separate states: right after the handler has
    // run, requests are checked but still accepted.
    EXPECT_FALSE(Module().Write.MemoryOverwrite.Locked);
    ReadResult lock = Read(kLock, kLockGuid);
    EXPECT_STATUS(lock.Status, EFI_SUCCESS);
    EXPECT_EQ(lock.Attributes, kMorAttributes);
    EXPECT_EQ(lock.Data, Bytes{0});
    ReadResult control = Read(kControl, kControlGuid);
    EXPECT_STATUS(control.Status, EFI_SUCCESS);
    EXPECT_EQ(control.Attributes, kMorAttributes);
    EXPECT_EQ(control.Data, Bytes{0});

    // The two registries answer differently once locked: the policy table with
    // EFI_WRITE_PROTECTED, the check registry with EFI_ACCESS_DENIED.
    EXPECT_STATUS(Register(Named(u"Late")), EFI_WRITE_PROTECTED) << "write policies locked";
    EXPECT_STATUS(RegisterWriteCheckHandler(CheckWritePolicy), EFI_ACCESS_DENIED) << "check registry locked";
}

TEST_F(MemoryOverwriteTest, ReadyToLockClearsAnOldLockAndKeepsAnExistingRequest)
{
    // Replaces the empty instance from SetUp. Both variables are in the image before the handler
    // runs, so it meets them as existing: the lock goes from 2 back to 0, the request stays 0x11.
    Boot({Var(kLock, kLockGuid, {2}, kMorAttributes), Var(kControl, kControlGuid, {0x11}, kMorAttributes)});
    ReadyToLock();
    EXPECT_EQ(LockValue(), Bytes{0}) << "a lock of the previous boot means nothing now";
    EXPECT_EQ(ControlValue(), Bytes{0x11});
    EXPECT_FALSE(Module().Write.MemoryOverwrite.Locked);
}

TEST_F(MemoryOverwriteTest, HandlerRunsOnTheReadyToLockNotification)
{
    // Registered as late initialisation registers it.
    VOID* registration = nullptr;
    ASSERT_STATUS(Module().Platform.Smst->SmmRegisterProtocolNotify(&EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID,
                                                                    ReadyToLockHandler, &registration),
                  EFI_SUCCESS);
    // Registering the notification must not run the handler by itself; only the installation below
    // does.
    EXPECT_FALSE(Phase().SmmLocked);
    EFI_HANDLE handle = nullptr;
    // Lends the protocol a non-null interface address; its value plays no part in the test.
    static int readyToLock;
    ASSERT_STATUS(Platform().InstallSmmProtocol(&handle, EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID, &readyToLock),
                  EFI_SUCCESS);
    EXPECT_TRUE(Phase().SmmLocked);
    EXPECT_TRUE(Module().Write.MemoryOverwrite.FilterActive);
    EXPECT_EQ(LockValue(), Bytes{0});
}

// One step of a lock scenario after the ready-to-lock point: a write of the
// lock variable ("lock") or the request variable ("control"), its status and
// the lock variable's stored value afterwards.
struct Step {
    // LockTransitions sends "lock" to WriteLock and any other text to WriteControl, so a misspelt
    // "lock" would silently write the request variable.
    const char* Variable;
    Bytes Data;
    EFI_STATUS Expected;
    uint8_t LockAfter;
    // Comes last so that a step can leave it out; only the steps that test attributes or deletes
    // name it.
    UINT32 Attributes = kMorAttributes;
};

// The steps share one boot and build on each other: the state a step leaves behind is where the
// next one starts.
struct Scenario {
    const char* What;
    std::vector<Step> Steps;
};

// Stored lock values are 0 for open, 1 for locked without a key and 2 for locked with one. In the
// keyed scenario kKey takes 0 to 2, the same key takes 2 back to 0, and kOtherKey can then set a
// new lock. While locked, even writing 1 over 1 is denied.
std::vector<Scenario> Scenarios()
{
    const EFI_STATUS ok = EFI_SUCCESS, denied = EFI_ACCESS_DENIED, invalid = EFI_INVALID_PARAMETER;
    // The last scenario fixes the order of checks: with the lock at 1, a request of 0x10 still
    // gives EFI_INVALID_PARAMETER, so the value is judged before the lock. Deletes differ too:
    // EFI_WRITE_PROTECTED for the lock variable, EFI_INVALID_PARAMETER for the request.
    return {
        {"unlocked writes",
         {{"lock", {0}, ok, 0}, {"control", {0x01}, ok, 0}, {"control", {0x11}, ok, 0}, {"control", {0x00}, ok, 0}}},
        {"lock without key holds until reset",
         {{"lock", {1}, ok, 1},
          {"control", {0x01}, denied, 1},
          {"lock", {0}, denied, 1},
          {"lock", {1}, denied, 1},
          {"lock", kKey, denied, 1}}},
        {"keyed lock opens with its key",
         {{"lock", kKey, ok, 2},
          {"control", {0x01}, denied, 2},
          {"lock", {0}, denied, 2},
          {"lock", kKey, ok, 0},
          {"control", {0x01}, ok, 0},
          {"lock", kOtherKey, ok, 2},
          {"lock", kOtherKey, ok, 0}}},
        {"a wrong key ends every chance until reset",
         {{"lock", kKey, ok, 2},
          {"lock", kOtherKey, denied, 2},
          {"lock", kKey, denied, 2},
          {"control", {0x00}, denied, 2}}},
        {"a zero key gives a lock no key opens",
         {{"lock", Bytes(8, 0), ok, 2}, {"lock", Bytes(8, 0), denied, 2}, {"control", {0x01}, denied, 2}}},
        {"checks of the lock variable",
         {{"lock", {2}, invalid, 0},
          {"lock", {0, 0}, invalid, 0},
          {"lock", Bytes(9, 1), invalid, 0},
          {"lock", {1}, invalid, 0, 0x03},
          {"lock", {1}, EFI_WRITE_PROTECTED, 0, 0},
          {"lock", {}, EFI_WRITE_PROTECTED, 0}}},
        {"checks of the request variable",
         {{"control", {0x10}, invalid, 0},
          {"control", {0x02}, invalid, 0},
          {"control", {0x01}, invalid, 0, 0x03},
          {"control", {}, invalid, 0, 0},
          {"control", {0x01, 0x00}, invalid, 0},
          {"lock", {1}, ok, 1},
          {"control", {0x10}, invalid, 1}}},
    };
}

TEST_F(MemoryOverwriteTest, LockTransitions)
{
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.What);
        // Several scenarios end in a lock that no write can open, so the next one needs a new
        // instance.
        Boot({});
        ReadyToLock();
        for (size_t i = 0; i < s.Steps.size(); ++i) {
            const Step& step = s.Steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            bool lock = std::string(step.Variable) == "lock";
            EFI_STATUS status = lock ? WriteLock(step.Data, step.Attributes) : WriteControl(step.Data, step.Attributes);
            EXPECT_STATUS(status, step.Expected);
            EXPECT_EQ(LockValue(), Bytes{step.LockAfter});
            // The request is compared after accepted writes only; for refused ones the status and
            // the lock value are the check.
            if (!lock && status == EFI_SUCCESS)
                EXPECT_EQ(ControlValue(), step.Data);
        }
    }
}

TEST_F(MemoryOverwriteTest, TheKeyStaysInSmramAndIsWipedAfterOneTry)
{
    ReadyToLock();
    ASSERT_STATUS(WriteLock(kKey), EFI_SUCCESS);
    EXPECT_FALSE(ImageContains(kKey)) << "the store only learns that a key is set";
    // The length comes from kKey, so eight bytes of LockKey are compared.
    EXPECT_TRUE(std::equal(kKey.begin(), kKey.end(), Module().Write.MemoryOverwrite.LockKey));

    EXPECT_STATUS(WriteLock(kOtherKey), EFI_ACCESS_DENIED);
    EXPECT_TRUE(std::all_of(std::begin(Module().Write.MemoryOverwrite.LockKey), std::end(Module().Write.MemoryOverwrite.LockKey),
                            [](UINT8 b) { return b == 0; }));
    // The wipe must not open the lock: Locked stays set with the key gone, which is why the right
    // key fails afterwards as well.
    EXPECT_TRUE(Module().Write.MemoryOverwrite.Locked);
    EXPECT_FALSE(ImageContains(kKey));
    EXPECT_FALSE(ImageContains(kOtherKey));
}

TEST_F(MemoryOverwriteTest, OtherVariablesPassTheFilter)
{
    ReadyToLock();
    // With the lock set, a request under its own GUID would be denied. The writes below succeed
    // because name and GUID must both match.
    ASSERT_STATUS(WriteLock({1}), EFI_SUCCESS);
    EXPECT_STATUS(Write(kControl, kLockGuid, kNvBs, {0x55}), EFI_SUCCESS) << "the name under another GUID";
    EXPECT_STATUS(Write(kLock, kControlGuid, kNvBs, {0x55, 0x66}), EFI_SUCCESS);
    EXPECT_STATUS(Write(u"Other", kVendorA, kNvBs, {1}), EFI_SUCCESS);
    CHAR16 name[] = u"MemoryOverwriteRequestControlLock";
    VarStoreModule& m = Module();
    // Called directly because the Write helper passes a GUID every time. The name is the lock
    // variable's own, yet with a null GUID the filter does not claim the call; name doubles as one
    // byte of data.
    EXPECT_STATUS(MemoryOverwriteRequestFilter(m.Store, m.Flash, m.Write, m.Startup.Phase, m.Startup.Mirror,
                                               &m.Platform, m.Io, name, nullptr, kMorAttributes, 1, name),
                  EFI_UNSUPPORTED);
}

} // namespace
} // namespace policytest
