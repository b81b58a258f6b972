// varsim cert FILE: a certificate read the way key enrolment reads the first
// certificate of an X.509 signature list, through the driver's own parser in
// its own scratch pool. It shows what the firmware keeps of the certificate,
// or the rule that made enrolment refuse it.
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "host/store/CertPoolRig.h"
#include "tools/varsim/CertificateOutput.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/RefusalText.h"
#include "varstore/auth/CertScratchPool.h"
#include "varstore/auth/X509Certificate.h"

namespace varsim {

namespace {

// Turns the parser's reason into the text that RunCert puts in its failure. The switch has no
// default, so a compiler that checks enum switches can point out a new reason without a text; a
// value outside the list gets the plain "refused".
const char* RefusalText(CertRefusal refusal)
{
    switch (refusal) {
    case CertRefusal::None: return "not refused";
    case CertRefusal::ScratchPoolFull: return "the certificate does not fit the parser's 64 KiB scratch pool";
    case CertRefusal::Certificate: return "not a DER SEQUENCE that fits the file";
    case CertRefusal::TbsCertificate: return "tbsCertificate is not a SEQUENCE inside the certificate";
    case CertRefusal::Version: return "the [0] version is not an INTEGER of one octet from 0 to 2";
    case CertRefusal::SerialNumber: return "serialNumber is not an INTEGER of 1 to 20 octets";
    case CertRefusal::AlgorithmIdentifier:
        return "an AlgorithmIdentifier is not a SEQUENCE that starts with an OBJECT IDENTIFIER";
    case CertRefusal::ObjectIdentifier: return "an OBJECT IDENTIFIER is cut off or has more than 20 arcs";
    case CertRefusal::Name: return "a name is not a SEQUENCE of SETs of attribute type-and-value SEQUENCEs";
    case CertRefusal::NameAttributeCount: return "a name holds more than 20 attributes of the kept types";
    case CertRefusal::Validity: return "validity is not a SEQUENCE of two times";
    case CertRefusal::Time: return "a validity time is not a UTCTime or GeneralizedTime of a valid date";
    case CertRefusal::PublicKeyInfo:
        return "subjectPublicKeyInfo is not a SEQUENCE of an algorithm and a BIT STRING";
    case CertRefusal::OptionalField: return "what follows the public key is not a context-specific field";
    case CertRefusal::ExtensionsBeforeVersion3: return "extensions [3] in a certificate below version 3";
    case CertRefusal::Extension:
        return "an extension is not a SEQUENCE of an OID, an optional critical flag and an OCTET STRING";
    case CertRefusal::CriticalFalse: return "an extension's critical flag is encoded as FALSE (DER leaves it out)";
    case CertRefusal::KeyUsage: return "keyUsage is not a BIT STRING";
    case CertRefusal::BasicConstraints: return "basicConstraints is not a SEQUENCE of an optional cA BOOLEAN and INTEGER";
    case CertRefusal::SignatureAlgorithm: return "the signatureAlgorithm after tbsCertificate is missing or malformed";
    case CertRefusal::SignatureValue: return "signatureValue is not a BIT STRING with no unused bits";
    }
    return "refused";
}

struct PemCertificates {
    std::vector<uint8_t> First; // the DER bytes of the first block as they stand (not re-encoded)
    size_t Count = 0;           // CERTIFICATE blocks in the file
};

// The PEM "CERTIFICATE" blocks of a file, or nothing when the file is not PEM.
std::optional<PemCertificates> PemCertificate(const std::vector<uint8_t>& file)
{
    static const std::string begin = "-----BEGIN ";
    // The marker is searched for anywhere in the bytes, since a PEM file may carry other text
    // ahead of its first block. Without it, OpenSSL's reader is not started and the caller treats
    // the file as DER.
    if (std::search(file.begin(), file.end(), begin.begin(), begin.end()) == file.end()) {
        return std::nullopt;
    }
    PemCertificates found;
    // The BIO reads straight from the vector's memory without copying, so file has to outlive it.
    // The unique_ptr frees the BIO on each way out.
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(file.data(), int(file.size())), BIO_free);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // PEM_read_bio allocates name, header and data anew for each block, so each pass copies what
    // it needs and frees all three. It stops returning 1 at the end of the input or at a block it
    // cannot read; certificates found before that point still count.
    while (PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1) {
        bool certificate = std::string(name) == "CERTIFICATE";
        std::vector<uint8_t> der(data, data + length);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        // The && skips the increment for blocks of other kinds. A file with a key, certificate A
        // and certificate B ends with First holding A and Count at 2.
        if (certificate && found.Count++ == 0) {
            found.First = std::move(der);
        }
    }
    // PEM without a certificate, such as a lone key, gives nothing, and RunCert then hands the
    // file's own bytes to the parser.
    if (found.Count == 0) {
        return std::nullopt;
    }
    return found;
}


std::string Hex(const uint8_t* bytes, size_t length)
{
    std::ostringstream out;
    for (size_t i = 0; i < length; ++i) {
        // setw holds for one output only, so it is set again for each byte, and the cast makes the
        // stream print a number instead of a character. The bytes 0A F0 give "0af0"; a length of 0
        // gives an empty string.
        out << std::hex << std::setw(2) << std::setfill('0') << unsigned(bytes[i]);
    }
    return out.str();
}

std::string Dotted(const ObjectId& oid)
{
    std::string text;
    for (uint64_t i = 0; i < oid.Count; ++i) {
        text += (i == 0 ? "" : ".") + std::to_string(oid.Arcs[i]);
    }
    return text;
}

const char* AlgorithmName(const std::string& dotted)
{
    static const std::pair<const char*, const char*> names[] = {
        {"1.2.840.113549.1.1.1", "rsaEncryption"},
        {"1.2.840.113549.1.1.5", "sha1WithRSAEncryption"},
        {"1.2.840.113549.1.1.10", "RSASSA-PSS"},
        {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption"},
        {"1.2.840.113549.1.1.12", "sha384WithRSAEncryption"},
        {"1.2.840.113549.1.1.13", "sha512WithRSAEncryption"},
        {"1.2.840.10045.2.1", "ecPublicKey"},
        {"1.2.840.10045.4.3.2", "ecdsa-with-SHA256"},
        {"1.2.840.10045.4.3.3", "ecdsa-with-SHA384"},
        {"1.2.840.10045.4.3.4", "ecdsa-with-SHA512"},
        {"1.3.101.112", "Ed25519"},
    };
    // The whole dotted text has to match, so an identifier that merely starts like a listed one is
    // not found. The nullptr for an unlisted one tells the callers to show the number alone.
    for (const auto& [oid, name] : names) {
        if (dotted == oid) {
            return name;
        }
    }
    return nullptr;
}

json AlgorithmJson(const ObjectId& oid)
{
    std::string dotted = Dotted(oid);
    const char* name = AlgorithmName(dotted);
    // Both arms are json so that the conditional has one type. An unlisted algorithm keeps the
    // "name" key with null, so the object has the same keys either way.
    return {{"oid", dotted}, {"name", name != nullptr ? json(name) : json(nullptr)}};
}

std::string AlgorithmText(const ObjectId& oid)
{
    std::string dotted = Dotted(oid);
    const char* name = AlgorithmName(dotted);
    return name != nullptr ? std::string(name) + " (" + dotted + ")" : dotted;
}

// A type without a case gives "?", so the attribute's value is still shown and not dropped.
const char* AttributeLabel(UINT32 type)
{
    switch (type) {
    case CertAttributeDomainComponent: return "DC";
    case CertAttributeCommonName: return "CN";
    case CertAttributeCountryName: return "C";
    case CertAttributeLocalityName: return "L";
    case CertAttributeStateOrProvinceName: return "ST";
    case CertAttributeOrganizationName: return "O";
    case CertAttributeOrganizationalUnitName: return "OU";
    }
    return "?";
}

// Text a JSON reader can take, and when it is not UTF-8, its bytes as hex
// under key + "_hex" beside it (the text then carries U+FFFD for them).
void AddText(json& object, const std::string& key, const char* text)
{
    object[key] = text;
    // The plain key is set in both cases, so the presence of the _hex key is what tells a reader
    // that the text was not UTF-8.
    if (!IsUtf8(text)) {
        object[key + "_hex"] = Hex(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    }
}

json NameJson(const CertName& name)
{
    // An array keeps the attributes in order and lets a type occur more than once, as DC and OU
    // often do; an object keyed by type would lose the repeats.
    json attributes = json::array();
    for (uint64_t i = 0; i < name.AttributeCount; ++i) {
        json attribute = {{"type", AttributeLabel(name.Attributes[i].AttributeType)}};
        AddText(attribute, "value", name.Attributes[i].Value);
        attributes.push_back(std::move(attribute));
    }
    // The email address is kept apart from the attribute list and may be missing, so it starts as
    // null and is replaced only when there is one.
    json result = {{"attributes", attributes}, {"email", nullptr}};
    if (name.Email != nullptr) {
        AddText(result, "email", name.Email);
    }
    return result;
}

// Joins the attributes into one line such as "CN=Test, O=Lab", with any email address last. Its
// separator depends on the text so far, so a name holding nothing but an email has no leading
// comma. A name with neither reads "(empty)", which keeps the row from looking cut off.
std::string NameText(const CertName& name)
{
    std::string text;
    for (uint64_t i = 0; i < name.AttributeCount; ++i) {
        text += (i == 0 ? "" : ", ") + std::string(AttributeLabel(name.Attributes[i].AttributeType)) + "=" +
                name.Attributes[i].Value;
    }
    if (name.Email != nullptr) {
        text += (text.empty() ? "" : ", ") + std::string("emailAddress=") + name.Email;
    }
    return text.empty() ? "(empty)" : text;
}

std::string TimeText(uint32_t seconds)
{
    // With a 64-bit time_t, values from 0x80000000 up remain dates after 2038 instead of turning
    // negative. gmtime_r works in UTC, so the host's time zone plays no part: 0 gives
    // 1970-01-01T00:00:00Z. That form takes 20 characters and a NUL, within the buffer's 32.
    std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

json TimeJson(uint32_t seconds) { return {{"seconds", seconds}, {"utc", TimeText(seconds)}}; }

// The firmware keeps times in 32 bits; the largest value stands for any later time.
std::string TimeRow(uint32_t seconds)
{
    // The largest value comes out as "2106-02-07T06:28:15Z (4294967295) or later". TimeJson gives
    // the same number and date without the words, so a JSON reader has to know the limit itself.
    std::string text = TimeText(seconds) + " (" + std::to_string(seconds) + ")";
    return seconds == 0xFFFFFFFFu ? text + " or later" : text;
}

// The position of a name is the bit number that KeyUsageNames tests, in the order X.509 numbers
// the keyUsage bits, so entries must not be moved or sorted.
constexpr const char* KEY_USAGE_NAMES[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                           "dataEncipherment", "keyAgreement",   "keyCertSign",
                                           "cRLSign",          "encipherOnly",   "decipherOnly"};

std::vector<std::string> KeyUsageNames(uint32_t bits)
{
    std::vector<std::string> names;
    // All 32 bits are walked, so a set bit beyond the nine names is shown by number and not lost.
    // 0x60 has bits 5 and 6 set and gives keyCertSign and cRLSign; 0x200 gives "bit9". The
    // unsigned 1u keeps the shift to bit 31 well defined.
    for (uint32_t n = 0; n < 32; ++n) {
        if ((bits & (1u << n)) != 0) {
            names.push_back(n < std::size(KEY_USAGE_NAMES) ? KEY_USAGE_NAMES[n] : "bit" + std::to_string(n));
        }
    }
    return names;
}

} // namespace

json CertificateJson(const ParsedCertificate& c)
{
    // ExtensionFlags tells which optional parts the certificate had, and a field is read only when
    // its flag is set. An absent extension stays null, so it differs from one that is present with
    // ca false; path_length has a flag of its own and is null without it.
    json basic = nullptr;
    if ((c.ExtensionFlags & CERT_EXT_BASIC_CONSTRAINTS) != 0) {
        basic = {{"ca", c.CaFlag != 0},
                 {"path_length", (c.ExtensionFlags & CERT_EXT_PATH_LENGTH) != 0 ? json(c.PathLength) : json(nullptr)}};
    }
    json usage = nullptr;
    if ((c.ExtensionFlags & CERT_EXT_KEY_USAGE) != 0) {
        usage = {{"bits", c.KeyUsage}, {"names", KeyUsageNames(c.KeyUsage)}};
    }
    // Version is held as encoded, from 0 to 2, so 1 is added to give the usual number: 2 means
    // version 3. The sizes are in bytes, also for the key and the signature.
    return {
        {"version", c.Version + 1},
        {"serial_number", Hex(c.SerialNumber, c.SerialNumberLength)},
        {"issuer", NameJson(c.Issuer)},
        {"subject", NameJson(c.Subject)},
        {"not_before", TimeJson(c.NotBefore)},
        {"not_after", TimeJson(c.NotAfter)},
        {"tbs_signature_algorithm", AlgorithmJson(c.TbsSignatureAlgorithm)},
        {"public_key_algorithm", AlgorithmJson(c.PublicKeyAlgorithm)},
        {"public_key_size", c.PublicKeyLength},
        {"signature_algorithm", AlgorithmJson(c.SignatureAlgorithm)},
        {"signature_size", c.SignatureLength},
        {"basic_constraints", basic},
        {"key_usage", usage},
        {"certificate_size", c.CertificateLength},
        {"tbs_certificate_size", c.TbsCertificateLength},
    };
}

void PrintCertificate(std::ostream& o, const ParsedCertificate& c)
{
    // setw pads only the label, so the values line up in column 15; the longest label,
    // "Constraints", has 11 characters and leaves a gap.
    auto row = [&](const char* label, const std::string& value) {
        o << std::left << std::setw(14) << label << value << "\n";
    };
    row("Version", std::to_string(c.Version + 1));
    // A serial with no octets kept prints as 0 so that the row is not blank; the JSON has an empty
    // string there.
    row("Serial", c.SerialNumberLength == 0 ? "0" : Hex(c.SerialNumber, c.SerialNumberLength));
    row("Issuer", NameText(c.Issuer));
    row("Subject", NameText(c.Subject));
    row("Not before", TimeRow(c.NotBefore));
    row("Not after", TimeRow(c.NotAfter));
    row("Public key", AlgorithmText(c.PublicKeyAlgorithm) + ", " + std::to_string(c.PublicKeyLength) + " bytes");
    row("Signature", AlgorithmText(c.SignatureAlgorithm) + ", " + std::to_string(c.SignatureLength) + " bytes");
    std::string constraints = "not present";
    // The path length is added only under its own flag, as in "CA, path length 0", where 0 is a
    // limit the certificate states and not a missing value.
    if ((c.ExtensionFlags & CERT_EXT_BASIC_CONSTRAINTS) != 0) {
        constraints = c.CaFlag != 0 ? "CA" : "not a CA";
        if ((c.ExtensionFlags & CERT_EXT_PATH_LENGTH) != 0) {
            constraints += ", path length " + std::to_string(c.PathLength);
        }
    }
    row("Constraints", constraints);
    std::string usage = "not present";
    // An extension that is present but sets no bits reads "(none)", which keeps it apart from "not
    // present".
    if ((c.ExtensionFlags & CERT_EXT_KEY_USAGE) != 0) {
        usage.clear();
        for (const std::string& name : KeyUsageNames(c.KeyUsage)) {
            usage += (usage.empty() ? "" : ", ") + name;
        }
        if (usage.empty()) {
            usage = "(none)";
        }
    }
    row("Key usage", usage);
    row("Size", std::to_string(c.CertificateLength) + " bytes, tbsCertificate " +
                    std::to_string(c.TbsCertificateLength) + " bytes");
}


namespace {

struct CertOptions {
    std::string File; // a DER certificate, or PEM holding one
};

// The global options go unused because this command boots no board and needs no flash file.
EFI_STATUS RunCert(const GlobalOptions&, const CertOptions& options, Output& out)
{
    // A certificate reaches enrolment inside a variable's data.
    std::vector<uint8_t> file = ReadBoundedFile(options.File, kMaxSetVariableData, "larger than any variable's data");
    // From here on both kinds of file take one path: der is the first PEM certificate's bytes, or
    // the file itself when PemCertificate found nothing.
    std::optional<PemCertificates> pem = PemCertificate(file);
    std::vector<uint8_t> der = pem ? pem->First : file;
    if (pem) {
        out.Text([&](std::ostream& o) { o << options.File << ": PEM, " << der.size() << " bytes of DER\n"; });
    }
    if (pem && pem->Count > 1) {
        out.Warning(options.File + " holds " + std::to_string(pem->Count) +
                    " certificates; the first is parsed, as enrolment parses the first certificate of a list");
    }

    // The parser's pool is reset before and after the parse, as enrolment does.
    CertPoolRig pool;
    ResetCertScratchPool(pool.Block());
    CertRefusal refusal = CertRefusal::None;
    // The parser works in pool, so the pool has to stay alive, and must not be reset, until the
    // last Emit below has read cert.
    const ParsedCertificate* cert = ParseCertificateWithRefusal(pool.Block(), der.data(), der.size(), &refusal);
    // refusal is a local value, so it is still there for the message after the pool has been
    // reset.
    if (cert == nullptr) {
        ResetCertScratchPool(pool.Block());
        throw CommandFailure{EFI_INVALID_PARAMETER, options.File,
                             std::string("enrolment refuses it: ") + RefusalText(refusal)};
    }
    // The comparison also guards the unsigned subtraction. With 1004 bytes of DER and a
    // certificate of 1000, the warning names 4 bytes and the certificate is still shown. For PEM
    // the count is of the decoded block, not of the file.
    if (cert->CertificateLength < der.size()) {
        out.Warning(std::to_string(der.size() - cert->CertificateLength) +
                    " bytes after the certificate are not part of it (enrolment ignores them)");
    }
    // The width of 14 matches the rows of PrintCertificate, so this line heads the same two
    // columns.
    out.Emit("file", options.File, [&](std::ostream& o) { o << std::left << std::setw(14) << "File" << options.File << "\n"; });
    out.Emit("certificate", CertificateJson(*cert), [&](std::ostream& o) { PrintCertificate(o, *cert); });
    ResetCertScratchPool(pool.Block());
    return EFI_SUCCESS;
}

CommandRun DeclareCert(CLI::App& command)
{
    // CLI11 writes the path through a reference after this function has returned, so the options
    // live on the heap and the returned lambda shares their ownership.
    auto options = std::make_shared<CertOptions>();
    command.add_option("file", options->File, "Certificate file, DER or PEM")->required();
    return [options](const GlobalOptions& global, Output& out) { return RunCert(global, *options, out); };
}

} // namespace

const Command kCertCommand{"cert",
                           "Parse a certificate the way key enrolment does: its fields, or why enrolment refuses it",
                           DeclareCert};

} // namespace varsim
