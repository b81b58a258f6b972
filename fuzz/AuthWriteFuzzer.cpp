// Fuzzes authenticated writes through the variable SMI against a driver in
// User mode with enrolled keys (PK, KEK, db, and a private variable bound to
// its owner's certificate), after ready-to-boot (no setup privilege).
//
// Input layout:
//   byte 0  target: 0 PK, 1 KEK, 2 db, 3 dbx, 4 the bound private variable
//           "Owned", 5 a new private variable "Fresh" (others wrap)
//   byte 1  attributes: one of 0x27, 0x67, 0x00, 0x07, 0x26, 0x17, 0x37, 0x25
//   byte 2  bit 7 set: the rest is a 16-byte time stamp and the data, and the
//           fuzzer signs them itself (bits 0-1: PK, KEK, Owner or Stranger),
//           so that well-signed writes by right and wrong signers get in;
//           with bit 6 also set the data starts with an X.509 signature list
//           of one of those four certificates (bits 2-3), so that key and
//           database writes carry lists enrolment accepts;
//           bit 7 clear: the rest is the whole payload (descriptor and data)
//
// The oracle: whenever a write changes what an authenticated target holds
// (or creates one), its payload
// must carry a SignedData that OpenSSL's own CMS verification accepts over
// the signed bundle, with a certificate the target's class trusts (PK and
// KEK: PK; databases: KEK or PK; "Owned": its owner; "Fresh": its own
// signer). The SMRAM pool is back at its level after every request.
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "host/crypto/PayloadSigner.h"
#include "host/crypto/SignatureService.h"
#include "host/image/StoreImageBuilder.h"
#include "host/platform/HostPlatform.h"
#include "host/smm/VariableSmiClient.h"
#include "host/smm/VariableSmiRig.h"
#include "platform/Guids.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID kVendor = {0x3B8F1C2D, 0x4E5A, 0x4B6C, {0x9D, 0x7E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4}};
constexpr uint32_t kAttributeChoices[] = {0x27, 0x67, 0x00, 0x07, 0x26, 0x17, 0x37, 0x25};
constexpr uint64_t kEnrolledAt = 1704067200; // 2024-01-01 00:00:00

struct World {
    host::SigningKey Pk = host::MakeSigningKey("PK");
    host::SigningKey Kek = host::MakeSigningKey("KEK");
    host::SigningKey Owner = host::MakeSigningKey("Owner");
    host::SigningKey Stranger = host::MakeSigningKey("Stranger");
    Bytes Image;
    World()
    {
        host::StoreImageBuilder builder(0x8000);
        auto add = [&](std::u16string name, const EFI_GUID& guid, Bytes data, const Bytes& digest) {
            host::VariableSpec spec;
            spec.Name = std::move(name);
            spec.Guid = guid;
            spec.Data = std::move(data);
            spec.Attributes = 0x27;
            spec.AuthCounter = kEnrolledAt;
            if (!digest.empty())
                std::memcpy(spec.AuthKeyDigest.data(), digest.data(), std::min<size_t>(digest.size(), 32));
            builder.AddVariable(spec);
        };
        add(u"PK", EFI_GLOBAL_VARIABLE, host::X509SignatureList(Pk), {});
        add(u"KEK", EFI_GLOBAL_VARIABLE, host::X509SignatureList(Kek), {});
        add(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, host::X509SignatureList(Stranger), {});
        unsigned char fingerprint[32];
        unsigned int size = 0;
        X509_digest(Owner.Certificate, EVP_sha256(), fingerprint, &size);
        add(u"Owned", kVendor, {1, 2, 3}, Bytes(fingerprint, fingerprint + 32));
        Image = builder.Take();
    }
};

const World& TheWorld()
{
    static const World world;
    return world;
}

struct Target {
    std::u16string Name;
    EFI_GUID Guid;
};

Target TargetOf(uint8_t selector)
{
    switch (selector % 6) {
    case 0: return {u"PK", EFI_GLOBAL_VARIABLE};
    case 1: return {u"KEK", EFI_GLOBAL_VARIABLE};
    case 2: return {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID};
    case 3: return {u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID};
    case 4: return {u"Owned", kVendor};
    default: return {u"Fresh", kVendor};
    }
}

// Signs the time stamp and data of rest; list, when not empty, comes first in the data.
std::vector<uint8_t> SignPayload(const Target& t, uint32_t attributes, const host::SigningKey& signer,
                                 const uint8_t* rest, size_t size, Bytes list)
{
    uint8_t stamp[16] = {};
    std::memcpy(stamp, rest, std::min<size_t>(size, 16));
    if (size > 16) {
        list.insert(list.end(), rest + 16, rest + size);
    }
    return host::SignTimeBasedPayload(t.Name, t.Guid, attributes | 0x20, stamp, list.data(), list.size(), signer);
}

// OpenSSL's own verdict on the payload, independent of the driver and the service.
bool VerifiedBy(const Target& t, uint32_t combined, const Bytes& payload, const std::vector<const host::SigningKey*>& trusted,
                bool anySigner)
{
    if (payload.size() < 40)
        return false;
    uint32_t length = uint32_t(payload[16]) | uint32_t(payload[17]) << 8 | uint32_t(payload[18]) << 16 |
                      uint32_t(payload[19]) << 24;
    if (length < 24 || length > payload.size() - 16)
        return false;
    Bytes der(payload.begin() + 40, payload.begin() + 16 + length);
    const unsigned char* p = der.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(der.size()));
    if (cms == nullptr) {
        // The bare SignedData form: wrap it as the service does.
        Bytes wrapped = {0x30, 0x84, 0, 0, 0, 0, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02,
                         0xA0, 0x84, 0, 0, 0, 0};
        uint32_t inner = uint32_t(der.size());
        uint32_t outer = inner + 11 + 6;
        for (int i = 0; i < 4; ++i) {
            wrapped[2 + i] = uint8_t(outer >> (24 - 8 * i));
            wrapped[19 + i] = uint8_t(inner >> (24 - 8 * i));
        }
        wrapped.insert(wrapped.end(), der.begin(), der.end());
        p = wrapped.data();
        cms = d2i_CMS_ContentInfo(nullptr, &p, long(wrapped.size()));
        if (cms == nullptr)
            return false;
    }
    Bytes bundle = host::SignedBundle(t.Name, t.Guid, combined, payload.data(), payload.data() + 16 + length,
                                      payload.size() - 16 - length);
    BIO* content = BIO_new_mem_buf(bundle.data(), int(bundle.size()));
    X509_STORE* store = X509_STORE_new();
    for (const host::SigningKey* k : trusted)
        X509_STORE_add_cert(store, k->Certificate);
    X509_VERIFY_PARAM_set_flags(X509_STORE_get0_param(store), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
    unsigned flags = CMS_BINARY | CMS_DETACHED | (anySigner ? CMS_NO_SIGNER_CERT_VERIFY : 0);
    bool ok = CMS_verify(cms, nullptr, store, content, nullptr, flags) == 1;
    X509_STORE_free(store);
    BIO_free(content);
    CMS_ContentInfo_free(cms);
    return ok;
}

struct Value {
    bool Exists;
    uint32_t Attributes;
    Bytes Data;
    bool Authenticated() const { return Exists && (Attributes & 0x30) != 0; }
    bool operator==(const Value&) const = default;
};

Value Read(host::VariableSmiClient& client, const Target& t)
{
    host::SmiVariableReply r = client.GetVariable(t.Name, t.Guid, 0x10000);
    bool found = r.Status == EFI_SUCCESS;
    return {found, found ? r.Attributes : 0, found ? r.Data : Bytes{}};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const World& world = TheWorld();
    const Target target = TargetOf(data[0]);
    const uint32_t attributes = kAttributeChoices[data[1] % 8];
    Bytes payload;
    if ((data[2] & 0x80) != 0) {
        const host::SigningKey* keys[] = {&world.Pk, &world.Kek, &world.Owner, &world.Stranger};
        Bytes list = (data[2] & 0x40) != 0 ? host::X509SignatureList(*keys[(data[2] >> 2) & 3]) : Bytes{};
        payload = SignPayload(target, attributes, *keys[data[2] & 3], data + 3, size - 3, std::move(list));
    } else {
        payload.assign(data + 3, data + size);
    }

    host::HostPlatformOptions options;
    options.SmramSize = 512 * 1024;
    host::HostPlatform platform(options);
    host::SignatureService service;
    {
        host::VariableSmiRig rig(platform, world.Image);
        rig.Module().Auth.SignatureService = service.Protocol();
        rig.Module().Auth.SecureBoot.SecureBootMode = 0; // User
        rig.Module().Auth.SecureBoot.PreBootPhase = 0;   // after ready-to-boot: no setup privilege
        rig.Phase().SmmLocked = TRUE;
        host::VariableSmiClient client(platform);
        const Value before = Read(client, target);
        const size_t pool = platform.Smram().BytesInUse();
        EFI_STATUS status = client.SetVariable(target.Name, target.Guid, attributes, payload);
        FUZZ_CHECK(platform.Smram().BytesInUse() == pool);
        FUZZ_CHECK(platform.Smram().BadFrees() == 0);
        const Value after = Read(client, target);
        // A plain variable may come and go freely; a change to, or into, an
        // authenticated one needs the right signature.
        if (!(after == before) && (before.Authenticated() || after.Authenticated())) {
            FUZZ_CHECK(status == EFI_SUCCESS);
            const uint32_t combined = attributes | 0x20;
            bool verified = false;
            switch (data[0] % 6) {
            case 0:
            case 1: verified = VerifiedBy(target, combined, payload, {&world.Pk}, false); break;
            case 2:
            case 3: verified = VerifiedBy(target, combined, payload, {&world.Kek, &world.Pk}, false); break;
            case 4: verified = VerifiedBy(target, combined, payload, {&world.Owner}, false); break;
            default: verified = VerifiedBy(target, combined, payload, {}, true); break;
            }
            FUZZ_CHECK(verified);
        }
    }
    return 0;
}
