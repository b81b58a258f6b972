#include "varstore/auth/AuthenticatedWrite.h"

#include "platform/Guids.h"
#include "platform/RefusalReason.h"
#include "platform/StatusCode.h"
#include "platform/Try.h"
#include "platform/VariableAttributes.h"
#include "varstore/write/AuthDescriptor.h"
#include "varstore/auth/CalendarTime.h"
#include "varstore/auth/KeyVerification.h"
#include "varstore/auth/SecureBootMode.h"
#include "varstore/auth/SecureVariableClass.h"
#include "varstore/auth/SignatureList.h"
#include "varstore/auth/SignerKeys.h"

namespace {

// Longest name of a variable whose data must be signature lists ("PK", "KEK",
// the databases' short names), terminator included; a longer name is none of them.
constexpr UINTN KEY_VARIABLE_NAME_ROOM = 32;

// The data of PK, KEK or a signature database in Store is not whole
// signature lists; other variables are not looked at.
bool KeyListsUnreadable(VOID* CertScratchPool, const NvarRecord* Header, NvarRecord* Newest, const NvramStore* Store)
{
    CHAR16 name[KEY_VARIABLE_NAME_ROOM];
    const UINT8* guidBytes = RecordGuid(Header, Store);
    if (guidBytes == nullptr || !RecordNameToUcs2(Header, name, sizeof(name))) {
        return false;
    }
    EFI_GUID guid;
    CopyMem(&guid, guidBytes, sizeof(guid));
    SecureVariableClass kind = ClassifySecureVariable(name, &guid);
    if (kind != SecureVariableClass::PlatformKey && kind != SecureVariableClass::KeyExchangeKey &&
        kind != SecureVariableClass::SignatureDatabase) {
        return false;
    }
    UINTN nameSize = 0;
    if (!MatchRecordName(Header, name, &guid, Store, &nameSize)) {
        return false;
    }
    UINTN size = 0;
    const UINT8* data = RecordDataPointer(Newest, nameSize, Store, &size);
    // An empty value holds no list and claims none.
    return data != nullptr && size != 0 && EFI_ERROR(ValidateSignatureLists(CertScratchPool, data, size, nullptr));
}

// The counter-based descriptor's signature covers a SHA-256 digest.
constexpr UINTN COUNTER_DIGEST_SIZE = 32;

bool AllZero(const UINT8* Bytes, UINTN Size)
{
    for (UINTN i = 0; i < Size; ++i) {
        if (Bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// The signature check of a time-based write by its class; any failure is a
// security violation.
EFI_STATUS CheckSigner(StoreContext& Store, AuthContext& Auth, const PlatformContext* Platform, SecureVariableClass Class,
                       const CHAR16* Name, const EFI_GUID* VendorGuid, UINT32 Combined, const UINT8* D, UINTN N,
                       UINTN H, bool Exists, AuthState* State)
{
    UINTN digestSize = 0;
    if (EFI_ERROR(ComputeVariableDigest(Auth, Name, VendorGuid, Combined, D, H, N, &digestSize))) {
        ReportRefusal(Platform, REFUSAL_AUTH_DIGEST, Name, VendorGuid, 0);
        return EFI_SECURITY_VIOLATION;
    }
    const UINT8* signedData = D + AUTH2_SIGNED_DATA_OFFSET;
    UINTN signedDataSize = H - AUTH2_SIGNED_DATA_OFFSET;
    const UINT8* digest = Auth.VariableDigest;
    bool verified = false;
    switch (Class) {
    case SecureVariableClass::PlatformKey:
    case SecureVariableClass::KeyExchangeKey:
        verified = !EFI_ERROR(VerifyWithPlatformKey(Store, Auth, signedData, signedDataSize, digest, digestSize));
        break;
    case SecureVariableClass::SignatureDatabase:
        verified = !EFI_ERROR(VerifyWithKeyVariable(Store, Auth, u"KEK", &EFI_GLOBAL_VARIABLE, signedData, signedDataSize, digest,
                                                    digestSize)) ||
                   !EFI_ERROR(VerifyWithPlatformKey(Store, Auth, signedData, signedDataSize, digest, digestSize));
        break;
    case SecureVariableClass::OsRecovery:
        verified = !EFI_ERROR(VerifyWithKeyVariable(Store, Auth, u"dbr", &EFI_IMAGE_SECURITY_DATABASE_GUID, signedData,
                                                    signedDataSize, digest, digestSize)) ||
                   !EFI_ERROR(VerifyWithKeyVariable(Store, Auth, u"KEK", &EFI_GLOBAL_VARIABLE, signedData, signedDataSize, digest,
                                                    digestSize)) ||
                   !EFI_ERROR(VerifyWithPlatformKey(Store, Auth, signedData, signedDataSize, digest, digestSize));
        break;
    case SecureVariableClass::PrivateVariable: {
        // Bound to its first signer: the fingerprint the service gives for
        // the certificate carried in the SignedData.
        const SIGNATURE_SERVICE_PROTOCOL* service = Auth.SignatureService;
        UINT8* answer = const_cast<UINT8*>(digest);
        UINTN answerSize = digestSize;
        if (EFI_ERROR(service->SignedDataCheck(service, signedData, signedDataSize, nullptr, 0, &answer,
                                               &answerSize, SIGNED_DATA_SIGNER_FINGERPRINT, 2)) ||
            answer == nullptr || answerSize < AUTH_KEY_DIGEST_SIZE) {
            ReportRefusal(Platform, REFUSAL_AUTH_UNTRUSTED_SIGNER, Name, VendorGuid, REFUSAL_SIGNED_BY_OWN_CERTIFICATE);
            return EFI_SECURITY_VIOLATION;
        }
        if (Exists && CompareMem(answer, State->AuthKeyDigest, AUTH_KEY_DIGEST_SIZE) != 0) {
            ReportRefusal(Platform, REFUSAL_AUTH_SIGNER_CHANGED, Name, VendorGuid, 0);
            return EFI_SECURITY_VIOLATION;
        }
        CopyMem(State->AuthKeyDigest, answer, AUTH_KEY_DIGEST_SIZE);
        verified = true;
        break;
    }
    }
    if (!verified) {
        UINT64 keys = Class == SecureVariableClass::SignatureDatabase ? REFUSAL_SIGNED_FOR_KEK_OR_PK
                      : Class == SecureVariableClass::OsRecovery      ? REFUSAL_SIGNED_FOR_DBR_KEK_OR_PK
                                                                      : REFUSAL_SIGNED_FOR_PK;
        ReportRefusal(Platform, REFUSAL_AUTH_UNTRUSTED_SIGNER, Name, VendorGuid, keys);
        return EFI_SECURITY_VIOLATION;
    }
    return EFI_SUCCESS;
}

} // namespace

const NvarRecord* FindUnreadableAuthRecord(AuthContext& Auth, NvarRecord* Header, const NvramStore* Store, UINT8* Reason)
{
    if ((RecordFlags(Header) & NVAR_AUTH_WRITE) == 0) {
        return nullptr;
    }
    NvarRecord* newest = NewestRecord(Header, Store);
    if (newest == nullptr) {
        newest = Header;
    }
    *Reason = NVRAM_DETAIL_AUTH_EXTENDED_HEADER;
    if (RecordAuthExtension(Header) == nullptr || !HasOneAuthenticationKind(Header)) {
        return Header;
    }
    if (RecordAuthExtension(newest) == nullptr) {
        return newest;
    }
    *Reason = NVRAM_DETAIL_KEY_SIGNATURE_LISTS;
    return KeyListsUnreadable(Auth.CertScratchPool, Header, newest, Store) ? newest : nullptr;
}

EFI_STATUS EfiTimeToSeconds(const UINT8* Time, UINT64* Seconds)
{
    bool valid = CalendarToSeconds(Load16(Time), Time[2], Time[3], Time[4], Time[5], Time[6], Seconds);
    return valid ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS CheckAuthenticatedWrite(StoreContext& Store, AuthContext& Auth, const PhaseFlags& Phase,
                                   const PlatformContext* Platform, const CHAR16* Name, const EFI_GUID* VendorGuid,
                                   UINT32* Attributes, VOID** Data, UINTN* DataSize, const VOID* ExistingData,
                                   UINTN ExistingDataSize, AuthState* State)
{
    // Counter-based authentication is retired: nothing may be written with it.
    if ((*Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) {
        ReportRefusal(Platform, REFUSAL_COUNTER_BASED, Name, VendorGuid, 0);
        return EFI_UNSUPPORTED;
    }
    UINT32 existingKind = State->Flags & AUTH_STATE_KIND_MASK;
    UINT32 requestedKind = *Attributes & EFI_VARIABLE_AUTHENTICATION_MASK;
    bool unreadable = (State->Flags & AUTH_STATE_UNREADABLE) != 0;
    if (existingKind == 0 && requestedKind == 0 && !unreadable) {
        return EFI_SUCCESS; // a plain variable
    }
    // A damaged authenticated record that no longer tells its kind is not a
    // plain variable: only a descriptor of the kind written may touch it.
    if (unreadable && existingKind == 0 && requestedKind == 0) {
        ReportRefusal(Platform, REFUSAL_AUTH_RECORD_UNREADABLE, Name, VendorGuid, 0);
        return EFI_SECURITY_VIOLATION;
    }
    // An authenticated variable cannot be rewritten as a plain one or as the
    // other kind; a delete request (attributes 0) goes on to prove itself.
    if (existingKind != 0 && *Attributes != 0 && (existingKind & *Attributes) == 0) {
        ReportRefusal(Platform, REFUSAL_AUTH_KIND_CHANGE, Name, VendorGuid, existingKind);
        return EFI_SECURITY_VIOLATION;
    }
    UINT32 combined = existingKind | *Attributes;
    // Neither creating nor deleting an authenticated variable works without
    // a descriptor.
    if (*DataSize == 0 || *Data == nullptr) {
        ReportRefusal(Platform, REFUSAL_AUTH_NO_DESCRIPTOR, Name, VendorGuid, 0);
        return EFI_SECURITY_VIOLATION;
    }
    if (Auth.SignatureService == nullptr) {
        ReportRefusal(Platform, REFUSAL_NO_SIGNATURE_SERVICE, Name, VendorGuid, 0);
        return EFI_UNSUPPORTED;
    }
    if ((combined & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) {
        return CheckTimeBasedWrite(Store, Auth, Phase, Platform, Name, VendorGuid, combined, Data, DataSize, ExistingData,
                                   ExistingDataSize, State);
    }
    return CheckCounterBasedWrite(Auth, Platform, Name, VendorGuid, combined, Data, DataSize, ExistingData,
                                  ExistingDataSize, State);
}

EFI_STATUS CheckTimeBasedWrite(StoreContext& Store, AuthContext& Auth, const PhaseFlags& Phase,
                               const PlatformContext* Platform, const CHAR16* Name, const EFI_GUID* VendorGuid,
                               UINT32 Combined, VOID** Data, UINTN* DataSize, const VOID* ExistingData,
                               UINTN ExistingDataSize, AuthState* State)
{
    UINT8* d = static_cast<UINT8*>(*Data);
    UINTN n = *DataSize;
    if (n < AUTH2_MIN_SIZE) {
        ReportRefusal(Platform, REFUSAL_AUTH_MALFORMED, Name, VendorGuid, 0);
        return EFI_SECURITY_VIOLATION;
    }
    UINT32 certLength = Load32(d + AUTH2_CERT_LENGTH_OFFSET);
    bool lengthFits = certLength <= n - AUTH2_CERT_OFFSET && certLength >= WIN_CERT_UEFI_GUID_HEADER_SIZE;
    bool typeRight = Load16(d + AUTH2_CERT_TYPE_OFFSET) == WIN_CERT_TYPE_EFI_GUID;
    if (!lengthFits || !typeRight || !CompareGuidBytes(d + AUTH2_CERT_GUID_OFFSET, &EFI_CERT_TYPE_PKCS7_GUID)) {
        UINT64 field = !lengthFits ? AUTH2_CERT_LENGTH_OFFSET : !typeRight ? AUTH2_CERT_TYPE_OFFSET : AUTH2_CERT_GUID_OFFSET;
        ReportRefusal(Platform, REFUSAL_AUTH_MALFORMED, Name, VendorGuid, field);
        return EFI_SECURITY_VIOLATION;
    }
    UINTN h = AUTH2_CERT_OFFSET + certLength; // the descriptor's size
    bool append = (Combined & EFI_VARIABLE_APPEND_WRITE) != 0;
    bool exists = ExistingData != nullptr;
    bool privileged = KeyManagementAllowed(Store, Auth, Phase, Platform);
    // In setup, the owner may delete an existing variable with a descriptor
    // that carries no data, unchecked.
    bool bareDescriptor = privileged && exists && n == h;
    UINT64 previousCounter = exists ? State->AuthCounter : 0;
    // A stored time stamp or signer that cannot be read proves nothing: only
    // the owner's unchecked delete in setup needs neither.
    if ((State->Flags & AUTH_STATE_UNREADABLE) != 0 && !bareDescriptor) {
        ReportRefusal(Platform, REFUSAL_AUTH_RECORD_UNREADABLE, Name, VendorGuid, 0);
        return EFI_SECURITY_VIOLATION;
    }

    if (!bareDescriptor) {
        // Appending or not, the stamp is a calendar time (or all zero, read
        // as 0) whose Pad1, Nanosecond, TimeZone, Daylight and Pad2 are 0.
        UINT64 seconds = 0;
        if (EFI_ERROR(EfiTimeToSeconds(d, &seconds))) {
            if (!AllZero(d, EFI_TIME_PAD1_OFFSET)) {
                ReportRefusal(Platform, REFUSAL_AUTH_BAD_TIME_STAMP, Name, VendorGuid, 0);
                return EFI_SECURITY_VIOLATION;
            }
            seconds = 0;
        }
        if (!AllZero(d + EFI_TIME_PAD1_OFFSET, EFI_TIME_SIZE - EFI_TIME_PAD1_OFFSET)) {
            ReportRefusal(Platform, REFUSAL_AUTH_BAD_TIME_STAMP, Name, VendorGuid, 0);
            return EFI_SECURITY_VIOLATION;
        }
        if (append) {
            // The later time stamp stays; an older one is no error.
            if (exists && State->AuthCounter > seconds) {
                seconds = State->AuthCounter;
            }
        } else if (exists && seconds <= State->AuthCounter) {
            ReportRefusal(Platform, REFUSAL_AUTH_REPLAYED, Name, VendorGuid, State->AuthCounter);
            return EFI_SECURITY_VIOLATION;
        }
        State->AuthCounter = seconds;
    }

    SecureVariableClass kind = ClassifySecureVariable(Name, VendorGuid);
    bool check = false;
    if (IsSecureBootKeyClass(kind)) {
        if ((Combined & EFI_VARIABLE_NON_VOLATILE) == 0) {
            ReportRefusal(Platform, REFUSAL_AUTH_KEY_VOLATILE, Name, VendorGuid, 0);
            return EFI_INVALID_PARAMETER;
        }
        // PK holds one key: it is replaced or deleted, never appended to,
        // whatever the payload holds.
        if (kind == SecureVariableClass::PlatformKey && append) {
            ReportRefusal(Platform, REFUSAL_AUTH_PLATFORM_KEY_FORM, Name, VendorGuid, REFUSAL_PK_APPEND);
            return EFI_INVALID_PARAMETER;
        }
        check = IsPlatformKeyEnrolled(Store) && !privileged;
    } else {
        check = !bareDescriptor;
    }
    if (check) {
        EFI_TRY(CheckSigner(Store, Auth, Platform, kind, Name, VendorGuid, Combined, d, n, h, exists, State));
    }

    *DataSize = n - h;
    *Data = d + h;
    if (kind == SecureVariableClass::OsRecovery || kind == SecureVariableClass::PrivateVariable) {
        return EFI_SUCCESS;
    }
    if (*DataSize == 0) {
        // A delete; an empty append adds no key and changes nothing (no
        // variable of no bytes is created).
        return append ? EFI_ALREADY_STARTED : EFI_SUCCESS;
    }
    EFI_STATUS lists = ValidateSignatureLists(Auth.CertScratchPool, *Data, *DataSize, nullptr);
    if (EFI_ERROR(lists)) {
        ReportRefusal(Platform, REFUSAL_AUTH_SIGNATURE_LISTS, Name, VendorGuid, REFUSAL_LISTS_MALFORMED);
        return lists;
    }
    // Keys that could prove no signer would lock the owner out.
    if (kind == SecureVariableClass::PlatformKey && !IsPlatformKeyShape(static_cast<UINT8*>(*Data), *DataSize)) {
        ReportRefusal(Platform, REFUSAL_AUTH_PLATFORM_KEY_FORM, Name, VendorGuid, REFUSAL_PK_NOT_ONE_KEY);
        return EFI_INVALID_PARAMETER;
    }
    if (kind == SecureVariableClass::KeyExchangeKey &&
        !CertificatesFillTheirEntries(static_cast<UINT8*>(*Data), *DataSize)) {
        ReportRefusal(Platform, REFUSAL_AUTH_SIGNATURE_LISTS, Name, VendorGuid, REFUSAL_LISTS_CERTIFICATE_SHORT);
        return EFI_INVALID_PARAMETER;
    }
    if (!append) {
        return EFI_SUCCESS;
    }
    // The appended lists go behind the stored ones: a stored value with bytes
    // after its last whole list (written before that was refused) would
    // swallow them. It cannot be read as written, so nothing is appended.
    if (!IsWholeSignatureLists(ExistingData, ExistingDataSize)) {
        ReportRefusal(Platform, REFUSAL_AUTH_SIGNATURE_LISTS, Name, VendorGuid, REFUSAL_LISTS_STORED_NOT_WHOLE);
        return EFI_SECURITY_VIOLATION;
    }
    EFI_STATUS merged = MergeAppendedSignatures(*Data, DataSize, ExistingData, ExistingDataSize);
    if (merged != EFI_ALREADY_STARTED) {
        return merged;
    }
    // Nothing new to add; a later time stamp is still worth a record.
    if (State->AuthCounter != previousCounter) {
        *DataSize = 0;
        return EFI_SUCCESS;
    }
    return EFI_ALREADY_STARTED;
}

EFI_STATUS CheckCounterBasedWrite(AuthContext& Auth, const PlatformContext* Platform, const CHAR16* Name,
                                  const EFI_GUID* VendorGuid, UINT32, VOID** Data, UINTN* DataSize,
                                  const VOID* ExistingData, UINTN, AuthState* State)
{
    UINT8* d = static_cast<UINT8*>(*Data);
    UINTN n = *DataSize;
    if (n < AUTH_DESCRIPTOR_SIZE || Load16(d + AUTH_CERT_TYPE_OFFSET) != WIN_CERT_TYPE_EFI_GUID ||
        !CompareGuidBytes(d + AUTH_CERT_GUID_OFFSET, &EFI_CERT_TYPE_RSA2048_SHA256_GUID)) {
        ReportRefusal(Platform, REFUSAL_AUTH_MALFORMED, Name, VendorGuid, n);
        return EFI_SECURITY_VIOLATION;
    }
    if (IsSecureBootKeyClass(ClassifySecureVariable(Name, VendorGuid))) {
        ReportRefusal(Platform, REFUSAL_COUNTER_BASED, Name, VendorGuid, 0);
        return EFI_INVALID_PARAMETER;
    }
    bool exists = ExistingData != nullptr;
    // The count and the bound key must be read as written to be held against.
    if ((State->Flags & AUTH_STATE_UNREADABLE) != 0) {
        ReportRefusal(Platform, REFUSAL_AUTH_RECORD_UNREADABLE, Name, VendorGuid, 0);
        return EFI_SECURITY_VIOLATION;
    }
    UINT64 count = Load64(d + AUTH_COUNT_OFFSET);
    if (exists && count <= State->AuthCounter) {
        ReportRefusal(Platform, REFUSAL_AUTH_REPLAYED, Name, VendorGuid, State->AuthCounter);
        return EFI_SECURITY_VIOLATION;
    }
    State->AuthCounter = count;

    const SIGNATURE_SERVICE_PROTOCOL* service = Auth.SignatureService;
    UINT8 digest[COUNTER_DIGEST_SIZE];
    const UINT8* ranges[] = {d + AUTH_DESCRIPTOR_SIZE, d};
    const UINTN lengths[] = {n - AUTH_DESCRIPTOR_SIZE, sizeof(UINT64)};
    if (EFI_ERROR(service->ComputeHash(service, &EFI_HASH_ALGORITHM_SHA256_GUID, 2, ranges, lengths, digest))) {
        return EFI_SECURITY_VIOLATION;
    }
    SIGNATURE_ITEM key = {EFI_CERT_RSA2048_GUID, UINT32(AUTH_RSA2048_SIZE), d + AUTH_PUBLIC_KEY_OFFSET};
    SIGNATURE_ITEM hash = {EFI_HASH_ALGORITHM_SHA256_GUID, UINT32(sizeof(digest)), digest};
    if (EFI_ERROR(service->RsaVerify(service, &key, &hash, d + AUTH_SIGNATURE_OFFSET, AUTH_RSA2048_SIZE, 1))) {
        ReportRefusal(Platform, REFUSAL_AUTH_UNTRUSTED_SIGNER, Name, VendorGuid, REFUSAL_SIGNED_BY_OWN_CERTIFICATE);
        return EFI_SECURITY_VIOLATION;
    }
    // The key that signs a counter-based variable is bound to it.
    const UINT8* keyRange[] = {d + AUTH_PUBLIC_KEY_OFFSET};
    const UINTN keyLength[] = {AUTH_RSA2048_SIZE};
    EFI_STATUS hashed =
        service->ComputeHash(service, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, keyRange, keyLength, Auth.KeyDigest);
    if (EFI_ERROR(hashed)) {
        return EFI_SECURITY_VIOLATION;
    }
    if (exists && CompareMem(Auth.KeyDigest, State->AuthKeyDigest, AUTH_KEY_DIGEST_SIZE) != 0) {
        ReportRefusal(Platform, REFUSAL_AUTH_SIGNER_CHANGED, Name, VendorGuid, 0);
        return EFI_SECURITY_VIOLATION;
    }
    CopyMem(State->AuthKeyDigest, Auth.KeyDigest, AUTH_KEY_DIGEST_SIZE);
    *DataSize = n - AUTH_DESCRIPTOR_SIZE;
    *Data = d + AUTH_DESCRIPTOR_SIZE;
    return hashed;
}
