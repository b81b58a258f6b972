/*
 * Reads one DER element header at a time and unpacks OID content into numeric arcs, working on the
 * caller's bytes without allocating. Both functions move a cursor towards a fixed end and check
 * the room left before taking octets, so truncated input ends in false. After false the output may
 * be partly filled and must not be used.
 */
#include "varstore/auth/DerDecoder.h"

#include "platform/Memory.h"

namespace {

constexpr UINT8 HIGH_TAG_NUMBER = 0x1F;
constexpr UINT8 MORE_OCTETS = 0x80;
constexpr UINT8 LENGTH_RESERVED = 0xFF;
constexpr UINTN MAX_LENGTH_OCTETS = 4;

} // namespace

bool ReadDerElement(const UINT8* Data, UINTN Length, DerElement* Element)
{
    if (Data == nullptr || Length == 0) {
        return false;
    }
    const UINT8* p = Data;
    const UINT8* end = Data + Length;

    UINT8 identifier = *p++;
    Element->Identifier = identifier;
    Element->Class = identifier >> 6;
    Element->Constructed = (identifier >> 5) & 1;
    UINT32 tag = identifier & HIGH_TAG_NUMBER;
    if (tag == HIGH_TAG_NUMBER) {
        // High-tag-number form: 7 bits per octet until one without bit 7.
        // The five low bits stay in front, so such a tag never equals a
        // number that has a one-octet form.
        UINT8 octet;
        do {
            if (p == end) {
                return false;
            }
            octet = *p++;
            tag = (tag << 7) | (octet & 0x7F);
        } while ((octet & MORE_OCTETS) != 0);
    }
    Element->Tag = tag;

    if (p == end) {
        return false;
    }
    UINT8 first = *p++;
    UINT32 length = first;
    if (first == LENGTH_RESERVED) {
        return false;
    }
    if ((first & MORE_OCTETS) != 0) {
        UINTN octets = first & 0x7F;
        // Checked before the loop, so the octets exist and their value fits 32 bits. For 82 01 0A,
        // octets is 2 and length becomes 0x010A = 266.
        if (octets > MAX_LENGTH_OCTETS || octets > BytesBetween(p, end)) {
            return false;
        }
        length = 0;
        for (UINTN i = 0; i < octets; ++i) {
            length = (length << 8) | *p++;
        }
    }
    // Compares sizes instead of forming p + length, which could lie beyond the buffer.
    if (length > BytesBetween(p, end)) {
        return false;
    }
    Element->Content = p;
    Element->Length = length;

    // Comes after the bounds check and tests length first, so p[0] is there to read.
    if (Element->Class == DER_CLASS_UNIVERSAL && tag == DER_BOOLEAN) {
        if (length != 1 || (p[0] != 0x00 && p[0] != 0xFF)) {
            return false;
        }
    }
    return true;
}

bool DecodeOid(const UINT8* Content, UINTN Length, ObjectId* Oid)
{
    Oid->Count = 0;
    const UINT8* p = Content;
    const UINT8* end = Content + Length;
    bool first = true;
    // Empty content skips the loop and succeeds with Count 0.
    while (p < end) {
        UINT32 value = 0;
        UINT8 octet;
        // Base 128, high bits first: 86 48 gives (6 << 7) | 0x48 = 840.
        do {
            if (p == end) {
                return false; // the sub-identifier is cut off
            }
            octet = *p++;
            value = (value << 7) | (octet & 0x7F);
        } while ((octet & MORE_OCTETS) != 0);

        if (first) {
            // The first sub-identifier packs two arcs: 40 x first + second,
            // where the first arc is 0, 1 or 2.
            UINT32 top = value / 40 < 2 ? value / 40 : 2;
            // Capping at 2 lets the second arc exceed 39: 42 gives 1.2, but 120 gives 2.40.
            Oid->Arcs[0] = top;
            Oid->Arcs[1] = value - 40 * top;
            Oid->Count = 2;
            first = false;
            continue;
        }
        if (Oid->Count == OBJECT_ID_MAX_ARCS) {
            return false;
        }
        Oid->Arcs[Oid->Count++] = value;
    }
    return true;
}
