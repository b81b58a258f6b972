#include "varstore/write/KeepFilters.h"

#include "platform/Guids.h"
#include "platform/Ucs2String.h"
#include "varstore/store/StoreContext.h"
#include "varstore/write/Defaults.h"
#include "varstore/write/MemoryOverwriteRequest.h"

namespace {

// A keep-list row: a name, or "*" for every name under the GUID.
struct KeepRow {
    const CHAR16* Name;
    EFI_GUID Guid;
};

// Rows of this namespace are essential, but a store rebuild may drop them.
constexpr EFI_GUID RECLAIMABLE_ESSENTIAL_GUID = {0x77FA9ABD, 0x0359, 0x4D32, {0xBD, 0x60, 0x28, 0xF4, 0xE7, 0x8F, 0x78, 0x4B}};

constexpr KeepRow EssentialVariableList[] = {
    {u"KEK", EFI_GLOBAL_VARIABLE},
    {u"PK", EFI_GLOBAL_VARIABLE},
    {u"*", EFI_IMAGE_SECURITY_DATABASE_GUID},
    {u"SecureBootSetup", SECURE_BOOT_SETUP_GUID},
    {u"*", RECLAIMABLE_ESSENTIAL_GUID},
    {u"ConIn", EFI_GLOBAL_VARIABLE},
    {u"ConOut", EFI_GLOBAL_VARIABLE},
    {u"MemoryOverwriteRequestControl", MEMORY_ONLY_RESET_CONTROL_GUID},
    {u"MemoryOverwriteRequestControlLock", MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID},
    {u"*", {0x2FE2CBFC, 0xB9AA, 0x4A93, {0xAB, 0x5B, 0x40, 0x17, 0x3B, 0x58, 0x1C, 0x42}}},
    {u"*", {0x86A885EE, 0xD71E, 0x2ED6, {0x0F, 0xC1, 0x9D, 0x6C, 0xCC, 0x96, 0x77, 0xEB}}},
    {u"HiiDBSize", {0x1B838190, 0x4625, 0x4EAD, {0xAB, 0xC9, 0xCD, 0x5E, 0x6A, 0xF1, 0x8F, 0xE0}}},
    {u"TlsCaCertificate", {0xFD2340D0, 0x3DAB, 0x4349, {0xA6, 0xC7, 0x3B, 0x4F, 0x12, 0xB4, 0x8E, 0xAE}}},
    {u"DeploymentModeNv", DEPLOYMENT_MODE_GUID},
    {u"VendorKeysNv", VENDOR_KEYS_NV_GUID},
    {u"VeldSecureVerifyKey", {0xE9ED4E6B, 0x279B, 0x4FBF, {0x82, 0xE6, 0xBD, 0xFC, 0xCA, 0xC5, 0x4F, 0xF9}}},
    {u"SaveQORBISSetup", {0x7517573A, 0x796D, 0x4856, {0x9E, 0x1C, 0x86, 0xF0, 0x33, 0xB5, 0x06, 0xFA}}},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(sizeof(EssentialVariableList) / sizeof(EssentialVariableList[0]) == 17);

constexpr KeepRow PeiVariableList[] = {
    {u"*", PEI_VARIABLE_NAMESPACE_GUID},
};

// What a store rebuild's last resort keeps besides the reclaim filters: the
// boot manager's lists (the options themselves are numbered names) and what
// the setup passwords live in. Losing "QORBISSetup" blanks the administrator
// password at the next boot.
constexpr KeepRow BootManagerList[] = {
    {u"BootOrder", EFI_GLOBAL_VARIABLE},
    {u"BootNext", EFI_GLOBAL_VARIABLE},
    {u"DriverOrder", EFI_GLOBAL_VARIABLE},
};
constexpr const CHAR16* BootOptionPrefixes[] = {u"Boot", u"Driver", u"Key"};

// The setup browser's, the lock mailbox's and the password flag table's GUIDs.
constexpr KeepRow SetupPasswordList[] = {
    {u"QORBISSetup", {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}}},
    {u"NvLockMailbox", {0x504AF431, 0x3025, 0x4D32, {0x9F, 0xBF, 0xE9, 0xF3, 0x18, 0x55, 0x55, 0x1D}}},
    {u"VELDPSWFlagTable", {0xD53AB180, 0xEACD, 0x4C2B, {0xBA, 0x2C, 0x7B, 0xDC, 0xA9, 0x7F, 0x51, 0x7B}}},
};

// The Secure Boot keys and databases.
constexpr KeepRow SecureBootKeyList[] = {
    {u"PK", EFI_GLOBAL_VARIABLE},
    {u"KEK", EFI_GLOBAL_VARIABLE},
    {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID},
    {u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID},
};

// N is deduced from the array, so the lists need no end marker. A null name or GUID matches
// nothing, not even a "*" row.
template <UINTN N>
const KeepRow* MatchRow(const KeepRow (&List)[N], const CHAR16* Name, const EFI_GUID* Guid)
{
    if (Name == nullptr || Guid == nullptr) {
        return nullptr;
    }
    for (const KeepRow& row : List) {
        // The star counts only as a row's whole name, not as a pattern: a row "Con*" would match
        // just a variable with that literal name.
        if (CompareGuid(&row.Guid, Guid) && (Ucs2Equal(row.Name, u"*") || Ucs2Equal(row.Name, Name))) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

bool IsEssentialVariable(const CHAR16* Name, const EFI_GUID* Guid)
{
    return MatchRow(EssentialVariableList, Name, Guid) != nullptr;
}

bool IsPeiVariable(const CHAR16* Name, const EFI_GUID* Guid) { return MatchRow(PeiVariableList, Name, Guid) != nullptr; }

bool EssentialFilter(VOID*, const CHAR16* Name, const EFI_GUID* Guid) { return IsEssentialVariable(Name, Guid); }

bool EssentialExceptFilter(VOID*, const CHAR16* Name, const EFI_GUID* Guid)
{
    // Every list row under this GUID is a wildcard, so comparing the GUID alone takes out exactly
    // those variables.
    return IsEssentialVariable(Name, Guid) && !CompareGuid(Guid, &RECLAIMABLE_ESSENTIAL_GUID);
}

bool PeiVariableFilter(VOID*, const CHAR16* Name, const EFI_GUID* Guid) { return IsPeiVariable(Name, Guid); }

bool IsSecureBootKeyVariable(const CHAR16* Name, const EFI_GUID* Guid)
{
    return MatchRow(SecureBootKeyList, Name, Guid) != nullptr;
}

bool BootManagerFilter(VOID*, const CHAR16* Name, const EFI_GUID* Guid)
{
    if (MatchRow(BootManagerList, Name, Guid) != nullptr) {
        return true;
    }
    if (Name == nullptr || Guid == nullptr || !CompareGuid(Guid, &EFI_GLOBAL_VARIABLE)) {
        return false;
    }
    for (const CHAR16* prefix : BootOptionPrefixes) {
        if (IsNumberedName(Name, prefix)) {
            return true;
        }
    }
    return false;
}

bool SetupPasswordFilter(VOID*, const CHAR16* Name, const EFI_GUID* Guid)
{
    return MatchRow(SetupPasswordList, Name, Guid) != nullptr;
}

bool SameNamespaceFilter(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid)
{
    return Context != nullptr && Name != nullptr && Guid != nullptr &&
           CompareGuid(Guid, static_cast<const EFI_GUID*>(Context));
}

bool IsDefaultsOrHasDefault(const StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid)
{
    if (IsDefaultsVariable(Name, Guid)) {
        return true;
    }
    if (Name == nullptr || Guid == nullptr) {
        return false;
    }
    // A variable with a default value keeps its own copy too.
    const StoreTable& table = Store.Stores;
    for (UINT32 i = 0; i < table.Count; ++i) {
        const NvramStore* store = &table.Entries[i];
        if ((store->Flags & NVRAM_STORE_READ_ONLY) != 0 && FindInStore(Name, Guid, store, nullptr) != nullptr) {
            return true;
        }
    }
    return false;
}

EFI_STATUS PreserveBootOrder(VOID* Context, GetFromSourceFn GetFromSource, CopyFromSourceFn CopyFromSource)
{
    constexpr UINTN BootOrderRoom = 100;
    UINT8 bootOrder[BootOrderRoom];
    UINTN size = sizeof(bootOrder);
    UINT32 attributes = 0;
    if (EFI_ERROR(GetFromSource(Context, u"BootOrder", &EFI_GLOBAL_VARIABLE, &attributes, &size, bootOrder))) {
        return EFI_SUCCESS; // nothing to preserve (or too long to preserve)
    }
    EFI_STATUS status = CopyFromSource(Context, u"BootOrder", &EFI_GLOBAL_VARIABLE);
    if (status == EFI_ALREADY_STARTED) {
        status = EFI_SUCCESS;
    }
    constexpr CHAR16 Hex[] = u"0123456789ABCDEF";
    for (UINTN i = 0; !EFI_ERROR(status) && i + 2 <= size; i += 2) {
        UINT16 option = Load16(bootOrder + i);
        CHAR16 name[] = u"Boot0000";
        for (UINTN digit = 0; digit < 4; ++digit) {
            name[7 - digit] = Hex[(option >> (4 * digit)) & 0xF];
        }
        status = CopyFromSource(Context, name, &EFI_GLOBAL_VARIABLE);
        if (status == EFI_NOT_FOUND || status == EFI_ALREADY_STARTED) {
            status = EFI_SUCCESS;
        }
    }
    return status;
}
