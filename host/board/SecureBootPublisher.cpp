#include "host/board/SecureBootPublisher.h"

#include <vector>

#include "platform/Guids.h"
#include "varstore/auth/SecureBootState.h"

namespace host {

namespace {

// Boot service access (0x02) plus runtime access (0x04); without the non-volatile bit 0x01 the
// variables do not survive a reset.
constexpr uint32_t kBsRt = 0x06;
// The signature types this firmware checks: SHA-256 hashes, RSA-2048 keys, X.509 certificates.
constexpr EFI_GUID kSupported[] = {
    {0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}},
    {0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}},
    {0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}},
};

// A failed read and a variable without data both give absent, so the caller picks the state that a
// missing variable stands for.
uint8_t FirstByte(VariableSmiClient& client, std::u16string_view name, const EFI_GUID& guid, uint8_t absent)
{
    SmiVariableReply reply = client.GetVariable(name, guid, 64);
    return reply.Status == EFI_SUCCESS && !reply.Data.empty() ? reply.Data[0] : absent;
}

} // namespace

EFI_STATUS PublishSecureBootVariables(VariableSmiClient& client)
{
    uint8_t mode = FirstByte(client, u"DeploymentModeNv", DEPLOYMENT_MODE_GUID, SecureBootUser);
    uint8_t vendorKeys = FirstByte(client, u"VendorKeysNv", VENDOR_KEYS_NV_GUID, 1);
    SmiVariableReply pk = client.GetVariable(u"PK", EFI_GLOBAL_VARIABLE, 0x10000);
    // 0x30 covers the two authenticated-write attributes, 0x10 and 0x20; a PK carrying neither
    // does not count as enrolled.
    bool pkEnrolled = pk.Status == EFI_SUCCESS && (pk.Attributes & 0x30) != 0;
    bool userOrDeployed = mode == SecureBootUser || mode == SecureBootDeployed;

    std::vector<uint8_t> supported(reinterpret_cast<const uint8_t*>(kSupported),
                                   reinterpret_cast<const uint8_t*>(kSupported) + sizeof(kSupported));
    struct Published {
        std::u16string_view Name;
        std::vector<uint8_t> Data;
    };
    // User mode with an enrolled PK gives SetupMode 0 and SecureBoot 1; without the PK, SecureBoot
    // drops to 0. Modes other than user and deployed give SetupMode 1.
    const Published published[] = {
        {u"SetupMode", {uint8_t(userOrDeployed ? 0 : 1)}},
        {u"SecureBoot", {uint8_t(userOrDeployed && pkEnrolled ? 1 : 0)}},
        {u"AuditMode", {uint8_t(mode == SecureBootAudit ? 1 : 0)}},
        {u"DeployedMode", {uint8_t(mode == SecureBootDeployed ? 1 : 0)}},
        {u"VendorKeys", {vendorKeys}},
        {u"SignatureSupport", supported},
    };
    EFI_STATUS result = EFI_SUCCESS;
    for (const Published& p : published) {
        EFI_STATUS status = client.SetVariable(p.Name, EFI_GLOBAL_VARIABLE, kBsRt, p.Data);
        // A failed write does not stop the loop, and later errors do not replace the first.
        if (EFI_ERROR(status) && !EFI_ERROR(result)) {
            result = status;
        }
    }
    return result;
}

} // namespace host
