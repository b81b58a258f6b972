#include "varstore/auth/SecureBootState.h"

#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/StatusCode.h"
#include "platform/Try.h"
#include "platform/VariableAttributes.h"
#include "varstore/auth/AuthContext.h"
#include "varstore/auth/KeyVerification.h"
#include "varstore/auth/SecureBootMode.h"
#include "varstore/write/SetVariable.h"

namespace {

constexpr CHAR16 DEPLOYMENT_MODE_NV_NAME[] = u"DeploymentModeNv";
constexpr CHAR16 VENDOR_KEYS_NV_NAME[] = u"VendorKeysNv";
constexpr CHAR16 SECURE_BOOT_SETUP_NAME[] = u"SecureBootSetup";
constexpr CHAR16 AUTH_VAR_PRE_BOOT_PHASE_NAME[] = u"AuthVarPreBootPhase";

// The first byte of a variable, when it exists and has at least one byte.
// Read through the stores without the read hooks, so that board overrides
// cannot feed the Secure Boot decisions.
bool ReadFirstByte(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, UINT8* Value)
{
    const UINT8* data = nullptr;
    UINTN size = 0;
    if (EFI_ERROR(LookupVariableData(Store, Name, Guid, nullptr, &data, &size)) || size == 0) {
        return false;
    }
    *Value = data[0];
    return true;
}

// PK and "DeploymentModeNv" are two writes: after a power cut between them
// the stored mode says Setup with a PK enrolled, or User with the PK gone.
// The mode follows the key, before anything publishes it, and the stored
// byte is rewritten so that the next boot agrees too.
void ReconcileModeWithPlatformKey(StoreContext& Store, FlashContext& Flash, WriteContext& Write, SecureBootState& State,
                                  const PhaseFlags& Phase, const PlatformContext* Platform, UINT8 StoredByte)
{
    UINT32 inStep = ModeInStepWithPlatformKey(State.SecureBootMode, IsPlatformKeyEnrolled(Store));
    if (inStep == State.SecureBootMode && StoredByte == inStep) {
        return;
    }
    State.SecureBootMode = inStep;
    // A write that fails leaves the repair to the next boot; this one runs
    // in step either way.
    (void)StoreSecureBootMode(Store, Flash, Write, Phase, Platform, inStep);
    ReportStatusCode(Platform, EFI_ERROR_CODE, NVRAM_ERROR_SECURE_BOOT_MODE_REPAIRED);
}

} // namespace

void InitSecureBootState(SecureBootState* State)
{
    State->SecureBootMode = SecureBootUser;
    State->VendorKeysFlag = 1;
    State->PreBootPhase = 1;
    CopyMem(State->SetupOptions, SECURE_BOOT_SETUP_INITIAL, sizeof(State->SetupOptions));
}

EFI_STATUS LoadSecureBootState(StoreContext& Store, FlashContext& Flash, WriteContext& Write, AuthContext& Auth,
                               const PhaseFlags& Phase, const PlatformContext* Platform)
{
    SecureBootState& state = Auth.SecureBoot;
    UINT8 value = 0;
    state.SecureBootMode = SecureBootUser;
    if (ReadFirstByte(Store, DEPLOYMENT_MODE_NV_NAME, &DEPLOYMENT_MODE_GUID, &value)) {
        if (value <= SecureBootDeployed) {
            state.SecureBootMode = value;
        } else {
            // No mode of ours: the damaged byte is reported and User mode,
            // the one that demands signatures, holds.
            ReportStatusCode(Platform, EFI_ERROR_CODE, NVRAM_ERROR_SECURE_BOOT_MODE);
        }
        ReconcileModeWithPlatformKey(Store, Flash, Write, state, Phase, Platform, value);
    }
    state.VendorKeysFlag = ReadFirstByte(Store, VENDOR_KEYS_NV_NAME, &VENDOR_KEYS_NV_GUID, &value) ? value : 1;
    if (state.PreBootPhase == 0) {
        return EFI_SUCCESS;
    }
    return RefreshSetupOptions(Store, Auth);
}

EFI_STATUS RefreshSetupOptions(StoreContext& Store, AuthContext& Auth)
{
    // The options must be read whole; a read that fails, or yields a
    // variable of another size, leaves the cache as it is.
    const UINT8* options = nullptr;
    UINTN size = 0;
    EFI_TRY(LookupVariableData(Store, SECURE_BOOT_SETUP_NAME, &SECURE_BOOT_SETUP_GUID, nullptr, &options, &size));
    if (size > SECURE_BOOT_SETUP_SIZE) {
        return EFI_BUFFER_TOO_SMALL;
    }
    if (size != SECURE_BOOT_SETUP_SIZE) {
        return EFI_BAD_BUFFER_SIZE;
    }
    CopyMem(Auth.SecureBoot.SetupOptions, options, SECURE_BOOT_SETUP_SIZE);
    return EFI_SUCCESS;
}

void LeavePreBootPhase(StoreContext& Store, FlashContext& Flash, WriteContext& Write, AuthContext& Auth,
                       const PhaseFlags& Phase, const PlatformContext* Platform)
{
    Auth.SecureBoot.PreBootPhase = 0;
    UINT8 ended = 0;
    // The phase has ended in memory whatever the store says; the variable
    // only tells the OS.
    (void)UpdateVariable(Store, Flash, Write, Phase, Platform, AUTH_VAR_PRE_BOOT_PHASE_NAME, &SECURE_BOOT_SETUP_GUID,
                         EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(ended), &ended);
}
