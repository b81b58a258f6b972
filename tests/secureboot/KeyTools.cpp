#include "tests/secureboot/KeyTools.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sbtest {

namespace {

std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

void AppendLe32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Length of a DER element header at p and its content length.
size_t DerHeader(const Bytes& b, size_t at, size_t* contentLength)
{
    size_t i = at + 1;
    uint8_t first = b.at(i++);
    if (first < 0x80) {
        *contentLength = first;
    } else {
        // Long form: the low seven bits count the big-endian length bytes that follow. 82 05 2A
        // gives n = 2 and length 0x052A = 1322, and the header is 4 bytes with the tag.
        size_t n = first & 0x7F;
        size_t length = 0;
        while (n-- != 0)
            length = (length << 8) | b.at(i++);
        *contentLength = length;
    }
    return i - at;
}

} // namespace

std::string Stamp::Text() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", Year, Month, Day, Hour, Minute, Second);
    return text;
}

Bytes Stamp::EfiTime() const
{
    // Bytes not set below stay zero, as UEFI requires of the nanosecond, time zone, daylight and
    // pad fields in an authenticated write. The year is little-endian: 2024 = 0x07E8 is stored as
    // E8 07.
    Bytes t(16, 0);
    t[0] = uint8_t(Year);
    t[1] = uint8_t(Year >> 8);
    t[2] = uint8_t(Month);
    t[3] = uint8_t(Day);
    t[4] = uint8_t(Hour);
    t[5] = uint8_t(Minute);
    t[6] = uint8_t(Second);
    return t;
}

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes StripContentInfo(const Bytes& ci)
{
    size_t length = 0;
    size_t outer = DerHeader(ci, 0, &length);     // SEQUENCE
    size_t oid = DerHeader(ci, outer, &length);   // OBJECT IDENTIFIER
    // Here length is still the OID's, so this sum must come before the next call overwrites it.
    // With a 4-byte outer header and a 9-byte OID, [0] starts at 4 + 2 + 9 = 15.
    size_t explicitAt = outer + oid + length;
    size_t tag = DerHeader(ci, explicitAt, &length); // [0]
    return Bytes(ci.begin() + long(explicitAt + tag), ci.begin() + long(explicitAt + tag + length));
}

KeyTools::KeyTools()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sbkeys-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

KeyTools::~KeyTools()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void KeyTools::Run(const std::string& command) const
{
    // Commands that write their answer to stdout redirect it themselves.
    bool ownOutput = command.find(" > ") != std::string::npos;
    // The cd takes effect in the child shell only, so commands use bare file names while the test
    // process keeps its own working directory.
    std::string full = "cd " + Quote(dir_) + " && " + command + (ownOutput ? " 2>/dev/null" : " >/dev/null 2>&1");
    if (std::system(full.c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

void KeyTools::MakeKey(const std::string& name, int bits)
{
    Run("openssl req -new -x509 -newkey rsa:" + std::to_string(bits) + " -nodes -sha256 -days 3650 -subj '/CN=" +
        name + "' -keyout " + name + ".key -out " + name + ".crt");
}

void KeyTools::MakeIssuedKey(const std::string& name, const std::string& issuer, int bits)
{
    Run("openssl req -new -newkey rsa:" + std::to_string(bits) + " -nodes -sha256 -subj '/CN=" + name +
        "' -keyout " + name + ".key -out " + name + ".csr");
    Run("openssl x509 -req -in " + name + ".csr -CA " + issuer + ".crt -CAkey " + issuer +
        ".key -CAcreateserial -days 3650 -sha256 -out " + name + ".crt");
}

Bytes KeyTools::CertificateDer(const std::string& name) const
{
    Run("openssl x509 -in " + name + ".crt -outform DER -out " + name + ".der");
    return ReadFile(Path(name + ".der"));
}

Bytes KeyTools::HexAnswer(const std::string& command, const std::string& file, size_t stride) const
{
    Run(command + " > " + file);
    std::string text;
    for (uint8_t c : ReadFile(Path(file)))
        text.push_back(char(c));
    Bytes out;
    // Each round reads two digits and moves on by stride: in "AB:CD" a stride of 3 goes from A to
    // C. The bound keeps a full pair in reach, and the newline ends the value.
    for (size_t i = text.find('=') + 1; i + 1 < text.size() && text[i] != '\n'; i += stride)
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes KeyTools::Fingerprint(const std::string& name) const
{
    // "sha256 Fingerprint=AB:CD:...": two digits and a colon per byte.
    return HexAnswer("openssl x509 -in " + name + ".crt -noout -fingerprint -sha256", name + ".fp", 3);
}

Bytes KeyTools::Modulus(const std::string& name) const
{
    // "Modulus=ABCD...": two digits per byte.
    return HexAnswer("openssl x509 -in " + name + ".crt -noout -modulus", name + ".mod", 2);
}

Bytes KeyTools::Rsa2048List(const std::string& name, uint8_t owner) const
{
    // EFI_CERT_RSA2048_GUID {3C5766E8-269C-4E34-AA14-ED776E85B3B6}
    Bytes list = {0xE8, 0x66, 0x57, 0x3C, 0x9C, 0x26, 0x34, 0x4E, 0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6};
    // Sizes of the whole list (300), of the absent signature header (0) and of one entry, owner
    // plus key (272).
    AppendLe32(list, 28 + 16 + 256);
    AppendLe32(list, 0);
    AppendLe32(list, 16 + 256);
    list.insert(list.end(), 16, owner);
    Bytes modulus = Modulus(name);
    if (modulus.size() != 256)
        throw std::runtime_error(name + " is not an RSA-2048 key");
    list.insert(list.end(), modulus.begin(), modulus.end());
    return list;
}

Bytes KeyTools::SignatureList(const std::string& name, const std::string& owner)
{
    Run("cert-to-efi-sig-list -g " + owner + " " + name + ".crt " + name + ".esl");
    return ReadFile(Path(name + ".esl"));
}

Bytes KeyTools::SignedPayload(const std::string& var, const Bytes& esl, const std::string& signer, const Stamp& stamp,
                              bool append)
{
    // A fresh number per payload keeps an earlier one's files from being overwritten. An empty esl
    // becomes an empty file, which yields the payload that deletes the variable.
    std::string base = "payload" + std::to_string(++counter_);
    WriteFile(Path(base + ".esl"), esl);
    // -a puts the append attribute under the signature, so such a payload verifies only when
    // written with that attribute.
    Run("sign-efi-sig-list " + std::string(append ? "-a " : "") + "-t '" + stamp.Text() + "' -k " + signer +
        ".key -c " + signer + ".crt " + var + " " + base + ".esl " + base + ".auth");
    return ReadFile(Path(base + ".auth"));
}

Bytes KeyTools::UnsignedPayload(const Stamp& stamp, const Bytes& data)
{
    Bytes out = stamp.EfiTime();
    // 24 = 4 + 2 + 2 + 16: length, revision, type and GUID. With the 16-byte time stamp in front,
    // data starts at byte 40.
    AppendLe32(out, 24);          // dwLength: the header alone
    out.push_back(0x00);          // wRevision 0x0200
    out.push_back(0x02);
    out.push_back(0xF1);          // wCertificateType WIN_CERT_TYPE_EFI_GUID
    out.push_back(0x0E);
    const uint8_t pkcs7[16] = {0x9D, 0xD2, 0xAF, 0x4A, 0xDF, 0x68, 0xEE, 0x49,
                               0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7};
    out.insert(out.end(), pkcs7, pkcs7 + 16);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes KeyTools::CmsPayload(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const Stamp& stamp,
                           const Bytes& data, const std::string& signer, const std::string& digest,
                           bool withAttributes, bool bare, bool streamed)
{
    // The signed bundle: name (UCS-2, no terminator), GUID, attributes, time, data.
    Bytes bundle;
    for (char16_t c : name) {
        bundle.push_back(uint8_t(c));
        bundle.push_back(uint8_t(c >> 8));
    }
    const uint8_t* g = reinterpret_cast<const uint8_t*>(&guid);
    bundle.insert(bundle.end(), g, g + 16);
    AppendLe32(bundle, attributes);
    Bytes time = stamp.EfiTime();
    bundle.insert(bundle.end(), time.begin(), time.end());
    bundle.insert(bundle.end(), data.begin(), data.end());

    std::string base = "cms" + std::to_string(++counter_);
    WriteFile(Path(base + ".bin"), bundle);
    Run("openssl cms -sign -binary -md " + digest + (withAttributes ? std::string() : std::string(" -noattr")) +
        (streamed ? " -stream" : "") + " -signer " + signer + ".crt -inkey " + signer + ".key -in " + base + ".bin -outform DER -out " + base +
        ".p7");
    Bytes signedData = ReadFile(Path(base + ".p7"));
    if (bare && !streamed)
        signedData = StripContentInfo(signedData);

    Bytes out = time;
    AppendLe32(out, uint32_t(24 + signedData.size()));
    out.push_back(0x00);
    out.push_back(0x02);
    out.push_back(0xF1);
    out.push_back(0x0E);
    const uint8_t pkcs7[16] = {0x9D, 0xD2, 0xAF, 0x4A, 0xDF, 0x68, 0xEE, 0x49,
                               0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7};
    out.insert(out.end(), pkcs7, pkcs7 + 16);
    out.insert(out.end(), signedData.begin(), signedData.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace sbtest
