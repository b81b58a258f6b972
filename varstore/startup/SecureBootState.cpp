#include "varstore/startup/SecureBootState.h"

#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/StatusCode.h"
#include "platform/Try.h"
#include "platform/VariableAttributes.h"
#include "varstore/VarStoreModule.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/store/StoreTable.h"
#include "varstore/write/SetVariable.h"

namespace {

constexpr CHAR16 DEPLOYMENT_MODE_NV_NAME[] = u"DeploymentModeNv";
constexpr CHAR16 VENDOR_KEYS_NV_NAME[] = u"VendorKeysNv";
constexpr CHAR16 SECURE_BOOT_SETUP_NAME[] = u"SecureBootSetup";
constexpr CHAR16 AUTH_VAR_PRE_BOOT_PHASE_NAME[] = u"AuthVarPreBootPhase";

// The plain store read: the StoreTable lookup without the read hooks, so that
// board overrides cannot feed the Secure Boot decisions.
[[nodiscard]] EFI_STATUS ReadStoreVariable(const CHAR16* Name, const EFI_GUID* Guid, UINTN* DataSize, VOID* Data)
{
    UINTN nameSize = 0;
    NvarRecord* record = nullptr;
    NvarRecord* newest = nullptr;
    NvramStore* store = nullptr;
    if (!FindVariable(Name, Guid, &nameSize, &record, &newest, &store, nullptr, nullptr, nullptr)) {
        return EFI_NOT_FOUND;
    }
    return ReadVariableFromStore(newest, nameSize, nullptr, DataSize, Data, store);
}

// The first byte of a variable, when it exists and has at least one byte.
bool ReadFirstByte(const CHAR16* Name, const EFI_GUID* Guid, UINT8* Value)
{
    UINT8 buffer[1] = {0};
    UINTN size = sizeof(buffer);
    EFI_STATUS status = ReadStoreVariable(Name, Guid, &size, buffer);
    if (status == EFI_BUFFER_TOO_SMALL) {
        // Only the first byte carries the value; read the whole variable
        // into the scratch pool rather than refusing a longer one.
        VOID* whole = AllocScratch(size);
        if (whole == nullptr) {
            return false;
        }
        status = ReadStoreVariable(Name, Guid, &size, whole);
        buffer[0] = static_cast<UINT8*>(whole)[0];
        FreeScratch(whole);
    }
    if (EFI_ERROR(status) || size == 0) {
        return false;
    }
    *Value = buffer[0];
    return true;
}

} // namespace

void InitSecureBootState(SecureBootState* State)
{
    State->SecureBootMode = SecureBootUser;
    State->VendorKeysFlag = 1;
    State->PreBootPhase = 1;
    CopyMem(State->SetupOptions, SECURE_BOOT_SETUP_INITIAL, sizeof(State->SetupOptions));
}

EFI_STATUS LoadSecureBootState()
{
    SecureBootState& state = VarStore().SecureBoot;
    UINT8 value = 0;
    state.SecureBootMode = SecureBootUser;
    if (ReadFirstByte(DEPLOYMENT_MODE_NV_NAME, &DEPLOYMENT_MODE_GUID, &value)) {
        if (value <= SecureBootDeployed) {
            state.SecureBootMode = value;
        } else {
            // No mode of ours: the damaged byte is reported and User mode,
            // the one that demands signatures, holds.
            ReportStatusCode(&VarStore().Platform, EFI_ERROR_CODE, NVRAM_ERROR_SECURE_BOOT_MODE);
        }
    }
    state.VendorKeysFlag = ReadFirstByte(VENDOR_KEYS_NV_NAME, &VENDOR_KEYS_NV_GUID, &value) ? value : 1;
    if (state.PreBootPhase == 0) {
        return EFI_SUCCESS;
    }
    // The setup options must be read whole; a read that fails, or yields a
    // variable of another size, leaves the cache as it is.
    UINT8 options[SECURE_BOOT_SETUP_SIZE];
    UINTN size = sizeof(options);
    EFI_TRY(ReadStoreVariable(SECURE_BOOT_SETUP_NAME, &SECURE_BOOT_SETUP_GUID, &size, options));
    if (size != SECURE_BOOT_SETUP_SIZE) {
        return EFI_BAD_BUFFER_SIZE;
    }
    CopyMem(state.SetupOptions, options, sizeof(options));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EndPreBootPhase(const EFI_GUID* /*Protocol*/, VOID* /*Interface*/, EFI_HANDLE /*Handle*/)
{
    VarStore().SecureBoot.PreBootPhase = 0;
    CHAR16 name[sizeof(AUTH_VAR_PRE_BOOT_PHASE_NAME) / sizeof(CHAR16)];
    CopyMem(name, AUTH_VAR_PRE_BOOT_PHASE_NAME, sizeof(name));
    EFI_GUID guid = SECURE_BOOT_SETUP_GUID;
    UINT8 ended = 0;
    // The phase has ended in memory whatever the store says; the variable
    // only tells the OS.
    (void)UpdateVariable(name, &guid, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(ended), &ended);
    return EFI_SUCCESS;
}
