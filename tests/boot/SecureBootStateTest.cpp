// The Secure Boot state loaded at start-up and the end of the pre-boot phase
// at the ready-to-boot notification.
#include "tests/boot/BootRig.h"

#include "host/image/FlashStoreHeader.h"

namespace boottest {
namespace {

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
    const SecureBootState& State() { return gVarStore->SecureBoot; }
};

TEST_F(SecureBootStateTest, ModeAndOptionsLoadedAndPreBootPhaseEndsAtReadyToBoot)
{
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
    EXPECT_EQ(phase.Attributes, 0x06u);
}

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
