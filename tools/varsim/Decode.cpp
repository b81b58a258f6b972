/*
 * Turns the raw data of a recognised UEFI variable into lines for a person and matching JSON
 * fields. DecodeVariable picks a decoder by vendor GUID and name together, and that decoder checks
 * the layout before it trusts a length or offset. A misfit gives nullopt for the whole variable,
 * not a partial result. Boot options take a longer path: LoadOption splits the data into
 * description, device path and optional bytes, then DevicePathText walks the path and NodeText
 * names each node. No state is kept between calls.
 */
#include "tools/varsim/Decode.h"

#include <openssl/x509.h>

#include <cstdio>
#include <functional>

#include "host/image/GuidText.h"
#include "platform/Guids.h"
#include "platform/Memory.h"
#include "tools/varsim/GuidText.h"
#include "tools/varsim/HexDump.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/TextTable.h"
#include "varstore/auth/SignatureList.h"

namespace varsim {

namespace {

// Pads to four uppercase digits, so option 10 becomes "000A", the form that follows "Boot" in a
// variable name.
std::string Hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Accepts the prefix plus exactly four hex digits of either case. "Boot0001" passes; "BootOrder"
// fails on length (9, not 8), and "BootNext" has the right length but fails on its 'N'. Those
// names can therefore reach their own decoders in DecodeVariable.
bool NumberedName(const std::u16string& name, std::u16string_view prefix)
{
    if (name.size() != prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        char16_t c = name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}

// UCS-2 up to its NUL from at; advances at past the NUL. nullopt when no NUL comes.
std::optional<std::u16string> TakeUcs2(std::span<const uint8_t> bytes, size_t& at)
{
    std::u16string text;
    // Whole 16-bit units only: a single odd byte at the end is never read, and text that runs into
    // it counts as unterminated.
    for (; at + 2 <= bytes.size(); at += 2) {
        char16_t c = char16_t(Load16(bytes.data() + at));
        if (c == 0) {
            at += 2;
            return text;
        }
        text += c;
    }
    return std::nullopt;
}

// A file path as efibootmgr shows it: backslashes as they are, control
// characters (which no path holds) as '?' so that a hostile one cannot forge a line.
std::string PathText(const std::u16string& path)
{
    std::u16string shown = path;
    for (char16_t& c : shown) {
        if (c < 0x20 || c == 0x7F) {
            c = u'?';
        }
    }
    return Ucs2ToUtf8(shown);
}

// The body excludes the four-byte node header, so the offsets below start after it. A known node
// whose body is too short fails its size test and falls through to the generic form at the end.
std::string NodeText(uint8_t type, uint8_t subtype, std::span<const uint8_t> body)
{
    // These readers give 0, or "?" for a GUID, when a field would run past the body, so no branch
    // can read outside the node.
    auto u8 = [&](size_t at) { return at < body.size() ? body[at] : 0; };
    auto u16 = [&](size_t at) { return at + 2 <= body.size() ? Load16(body.data() + at) : 0; };
    auto u32 = [&](size_t at) { return at + 4 <= body.size() ? Load32(body.data() + at) : 0; };
    auto u64 = [&](size_t at) { return at + 8 <= body.size() ? Load64(body.data() + at) : 0; };
    auto guid = [&](size_t at) {
        return at + 16 <= body.size() ? GuidBytesToText(body.data() + at) : std::string("?");
    };
    if (type == 0x02 && subtype == 0x01 && body.size() >= 8) { // ACPI
        uint32_t hid = u32(0);
        // Both hardware ids print under the one name PciRoot, leaving only the second word to tell
        // roots apart.
        if (hid == 0x0A0341D0 || hid == 0x0A0841D0) {
            return "PciRoot(" + Hex(u32(4)) + ")";
        }
        return "Acpi(" + Hex(hid) + "," + Hex(u32(4)) + ")";
    }
    if (type == 0x01 && subtype == 0x01 && body.size() >= 2) { // PCI: function, device
        // The body stores the function first, but the text puts the device first: function 2 of
        // device 31 prints with 31 in front.
        return "Pci(" + Hex(u8(1)) + "," + Hex(u8(0)) + ")";
    }
    if (type == 0x03 && subtype == 0x12 && body.size() >= 6) {
        return "Sata(" + std::to_string(u16(0)) + "," + std::to_string(u16(2)) + "," + std::to_string(u16(4)) + ")";
    }
    if (type == 0x03 && subtype == 0x17 && body.size() >= 12) {
        char eui[32];
        // Leading zeros are kept, so the identifier always has sixteen digits; with the NUL that
        // fits the 32-byte buffer.
        std::snprintf(eui, sizeof eui, "%016llx", static_cast<unsigned long long>(u64(4)));
        return "NVMe(" + Hex(u32(0)) + "," + eui + ")";
    }
    if (type == 0x03 && subtype == 0x05 && body.size() >= 2) {
        return "USB(" + std::to_string(u8(0)) + "," + std::to_string(u8(1)) + ")";
    }
    // The address field takes 32 bytes whatever the real address length, so the interface type
    // sits at byte 32 and the body needs at least 33. Only the first six address bytes are shown.
    if (type == 0x03 && subtype == 0x0B && body.size() >= 33) {
        return "MAC(" + HexString(body.subspan(0, 6)) + "," + Hex(u8(32)) + ")";
    }
    if (type == 0x04 && subtype == 0x01 && body.size() >= 38) { // hard drive
        // The format byte lies after the signature but decides how to print it: format 2 takes the
        // 16 bytes at 20 as a GUID, any other takes only the four bytes there as a number.
        const uint8_t format = u8(36);
        std::string signature = format == 2 ? guid(20) : Hex(u32(20));
        return "HD(" + std::to_string(u32(0)) + "," + (format == 2 ? "GPT" : format == 1 ? "MBR" : "?") + "," +
               signature + "," + Hex(u64(4)) + "," + Hex(u64(12)) + ")";
    }
    if (type == 0x04 && subtype == 0x04) { // file path
        size_t at = 0;
        std::optional<std::u16string> path = TakeUcs2(body, at);
        return "File(" + (path ? PathText(*path) : std::string("?")) + ")";
    }
    if (type == 0x04 && subtype == 0x06 && body.size() >= 16) {
        return "FvFile(" + guid(0) + ")";
    }
    if (type == 0x04 && subtype == 0x07 && body.size() >= 16) {
        return "FvVol(" + guid(0) + ")";
    }
    if (type == 0x04 && subtype == 0x03 && body.size() >= 16) {
        return "VenMedia(" + guid(0) + ")";
    }
    // Keeps type, subtype and raw bytes so that nothing is lost. A SATA node (3, 18) with a body
    // of four bytes, not six, ends here as Path(3,18,...).
    return "Path(" + std::to_string(type) + "," + std::to_string(subtype) + "," + HexString(body) + ")";
}

uint32_t Load32Safe(std::span<const uint8_t> bytes, size_t at) { return at + 4 <= bytes.size() ? Load32(bytes.data() + at) : 0; }

std::optional<Decoded> LoadOption(const Variable& v)
{
    std::span<const uint8_t> data = v.Data;
    // Four bytes of attributes and two of path length come before the description.
    if (data.size() < 6) {
        return std::nullopt;
    }
    const uint32_t attributes = Load32(data.data());
    const uint16_t pathLength = Load16(data.data() + 4);
    size_t at = 6;
    std::optional<std::u16string> description = TakeUcs2(data, at);
    // The path can only be located once the description's end is known. With "Linux" the text
    // takes 12 bytes including its NUL, so at is 18, and a path length of 100 needs at least 118
    // bytes of data.
    if (!description || at + pathLength > data.size()) {
        return std::nullopt;
    }
    std::span<const uint8_t> path = data.subspan(at, pathLength);
    // Whatever follows the path belongs to the option's loader. When the path ends exactly at the
    // end of the data this span is empty, which is valid.
    std::span<const uint8_t> optional = data.subspan(at + pathLength);
    const bool active = (attributes & 0x1) != 0;
    std::string pathText = DevicePathText(path);
    Decoded d;
    // The inactive marker is two spaces, as wide as "* ", so descriptions line up between options.
    d.Text = Ucs2ToDisplay(v.Name) + (active ? "* " : "  ") + Ucs2ToDisplay(*description) + "\t" + pathText + "\n";
    if (!optional.empty()) {
        d.Text += "    optional data: " + HexString(optional) + "\n";
    }
    // The optional_data key is present even when there are no such bytes, unlike the text line, so
    // a program can rely on it.
    d.Fields = {{"type", "load_option"},
                {"active", active},
                {"attributes", attributes},
                {"description", Ucs2ToUtf8(*description)},
                {"device_path", pathText},
                {"optional_data", HexString(optional)}};
    return d;
}

std::optional<Decoded> Order(const Variable& v)
{
    // Entries are two bytes each, so an odd size cannot be a list. An empty value is accepted and
    // gives an empty array.
    if (v.Data.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string text;
    json entries = json::array();
    for (size_t i = 0; i < v.Data.size(); i += 2) {
        std::string entry = Hex4(Load16(v.Data.data() + i));
        text += (i == 0 ? "" : ",") + entry;
        entries.push_back(entry);
    }
    return Decoded{Ucs2ToDisplay(v.Name) + ": " + text + "\n", {{"type", "order"}, {"entries", entries}}};
}

std::optional<Decoded> Number16(const Variable& v)
{
    if (v.Data.size() != 2) {
        return std::nullopt;
    }
    const uint16_t value = Load16(v.Data.data());
    // A timeout is a count and prints in decimal, while the others name an option and print in
    // hex: 16 gives "16 seconds" for Timeout but "0010" for BootNext.
    if (v.Name == u"Timeout") {
        return Decoded{"Timeout: " + std::to_string(value) + " seconds\n", {{"type", "timeout"}, {"seconds", value}}};
    }
    return Decoded{Ucs2ToDisplay(v.Name) + ": " + Hex4(value) + "\n", {{"type", "option_number"}, {"option", Hex4(value)}}};
}

std::optional<Decoded> AsciiText(const Variable& v)
{
    std::string text(v.Data.begin(), v.Data.end());
    // Removes only NULs at the end. One in the middle stays and is rejected by the loop below,
    // because it is less than 0x20.
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    for (char c : text) {
        // Bytes from 0x80 up are refused whether char is signed or not: they are either negative
        // or greater than 0x7E.
        if (c < 0x20 || c > 0x7E) {
            return std::nullopt;
        }
    }
    return Decoded{Ucs2ToDisplay(v.Name) + ": " + text + "\n", {{"type", "text"}, {"text", text}}};
}

std::optional<Decoded> ModeByte(const Variable& v)
{
    if (v.Data.size() != 1) {
        return std::nullopt;
    }
    const uint8_t value = v.Data[0];
    // A value other than 0 or 1 is still shown, just without an on or off label.
    return Decoded{Ucs2ToDisplay(v.Name) + ": " + std::to_string(value) + (value == 1 ? " (on)" : value == 0 ? " (off)" : "") + "\n",
                   {{"type", "mode"}, {"value", value}}};
}

std::string SignatureTypeName(const EFI_GUID& type)
{
    struct Name {
        const EFI_GUID* Guid;
        const char* Text;
    };
    static const Name names[] = {{&EFI_CERT_X509_GUID, "X509"},
                                 {&EFI_CERT_SHA256_GUID, "SHA256"},
                                 {&EFI_CERT_RSA2048_GUID, "RSA2048"},
                                 {&EFI_CERT_RSA2048_SHA256_GUID, "RSA2048_SHA256"},
                                 {&EFI_CERT_RSA2048_SHA1_GUID, "RSA2048_SHA1"},
                                 {&EFI_CERT_X509_SHA256_GUID, "X509_SHA256"},
                                 {&EFI_CERT_X509_SHA384_GUID, "X509_SHA384"},
                                 {&EFI_CERT_X509_SHA512_GUID, "X509_SHA512"},
                                 {&EFI_CERT_EXTERNAL_MANAGEMENT_GUID, "EXTERNAL_MANAGEMENT"}};
    for (const Name& name : names) {
        if (CompareGuid(name.Guid, &type)) {
            return name.Text;
        }
    }
    // A type outside the table keeps its GUID as its name, so the list can still be identified.
    return host::FormatGuid(type);
}

// "Subject: ..." and "Issuer: ..." of a DER certificate, as OpenSSL prints names.
std::pair<std::string, std::string> CertificateNames(std::span<const uint8_t> der)
{
    // d2i_X509 moves the pointer it is given, hence the local copy. The certificate it returns
    // belongs to this function until X509_free.
    const unsigned char* p = der.data();
    X509* certificate = d2i_X509(nullptr, &p, long(der.size()));
    if (certificate == nullptr) {
        // The failure goes into the subject slot, so one bad certificate does not stop the rest of
        // the database from being listed.
        return {"(not a certificate)", ""};
    }
    auto name = [](X509_NAME* n) {
        // X509_NAME_oneline cuts a name that does not fit and still ends it with a NUL. The
        // std::string copy outlives both this buffer and the certificate.
        char text[512];
        X509_NAME_oneline(n, text, sizeof text);
        return std::string(text);
    };
    std::pair<std::string, std::string> names{name(X509_get_subject_name(certificate)),
                                              name(X509_get_issuer_name(certificate))};
    X509_free(certificate);
    return names;
}

// EFI_SIGNATURE_LIST after EFI_SIGNATURE_LIST, each with its signatures.
std::optional<Decoded> SignatureDatabase(const Variable& v)
{
    std::span<const uint8_t> data = v.Data;
    Decoded d;
    d.Text = "Variable " + Ucs2ToDisplay(v.Name) + ", length " + std::to_string(data.size()) + "\n";
    json lists = json::array();
    size_t at = 0;
    for (unsigned index = 0; at < data.size(); ++index) {
        // A list header is 28 bytes: a 16-byte type GUID, then list size, header size and
        // signature size of four bytes each.
        if (data.size() - at < 28) {
            return std::nullopt;
        }
        const EFI_GUID type = host::GuidFromBytes(data.data() + at);
        const uint32_t listSize = Load32Safe(data, at + 16);
        const uint32_t headerSize = Load32Safe(data, at + 20);
        const uint32_t signatureSize = Load32Safe(data, at + 24);
        // The order matters. A list size of at least 28 guarantees that at advances, a signature
        // size of at least 16 rules out division by zero and holds the owner, and the 64-bit sum
        // cannot wrap, so the subtraction after it stays non-negative. A list of 76 bytes with no
        // header and signatures of 48 leaves 48, exactly one entry.
        if (listSize < 28 || listSize > data.size() - at || signatureSize < 16 ||
            uint64_t(28) + headerSize > listSize || (listSize - 28 - headerSize) % signatureSize != 0) {
            return std::nullopt;
        }
        const std::string typeName = SignatureTypeName(type);
        d.Text += Ucs2ToDisplay(v.Name) + ": List " + std::to_string(index) + ", type " + typeName + "\n";
        json signatures = json::array();
        // Signatures start after the fixed header and the optional type-specific one, whose
        // content is skipped.
        size_t s = at + 28 + headerSize;
        for (unsigned n = 0; s + signatureSize <= at + listSize; ++n, s += signatureSize) {
            const std::string owner = GuidBytesToText(data.data() + s);
            // The first 16 bytes of a signature are its owner GUID; a SHA-256 entry of 48 bytes
            // thus leaves 32 bytes of hash.
            std::span<const uint8_t> body = data.subspan(s + 16, signatureSize - 16);
            d.Text += "    Signature " + std::to_string(n) + ", size " + std::to_string(signatureSize) + ", owner " +
                      owner + "\n";
            json signature = {{"owner", owner}, {"size", signatureSize}};
            // Only X509 bodies are parsed as certificates. Every other type is printed as hex, and
            // its JSON carries "data" in place of "subject" and "issuer".
            if (CompareGuid(&type, &EFI_CERT_X509_GUID)) {
                auto [subject, issuer] = CertificateNames(body);
                d.Text += "        Subject:\n            " + subject + "\n        Issuer:\n            " + issuer + "\n";
                signature["subject"] = subject;
                signature["issuer"] = issuer;
            } else {
                d.Text += "        Hash:" + HexString(body) + "\n";
                signature["data"] = HexString(body);
            }
            signatures.push_back(signature);
        }
        lists.push_back({{"type", typeName}, {"signatures", signatures}});
        at += listSize;
    }
    d.Fields = {{"type", "signature_lists"}, {"lists", lists}};
    return d;
}

} // namespace

std::string DevicePathText(std::span<const uint8_t> path)
{
    std::string text;
    size_t at = 0;
    bool first = true;
    // A node needs its four header bytes; a shorter remainder ends the walk without a mark.
    while (at + 4 <= path.size()) {
        const uint8_t type = path[at];
        const uint8_t subtype = path[at + 1];
        const uint16_t length = Load16(path.data() + at + 2);
        // The length includes the header. A value below 4 would make the subtraction below wrap,
        // and 0 would keep at in place forever, so the walk stops here and keeps the text gathered
        // so far.
        if (length < 4 || at + length > path.size()) {
            text += (first ? "" : "/") + std::string("(damaged node)");
            break;
        }
        // End nodes with a subtype other than 0xFF separate instances. Resetting first stops the
        // next instance from starting with a slash, as in "A/B,C/D".
        if (type == 0x7F) {
            if (subtype == 0xFF) {
                break; // end of the whole path
            }
            text += ",";
            first = true;
            at += length;
            continue;
        }
        text += (first ? "" : "/") + NodeText(type, subtype, path.subspan(at + 4, length - 4));
        first = false;
        at += length;
    }
    return text;
}

std::optional<Decoded> DecodeVariable(const Variable& v)
{
    // A variable whose read failed has no data worth decoding.
    if (EFI_ERROR(v.Status)) {
        return std::nullopt;
    }
    // A name counts only under its own vendor GUID: "db" under the global GUID is not taken for
    // the signature database.
    const bool global = CompareGuid(&v.Guid, &EFI_GLOBAL_VARIABLE);
    const bool security = CompareGuid(&v.Guid, &EFI_IMAGE_SECURITY_DATABASE_GUID);
    const std::u16string& n = v.Name;
    if (global && (NumberedName(n, u"Boot") || NumberedName(n, u"Driver") || NumberedName(n, u"SysPrep") ||
                   NumberedName(n, u"PlatformRecovery"))) {
        return LoadOption(v);
    }
    if (global && (n == u"BootOrder" || n == u"DriverOrder" || n == u"SysPrepOrder")) {
        return Order(v);
    }
    if (global && (n == u"BootNext" || n == u"BootCurrent" || n == u"Timeout")) {
        return Number16(v);
    }
    if (global && (n == u"PlatformLang" || n == u"PlatformLangCodes" || n == u"Lang" || n == u"LangCodes")) {
        return AsciiText(v);
    }
    if (global && (n == u"SecureBoot" || n == u"SetupMode" || n == u"AuditMode" || n == u"DeployedMode")) {
        return ModeByte(v);
    }
    if ((global && (n == u"PK" || n == u"KEK" || n == u"PKDefault" || n == u"KEKDefault" || n == u"dbDefault" ||
                    n == u"dbxDefault" || n == u"dbtDefault" || n == u"dbrDefault")) ||
        (security && (n == u"db" || n == u"dbx" || n == u"dbt" || n == u"dbr"))) {
        // An empty value would otherwise pass as a database with no lists, since the decoder's
        // loop would not run.
        return v.Data.empty() ? std::nullopt : SignatureDatabase(v);
    }
    return std::nullopt;
}

} // namespace varsim
