// varsim secureboot: the Secure Boot state of a booted board as the OS and
// the firmware see it: the mode the driver keeps, the variables that
// publish it, and what PK, KEK, db and dbx hold: their signature lists and,
// for X.509 lists, each certificate as the driver's parser reads it.
#include <iomanip>
#include <optional>
#include <sstream>

#include "host/image/GuidText.h"
#include "host/store/CertPoolRig.h"
#include "platform/Guids.h"
#include "tools/varsim/BoardCommands.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/CertificateOutput.h"
#include "tools/varsim/Commands.h"
#include "varstore/auth/CertScratchPool.h"
#include "varstore/auth/SignatureList.h"
#include "varstore/auth/SecureBootState.h"

namespace varsim {

namespace {

// A value outside the four modes yields "unknown" instead of failing; RunSecureBoot also emits the
// raw number, so such a mode can still be identified there.
const char* ModeName(uint32_t mode)
{
    switch (mode) {
    case SecureBootUser: return "User";
    case SecureBootSetup: return "Setup";
    case SecureBootAudit: return "Audit";
    case SecureBootDeployed: return "Deployed";
    }
    return "unknown";
}

// Returns null for a type outside the table. KeyVariable then falls back to the formatted GUID, so
// a list of an unlisted type is still reported.
const char* ListTypeName(const EFI_GUID& type)
{
    static const std::pair<const EFI_GUID*, const char*> names[] = {
        {&EFI_CERT_X509_SHA256_GUID, "X509_SHA256"}, {&EFI_CERT_X509_SHA384_GUID, "X509_SHA384"},
        {&EFI_CERT_X509_SHA512_GUID, "X509_SHA512"}, {&EFI_CERT_SHA256_GUID, "SHA256"},
        {&EFI_CERT_X509_GUID, "X509"},               {&EFI_CERT_RSA2048_GUID, "RSA2048"},
        {&EFI_CERT_RSA2048_SHA256_GUID, "RSA2048_SHA256"}, {&EFI_CERT_RSA2048_SHA1_GUID, "RSA2048_SHA1"},
        {&EFI_CERT_EXTERNAL_MANAGEMENT_GUID, "EXTERNAL_MANAGEMENT"},
    };
    for (const auto& [guid, name] : names) {
        if (CompareGuid(&type, guid)) {
            return name;
        }
    }
    return nullptr;
}

// One byte of a published variable, or -1 when it is absent.
int ByteOf(host::VariableSmiClient& caller, std::u16string_view name, const EFI_GUID& guid)
{
    // The size of 16 exceeds the one byte expected, so a slightly longer variable can be told
    // apart by its size in the next line.
    host::SmiVariableReply r = caller.GetVariable(name, guid, 16);
    // -1 also stands for a failed read and for data that is not exactly one byte long. The int
    // return type keeps it distinct from a stored 0xFF, which comes back as 255.
    return r.Status == EFI_SUCCESS && r.Data.size() == 1 ? r.Data[0] : -1;
}

// The mode the driver runs in, as it stores it in "DeploymentModeNv" (each
// mode change writes it, and start-up reconciles it with PK).
uint32_t SecureBootModeOf(host::VariableSmiClient& caller)
{
    const int stored = ByteOf(caller, u"DeploymentModeNv", DEPLOYMENT_MODE_GUID);
    return stored < 0 ? 0xFFFFFFFFu : uint32_t(stored);
}

// Keeps a stored 0 apart from a missing value: 0 stays the number 0, while -1 becomes JSON null.
json ByteJson(int value) { return value < 0 ? json(nullptr) : json(value); }
std::string ByteText(int value) { return value < 0 ? "absent" : std::to_string(value); }

// The lists of one key variable, certificates parsed as enrolment parses them.
json KeyVariable(host::VariableSmiClient& caller, const char* label, std::u16string_view name, const EFI_GUID& guid,
                 Output& out)
{
    host::SmiVariableReply r = caller.GetVariable(name, guid, 0x10000);
    json entry = {{"variable", label}, {"enrolled", r.Status == EFI_SUCCESS}, {"size", r.Data.size()}};
    if (r.Status != EFI_SUCCESS) {
        out.Text([&](std::ostream& o) { o << std::left << std::setw(14) << label << "not enrolled\n"; });
        return entry;
    }
    out.Text([&](std::ostream& o) {
        o << std::left << std::setw(14) << label << r.Data.size() << " bytes, attributes 0x" << std::hex
          << r.Attributes << std::dec << "\n";
    });
    json lists = json::array();
    // The certificates are parsed in a pool of varsim's, not in the
    // driver's SMRAM (a loaded image keeps its own to itself).
    CertPoolRig pool;
    UINTN offset = 0;
    SignatureListHeader list;
    while (NextSignatureList(r.Data.data(), r.Data.size(), &offset, &list)) {
        const char* type = ListTypeName(list.SignatureType);
        UINTN count = SignatureCount(list);
        json certificates = json::array();
        out.Text([&](std::ostream& o) {
            o << "  list " << (type != nullptr ? type : host::FormatGuid(list.SignatureType).c_str()) << ", "
              << count << " signature" << (count == 1 ? "" : "s") << "\n";
        });
        for (UINTN i = 0; i < count && CompareGuid(&list.SignatureType, &EFI_CERT_X509_GUID); ++i) {
            const UINT8* entryBytes = SignatureEntry(list, i);
            EFI_GUID owner;
            CopyMem(&owner, entryBytes, sizeof(owner));
            ResetCertScratchPool(pool.Block());
            const ParsedCertificate* cert = ParseCertificate(pool.Block(), entryBytes + SIGNATURE_OWNER_SIZE,
                                                             list.SignatureSize - SIGNATURE_OWNER_SIZE);
            json c = {{"owner", host::FormatGuid(owner)}};
            if (cert != nullptr) {
                c["certificate"] = CertificateJson(*cert);
                out.Text([&](std::ostream& o) {
                    o << "  certificate, owner " << host::FormatGuid(owner) << "\n";
                    std::ostringstream rows;
                    PrintCertificate(rows, *cert);
                    std::istringstream lines(rows.str());
                    for (std::string line; std::getline(lines, line);) {
                        o << "    " << line << "\n";
                    }
                });
            } else {
                c["certificate"] = nullptr;
                out.Text([&](std::ostream& o) { o << "  certificate that does not parse\n"; });
            }
            ResetCertScratchPool(pool.Block());
            certificates.push_back(c);
        }
        lists.push_back({{"type", type != nullptr ? json(type) : json(host::FormatGuid(list.SignatureType))},
                         {"signatures", count},
                         {"certificates", certificates}});
    }
    entry["lists"] = lists;
    return entry;
}

} // namespace

EFI_STATUS SecureBootOnBoard(host::Board& board, const GlobalOptions& global, Output& out)
{
    host::VariableSmiClient& caller = Caller(global, board);
    const uint32_t mode = SecureBootModeOf(caller);
    const int setupMode = ByteOf(caller, u"SetupMode", EFI_GLOBAL_VARIABLE);
    const int secureBoot = ByteOf(caller, u"SecureBoot", EFI_GLOBAL_VARIABLE);
    const int auditMode = ByteOf(caller, u"AuditMode", EFI_GLOBAL_VARIABLE);
    const int deployedMode = ByteOf(caller, u"DeployedMode", EFI_GLOBAL_VARIABLE);
    const int vendorKeys = ByteOf(caller, u"VendorKeys", EFI_GLOBAL_VARIABLE);
    out.Emit("mode", {{"value", mode}, {"name", ModeName(mode)}}, [&](std::ostream& o) {
        o << std::left << std::setw(14) << "Mode" << ModeName(mode) << "\n";
    });
    out.Emit("published",
             {{"setup_mode", ByteJson(setupMode)},
              {"secure_boot", ByteJson(secureBoot)},
              {"audit_mode", ByteJson(auditMode)},
              {"deployed_mode", ByteJson(deployedMode)},
              {"vendor_keys", ByteJson(vendorKeys)}},
             [&](std::ostream& o) {
                 o << std::left << std::setw(14) << "SetupMode" << ByteText(setupMode) << "\n"
                   << std::setw(14) << "SecureBoot" << ByteText(secureBoot) << "\n"
                   << std::setw(14) << "AuditMode" << ByteText(auditMode) << "\n"
                   << std::setw(14) << "DeployedMode" << ByteText(deployedMode) << "\n"
                   << std::setw(14) << "VendorKeys" << ByteText(vendorKeys) << "\n";
             });
    json keys = json::array();
    keys.push_back(KeyVariable(caller, "PK", u"PK", EFI_GLOBAL_VARIABLE, out));
    keys.push_back(KeyVariable(caller, "KEK", u"KEK", EFI_GLOBAL_VARIABLE, out));
    keys.push_back(KeyVariable(caller, "db", u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, out));
    keys.push_back(KeyVariable(caller, "dbx", u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID, out));
    out.Emit("keys", keys, [](std::ostream&) {});
    return EFI_SUCCESS;
}

namespace {

CommandRun DeclareSecureBoot(CLI::App&)
{
    return [](const GlobalOptions& global, Output& out) {
        RequireFlash(global);
        return OnBootedBoard(global, out, false,
                             [&](host::Board& board) { return SecureBootOnBoard(board, global, out); });
    };
}

} // namespace

const Command kSecureBootCommand{
    "secureboot",
    "Secure Boot on the booted board (--flash): mode, SetupMode, VendorKeys, PK/KEK/db/dbx and their certificates",
    DeclareSecureBoot};

} // namespace varsim
