// A tiny DER encoder for test certificates, written from X.690: definite
// lengths in their shortest form, one-octet identifiers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace der {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Up to 127 the length is its own octet; above, the first octet is 0x80 plus the number of length
// octets that follow, most significant first: 200 gives 81 C8 and 0x1234 gives 82 12 34.
inline Bytes Length(size_t n)
{
    if (n < 0x80) {
        return {uint8_t(n)};
    }
    Bytes octets;
    for (size_t v = n; v != 0; v >>= 8) {
        octets.insert(octets.begin(), uint8_t(v));
    }
    octets.insert(octets.begin(), uint8_t(0x80 | octets.size()));
    return octets;
}

inline Bytes Tlv(uint8_t identifier, const Bytes& content)
{
    return Cat({{identifier}, Length(content.size()), content});
}

inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
inline Bytes Set(std::initializer_list<Bytes> parts) { return Tlv(0x31, Cat(parts)); }
inline Bytes Int(const Bytes& content) { return Tlv(0x02, content); }
inline Bytes Text(uint8_t tag, const std::string& s) { return Tlv(tag, Bytes(s.begin(), s.end())); }
inline Bytes Utc(const std::string& s) { return Text(0x17, s); }
inline Bytes GenTime(const std::string& s) { return Text(0x18, s); }
inline Bytes Utf8(const std::string& s) { return Text(0x0C, s); }
inline Bytes Octets(const Bytes& content) { return Tlv(0x04, content); }
// unused goes out as the first content octet, whatever the data holds: Bits({0x86}, 1) gives 03 02
// 01 86.
inline Bytes Bits(const Bytes& afterUnused, uint8_t unused = 0) { return Tlv(0x03, Cat({{unused}, afterUnused})); }
inline Bytes Bool(bool v) { return Tlv(0x01, {uint8_t(v ? 0xFF : 0x00)}); }
// 0xA0 marks a constructed context tag, and tagNumber must stay below 31 to fit the one identifier
// octet: 3 gives A3.
inline Bytes Explicit(uint8_t tagNumber, const Bytes& content) { return Tlv(uint8_t(0xA0 | tagNumber), content); }

// Base-128 sub-identifiers; the first two arcs share the first one.
inline Bytes OidContent(std::initializer_list<uint64_t> arcs)
{
    std::vector<uint64_t> a(arcs);
    // Callers pass at least two arcs, which are merged here: 2.5 becomes 2 * 40 + 5 = 0x55.
    std::vector<uint64_t> subs{a[0] * 40 + a[1]};
    subs.insert(subs.end(), a.begin() + 2, a.end());
    Bytes out;
    for (uint64_t v : subs) {
        // Built from the low end: the last octet has its top bit clear, the ones before it set, so
        // 840 gives 86 48.
        Bytes group{uint8_t(v & 0x7F)};
        for (v >>= 7; v != 0; v >>= 7) {
            group.insert(group.begin(), uint8_t(0x80 | (v & 0x7F)));
        }
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}
inline Bytes Oid(std::initializer_list<uint64_t> arcs) { return Tlv(0x06, OidContent(arcs)); }

inline Bytes AlgorithmId(std::initializer_list<uint64_t> arcs) { return Seq({Oid(arcs), Tlv(0x05, {})}); }

// One RelativeDistinguishedName holding one attribute.
inline Bytes Rdn(std::initializer_list<uint64_t> type, const Bytes& value) { return Set({Seq({Oid(type), value})}); }

inline Bytes Extension(std::initializer_list<uint64_t> id, const Bytes& value) { return Seq({Oid(id), Octets(value)}); }
// A false flag is still written out, which DER forbids for a default value; the parser tests use
// that form as one to refuse.
inline Bytes CriticalExtension(std::initializer_list<uint64_t> id, const Bytes& value, bool flag = true)
{
    return Seq({Oid(id), Bool(flag), Octets(value)});
}

} // namespace der
