#include "varstore/write/VariableRules.h"

#include "platform/Guids.h"
#include "platform/Try.h"
#include "platform/VariableAttributes.h"
#include "platform/Ucs2String.h"
#include "platform/RefusalReason.h"
#include "varstore/flash/FlashContext.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/store/VariableRead.h"
#include "varstore/write/AuthDescriptor.h"
#include "varstore/write/VariableNameTables.h"
#include "varstore/write/WriteContext.h"

namespace {

// Every attribute bit above EFI_VARIABLE_APPEND_WRITE is refused, the
// enhanced-authentication bit among them.
constexpr UINT32 KNOWN_ATTRIBUTES = 0x7F;

// Numbered names end in four hexadecimal digits.
constexpr UINTN NUMBER_DIGITS = 4;

// Hardware error records are "HwErrRec" followed by four hexadecimal digits.
constexpr CHAR16 HW_ERR_REC_PREFIX[] = u"HwErrRec";
constexpr UINTN HW_ERR_REC_PREFIX_LENGTH = 8;
constexpr UINTN HW_ERR_REC_NAME_LENGTH = HW_ERR_REC_PREFIX_LENGTH + NUMBER_DIGITS;

// In EFI_VARIABLE_AUTHENTICATION_2 the certificate's dwLength counts the
// certificate part; the variable's own data follows the certificate.
constexpr UINTN AUTH2_LENGTH_END = AUTH2_CERT_LENGTH_OFFSET + sizeof(UINT32);

bool IsHexDigit(CHAR16 c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool EndsInHexNumber(const CHAR16* Name, UINTN Length)
{
    for (UINTN i = Length - NUMBER_DIGITS; i < Length; ++i) {
        if (!IsHexDigit(Name[i])) {
            return false;
        }
    }
    return true;
}

// A real write stores data; every other call deletes the variable.
bool IsRealWrite(UINT32 Attributes, UINTN DataSize)
{
    return ((Attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || DataSize != 0) &&
           (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0;
}

bool IsImageSecurityVariable(const CHAR16* Name, UINT32 Attributes)
{
    for (const VariableNameRule* rule = ImageSecurityVariableTable; rule->Name != nullptr; ++rule) {
        if (Ucs2Equal(rule->Name, Name)) {
            return rule->Attributes == Attributes;
        }
    }
    return false;
}

// The attributes a refused name takes in its namespace, for the refusal's
// report; 0 when the namespace does not define the name.
UINT32 ImageSecurityVariableAttributes(const CHAR16* Name)
{
    for (const VariableNameRule* rule = ImageSecurityVariableTable; rule->Name != nullptr; ++rule) {
        if (Ucs2Equal(rule->Name, Name)) {
            return rule->Attributes;
        }
    }
    return 0;
}

UINT32 GlobalVariableAttributes(const CHAR16* Name)
{
    for (const VariableNameRule* rule = GlobalVariableTable; rule->Name != nullptr; ++rule) {
        if (Ucs2Equal(rule->Name, Name)) {
            return rule->Attributes;
        }
    }
    UINTN length = Ucs2Length(Name);
    for (const VariableNameRule* rule = GlobalVariablePatternTable; rule->Name != nullptr; ++rule) {
        if (length > NUMBER_DIGITS && Ucs2Length(rule->Name) == length &&
            CompareMem(rule->Name, Name, (length - NUMBER_DIGITS) * sizeof(CHAR16)) == 0 &&
            EndsInHexNumber(Name, length)) {
            return rule->Attributes;
        }
    }
    return 0;
}

bool IsHardwareErrorRecord(const CHAR16* Name, const EFI_GUID* VendorGuid)
{
    if (!CompareGuid(VendorGuid, &EFI_HARDWARE_ERROR_VARIABLE) || Ucs2Length(Name) != HW_ERR_REC_NAME_LENGTH) {
        return false;
    }
    return CompareMem(Name, HW_ERR_REC_PREFIX, HW_ERR_REC_PREFIX_LENGTH * sizeof(CHAR16)) == 0 &&
           EndsInHexNumber(Name, HW_ERR_REC_NAME_LENGTH);
}

// What the check registry sees of a time-based authenticated write: the
// data behind the descriptor. A descriptor that does not fit the data gives
// an empty payload; the authentication check refuses such a write later.
void PayloadBehindDescriptor(const VOID* Data, UINTN DataSize, const VOID** Payload, UINTN* PayloadSize)
{
    *Payload = nullptr;
    *PayloadSize = 0;
    if (DataSize < AUTH2_LENGTH_END) {
        return;
    }
    const UINT8* bytes = static_cast<const UINT8*>(Data);
    UINT32 certificateLength = Load32(bytes + AUTH2_CERT_LENGTH_OFFSET);
    if (certificateLength > DataSize - AUTH2_CERT_OFFSET) {
        return;
    }
    *PayloadSize = DataSize - AUTH2_CERT_OFFSET - certificateLength;
    *Payload = bytes + (DataSize - *PayloadSize);
}

// Whether Code (Length characters) is one of the ';'-separated entries of the
// language list, which ends at its NUL or its size. Whole entries only: "US"
// is not in "en-US;fr", and "fr" is in "fr-CA;fr".
[[nodiscard]] EFI_STATUS MatchLanguageCode(const UINT8* List, UINTN ListSize, const UINT8* Code, UINTN Length)
{
    UINTN end = 0;
    while (end < ListSize && List[end] != 0) {
        ++end;
    }
    for (UINTN start = 0; start <= end;) {
        UINTN stop = start;
        while (stop < end && List[stop] != ';') {
            ++stop;
        }
        if (stop - start == Length && CompareMem(List + start, Code, Length) == 0) {
            return EFI_SUCCESS;
        }
        start = stop + 1;
    }
    return EFI_INVALID_PARAMETER;
}

// "PlatformLang" holds one NUL-terminated ASCII code, and when
// "PlatformLangCodes" exists, one of the codes it lists. When the list cannot
// be read there is nothing to check against and the code is accepted.
[[nodiscard]] EFI_STATUS CheckPlatformLang(StoreContext& Store, FlashContext& Flash, const PhaseFlags& Phase,
                                           const PlatformContext* Platform, UINTN DataSize, const UINT8* Code)
{
    if (DataSize <= 2 || Code[DataSize - 1] != 0) {
        return EFI_INVALID_PARAMETER;
    }
    UINTN length = DataSize - 1;
    for (UINTN i = 0; i < length; ++i) {
        // An inner NUL would shorten the code; ';' would make it a list.
        if (Code[i] == 0 || Code[i] == ';') {
            return EFI_INVALID_PARAMETER;
        }
    }

    CHAR16 listName[] = u"PlatformLangCodes";
    EFI_GUID listGuid = EFI_GLOBAL_VARIABLE;
    UINTN listSize = 0;
    if (ReadVariable(Store, Phase, Platform, listName, &listGuid, nullptr, &listSize, nullptr) !=
        EFI_BUFFER_TOO_SMALL) {
        return EFI_SUCCESS;
    }
    if (listSize < DataSize) {
        return EFI_INVALID_PARAMETER;
    }
    auto* list = static_cast<UINT8*>(AllocScratch(Flash.Scratch, listSize));
    if (list == nullptr) {
        return EFI_SUCCESS;
    }
    EFI_STATUS status = EFI_SUCCESS;
    if (!EFI_ERROR(ReadVariable(Store, Phase, Platform, listName, &listGuid, nullptr, &listSize, list))) {
        status = MatchLanguageCode(list, listSize, Code, length);
    }
    FreeScratch(Flash.Scratch, list);
    return status;
}

} // namespace

bool CheckGlobalVariableName(const CHAR16* Name, UINT32 Attributes)
{
    for (const VariableNameRule* rule = GlobalVariableTable; rule->Name != nullptr; ++rule) {
        if (Ucs2Equal(rule->Name, Name) && rule->Attributes == Attributes) {
            return true;
        }
    }
    UINTN length = Ucs2Length(Name);
    if (length <= NUMBER_DIGITS) {
        return false;
    }
    // The first pattern of this length, prefix and attributes decides.
    for (const VariableNameRule* rule = GlobalVariablePatternTable; rule->Name != nullptr; ++rule) {
        if (Ucs2Length(rule->Name) == length && rule->Attributes == Attributes &&
            CompareMem(rule->Name, Name, (length - NUMBER_DIGITS) * sizeof(CHAR16)) == 0) {
            return EndsInHexNumber(Name, length);
        }
    }
    return false;
}

EFI_STATUS CheckGlobalVariableData(StoreContext& Store, FlashContext& Flash, const PhaseFlags& Phase,
                                   const PlatformContext* Platform, const CHAR16* Name, UINTN DataSize,
                                   const VOID* Data)
{
    if (Ucs2Equal(Name, u"Timeout")) {
        return DataSize == sizeof(UINT16) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    if (!Ucs2Equal(Name, u"PlatformLang")) {
        return EFI_SUCCESS;
    }
    return CheckPlatformLang(Store, Flash, Phase, Platform, DataSize, static_cast<const UINT8*>(Data));
}

EFI_STATUS CheckSetVariableArguments(StoreContext& Store, FlashContext& Flash, const WriteContext& Write,
                                     const PhaseFlags& Phase, const PlatformContext* Platform, const CHAR16* Name,
                                     const EFI_GUID* VendorGuid, UINT32 Attributes, UINTN DataSize, const VOID* Data)
{
    if (Name == nullptr || Name[0] == 0 || VendorGuid == nullptr) {
        ReportRefusal(Platform, REFUSAL_NO_NAME, Name, VendorGuid, 0);
        return EFI_INVALID_PARAMETER;
    }
    if ((Attributes & ~KNOWN_ATTRIBUTES) != 0) {
        ReportRefusal(Platform, REFUSAL_UNDEFINED_ATTRIBUTES, Name, VendorGuid, Attributes & ~KNOWN_ATTRIBUTES);
        return EFI_INVALID_PARAMETER;
    }
    if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
        ReportRefusal(Platform, REFUSAL_RUNTIME_WITHOUT_BOOT_SERVICE, Name, VendorGuid, Attributes);
        return EFI_INVALID_PARAMETER;
    }
    if (DataSize != 0 && Data == nullptr) {
        ReportRefusal(Platform, REFUSAL_DATA_WITHOUT_BUFFER, Name, VendorGuid, DataSize);
        return EFI_INVALID_PARAMETER;
    }

    // Once the operating system runs, only non-volatile variables change,
    // and while runtime access is enforced only those it can see.
    if (Phase.AtRuntime && Attributes != 0) {
        if ((Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
            ReportRefusal(Platform, REFUSAL_VOLATILE_AT_RUNTIME, Name, VendorGuid, Attributes);
            return EFI_INVALID_PARAMETER;
        }
        if (Phase.EnforceRuntimeAccess && (Attributes & EFI_VARIABLE_RUNTIME_ACCESS) == 0) {
            ReportRefusal(Platform, REFUSAL_NO_RUNTIME_ACCESS, Name, VendorGuid, Attributes);
            return EFI_INVALID_PARAMETER;
        }
    }

    UINT32 attributes = Attributes;
    if (IsRealWrite(Attributes, DataSize)) {
        attributes &= ~EFI_VARIABLE_APPEND_WRITE;
        if (CompareGuid(VendorGuid, &EFI_GLOBAL_VARIABLE)) {
            if (!CheckGlobalVariableName(Name, attributes)) {
                ReportRefusal(Platform, REFUSAL_GLOBAL_NAME, Name, VendorGuid,
                              GlobalVariableAttributes(Name) | UINT64(attributes) << 32);
                return EFI_INVALID_PARAMETER;
            }
            EFI_STATUS data = CheckGlobalVariableData(Store, Flash, Phase, Platform, Name, DataSize, Data);
            if (EFI_ERROR(data)) {
                ReportRefusal(Platform, REFUSAL_GLOBAL_DATA, Name, VendorGuid, DataSize);
                return data;
            }
        } else if (CompareGuid(VendorGuid, &EFI_IMAGE_SECURITY_DATABASE_GUID)) {
            if (!IsImageSecurityVariable(Name, attributes)) {
                ReportRefusal(Platform, REFUSAL_IMAGE_SECURITY_NAME, Name, VendorGuid,
                              ImageSecurityVariableAttributes(Name) | UINT64(attributes) << 32);
                return EFI_INVALID_PARAMETER;
            }
        } else if ((attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) {
            if (!IsHardwareErrorRecord(Name, VendorGuid)) {
                ReportRefusal(Platform, REFUSAL_HARDWARE_ERROR_NAME, Name, VendorGuid, attributes);
                return EFI_INVALID_PARAMETER;
            }
        }
    }

    const VOID* payload = Data;
    UINTN payloadSize = DataSize;
    if ((attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
        PayloadBehindDescriptor(Data, DataSize, &payload, &payloadSize);
    }
    // EFI_NOT_READY from the registry does not stop the write.
    EFI_STATUS status = Write.Checks->CheckVariableWrite(Name, VendorGuid, attributes, payloadSize, payload);
    if (status == EFI_NOT_READY) {
        return EFI_SUCCESS;
    }
    return status;
}
