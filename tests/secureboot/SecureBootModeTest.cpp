// The Secure Boot mode and its variables on the board: the transitions a
// PK write makes, the pre-boot key-management privilege and the vendor-keys
// flag, the read-only variables and the setup options behind the CMOS flag.
#include "tests/secureboot/SecureBootRig.h"

#include "varstore/VarStoreModule.h"
#include "varstore/write/SetVariable.h"

namespace sbtest {
namespace {

constexpr Stamp kT1 = {2024, 1, 1, 0, 0, 0};
constexpr Stamp kT2 = {2024, 1, 2, 0, 0, 0};
constexpr Stamp kT3 = {2024, 1, 3, 0, 0, 0};

class SecureBootModeTest : public SecureBootRig {
protected:
    // The instance the board's image entry allocated.
    static VarStoreModule& Instance() { return *gVarStore; }

    // The persistent mode as the firmware itself stores it; seen at the next boot.
    void StoreMode(uint8_t mode)
    {
        std::u16string name = u"DeploymentModeNv";
        EFI_GUID guid = kDeploymentMode;
        VarStoreModule& m = Instance();
        ASSERT_EQ(UpdateVariable(m.Store, m.Flash, m.Write, m.Startup.Phase, &m.Platform,
                                 reinterpret_cast<CHAR16*>(name.data()), &guid, 0x07, 1, &mode),
                  EFI_SUCCESS);
    }
    uint32_t Mode() { return Instance().Auth.SecureBoot.SecureBootMode; }
    void GrantSetupAccess() { ASSERT_EQ(Set(u"QorSecureBootAccess", kSecureBootAccess, 0x02, {0}), EFI_SUCCESS); }
    EFI_STATUS WriteDb(const Stamp& stamp, const Bytes& data)
    {
        return Set(u"db", kImageSecurity, kAuthAttributes, KeyTools::UnsignedPayload(stamp, data));
    }
};

TEST_F(SecureBootModeTest, PkWritesMoveTheModeAsTheTableSays)
{
    Keys.MakeKey("PK");
    Keys.MakeKey("PK2");
    const Bytes pk = Keys.SignatureList("PK");
    const Bytes pk2 = Keys.SignatureList("PK2");
    enum class Write { Enrol, Replace, Delete };
    // The mode stored before the power-on, and the one start-up settles on
    // (a stored Setup or Audit with a PK is the trace of a cut between the
    // key's write and the mode's). "SecureBoot" drops to 0 as soon as the
    // PK is gone; an enrolment takes effect at the next boot.
    struct Row {
        const char* What;
        uint8_t Stored;
        bool PkBefore;
        uint32_t AtBoot;
        Write Action;
        uint32_t After;
        int SetupModeAfter;
        int SecureBootAfter;
        int AuditModeAfter;
        int DeployedModeAfter;
    };
    const Row rows[] = {
        {"Setup, PK enrolled", 1, false, 1, Write::Enrol, 0, 0, 0, 0, 0},
        {"User, PK deleted", 0, true, 0, Write::Delete, 1, 1, 0, 0, 0},
        {"User, PK replaced", 0, true, 0, Write::Replace, 0, 0, 1, 0, 0},
        {"Setup with a PK boots User, PK deleted", 1, true, 0, Write::Delete, 1, 1, 0, 0, 0},
        {"Audit with a PK boots Deployed, PK deleted", 2, true, 3, Write::Delete, 1, 1, 0, 0, 0},
        {"Deployed, PK replaced", 3, true, 3, Write::Replace, 3, 0, 1, 0, 1},
        {"Audit, PK enrolled: to Deployed", 2, false, 2, Write::Enrol, 3, 0, 0, 0, 1},
        {"Deployed, PK deleted: to Setup", 3, true, 3, Write::Delete, 1, 1, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.What);
        FactoryReset();
        PowerOn(host::BoardPhase::DriverStarted);
        if (r.PkBefore)
            ASSERT_EQ(Set(u"PK", kGlobal, kAuthAttributes, KeyTools::UnsignedPayload(kT1, pk)), EFI_SUCCESS);
        StoreMode(r.Stored);
        PowerOn();
        ASSERT_EQ(Mode(), r.AtBoot);
        EFI_STATUS status = EFI_ABORTED;
        switch (r.Action) {
        case Write::Enrol:
            status = Set(u"PK", kGlobal, kAuthAttributes, Keys.SignedPayload("PK", pk, "PK", kT2));
            break;
        case Write::Replace:
            status = Set(u"PK", kGlobal, kAuthAttributes, Keys.SignedPayload("PK", pk2, "PK", kT2));
            break;
        case Write::Delete:
            status = Set(u"PK", kGlobal, kAuthAttributes, Keys.SignedPayload("PK", {}, "PK", kT2));
            break;
        }
        EXPECT_EQ(status, EFI_SUCCESS);
        EXPECT_EQ(Exists(u"PK", kGlobal), r.Action != Write::Delete);
        EXPECT_EQ(Mode(), r.After);
        EXPECT_EQ(Byte(u"DeploymentModeNv", kDeploymentMode), int(r.After));
        EXPECT_EQ(Byte(u"SetupMode", kGlobal), r.SetupModeAfter);
        EXPECT_EQ(Byte(u"SecureBoot", kGlobal), r.SecureBootAfter);
        EXPECT_EQ(Byte(u"AuditMode", kGlobal), r.AuditModeAfter);
        EXPECT_EQ(Byte(u"DeployedMode", kGlobal), r.DeployedModeAfter);
    }
}

TEST_F(SecureBootModeTest, KeyManagementInSetupBeforeReadyToBootOnly)
{
    Keys.MakeKey("PK");
    // DriverStarted stops short of ready-to-boot, so the privilege can still be had. The PK is
    // enrolled first because in Setup mode an unsigned db would pass without any privilege.
    PowerOn(host::BoardPhase::DriverStarted);
    ASSERT_EQ(Set(u"PK", kGlobal, kAuthAttributes, KeyTools::UnsignedPayload(kT1, Keys.SignatureList("PK"))),
              EFI_SUCCESS);
    ASSERT_EQ(Mode(), 0u);
    const Bytes list = Keys.SignatureList("PK", "99999999-2222-3333-4444-555555555555");
    EXPECT_EQ(WriteDb(kT1, list), EFI_SECURITY_VIOLATION) << "no setup access: a signature is needed";

    // Access variables that grant nothing, and those that do.
    struct Grant {
        const char* What;
        std::u16string Name;
        EFI_GUID Guid;
        uint32_t Attributes;
        uint8_t Value;
        bool Grants;
    };
    // QorSecureBootAccess counts by being present with boot-service access alone: runtime access
    // (0x06) spoils it, while its value may be 7. SystemAccess depends on its value: 0 grants, 1
    // does not.
    const Grant grants[] = {
        {"QorSecureBootAccess with RT", u"QorSecureBootAccess", kSecureBootAccess, 0x06, 0, false},
        {"SystemAccess 1", u"SystemAccess", kSystemAccess, 0x02, 1, false},
        {"SystemAccess 0", u"SystemAccess", kSystemAccess, 0x02, 0, true},
        {"QorSecureBootAccess", u"QorSecureBootAccess", kSecureBootAccess, 0x02, 7, true},
    };
    int second = 0;
    for (const Grant& g : grants) {
        SCOPED_TRACE(g.What);
        ASSERT_EQ(Set(g.Name, g.Guid, g.Attributes, {g.Value}), EFI_SUCCESS);
        // Seconds 1 to 4 of a date later than kT1 make each stamp newer than the last, so a
        // refusal comes from the missing privilege and not from an old stamp.
        Stamp when = {2024, 3, 1, 0, 0, ++second};
        EXPECT_EQ(WriteDb(when, list), g.Grants ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
        ASSERT_EQ(Set(g.Name, g.Guid, 0, {}), EFI_SUCCESS);
    }
    // A key change under the privilege in User mode: the keys are not the vendor's any more.
    EXPECT_EQ(Byte(u"VendorKeysNv", kVendorKeysNv), 0);
    EXPECT_EQ(Byte(u"VendorKeys", kGlobal), 0);

    // Privileged, a descriptor without data deletes with no stamp or signature check.
    GrantSetupAccess();
    ASSERT_TRUE(Exists(u"db", kImageSecurity));
    EXPECT_EQ(WriteDb({0, 0, 0, 0, 0, 0}, {}), EFI_SUCCESS);
    EXPECT_FALSE(Exists(u"db", kImageSecurity));

    // The access variable has not been deleted, so it is the boot phase that ends the privilege.
    Board().SignalReadyToBoot();
    EXPECT_EQ(WriteDb(kT3, list), EFI_SECURITY_VIOLATION) << "after ready-to-boot the privilege is gone";
}

// The privilege reads its access variables as GetVariable does: at runtime a
// boot-service-only variable is not there, so the operating system never
// holds it, even on a boot that never reached ready-to-boot.
TEST_F(SecureBootModeTest, KeyManagementIsNotTheOperatingSystemsEvenWithoutReadyToBoot)
{
    Keys.MakeKey("PK");
    PowerOn(host::BoardPhase::DriverStarted);
    ASSERT_EQ(Set(u"PK", kGlobal, kAuthAttributes, KeyTools::UnsignedPayload(kT1, Keys.SignatureList("PK"))),
              EFI_SUCCESS);
    GrantSetupAccess();
    ASSERT_EQ(Set(u"SystemAccess", kSystemAccess, 0x02, {0}), EFI_SUCCESS);
    const Bytes list = Keys.SignatureList("PK", "99999999-2222-3333-4444-555555555555");
    Board().SignalReadyToLock();
    Board().SignalExitBootServices();
    ASSERT_EQ(Board().SendRuntimeNotice(), EFI_SUCCESS);
    ASSERT_EQ(Instance().Auth.SecureBoot.PreBootPhase, 1);
    EXPECT_EQ(WriteDb(kT2, list), EFI_SECURITY_VIOLATION) << "an unsigned db from the operating system";
    EXPECT_FALSE(Exists(u"db", kImageSecurity));
}

// The access variables grant key management as the firmware wrote them:
// before SMM ready-to-lock (the setup browser's way) or from SMM. Once SMM
// is locked a caller outside it (an option ROM, a pre-boot application)
// can neither create, change nor delete them.
TEST_F(SecureBootModeTest, AfterReadyToLockOnlySmmCodeWritesTheAccessVariables)
{
    Keys.MakeKey("PK");
    PowerOn(host::BoardPhase::DriverStarted);
    ASSERT_EQ(Set(u"PK", kGlobal, kAuthAttributes, KeyTools::UnsignedPayload(kT1, Keys.SignatureList("PK"))),
              EFI_SUCCESS);
    const Bytes list = Keys.SignatureList("PK", "99999999-2222-3333-4444-555555555555");
    GrantSetupAccess();
    EXPECT_EQ(WriteDb(kT1, list), EFI_SUCCESS) << "the setup browser, before ready-to-lock";

    Board().SignalReadyToLock();
    int second = 0;
    auto dbWrite = [&] { return WriteDb({2024, 4, 1, 0, 0, ++second}, list); };
    EXPECT_EQ(dbWrite(), EFI_SUCCESS) << "written before the lock, the grant stands";
    EXPECT_EQ(Set(u"QorSecureBootAccess", kSecureBootAccess, 0, {}), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Set(u"QorSecureBootAccess", kSecureBootAccess, 0x02, {1}), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Data(u"QorSecureBootAccess", kSecureBootAccess), Bytes{0});

    host::VariableSmiClient& smm = Board().SmmClient();
    ASSERT_EQ(smm.SetVariable(u"QorSecureBootAccess", kSecureBootAccess, 0, Bytes{}), EFI_SUCCESS);
    EXPECT_EQ(dbWrite(), EFI_SECURITY_VIOLATION);
    const struct {
        std::u16string Name;
        EFI_GUID Guid;
        uint8_t Value;
    } grants[] = {{u"QorSecureBootAccess", kSecureBootAccess, 0}, {u"SystemAccess", kSystemAccess, 0}};
    for (const auto& g : grants) {
        SCOPED_TRACE(std::string(g.Name.begin(), g.Name.end()));
        EXPECT_EQ(Set(g.Name, g.Guid, 0x02, {g.Value}), EFI_WRITE_PROTECTED) << "from outside SMM";
        EXPECT_FALSE(Exists(g.Name, g.Guid));
        EXPECT_EQ(dbWrite(), EFI_SECURITY_VIOLATION);
        ASSERT_EQ(smm.SetVariable(g.Name, g.Guid, 0x02, Bytes{g.Value}), EFI_SUCCESS) << "from SMM";
        EXPECT_EQ(dbWrite(), EFI_SUCCESS);
        ASSERT_EQ(smm.SetVariable(g.Name, g.Guid, 0, Bytes{}), EFI_SUCCESS);
    }
}

TEST_F(SecureBootModeTest, VendorKeysStayInSetupMode)
{
    PowerOn(host::BoardPhase::DriverStarted);
    GrantSetupAccess();
    Keys.MakeKey("db");
    // With no PK the board is in Setup mode. The privileged db write that leaves VendorKeysNv at 0
    // in User mode does not do so here, and VendorKeys stays 1.
    EXPECT_EQ(WriteDb(kT1, Keys.SignatureList("db")), EFI_SUCCESS);
    EXPECT_EQ(Byte(u"VendorKeysNv", kVendorKeysNv), -1);
    EXPECT_EQ(Byte(u"VendorKeys", kGlobal), 1);
}

// "VendorKeys" stays 1 only while PK, KEK, db and dbx are what the platform
// itself installed in firmware setup in Setup mode. Any other change of one
// of them ends it, in "VendorKeysNv" too, so that the next boot publishes 0.
TEST_F(SecureBootModeTest, AnyOtherChangeOfTheKeysEndsVendorKeys)
{
    for (const char* name : {"PK", "KEK", "db", "db2"})
        Keys.MakeKey(name);
    const Bytes pk = Keys.SignatureList("PK");
    const Bytes kek = Keys.SignatureList("KEK");
    const Bytes db = Keys.SignatureList("db");
    const Bytes db2 = Keys.SignatureList("db2");
    struct Row {
        const char* What;
        bool Provisioned; // the vendor's keys installed in setup, so User mode
        std::u16string Name;
        EFI_GUID Guid;
        uint32_t Attributes;
        Bytes Payload;
        bool Ends;
    };
    const Row rows[] = {
        {"Setup mode: the OS enrols db", false, u"db", kImageSecurity, kAuthAttributes,
         KeyTools::UnsignedPayload(kT2, db), true},
        {"Setup mode: the OS enrols a PK signed by itself", false, u"PK", kGlobal, kAuthAttributes,
         Keys.SignedPayload("PK", pk, "PK", kT2), true},
        {"Setup mode: dbt is none of the four", false, u"dbt", kImageSecurity, kAuthAttributes,
         KeyTools::UnsignedPayload(kT2, db), false},
        {"User mode: a db append signed by the KEK", true, u"db", kImageSecurity, kAppendAttributes,
         Keys.SignedPayload("db", db2, "KEK", kT2, true), true},
        {"User mode: a db append of what db holds", true, u"db", kImageSecurity, kAppendAttributes,
         Keys.SignedPayload("db", db, "KEK", kT2, true), false},
        {"User mode: dbx signed by the KEK", true, u"dbx", kImageSecurity, kAuthAttributes,
         Keys.SignedPayload("dbx", db2, "KEK", kT2), true},
        {"User mode: KEK replaced signed by PK", true, u"KEK", kGlobal, kAuthAttributes,
         Keys.SignedPayload("KEK", db2, "PK", kT2), true},
        {"User mode: PK deleted signed by PK", true, u"PK", kGlobal, kAuthAttributes,
         Keys.SignedPayload("PK", {}, "PK", kT2), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.What);
        FactoryReset();
        if (r.Provisioned) {
            PowerOn(host::BoardPhase::DriverStarted);
            GrantSetupAccess();
            for (const auto& [name, guid, list] : {std::tuple{u"KEK", kGlobal, kek}, std::tuple{u"db", kImageSecurity, db},
                                                   std::tuple{u"PK", kGlobal, pk}})
                ASSERT_EQ(Set(name, guid, kAuthAttributes, KeyTools::UnsignedPayload(kT1, list)), EFI_SUCCESS);
            ASSERT_EQ(Set(u"QorSecureBootAccess", kSecureBootAccess, 0, {}), EFI_SUCCESS);
        }
        PowerOn();
        ASSERT_EQ(Mode(), r.Provisioned ? 0u : 1u);
        ASSERT_EQ(Byte(u"VendorKeys", kGlobal), 1);
        EXPECT_EQ(Set(r.Name, r.Guid, r.Attributes, r.Payload), EFI_SUCCESS);
        EXPECT_EQ(Byte(u"VendorKeys", kGlobal), r.Ends ? 0 : 1);
        PowerOn(host::BoardPhase::DriverStarted);
        EXPECT_EQ(Byte(u"VendorKeysNv", kVendorKeysNv), r.Ends ? 0 : -1);
        EXPECT_EQ(Byte(u"VendorKeys", kGlobal), r.Ends ? 0 : 1) << "after the next boot";
    }
}

TEST_F(SecureBootModeTest, PublishedVariablesAreReadOnly)
{
    PowerOn(host::BoardPhase::DriverStarted);
    // Before ready-to-boot each may be created once.
    EXPECT_EQ(Set(u"dbDefault", kGlobal, 0x06, {1}), EFI_SUCCESS);
    EXPECT_EQ(Set(u"dbDefault", kGlobal, 0x06, {2}), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Set(u"SetupMode", kGlobal, 0x06, {0}), EFI_WRITE_PROTECTED) << "published at start-up";
    EXPECT_EQ(Set(u"DeploymentModeNv", kDeploymentMode, 0x07, {0}), EFI_WRITE_PROTECTED) << "in the defaults";
    Board().SignalReadyToBoot();
    // dbtDefault was not created earlier in this test, so the refusal comes from ready-to-boot and
    // not from an existing value.
    EXPECT_EQ(Set(u"dbtDefault", kGlobal, 0x06, {1}), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Set(u"VendorKeysNv", kVendorKeysNv, 0x03, {1}), EFI_WRITE_PROTECTED);
    // The same names elsewhere are ordinary variables.
    EXPECT_EQ(Set(u"SetupMode", kVendor, 0x07, {5}), EFI_SUCCESS);
    EXPECT_EQ(Byte(u"SetupMode", kGlobal), 1);
}

TEST_F(SecureBootModeTest, SetupOptionsNeedAccessBeforeReadyToBootOrTheCmosFlag)
{
    PowerOn(host::BoardPhase::DriverStarted);
    const Bytes options = {0x00, 0x00, 0x01, 0x01, 0x04, 0x04, 0x04};
    EXPECT_EQ(Set(u"SecureBootSetup", kSecureBootSetup, 0x03, options), EFI_WRITE_PROTECTED) << "no access";
    GrantSetupAccess();
    for (size_t size : {1, 6, 8, 64}) {
        EXPECT_EQ(Set(u"SecureBootSetup", kSecureBootSetup, 0x03, Bytes(size, 0)), EFI_WRITE_PROTECTED)
            << size << " bytes";
    }
    EXPECT_EQ(Set(u"SecureBootSetup", kSecureBootSetup, 0x03, options), EFI_SUCCESS);

    Board().SignalReadyToBoot();
    EXPECT_EQ(Set(u"SecureBootSetup", kSecureBootSetup, 0x03, Bytes(7, 1)), EFI_WRITE_PROTECTED);
    Board().CmosRam().SetRegister(0x78, 0x04);
    Board().Platform().Bus().Trace().Clear();
    EXPECT_EQ(Set(u"SecureBootSetup", kSecureBootSetup, 0x03, Bytes(7, 1)), EFI_SUCCESS);
    std::vector<std::string> cmos = Board().Platform().Bus().Trace().OnPort(0x70).Lines();
    std::vector<std::string> data = Board().Platform().Bus().Trace().OnPort(0x71).Lines();
    EXPECT_EQ(cmos, (std::vector<std::string>{"out8 0x70 0x78"}));
    EXPECT_EQ(data, (std::vector<std::string>{"in8 0x71 0x04"}));
    EXPECT_EQ(Data(u"SecureBootSetup", kSecureBootSetup), Bytes(7, 1));
}

} // namespace
} // namespace sbtest
