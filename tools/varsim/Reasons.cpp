#include "tools/varsim/Reasons.h"

#include <algorithm>
#include <cstring>

#include "platform/Guids.h"
#include "platform/VariableAttributes.h"
#include "tools/varsim/AttributeText.h"
#include "tools/varsim/VariableSource.h"
#include "varstore/VarStoreModule.h"
#include "varstore/store/NvarRecord.h"
#include "varstore/write/VariableNameTables.h"
#include "varstore/write/VariableRules.h"
#include "tools/varsim/PasswordRequests.h"

namespace varsim {

namespace {

using Reason = std::optional<std::string>;

// Bits 0 to 6, with AP (0x40) as the highest; attributes 0x87 leave 0x80 as undefined.
constexpr uint32_t kDefinedAttributes = 0x7F;

// With no data, attributes 0x07 make a delete, while 0x47 is an append of nothing and still counts
// as a write.
bool IsDelete(const WriteRequest& request)
{
    // A real write needs BS and data or AP; everything else deletes.
    return (request.Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0 ||
           (request.Data.empty() && (request.Attributes & EFI_VARIABLE_APPEND_WRITE) == 0);
}

bool Same(const EFI_GUID& a, const EFI_GUID& b) { return CompareGuid(&a, &b); }

// AP tells how to write and is not kept as an attribute of the variable, so it has to go before a
// comparison with a name table: 0x67 becomes 0x27.
uint32_t WithoutAppend(uint32_t attributes) { return attributes & ~uint32_t(EFI_VARIABLE_APPEND_WRITE); }

std::string Name(const WriteRequest& request) { return Ucs2ToDisplay(request.Id.Name); }

// False without a running driver, which is what lets RuntimePhaseRules read gVarStore after this
// test.
bool AtRuntime() { return gVarStore != nullptr && gVarStore->Phase.AtRuntime; }

Reason UndefinedAttributes(const Refusal& r)
{
    uint32_t undefined = r.Request.Attributes & ~kDefinedAttributes;
    if (undefined == 0) {
        return std::nullopt;
    }
    return "attribute bits " + AttributesToText(undefined) + " are not defined (AP, 0x40, is the highest)";
}

Reason RuntimeWithoutBootService(const Refusal& r)
{
    uint32_t a = r.Request.Attributes;
    if ((a & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (a & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
        return "RT requires BS";
    }
    return std::nullopt;
}

// Attributes of 0 are a delete and are exempt. At runtime 0x06 is blamed on the missing NV; 0x03
// has NV but no RT, and is blamed only while the driver enforces runtime access. The status is not
// consulted.
Reason RuntimePhaseRules(const Refusal& r)
{
    uint32_t a = r.Request.Attributes;
    if (!AtRuntime() || a == 0) {
        return std::nullopt;
    }
    if ((a & EFI_VARIABLE_NON_VOLATILE) == 0) {
        return "volatile variables cannot be created after exit of boot services";
    }
    if ((a & EFI_VARIABLE_RUNTIME_ACCESS) == 0 && gVarStore->Phase.EnforceRuntimeAccess) {
        return "after exit of boot services only variables with RT can be written";
    }
    return std::nullopt;
}

// Which attributes the global namespace wants for a name, found by asking
// the driver's own name rule with each combination a table row can hold.
std::optional<uint32_t> GlobalAttributesFor(const std::u16string& name)
{
    // The first accepted candidate is reported, so the order matters for a name that takes more
    // than one. If none is accepted, GlobalNamespaceRules calls the name undefined; a new table
    // row with another combination therefore needs its value here.
    for (uint32_t candidate : {0x07u, 0x06u, 0x27u, 0x03u, 0x01u, 0x02u, 0x17u, 0x16u, 0x26u}) {
        if (CheckGlobalVariableName(name.c_str(), candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Reason GlobalNamespaceRules(const Refusal& r)
{
    const WriteRequest& q = r.Request;
    if (!(Same(q.Id.Guid, EFI_GLOBAL_VARIABLE)) || IsDelete(q) || r.Status != EFI_INVALID_PARAMETER) {
        return std::nullopt;
    }
    uint32_t a = WithoutAppend(q.Attributes);
    // Name and attributes are checked before the content, so the tests further down can assume
    // both are acceptable and blame the data.
    if (!CheckGlobalVariableName(q.Id.Name.c_str(), a)) {
        if (std::optional<uint32_t> wanted = GlobalAttributesFor(q.Id.Name)) {
            return Name(q) + " must be written with attributes " + AttributesToText(*wanted) + ", not " +
                   AttributesToText(a);
        }
        return Name(q) + " is not a name the global variable namespace defines";
    }
    if (q.Id.Name == u"Timeout" && q.Data.size() != 2) {
        return "Timeout holds 2 bytes (seconds as a UINT16), not " + std::to_string(q.Data.size());
    }
    if (q.Id.Name == u"PlatformLang") {
        return "PlatformLang holds one NUL-terminated language code listed in PlatformLangCodes, without ';'";
    }
    return std::nullopt;
}

Reason ImageSecurityNamespaceRules(const Refusal& r)
{
    const WriteRequest& q = r.Request;
    if (!(Same(q.Id.Guid, EFI_IMAGE_SECURITY_DATABASE_GUID)) || IsDelete(q) || r.Status != EFI_INVALID_PARAMETER) {
        return std::nullopt;
    }
    // The table ends at a row with a null name. A listed name with the right attributes passes,
    // because the cause must lie elsewhere and a later rule may know it; only a name that matches
    // no row reaches the message after the loop.
    for (const VariableNameRule* rule = ImageSecurityVariableTable; rule->Name != nullptr; ++rule) {
        if (q.Id.Name == rule->Name) {
            if (WithoutAppend(q.Attributes) != rule->Attributes) {
                return Name(q) + " must be written with attributes " + AttributesToText(rule->Attributes);
            }
            return std::nullopt;
        }
    }
    return "only db, dbx, dbt and dbr live under the image security database GUID";
}

Reason HardwareErrorRecordRules(const Refusal& r)
{
    const WriteRequest& q = r.Request;
    // The global and image security namespaces are left out because they have name rules of their
    // own, asked earlier.
    if ((q.Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) == 0 || IsDelete(q) ||
        Same(q.Id.Guid, EFI_GLOBAL_VARIABLE) || Same(q.Id.Guid, EFI_IMAGE_SECURITY_DATABASE_GUID) ||
        r.Status != EFI_INVALID_PARAMETER) {
        return std::nullopt;
    }
    return "hardware error records are named HwErrRec#### (four hex digits) under the hardware error "
           "record GUID";
}

// Asked after the failure: the figures the firmware gives for these attributes.
std::optional<host::SmiQueryReply> Query(const Refusal& r)
{
    if (r.Caller == nullptr) {
        return std::nullopt;
    }
    // The request's own attributes may be what the firmware rejects, so a second query uses NV, BS
    // and RT (0x07). The figures then belong to that combination.
    for (uint32_t attributes : {WithoutAppend(r.Request.Attributes),
                                uint32_t(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                         EFI_VARIABLE_RUNTIME_ACCESS)}) {
        host::SmiQueryReply reply = r.Caller->QueryVariableInfo(attributes);
        if (!EFI_ERROR(reply.Status)) {
            return reply;
        }
    }
    return std::nullopt;
}

// Whether the store's GUID table holds guid (its entries grow down from the
// image's end).
bool GuidInTable(const NvramStore* store, const EFI_GUID& guid)
{
    for (UINTN i = 0; i < StoreGuidCount(store); ++i) {
        const UINT8* entry = store->Base + store->Size - NVAR_GUID_SIZE * (i + 1);
        if (std::memcmp(entry, &guid, NVAR_GUID_SIZE) == 0) {
            return true;
        }
    }
    return false;
}

// The record the write needs does not fit the 16-bit size field: the limit
// on the data depends on the name's length and how the GUID is named, so the
// sum the firmware made is spelled out.
Reason RecordTooLarge(const Refusal& r)
{
    const WriteRequest& q = r.Request;
    if (r.Status != EFI_OUT_OF_RESOURCES || IsDelete(q) ||
        (q.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
        return std::nullopt;
    }
    if (q.Data.size() > kMaxSetVariableData) {
        return std::to_string(q.Data.size()) + " bytes: SetVariable takes at most " +
               std::to_string(kMaxSetVariableData) + " bytes of data";
    }
    const NvramStore* store = nullptr;
    if (gVarStore != nullptr) {
        store = (q.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? gVarStore->Stores.MainNvStore
                                                                : gVarStore->Stores.VolatileStore;
    }
    const bool ascii = std::all_of(q.Id.Name.begin(), q.Id.Name.end(), [](char16_t c) { return c < 0x100; });
    const size_t nameBytes = (q.Id.Name.size() + 1) * (ascii ? 1 : 2);
    const bool index = store == nullptr || GuidInTable(store, q.Id.Guid) || StoreGuidCount(store) < NVAR_MAX_GUIDS;
    const size_t guidBytes = index ? 1 : NVAR_GUID_SIZE;
    const size_t overhead = NVAR_HEADER_SIZE + guidBytes + nameBytes;
    if (overhead + q.Data.size() <= NVAR_MAX_SIZE) {
        return std::nullopt;
    }
    const size_t room = NVAR_MAX_SIZE > overhead ? NVAR_MAX_SIZE - overhead : 0;
    // A variable the store holds takes a smaller update record when there is
    // room for it; only a rebuild writes the variable whole.
    const bool stored = VariableSource(q.Id) == ((q.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? kSourceMain
                                                                                                 : kSourceVolatile);
    const std::string update = stored && NVAR_HEADER_SIZE + q.Data.size() <= NVAR_MAX_SIZE
                                   ? " (an update record of it would fit, but the store has no room for one, and "
                                     "the rebuild writes the variable whole)"
                                   : "";
    return std::to_string(q.Data.size()) + " bytes of data do not fit one record: a record holds at most " +
           std::to_string(NVAR_MAX_SIZE) + " bytes, and its " + std::to_string(NVAR_HEADER_SIZE) +
           "-byte header, " + (index ? "1-byte GUID index" : "16-byte GUID") + " and " + std::to_string(nameBytes) +
           "-byte name (" + (ascii ? "one byte" : "two bytes") + " a character, with the NUL) leave " +
           std::to_string(room) + " for the data" + update;
}

Reason StoreFull(const Refusal& r)
{
    if (r.Status != EFI_OUT_OF_RESOURCES) {
        return std::nullopt;
    }
    std::optional<host::SmiQueryReply> query = Query(r);
    if (!query) {
        return "the store has no room for it";
    }
    return "the store has no room for it: " + std::to_string(query->RemainingVariableStorageSize) + " of " +
           std::to_string(query->MaximumVariableStorageSize) + " bytes remain";
}

Reason DeleteOfDefaults(const Refusal& r)
{
    if (!IsDelete(r.Request)) {
        return std::nullopt;
    }
    // The source is looked up before the status is considered; otherwise a variable still readable
    // from a defaults image could be reported as missing.
    std::string source = VariableSource(r.Request.Id);
    if (source == kSourceStdDefaults || source == kSourceMfgDefaults) {
        return "served from the defaults image " + source + "; it has no store copy to delete";
    }
    if (r.Status == EFI_NOT_FOUND) {
        return "no variable of this name under this GUID";
    }
    return std::nullopt;
}

// The last resort, knowing little beyond the status. A request with both AW and AT is blamed on
// AW, which is tested first.
Reason ByStatus(const Refusal& r)
{
    switch (r.Status) {
    case EFI_WRITE_PROTECTED: return "read-only variable";
    case EFI_SECURITY_VIOLATION: return "the write is not signed by a key the firmware trusts";
    case EFI_ACCESS_DENIED: return "the firmware does not let this caller change it now";
    case EFI_UNSUPPORTED:
        if ((r.Request.Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
            return "counter-based authenticated writes (AW) are not supported";
        }
        if ((r.Request.Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
            return "time-based authenticated writes (AT) are not served by this firmware";
        }
        return std::nullopt;
    case EFI_DEVICE_ERROR: return "the flash part failed the write";
    default: return std::nullopt;
    }
}

// The lock mailbox and the password requests.
Reason PasswordMailboxRules(const Refusal& r)
{
    constexpr EFI_GUID kPasswordRequests = {0x5855CE1B, 0xFB8E, 0x47E4, {0xBC, 0x1A, 0x39, 0xEC, 0xAA, 0x0C, 0x96, 0xCF}};
    constexpr EFI_GUID kLockMailbox = {0x504AF431, 0x3025, 0x4D32, {0x9F, 0xBF, 0xE9, 0xF3, 0x18, 0x55, 0x55, 0x1D}};
    const WriteRequest& q = r.Request;
    if (Same(q.Id.Guid, kPasswordRequests)) {
        // Any other name under this GUID is treated as a verify request.
        PasswordRequest request = q.Id.Name == u"$SETADMINPASSWD" ? PasswordRequest::SetAdmin
                                  : q.Id.Name == u"$SETUSERPASSWD" ? PasswordRequest::SetUser
                                                                   : PasswordRequest::Verify;
        std::string reason = PasswordResultReason(request, r.Status);
        // An empty reason becomes nullopt, since an empty string would count as an answer and keep
        // ByStatus from being asked.
        return reason.empty() ? Reason{} : Reason{reason};
    }
    if (Same(q.Id.Guid, kLockMailbox) && q.Id.Name == u"NvLockMailbox" && r.Status == EFI_ACCESS_DENIED) {
        return "the lock state is never written with runtime access";
    }
    // ReadMailbox throws without a driver, hence the null test. Both the lock and the armed write
    // lock are required; otherwise ByStatus gives its signature message.
    if (r.Status == EFI_SECURITY_VIOLATION && gVarStore != nullptr) {
        MailboxView mailbox = ReadMailbox();
        if (mailbox.Locked && mailbox.WriteLockArmed) {
            return "the lock mailbox is locked and its write lock armed: this variable needs a verified password "
                   "($SETUPPASSWD) or a time-based signature";
        }
    }
    return std::nullopt;
}

// The specific rules first: they know more than the status does.
constexpr ReasonRule kWriteRefusalRules[] = {
    UndefinedAttributes,       RuntimeWithoutBootService, RuntimePhaseRules, GlobalNamespaceRules,
    ImageSecurityNamespaceRules, HardwareErrorRecordRules, RecordTooLarge,  StoreFull,
    DeleteOfDefaults,          PasswordMailboxRules,      ByStatus,
};

} // namespace

// A rule added to the list has to return nullopt for refusals it cannot explain, or it hides all
// the rules after it. The result is empty when no rule answers.
std::string WriteRefusalReason(const Refusal& refusal)
{
    for (ReasonRule rule : kWriteRefusalRules) {
        if (Reason reason = rule(refusal)) {
            return *reason;
        }
    }
    return "";
}

std::string ReadFailureReason(const VariableId& id, EFI_STATUS status)
{
    if (status != EFI_NOT_FOUND) {
        return "";
    }
    // The firmware answered not found, yet VariableSource still finds the variable: at runtime
    // that is taken to mean it is hidden, not absent.
    if (AtRuntime() && !VariableSource(id).empty()) {
        return "a boot-service variable: the operating system no longer sees it";
    }
    return "no variable of this name under this GUID";
}

} // namespace varsim
