// The Secure Boot state loaded at start-up and the end of the pre-boot phase
// at the ready-to-boot notification.
#include "tests/boot/BootRig.h"

#include "host/crypto/SignatureService.h"
#include "host/image/FlashStoreHeader.h"
#include "platform/StatusCode.h"

namespace boottest {
namespace {

// Starts the driver on a main store image holding chosen variables and checks what it makes of
// them. StartWith builds the image and must run first, since State reads the driver's live global.
// Results are seen in three ways: the SecureBoot state itself, variables read or written through
// SMM calls, and reported status codes. The signature service is installed before or after the
// start, depending on the test.
inline constexpr EFI_GUID kReadyToBoot = {0x6E057ECF, 0xFA99, 0x4F39, {0x95, 0xBC, 0x59, 0xF9, 0x92, 0x1D, 0x17, 0xE4}};
inline constexpr EFI_GUID kSecureBootSetup = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
inline constexpr EFI_GUID kDeploymentMode = {0x97E8965F, 0xC761, 0x4F48, {0xB6, 0xE4, 0x9F, 0xFA, 0x9C, 0xB2, 0xA2, 0xD6}};
inline constexpr EFI_GUID kVendorKeysNv = {0x550E42E1, 0xB6FA, 0x4E99, {0xBB, 0xD9, 0x1A, 0x90, 0x1F, 0x00, 0x1D, 0x7A}};

class SecureBootStateTest : public BootRig {
protected:
    // Memory-only mode: the main store is the boot-time driver's image.
    void StartWith(const std::vector<host::VariableSpec>& variables)
    {
        host::FlashStoreHeader header;
        auto image = host::StoreImageBuilder::MainStore(host::kMainStore.Size, header);
        for (const host::VariableSpec& v : variables) {
            image.AddVariable(v);
        }
        StartBoard({.NvImage = image.Take(), .NvHeaderSize = uint32_t(header.HeaderSize())}, host::kModeMemoryOnly);
    }
    void SignalReadyToBoot()
    {
        EFI_HANDLE handle = nullptr;
        ASSERT_EQ(Platform.InstallSmmProtocol(&handle, kReadyToBoot, nullptr), EFI_SUCCESS);
    }
    const SecureBootState& State() { return gVarStore->Auth.SecureBoot; }
    // A db write in Setup mode: it needs the signature service located, not a signature.
    EFI_STATUS WriteDb()
    {
        Bytes payload = {0xE8, 0x07, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 2024-01-01
                         24, 0, 0, 0, 0x00, 0x02, 0xF1, 0x0E,                      // dwLength 24, EFI_GUID type
                         0x9D, 0xD2, 0xAF, 0x4A, 0xDF, 0x68, 0xEE, 0x49, 0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7};
        // One EFI_CERT_SHA256_GUID list of one hash.
        const Bytes list = {0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40, 0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43,
                            0x28, 76, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0};
        payload.insert(payload.end(), list.begin(), list.end());
        payload.insert(payload.end(), 48, 0x5A);
        return SmmSet(u"db", kImageSecurity, 0x27, payload);
    }
    std::vector<host::StatusCodeReport> Codes() { return Platform.StatusCodes().Reports(); }
    static constexpr EFI_GUID kImageSecurity = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
    static const std::vector<host::VariableSpec>& SetupModeBoard()
    {
        static const std::vector<host::VariableSpec> board = {
            {.Name = u"SecureBootSetup", .Guid = kSecureBootSetup, .Data = {0, 1, 1, 1, 4, 4, 4}, .Attributes = 0x03},
            {.Name = u"DeploymentModeNv", .Guid = kDeploymentMode, .Data = {0x01}, .Attributes = 0x07}};
        return board;
    }
    host::SignatureService Signatures;
};

TEST_F(SecureBootStateTest, ModeAndOptionsLoadedAndPreBootPhaseEndsAtReadyToBoot)
{
    // Every byte differs from the defaults 00 01 01 01 04 04 04, so the comparison below cannot
    // pass on options that were never loaded.
    const Bytes options = {0x01, 0x00, 0x02, 0x03, 0x05, 0x06, 0x07};
    StartWith({{.Name = u"SecureBootSetup", .Guid = kSecureBootSetup, .Data = options, .Attributes = 0x03},
               {.Name = u"DeploymentModeNv", .Guid = kDeploymentMode, .Data = {0x01}, .Attributes = 0x07},
               {.Name = u"VendorKeysNv", .Guid = kVendorKeysNv, .Data = {0x00}, .Attributes = 0x03}});
    EXPECT_EQ(State().SecureBootMode, 1u);
    EXPECT_EQ(State().VendorKeysFlag, 0);
    EXPECT_EQ(Bytes(State().SetupOptions, State().SetupOptions + 7), options);
    EXPECT_EQ(State().PreBootPhase, 1);

    SignalReadyToBoot();
    EXPECT_EQ(State().PreBootPhase, 0);
    Read phase = SmmGet(u"AuthVarPreBootPhase", kSecureBootSetup);
    ASSERT_EQ(phase.Status, EFI_SUCCESS);
    EXPECT_EQ(phase.Data, Bytes{0x00});
    // 0x06 is boot-service and runtime access without the non-volatile bit: the variable is
    // volatile.
    EXPECT_EQ(phase.Attributes, 0x06u);
}

// The other two variables are absent as well, so mode 0 and flag 1 are the values the state has
// without any input.
TEST_F(SecureBootStateTest, WithoutSetupOptionsDefaultsStayAndReadyToBootIsNotAwaited)
{
    // A 6-byte "SecureBootSetup" is no set of options.
    StartWith({{.Name = u"SecureBootSetup", .Guid = kSecureBootSetup, .Data = Bytes(6, 0), .Attributes = 0x03}});
    EXPECT_EQ(State().SecureBootMode, 0u);
    EXPECT_EQ(State().VendorKeysFlag, 1);
    EXPECT_EQ(Bytes(State().SetupOptions, State().SetupOptions + 7), (Bytes{0x00, 0x01, 0x01, 0x01, 0x04, 0x04, 0x04}));
    SignalReadyToBoot();
    EXPECT_EQ(State().PreBootPhase, 1);
    EXPECT_EQ(SmmGet(u"AuthVarPreBootPhase", kSecureBootSetup).Status, EFI_NOT_FOUND);
}

} // namespace
} // namespace boottest

namespace boottest {
namespace {

TEST_F(SecureBootStateTest, SignatureServiceFoundWhetherItCameFirstOrLater)
{
    // Already installed when the driver starts.
    ASSERT_EQ(Signatures.Install(Platform), EFI_SUCCESS);
    StartWith(SetupModeBoard());
    EXPECT_EQ(WriteDb(), EFI_SUCCESS);
}

TEST_F(SecureBootStateTest, SignatureServiceInstalledLaterIsFoundByNotification)
{
    StartWith(SetupModeBoard());
    // This refusal proves that the later success comes from the installation, not from a service
    // found at start-up.
    EXPECT_EQ(WriteDb(), EFI_UNSUPPORTED) << "no service yet: every authenticated write is refused";
    ASSERT_EQ(Signatures.Install(Platform), EFI_SUCCESS);
    EXPECT_EQ(WriteDb(), EFI_SUCCESS);
}

TEST_F(SecureBootStateTest, WithoutSetupOptionsTheServiceIsNeverLocated)
{
    // The service is present from the outset and the mode is stored, so only the missing options
    // can explain the refusal.
    ASSERT_EQ(Signatures.Install(Platform), EFI_SUCCESS);
    StartWith({{.Name = u"DeploymentModeNv", .Guid = kDeploymentMode, .Data = {0x01}, .Attributes = 0x07}});
    EXPECT_EQ(WriteDb(), EFI_UNSUPPORTED);
}

// PK and "DeploymentModeNv" are written one after the other, so a power cut
// can leave either one behind. At start-up the mode follows the key: no PK
// means Setup (Audit stays Audit), a PK means User (Deployed stays Deployed,
// and Audit, whose enrolment deploys the key, becomes Deployed). The stored
// byte is rewritten and the repair reported (0x0005100D); a byte that is no
// mode at all is reported as such too (0x0005100C).
struct ModeAtStartUp {
    const char* What;
    int StoredByte; // -1: no "DeploymentModeNv"
    bool Pk;
    uint32_t Mode;
    int StoredAfter;
    bool Repaired;
    bool BadByte;
};

const ModeAtStartUp kModesAtStartUp[] = {
    {"Setup, no PK", 1, false, 1, 1, false, false},
    {"User with a PK", 0, true, 0, 0, false, false},
    {"Audit, no PK", 2, false, 2, 2, false, false},
    {"Deployed with a PK", 3, true, 3, 3, false, false},
    {"Setup with a PK (cut before the mode write)", 1, true, 0, 0, true, false},
    {"User without PK (cut in a PK delete)", 0, false, 1, 1, true, false},
    {"Deployed without PK", 3, false, 1, 1, true, false},
    {"Audit with a PK", 2, true, 3, 3, true, false},
    {"byte 4 with a PK: User", 4, true, 0, 0, true, true},
    {"byte 4 without PK: Setup", 4, false, 1, 1, true, true},
    {"no mode variable: User, nothing written", -1, false, 0, -1, false, false},
};

class ModeAtStartUpTest : public SecureBootStateTest, public ::testing::WithParamInterface<size_t> {};

// PK and "DeploymentModeNv" are written one after the other, so a power cut
// can leave either one behind. At start-up the mode follows the key: no PK
// means Setup (Audit stays Audit), a PK means User (Deployed stays Deployed,
// and Audit, whose enrolment deploys the key, becomes Deployed). The stored
// byte is rewritten and the repair reported once (0x0005100D); a byte that
// is no mode at all is reported as such too (0x0005100C).
TEST_P(ModeAtStartUpTest, StoredModeFollowsThePlatformKey)
{
    const ModeAtStartUp& r = kModesAtStartUp[GetParam()];
    SCOPED_TRACE(r.What);
    std::vector<host::VariableSpec> variables = {
        {.Name = u"SecureBootSetup", .Guid = kSecureBootSetup, .Data = Bytes(7, 0), .Attributes = 0x03}};
    if (r.StoredByte >= 0)
        variables.push_back(
            {.Name = u"DeploymentModeNv", .Guid = kDeploymentMode, .Data = {uint8_t(r.StoredByte)}, .Attributes = 0x07});
    if (r.Pk) // start-up looks at PK's presence, not at its lists
        variables.push_back({.Name = u"PK", .Guid = kGlobal, .Data = Bytes(76, 0x5A), .Attributes = 0x27});
    StartWith(variables);
    EXPECT_EQ(State().SecureBootMode, r.Mode);
    Read stored = SmmGet(u"DeploymentModeNv", kDeploymentMode);
    EXPECT_EQ(stored.Status == EFI_SUCCESS ? int(stored.Data.at(0)) : -1, r.StoredAfter);
    int repaired = 0;
    int badByte = 0;
    for (const host::StatusCodeReport& c : Codes()) {
        repaired += c.Type == EFI_ERROR_CODE && c.Value == 0x0005100D;
        badByte += c.Type == EFI_ERROR_CODE && c.Value == 0x0005100C;
    }
    EXPECT_EQ(repaired, r.Repaired ? 1 : 0);
    EXPECT_EQ(badByte, r.BadByte ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeAtStartUpTest, ::testing::Range(size_t(0), std::size(kModesAtStartUp)));

} // namespace
} // namespace boottest
