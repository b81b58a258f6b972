// The Secure Boot mode as the module keeps it, loaded once at start-up, and
// the end of the pre-boot phase, after which keys can no longer be managed
// in firmware setup.
#pragma once

#include "platform/Guids.h"
#include "platform/Platform.h"
#include "platform/Status.h"

// AuthContext holds this state, so this header cannot include its header.
struct AuthContext;
struct FlashContext;
struct PhaseFlags;
struct StoreContext;
struct WriteContext;

// {6E057ECF-FA99-4F39-95BC-59F9921D17E4}: installed at ready-to-boot.
inline constexpr EFI_GUID READY_TO_BOOT_PROTOCOL_GUID = {
    0x6E057ECF, 0xFA99, 0x4F39, {0x95, 0xBC, 0x59, 0xF9, 0x92, 0x1D, 0x17, 0xE4}};

enum SecureBootModeValue : UINT32 { SecureBootUser = 0, SecureBootSetup = 1, SecureBootAudit = 2, SecureBootDeployed = 3 };

inline constexpr UINTN SECURE_BOOT_SETUP_SIZE = 7;
// "SecureBootSetup" as the cache holds it before the variable was ever read.
inline constexpr UINT8 SECURE_BOOT_SETUP_INITIAL[SECURE_BOOT_SETUP_SIZE] = {0x00, 0x01, 0x01, 0x01, 0x04, 0x04, 0x04};

struct SecureBootState {
    UINT32 SecureBootMode;      // SecureBootModeValue; persistent copy "DeploymentModeNv"
    UINT8 VendorKeysFlag;       // 1 while the keys are the vendor's; persistent copy "VendorKeysNv"
    UINT8 PreBootPhase;         // 1 from load until ready-to-boot, then 0 for good
    UINT8 SetupOptions[SECURE_BOOT_SETUP_SIZE]; // cache of "SecureBootSetup"
};

// The state at load: pre-boot phase, initial setup options.
void InitSecureBootState(SecureBootState* State);

// Loads mode and vendor-keys flag from their persistent variables into
// Auth.SecureBoot (rewriting a stored mode that is out of step with PK) and,
// in the pre-boot phase, refreshes the setup-options cache; the status of
// that read.
[[nodiscard]] EFI_STATUS LoadSecureBootState(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                             AuthContext& Auth, const PhaseFlags& Phase,
                                             const PlatformContext* Platform);

// Reads "SecureBootSetup" (exactly 7 bytes) into the setup-options cache;
// any other outcome leaves the cache and returns the failure.
[[nodiscard]] EFI_STATUS RefreshSetupOptions(StoreContext& Store, AuthContext& Auth);

// Ends the pre-boot phase for good, and says so to the operating system in
// "AuthVarPreBootPhase". Run at ready-to-boot (varstore/SecureBootNotifications.h).
void LeavePreBootPhase(StoreContext& Store, FlashContext& Flash, WriteContext& Write, AuthContext& Auth,
                       const PhaseFlags& Phase, const PlatformContext* Platform);
