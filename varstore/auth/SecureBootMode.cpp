#include "varstore/auth/SecureBootMode.h"

#include "platform/Guids.h"
#include "platform/RefusalReason.h"
#include "platform/ScopeGuard.h"
#include "platform/Ucs2String.h"
#include "platform/VariableAttributes.h"
#include "varstore/auth/KeyVerification.h"
#include "varstore/auth/SecureVariableClass.h"
#include "varstore/auth/SecureBootState.h"
#include "varstore/store/StoreTable.h"
#include "varstore/store/VariableRead.h"
#include "varstore/write/SetVariable.h"
#include "varstore/write/WriteCaller.h"

namespace {

constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 BS_RT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 NV_BS = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 NV_BS_RT = NV_BS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN SETUP_KEY_MANAGEMENT_BYTE = 1; // of "SecureBootSetup": 1 = keys may be managed in setup

// Published by the boot-time firmware and read by everybody, written by nobody.
constexpr const CHAR16* READ_ONLY_VARIABLES[] = {
    u"SetupMode",  u"SecureBoot", u"AuditMode",  u"DeployedMode", u"VendorKeys", u"SignatureSupport",
    u"dbDefault",  u"dbxDefault", u"dbtDefault", u"dbrDefault",   u"PKDefault",  u"KEKDefault",
};

// An access variable read into one byte as GetVariable reads the stores (no
// read hooks): true when it exists and fits. At runtime a boot-service-only
// variable is not there, so the operating system never holds the privilege.
bool ReadAccessByte(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform, const CHAR16* Name,
                    const EFI_GUID* Guid, UINT32* Attributes, UINT8* Value, UINTN* Size)
{
    *Size = sizeof(*Value);
    return !EFI_ERROR(ReadStoredVariable(Store, Phase, Platform, Name, Guid, Attributes, Size, Value, true));
}

// Setup access: "QorSecureBootAccess" present, or "SystemAccess" = 0, each
// with exactly boot-service access (an RT variable can be made by the OS).
bool KeyManagementAccessGranted(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform)
{
    UINT32 attributes = 0;
    UINT8 value = 0xFF;
    UINTN size = 0;
    if (ReadAccessByte(Store, Phase, Platform, u"QorSecureBootAccess", &SECURE_BOOT_ACCESS_GUID, &attributes, &value,
                       &size) &&
        attributes == BS) {
        return true;
    }
    value = 0xFF;
    return ReadAccessByte(Store, Phase, Platform, u"SystemAccess", &SYSTEM_ACCESS_GUID, &attributes, &value, &size) &&
           size == 1 && attributes == BS && value == 0;
}

bool IsKeyManagementAccessVariable(const CHAR16* Name, const EFI_GUID* Guid)
{
    return (CompareGuid(Guid, &SECURE_BOOT_ACCESS_GUID) && Ucs2Equal(Name, u"QorSecureBootAccess")) ||
           (CompareGuid(Guid, &SYSTEM_ACCESS_GUID) && Ucs2Equal(Name, u"SystemAccess"));
}

EFI_STATUS WriteOneByte(StoreContext& Store, FlashContext& Flash, WriteContext& Write, const PhaseFlags& Phase,
                        const PlatformContext* Platform, const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                        UINT8 Value)
{
    return UpdateVariable(Store, Flash, Write, Phase, Platform, Name, Guid, Attributes, sizeof(Value), &Value);
}

bool IsReadOnlyVariable(const CHAR16* Name, const EFI_GUID* Guid)
{
    if (CompareGuid(Guid, &EFI_GLOBAL_VARIABLE)) {
        for (const CHAR16* readOnly : READ_ONLY_VARIABLES) {
            if (Ucs2Equal(Name, readOnly)) {
                return true;
            }
        }
        return false;
    }
    return (CompareGuid(Guid, &DEPLOYMENT_MODE_GUID) && Ucs2Equal(Name, u"DeploymentModeNv")) ||
           (CompareGuid(Guid, &VENDOR_KEYS_NV_GUID) && Ucs2Equal(Name, u"VendorKeysNv"));
}

// UEFI keeps the OS recovery options time-based authenticated, signed by a
// key of dbr, KEK or PK. A write without that attribute reaches one only as
// the signed deletion of one that is authenticated already.
bool IsPlainOsRecoveryOptionWrite(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes)
{
    return IsOsRecoveryOption(Name) && (Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) == 0 &&
           !IsStoredAuthenticated(Store, Name, Guid, EFI_VARIABLE_AUTHENTICATION_MASK);
}

// "VendorKeysNv" is boot-service only, and its value can change while the
// operating system runs (a signed key update): the driver's own write of it
// is made past the rule that keeps such variables from the OS.
EFI_STATUS WriteVendorKeysNv(StoreContext& Store, FlashContext& Flash, WriteContext& Write, PhaseFlags& Phase,
                             const PlatformContext* Platform, UINT8 Value)
{
    const BOOLEAN enforced = Phase.EnforceRuntimeAccess;
    Phase.EnforceRuntimeAccess = FALSE;
    ScopeGuard restore([&] { Phase.EnforceRuntimeAccess = enforced; });
    return WriteOneByte(Store, Flash, Write, Phase, Platform, u"VendorKeysNv", &VENDOR_KEYS_NV_GUID, NV_BS, Value);
}

// The size of a variable's stored value; 0 when it is absent.
UINTN StoredSize(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid)
{
    const UINT8* data = nullptr;
    UINTN size = 0;
    return EFI_ERROR(LookupVariableData(Store, Name, Guid, nullptr, &data, &size)) ? 0 : size;
}

// Whether a change of this key variable means the keys are no longer the
// platform vendor's. The platform installs its own keys in firmware setup
// (the setup privilege) in Setup or Audit mode; any key change made under
// the privilege in another mode is the owner's, and so is every change of
// PK, KEK, db or dbx made without it (from the OS in Setup mode, a signed
// update, a signed PK delete).
bool EndsVendorKeys(const CHAR16* Name, const EFI_GUID* Guid, bool Privileged, UINT32 Mode)
{
    if (Privileged) {
        return Mode != SecureBootSetup && Mode != SecureBootAudit;
    }
    return IsPlatformKey(Name, Guid) || IsKeyExchangeKey(Name, Guid) ||
           (CompareGuid(Guid, &EFI_IMAGE_SECURITY_DATABASE_GUID) && (Ucs2Equal(Name, u"db") || Ucs2Equal(Name, u"dbx")));
}

} // namespace

bool KeyManagementAllowed(StoreContext& Store, AuthContext& Auth, const PhaseFlags& Phase,
                          const PlatformContext* Platform)
{
    const SecureBootState& state = Auth.SecureBoot;
    if (state.PreBootPhase == 0) {
        return false;
    }
    // A failed read leaves the cache as it was, which then decides.
    (void)RefreshSetupOptions(Store, Auth);
    if (!KeyManagementAccessGranted(Store, Phase, Platform)) {
        return false;
    }
    // The switch: byte 1 of "SecureBootSetup", or of the cache when the
    // variable cannot be read as it is; after the refresh both are the cache.
    return state.SetupOptions[SETUP_KEY_MANAGEMENT_BYTE] == 1;
}

bool IsPlatformKeyEnrolled(StoreContext& Store)
{
    // By its record. A PK of no bytes holds no key and proves nobody: it is
    // no PK. One that holds bytes counts, whatever they are, and so does one
    // whose data or extended header no longer reads as written, so that
    // damage refuses signed writes instead of opening the board.
    const VariableLookup found = FindVariable(Store, u"PK", &EFI_GLOBAL_VARIABLE);
    if (!found.Found || (RecordFlags(found.Value.Record) & NVAR_AUTH_WRITE) == 0) {
        return false;
    }
    UINTN size = 0;
    const UINT8* data = RecordDataPointer(found.Value.Newest, found.NameSize, found.Value.Store, &size);
    return data == nullptr || size != 0;
}

EFI_STATUS SetModeVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write, const PhaseFlags& Phase,
                           const PlatformContext* Platform, const CHAR16* Name, UINT8 Value)
{
    const VariableLookup found = FindVariable(Store, Name, &EFI_GLOBAL_VARIABLE);
    if (found.Found && found.Value.Store == Store.Stores.VolatileStore) {
        // The mode variables live in the volatile store: one byte changes in
        // memory, no record is written. A copy anywhere else (flash, a
        // defaults image) is replaced by a write instead.
        UINTN size = 0;
        UINT8* data = RecordDataPointer(found.Value.Newest, found.NameSize, found.Value.Store, &size);
        if (data != nullptr && size == 1) {
            data[0] = Value;
            return EFI_SUCCESS;
        }
    }
    return WriteOneByte(Store, Flash, Write, Phase, Platform, Name, &EFI_GLOBAL_VARIABLE, BS_RT, Value);
}

EFI_STATUS ChangeSecureBootMode(StoreContext& Store, FlashContext& Flash, WriteContext& Write, AuthContext& Auth,
                                const PhaseFlags& Phase, const PlatformContext* Platform, UINT32 NewMode)
{
    SecureBootState& state = Auth.SecureBoot;
    UINT32 from = state.SecureBootMode;
    bool allowed = from == SecureBootUser || from == SecureBootSetup ||
                   (from == SecureBootAudit && NewMode == SecureBootDeployed) ||
                   (from == SecureBootDeployed && NewMode == SecureBootSetup);
    if (!allowed || NewMode > SecureBootDeployed) {
        return EFI_INVALID_PARAMETER;
    }
    // The persistent mode first, then what the mode publishes.
    EFI_STATUS status = StoreSecureBootMode(Store, Flash, Write, Phase, Platform, NewMode);
    if (EFI_ERROR(status)) {
        return status;
    }
    state.SecureBootMode = NewMode;
    switch (from) {
    case SecureBootUser:
        if (NewMode == SecureBootSetup || NewMode == SecureBootAudit) {
            // Without a PK nothing is verified any more: "SecureBoot" says so
            // now, not at the next boot.
            status = SetModeVariable(Store, Flash, Write, Phase, Platform, u"SetupMode", 1);
            if (!EFI_ERROR(status)) {
                status = SetModeVariable(Store, Flash, Write, Phase, Platform, u"SecureBoot", 0);
            }
        }
        break;
    case SecureBootSetup:
        if (NewMode == SecureBootUser) {
            status = SetModeVariable(Store, Flash, Write, Phase, Platform, u"SetupMode", 0);
        }
        break;
    case SecureBootAudit: // to Deployed: a PK was enrolled
        status = SetModeVariable(Store, Flash, Write, Phase, Platform, u"SetupMode", 0);
        if (!EFI_ERROR(status)) {
            status = SetModeVariable(Store, Flash, Write, Phase, Platform, u"AuditMode", 0);
        }
        if (!EFI_ERROR(status)) {
            status = SetModeVariable(Store, Flash, Write, Phase, Platform, u"DeployedMode", 1);
        }
        break;
    default: // Deployed to Setup: the PK was deleted
        status = SetModeVariable(Store, Flash, Write, Phase, Platform, u"SetupMode", 1);
        if (!EFI_ERROR(status)) {
            status = SetModeVariable(Store, Flash, Write, Phase, Platform, u"DeployedMode", 0);
        }
        if (!EFI_ERROR(status)) {
            status = SetModeVariable(Store, Flash, Write, Phase, Platform, u"SecureBoot", 0);
        }
        break;
    }
    return status;
}

EFI_STATUS StoreSecureBootMode(StoreContext& Store, FlashContext& Flash, WriteContext& Write, const PhaseFlags& Phase,
                               const PlatformContext* Platform, UINT32 Mode)
{
    return WriteOneByte(Store, Flash, Write, Phase, Platform, u"DeploymentModeNv", &DEPLOYMENT_MODE_GUID, NV_BS_RT,
                        UINT8(Mode));
}

UINT32 ModeInStepWithPlatformKey(UINT32 Mode, bool PlatformKeyEnrolled)
{
    if (PlatformKeyEnrolled) {
        return Mode == SecureBootDeployed || Mode == SecureBootAudit ? UINT32(SecureBootDeployed) : UINT32(SecureBootUser);
    }
    return Mode == SecureBootAudit ? UINT32(SecureBootAudit) : UINT32(SecureBootSetup);
}

EFI_STATUS GuardSecureBootOptions(StoreContext& Store, const AuthContext& Auth, const PhaseFlags& Phase,
                                  const PlatformContext* Platform, const BOARD_IO* Io, UINT8 CallerKind,
                                  const CHAR16* Name, const EFI_GUID* Guid, UINTN DataSize)
{
    // Once SMM is locked the access variables are the firmware's: only SMM
    // code may still write them, so an option ROM or a pre-boot application
    // cannot grant itself key management (and none can be there that such
    // a caller wrote).
    if (IsKeyManagementAccessVariable(Name, Guid)) {
        if (CallerKind != WRITE_CALLER_LOCKED) {
            return EFI_UNSUPPORTED;
        }
        ReportRefusal(Platform, REFUSAL_SECURE_BOOT_VARIABLE, Name, Guid, REFUSAL_SECURE_BOOT_FIRMWARE_ONLY);
        return EFI_WRITE_PROTECTED;
    }
    if (!CompareGuid(Guid, &SECURE_BOOT_SETUP_GUID) || !Ucs2Equal(Name, u"SecureBootSetup")) {
        return EFI_UNSUPPORTED;
    }
    // A board jumper (CMOS flag) lifts the protection altogether.
    if (Io != nullptr) {
        Io->PortWrite8(Io, CMOS_INDEX_PORT, CMOS_SECURE_BOOT_OPTIONS);
        if ((Io->PortRead8(Io, CMOS_DATA_PORT) & CMOS_SECURE_BOOT_OPTIONS_UNLOCKED) != 0) {
            return EFI_UNSUPPORTED;
        }
    }
    if (Auth.SecureBoot.PreBootPhase == 0) {
        ReportRefusal(Platform, REFUSAL_SECURE_BOOT_VARIABLE, Name, Guid, REFUSAL_SECURE_BOOT_PRE_BOOT_ONLY);
        return EFI_WRITE_PROTECTED;
    }
    if (KeyManagementAccessGranted(Store, Phase, Platform) && DataSize == SECURE_BOOT_SETUP_SIZE) {
        return EFI_UNSUPPORTED;
    }
    ReportRefusal(Platform, REFUSAL_SECURE_BOOT_VARIABLE, Name, Guid, REFUSAL_SECURE_BOOT_KEY_MANAGEMENT_ONLY);
    return EFI_WRITE_PROTECTED;
}

EFI_STATUS WriteKeyVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write, AuthContext& Auth,
                            PhaseFlags& Phase, const PlatformContext* Platform, const CHAR16* Name,
                            const EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data)
{
    SecureVariableClass kind = ClassifySecureVariable(Name, Guid);
    if (!IsSecureBootKeyClass(kind)) {
        return EFI_UNSUPPORTED;
    }
    if (Phase.AtRuntime && IsPlainOsRecoveryOptionWrite(Store, Name, Guid, Attributes)) {
        ReportRefusal(Platform, REFUSAL_SECURE_BOOT_VARIABLE, Name, Guid, REFUSAL_SECURE_BOOT_SIGNED_ONLY);
        return EFI_SECURITY_VIOLATION;
    }
    const UINTN sizeBefore = StoredSize(Store, Name, Guid);
    EFI_STATUS written = UpdateVariable(Store, Flash, Write, Phase, Platform, Name, Guid, Attributes, DataSize, Data);
    if (EFI_ERROR(written)) {
        return written;
    }
    SecureBootState& state = Auth.SecureBoot;
    // An append that left the size as it was added nothing.
    const bool changed = (Attributes & EFI_VARIABLE_APPEND_WRITE) == 0 || StoredSize(Store, Name, Guid) != sizeBefore;
    if (changed &&
        EndsVendorKeys(Name, Guid, KeyManagementAllowed(Store, Auth, Phase, Platform), state.SecureBootMode) &&
        state.VendorKeysFlag != 0) {
        state.VendorKeysFlag = 0;
        EFI_STATUS status = WriteVendorKeysNv(Store, Flash, Write, Phase, Platform, 0);
        if (!EFI_ERROR(status)) {
            status = SetModeVariable(Store, Flash, Write, Phase, Platform, u"VendorKeys", 0);
        }
        if (EFI_ERROR(status)) {
            return status;
        }
    }
    if (kind != SecureVariableClass::PlatformKey) {
        return written;
    }
    bool enrolled = IsPlatformKeyEnrolled(Store);
    switch (state.SecureBootMode) {
    case SecureBootSetup:
        return enrolled ? ChangeSecureBootMode(Store, Flash, Write, Auth, Phase, Platform, SecureBootUser) : EFI_SUCCESS;
    case SecureBootUser:
        return enrolled ? EFI_SUCCESS : ChangeSecureBootMode(Store, Flash, Write, Auth, Phase, Platform, SecureBootSetup);
    case SecureBootAudit:
        return enrolled ? ChangeSecureBootMode(Store, Flash, Write, Auth, Phase, Platform, SecureBootDeployed)
                        : EFI_SUCCESS;
    case SecureBootDeployed:
        return enrolled ? EFI_SUCCESS : ChangeSecureBootMode(Store, Flash, Write, Auth, Phase, Platform, SecureBootSetup);
    default:
        return EFI_SUCCESS;
    }
}

EFI_STATUS GuardReadOnlyVariable(StoreContext& Store, const AuthContext& Auth, const PlatformContext* Platform,
                                 const CHAR16* Name, const EFI_GUID* Guid)
{
    if (!IsReadOnlyVariable(Name, Guid)) {
        return EFI_UNSUPPORTED;
    }
    // The boot-time firmware creates each of them once, before ready-to-boot.
    const UINT8* data = nullptr;
    UINTN size = 0;
    if (Auth.SecureBoot.PreBootPhase == 1 &&
        LookupVariableData(Store, Name, Guid, nullptr, &data, &size) == EFI_NOT_FOUND) {
        return EFI_UNSUPPORTED;
    }
    ReportRefusal(Platform, REFUSAL_SECURE_BOOT_VARIABLE, Name, Guid, REFUSAL_SECURE_BOOT_FIRMWARE_ONLY);
    return EFI_WRITE_PROTECTED;
}
