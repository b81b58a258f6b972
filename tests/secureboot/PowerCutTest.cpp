// Power cut at every flash operation of a PK enrolment (Setup to User mode),
// of a signed PK delete and of a db append on the board's two-copy store:
// after the reboot the board is in the old or the new mode with the old or
// the new keys, in the mode that goes with the PK it has, and the append is
// whole or absent.
#include "tests/secureboot/SecureBootRig.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "varstore/VarStoreModule.h"

namespace sbtest {
namespace {

constexpr Stamp kT1 = {2024, 1, 1, 0, 0, 0};
constexpr Stamp kT2 = {2024, 1, 2, 0, 0, 0};

class SecureBootPowerCutTest : public SecureBootRig {
protected:
    // Flash operations the write takes when nothing interrupts it.
    uint64_t OperationsOf(const std::function<EFI_STATUS()>& write)
    {
        uint64_t before = Board().Flash().Counters().Operations();
        EXPECT_EQ(write(), EFI_SUCCESS);
        return Board().Flash().Counters().Operations() - before;
    }
    // Saves the current part so that every cut starts from it.
    void Snapshot() { saved_ = Bytes(Board().Flash().Array().begin(), Board().Flash().Array().end()); }
    void Restore()
    {
        PowerOn();
        Board().Flash().WriteDirect(Board().Flash().Base(), saved_);
        PowerOn(); // the driver reads the restored part
    }
    // Restores the snapshot and cuts the power after n operations of the
    // write (the interrupted one half done).
    void CutDuring(uint64_t n, const std::function<EFI_STATUS()>& write)
    {
        Restore();
        Board().Flash().SchedulePowerCut({.AfterOperations = n, .BytesDone = 7, .PartialByte = true, .Seed = n + 1});
        write();
        ASSERT_TRUE(Board().Flash().PowerLost());
    }
    // The same, and the board powered on again.
    void CutAndReboot(uint64_t n, const std::function<EFI_STATUS()>& write)
    {
        CutDuring(n, write);
        PowerOn();
    }
    // What the operating system reads after the reboot follows PK, whichever
    // of the two writes (the key, then "DeploymentModeNv") the cut fell
    // between: with a PK the board is in User mode and enforces, without one
    // it is in Setup mode; these are UEFI's published values for the two.
    void ExpectPublishedModeFollowsPk()
    {
        const bool enrolled = Exists(u"PK", kGlobal);
        EXPECT_EQ(Byte(u"SetupMode", kGlobal), enrolled ? 0 : 1) << "PK " << enrolled;
        EXPECT_EQ(Byte(u"SecureBoot", kGlobal), enrolled ? 1 : 0) << "PK " << enrolled;
        EXPECT_EQ(Byte(u"AuditMode", kGlobal), 0);
        EXPECT_EQ(Byte(u"DeployedMode", kGlobal), 0);
        EXPECT_EQ(Byte(u"DeploymentModeNv", kDeploymentMode), enrolled ? 0 : 1) << "the stored mode is in step too";
    }

private:
    Bytes saved_;
};

TEST_F(SecureBootPowerCutTest, PkEnrolmentIsWholeOrNotThere)
{
    Keys.MakeKey("PK");
    const Bytes pk = Keys.SignatureList("PK");
    const Bytes payload = Keys.SignedPayload("PK", pk, "PK", kT1);
    auto enrol = [&] { return Set(u"PK", kGlobal, kAuthAttributes, payload); };
    PowerOn();
    Snapshot();
    const uint64_t total = OperationsOf(enrol);
    ASSERT_GT(total, 0u);
    RecordProperty("flash_operations", std::to_string(total));
    for (uint64_t n = 0; n < total; ++n) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total));
        CutAndReboot(n, enrol);
        const bool enrolled = Exists(u"PK", kGlobal);
        if (enrolled)
            EXPECT_EQ(Data(u"PK", kGlobal), pk);
        const uint32_t mode = gVarStore->Auth.SecureBoot.SecureBootMode;
        EXPECT_EQ(mode, enrolled ? 0u : 1u) << "PK " << enrolled;
        EXPECT_EQ(Byte(u"SetupMode", kGlobal), mode == 1 ? 1 : 0);
        // Whatever the cut left, the enrolment can be finished.
        if (!enrolled)
            EXPECT_EQ(enrol(), EFI_SUCCESS);
    }
}

// A cut at every flash operation of a PK enrolment (Setup, no keys) and of
// a PK delete signed by the PK (User mode): the board reboots in the mode
// that goes with the PK it finds, never in Setup with a PK or in User
// without one; and a cut during the repair at that boot is mended at the
// one after.
enum class PkWrite { Enrol, SignedDelete };

class PkWritePowerCut : public SecureBootPowerCutTest, public ::testing::WithParamInterface<PkWrite> {
protected:
    // The board before the write (a factory board, or one whose PK its
    // owner enrolled), snapshot taken; the write's payload.
    Bytes Prepare()
    {
        Keys.MakeKey("PK");
        PowerOn();
        Bytes payload = Keys.SignedPayload("PK", Keys.SignatureList("PK"), "PK", kT1);
        if (GetParam() == PkWrite::SignedDelete) {
            EXPECT_EQ(Set(u"PK", kGlobal, kAuthAttributes, payload), EFI_SUCCESS);
            PowerOn();
            EXPECT_EQ(Byte(u"SecureBoot", kGlobal), 1);
            payload = Keys.SignedPayload("PK", {}, "PK", kT2);
        }
        Snapshot();
        return payload;
    }
};

TEST_P(PkWritePowerCut, PublishedModeFollowsPkAfterTheReboot)
{
    const Bytes payload = Prepare();
    auto write = [&] { return Set(u"PK", kGlobal, kAuthAttributes, payload); };
    const uint64_t total = OperationsOf(write);
    ASSERT_GT(total, 0u);
    RecordProperty("flash_operations", std::to_string(total));
    if (GetParam() == PkWrite::SignedDelete) {
        // Published at once, not at the next boot: nothing is verified any more.
        EXPECT_EQ(Byte(u"SetupMode", kGlobal), 1);
        EXPECT_EQ(Byte(u"SecureBoot", kGlobal), 0);
    }
    for (uint64_t n = 0; n < total; ++n) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total));
        CutAndReboot(n, write);
        ExpectPublishedModeFollowsPk();
    }
}

TEST_P(PkWritePowerCut, RepairCutShortIsMendedAtTheNextBoot)
{
    const Bytes payload = Prepare();
    auto write = [&] { return Set(u"PK", kGlobal, kAuthAttributes, payload); };
    const uint64_t total = OperationsOf(write);
    for (uint64_t n = 0; n < total; ++n) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total));
        CutDuring(n, write);
        // The boot after the cut, itself cut at its first flash operation
        // (the repair's, when the mode needed one).
        PowerOnCutAfter(0);
        PowerOn();
        ExpectPublishedModeFollowsPk();
    }
}

INSTANTIATE_TEST_SUITE_P(PlatformKey, PkWritePowerCut, ::testing::Values(PkWrite::Enrol, PkWrite::SignedDelete),
                         [](const auto& info) { return info.param == PkWrite::Enrol ? "Enrolment" : "SignedDelete"; });

// Cut points of a sweep: all of them with VARSTORE_LONG_SWEEP set, else
// about 24 spread over the operations (the CI form).
std::vector<uint64_t> CutPoints(uint64_t total)
{
    uint64_t step = std::getenv("VARSTORE_LONG_SWEEP") != nullptr ? 1 : std::max<uint64_t>(1, total / 24);
    std::vector<uint64_t> points;
    for (uint64_t n = 0; n < total; n += step)
        points.push_back(n);
    if (points.back() != total - 1)
        points.push_back(total - 1);
    return points;
}

class DbAppendPowerCut : public SecureBootPowerCutTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DbAppendPowerCut, AppendIsWholeOrNotThere)
{
    const bool fullStore = GetParam();
    for (const char* name : {"PK", "KEK", "db", "db2"})
        Keys.MakeKey(name);
    const Bytes db = Keys.SignatureList("db");
    const Bytes db2 = Keys.SignatureList("db2");
    PowerOn();
    ASSERT_EQ(Set(u"KEK", kGlobal, kAuthAttributes, KeyTools::UnsignedPayload(kT1, Keys.SignatureList("KEK"))),
              EFI_SUCCESS);
    ASSERT_EQ(Set(u"db", kImageSecurity, kAuthAttributes, KeyTools::UnsignedPayload(kT1, db)), EFI_SUCCESS);
    ASSERT_EQ(Set(u"PK", kGlobal, kAuthAttributes, Keys.SignedPayload("PK", Keys.SignatureList("PK"), "PK", kT1)),
              EFI_SUCCESS);
    if (fullStore) {
        // Leave too little room for the append's record: the store is
        // rebuilt into the other copy on its behalf.
        for (int i = 0; i < 64; ++i) {
            uint64_t remaining = Board().Client().QueryVariableInfo(0x07).RemainingVariableStorageSize;
            if (remaining < 1024)
                break;
            uint64_t size = std::min<uint64_t>(remaining - 600, 0x8000);
            ASSERT_EQ(Set(u"Filler" + std::u16string(1, char16_t(u'A' + i)), kVendor, 0x07, Bytes(size, uint8_t(i))),
                      EFI_SUCCESS);
        }
    }
    const Bytes payload = Keys.SignedPayload("db", db2, "KEK", kT2, true);
    auto append = [&] { return Set(u"db", kImageSecurity, kAppendAttributes, payload); };
    Snapshot();
    const uint64_t erasesBefore = Board().Flash().Counters().EraseOps;
    const uint64_t total = OperationsOf(append);
    ASSERT_GT(total, 0u);
    EXPECT_EQ(Board().Flash().Counters().EraseOps > erasesBefore, fullStore) << "a full store is rebuilt";
    RecordProperty("flash_operations", std::to_string(total));
    for (uint64_t n : CutPoints(total)) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total));
        CutAndReboot(n, append);
        const Bytes now = Data(u"db", kImageSecurity);
        EXPECT_TRUE(now == db || now == Concat(db, db2)) << now.size() << " bytes";
        EXPECT_EQ(gVarStore->Auth.SecureBoot.SecureBootMode, 0u);
        EXPECT_EQ(append(), EFI_SUCCESS) << "the append applies once power is back (or adds nothing)";
        EXPECT_EQ(Data(u"db", kImageSecurity), Concat(db, db2));
    }
}

INSTANTIATE_TEST_SUITE_P(Store, DbAppendPowerCut, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FullStoreRebuilt" : "RecordAppended"; });

} // namespace
} // namespace sbtest
