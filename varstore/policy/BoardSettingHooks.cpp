#include "varstore/policy/BoardSettingHooks.h"

#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/Ucs2String.h"
#include "platform/VariableAttributes.h"
#include "varstore/policy/PasswordMailbox.h"
#include "varstore/policy/SetupVariableNames.h"
#include "varstore/store/VariableRead.h"

namespace {

constexpr EFI_GUID OVERCLOCK_SETTINGS_GUID = {
    0xA3A3B874, 0x7636, 0x4182, {0xBA, 0x1E, 0xF5, 0x2C, 0x58, 0x44, 0x94, 0xE3}};
constexpr EFI_GUID SA_SETUP_GUID = {0x72C5E28C, 0x7783, 0x43A1, {0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}};

constexpr CHAR16 OVERCLOCK_SETTINGS_NAME[] = u"VARSTORE_OCMR_SETTINGS_NAME";
constexpr CHAR16 SA_SETUP_NAME[] = u"SaSetup";

constexpr CHAR16 BOARD_ITEM_CONTROL_NAME[] = u"SIBoardItemControl";
constexpr CHAR16 BOARD_FLAG_TABLE_NAME[] = u"SIBoardFlagTable";
constexpr CHAR16 BOOT_FLOW_NAME[] = u"BootFlow";
constexpr CHAR16 PASSWORD_FLAG_TABLE_NAME[] = u"VELDPSWFlagTable";
constexpr CHAR16 SAVED_BROWSER_SETUP_NAME[] = u"SaveQORBISSetup";

// Where the copies start inside the board variables that hold them.
constexpr UINTN FLAG_TABLE_CONTROL_OFFSET = 2;
constexpr UINTN SAVED_BROWSER_SETUP_OFFSET = 1;
// What a saved "QORBISSetup" is reported with.
constexpr UINT32 SAVED_BROWSER_SETUP_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

bool Is(const CHAR16* Name, const EFI_GUID* Guid, const CHAR16* ExpectedName, const EFI_GUID& ExpectedGuid)
{
    return CompareGuid(Guid, &ExpectedGuid) && Ucs2Equal(Name, ExpectedName);
}

const SETUP_OVERRIDE_SERVICE* OverrideService(const PlatformContext* Platform)
{
    const EFI_SMM_SYSTEM_TABLE2* smst = Platform->Smst;
    if (smst == nullptr) {
        return nullptr;
    }
    return static_cast<const SETUP_OVERRIDE_SERVICE*>(GetSmmConfigurationTable(smst, &SETUP_OVERRIDE_TABLE_GUID));
}

bool RowIs(const SETUP_ITEM& Row, const CHAR16* Name, const EFI_GUID* Guid)
{
    return Is(Name, Guid, Row.VariableName, Row.VendorGuid);
}

// A board variable, through the store read, into a zeroed buffer.
template <UINTN N>
[[nodiscard]] EFI_STATUS ReadBoardVariable(StoreContext& Store, const PhaseFlags& Phase,
                                           const PlatformContext* Platform, const CHAR16* Name, const EFI_GUID& Guid,
                                           UINT8 (&Buffer)[N])
{
    ZeroMem(Buffer, N);
    UINTN size = N;
    return ReadStoredVariable(Store, Phase, Platform, Name, &Guid, nullptr, &size, Buffer, false);
}

} // namespace

// A row names a byte range inside a variable, and one variable may have several rows. The three
// 31-byte SaSetup ranges lie back to back: 0xFB + 31 = 0x11A, 0x11A + 31 = 0x139, and the last
// ends before 0x158. Changing an offset or size moves both the patched bytes and the notified
// bytes.
const SETUP_ITEM SetupItemTable[SETUP_ITEM_COUNT] = {
    {0x8000000000007015, OVERCLOCK_SETTINGS_GUID, OVERCLOCK_SETTINGS_NAME, 0x224, 1},
    {0x8000000000007016, OVERCLOCK_SETTINGS_GUID, OVERCLOCK_SETTINGS_NAME, 0x223, 1},
    {0x8000000000007001, SA_SETUP_GUID, SA_SETUP_NAME, 0xFA, 1},
    {0x8000000000007002, SA_SETUP_GUID, SA_SETUP_NAME, 0x3E9, 1},
    {0x8000000000007003, SA_SETUP_GUID, SA_SETUP_NAME, 0xFB, 31},
    {0x8000000000007004, SA_SETUP_GUID, SA_SETUP_NAME, 0x11A, 31},
    {0x8000000000007005, SA_SETUP_GUID, SA_SETUP_NAME, 0x139, 31},
    {0x8000000100007006, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCD3, 1},
    {0x8000000100007007, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCA2, 1},
    {0x8000000000007011, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCF2, 1},
    {0x8000000000007012, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCF3, 1},
    {0x8000000000007013, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCF4, 1},
    {0x8000000000007014, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCF5, 1},
    {0x8000000000007019, SETUP_VARIABLE_GUID, SETUP_NAME, 0xCF6, 1},
    {0x8000000000007018, SETUP_VARIABLE_GUID, SETUP_NAME, 0xAFC, 1},
};

EFI_STATUS ReadWithSetupOverrides(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform,
                                  const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                  UINTN* DataSize, VOID* Data)
{
    const SETUP_OVERRIDE_SERVICE* service = OverrideService(Platform);
    if (service == nullptr) {
        return EFI_UNSUPPORTED;
    }
    bool read = false;
    bool overridden = false;
    UINTN size = 0;
    UINT32 attributes = 0;
    for (const SETUP_ITEM& row : SetupItemTable) {
        if (!RowIs(row, VariableName, VendorGuid)) {
            continue;
        }
        if (!read) {
            // The read is the caller's own: hidden as the caller would find
            // it hidden. A failed read leaves the caller's size alone, so the
            // normal read that follows reports it with the caller's room.
            size = *DataSize;
            if (EFI_ERROR(ReadStoredVariable(Store, Phase, Platform, VariableName, VendorGuid, &attributes, &size, Data,
                                             true))) {
                return EFI_UNSUPPORTED;
            }
            read = true;
        }
        VOID* value = nullptr;
        UINTN valueSize = 0;
        if (EFI_ERROR(service->GetOverride(&row, &value, &valueSize)) || value == nullptr ||
            valueSize != row.Size || row.Offset > size || row.Size > size - row.Offset) {
            continue;
        }
        CopyMem(static_cast<UINT8*>(Data) + row.Offset, value, valueSize);
        overridden = true;
    }
    if (!read) {
        return EFI_UNSUPPORTED;
    }
    // Whether patched or not, the read left the variable's size and data.
    *DataSize = size;
    if (!overridden) {
        return EFI_UNSUPPORTED;
    }
    if (Attributes != nullptr) {
        *Attributes = attributes;
    }
    return EFI_SUCCESS;
}

void NotifySetupOverrides(const PlatformContext* Platform, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                          UINTN DataSize, const VOID* Data, EFI_STATUS Status)
{
    const SETUP_OVERRIDE_SERVICE* service = EFI_ERROR(Status) ? nullptr : OverrideService(Platform);
    if (service == nullptr || Data == nullptr) {
        return;
    }
    for (const SETUP_ITEM& row : SetupItemTable) {
        if (!RowIs(row, VariableName, VendorGuid) || row.Offset > DataSize || row.Size > DataSize - row.Offset) {
            continue;
        }
        if (service->NotifyWrite(&row, static_cast<const UINT8*>(Data) + row.Offset, row.Size) ==
            EFI_WRITE_PROTECTED) {
            // The board keeps its own value: it is asked for it, and what it
            // answers is its business.
            VOID* value = nullptr;
            UINTN valueSize = 0;
            (void)service->GetOverride(&row, &value, &valueSize);
        }
    }
}

EFI_STATUS ReadBoardItemControl(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform,
                                const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINTN* DataSize, VOID* Data)
{
    if (Data == nullptr || !Is(VariableName, VendorGuid, BOARD_ITEM_CONTROL_NAME, BOARD_ITEM_CONTROL_GUID) ||
        HiddenFromCaller(Store, Phase, VariableName, VendorGuid)) {
        return EFI_UNSUPPORTED;
    }
    UINT8 flags[BOARD_FLAG_TABLE_SIZE];
    if (EFI_ERROR(ReadBoardVariable(Store, Phase, Platform, BOARD_FLAG_TABLE_NAME, BOARD_FLAG_TABLE_GUID, flags)) ||
        flags[1] == 0) {
        return EFI_UNSUPPORTED;
    }
    if (*DataSize < BOARD_ITEM_CONTROL_SIZE) {
        *DataSize = BOARD_ITEM_CONTROL_SIZE;
        return EFI_BUFFER_TOO_SMALL;
    }
    // The caller's size and attributes stay as given.
    CopyMem(Data, flags + FLAG_TABLE_CONTROL_OFFSET, BOARD_ITEM_CONTROL_SIZE);
    return EFI_SUCCESS;
}

EFI_STATUS ReadSavedBrowserSetup(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform,
                                 const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINT32* Attributes,
                                 UINTN* DataSize, VOID* Data)
{
    if (Data == nullptr || !Is(VariableName, VendorGuid, BROWSER_SETUP_NAME, BROWSER_SETUP_GUID) ||
        HiddenFromCaller(Store, Phase, VariableName, VendorGuid)) {
        return EFI_UNSUPPORTED;
    }
    UINT8 flags[PASSWORD_FLAG_TABLE_SIZE];
    if (EFI_ERROR(
            ReadBoardVariable(Store, Phase, Platform, PASSWORD_FLAG_TABLE_NAME, PASSWORD_FLAG_TABLE_GUID, flags)) ||
        flags[0] == 0) {
        return EFI_UNSUPPORTED;
    }
    // The saved copy holds both encoded passwords.
    UINT8 saved[SAVED_BROWSER_SETUP_SIZE];
    EFI_STATUS status =
        ReadBoardVariable(Store, Phase, Platform, SAVED_BROWSER_SETUP_NAME, SAVED_BROWSER_SETUP_GUID, saved);
    if (!EFI_ERROR(status)) {
        if (Attributes != nullptr) {
            *Attributes = SAVED_BROWSER_SETUP_ATTRIBUTES;
        }
        const UINTN room = *DataSize;
        *DataSize = BROWSER_SETUP_SIZE;
        if (room < BROWSER_SETUP_SIZE) {
            status = EFI_BUFFER_TOO_SMALL;
        } else {
            CopyMem(Data, saved + SAVED_BROWSER_SETUP_OFFSET, BROWSER_SETUP_SIZE);
        }
    }
    SecureZeroMem(saved, sizeof(saved));
    return EFI_ERROR(status) && status != EFI_BUFFER_TOO_SMALL ? EFI_UNSUPPORTED : status;
}

EFI_STATUS FilterBootFlowWrite(StoreContext& Store, const PhaseFlags& Phase, const PlatformContext* Platform,
                               const CHAR16* VariableName, const EFI_GUID* VendorGuid, UINTN DataSize, const VOID* Data)
{
    if (Data == nullptr || !Is(VariableName, VendorGuid, BOOT_FLOW_NAME, BOOT_FLOW_GUID)) {
        return EFI_UNSUPPORTED;
    }
    UINT8 control[BOARD_ITEM_CONTROL_SIZE];
    if (EFI_ERROR(
            ReadBoardVariable(Store, Phase, Platform, BOARD_ITEM_CONTROL_NAME, BOARD_ITEM_CONTROL_GUID, control)) ||
        control[0] != 1 || control[1] != 0) {
        return EFI_UNSUPPORTED;
    }
    // A write shorter than the value is not the value.
    if (DataSize >= sizeof(UINT32) && Load32(Data) == BOOT_FLOW_DROPPED_VALUE) {
        return EFI_SUCCESS;
    }
    return EFI_UNSUPPORTED;
}
