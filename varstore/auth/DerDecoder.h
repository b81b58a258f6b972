// A small decoder of DER (ITU-T X.690) element headers and object
// identifiers, enough for X.509 certificates. Every element must lie within
// the bytes it is read from; nothing is read past them.
#pragma once

#include "platform/BaseTypes.h"

inline constexpr UINT8 DER_CLASS_UNIVERSAL = 0;
inline constexpr UINT8 DER_CLASS_APPLICATION = 1;
inline constexpr UINT8 DER_CLASS_CONTEXT = 2;
inline constexpr UINT8 DER_CLASS_PRIVATE = 3;

inline constexpr UINT32 DER_BOOLEAN = 1;
inline constexpr UINT32 DER_INTEGER = 2;
inline constexpr UINT32 DER_BIT_STRING = 3;
inline constexpr UINT32 DER_OCTET_STRING = 4;
inline constexpr UINT32 DER_OBJECT_IDENTIFIER = 6;
inline constexpr UINT32 DER_SEQUENCE = 16;
inline constexpr UINT32 DER_SET = 17;
inline constexpr UINT32 DER_UTC_TIME = 23;
inline constexpr UINT32 DER_GENERALIZED_TIME = 24;

// The decoded header of one element (tag, length, value).
struct DerElement {
    const UINT8* Content;
    UINT8 Identifier;   // the first identifier octet as it stands
    UINT8 Class;        // bits 7-6 of the identifier
    UINT8 Constructed;  // bit 5 of the identifier (recorded, never relied on)
    UINT32 Tag;
    UINT32 Length;      // content octets
};

// Reads the element header at Data, whose content must end within Length
// bytes. Fails when the header is cut off, the length form is indefinite-long
// (0xFF) or needs more than four octets, the content overruns, or a universal
// BOOLEAN is not one octet 0x00 or 0xFF. The length octet 0x80 reads as 0.
bool ReadDerElement(const UINT8* Data, UINTN Length, DerElement* Element);

inline const UINT8* DerElementEnd(const DerElement& Element) { return Element.Content + Element.Length; }

inline constexpr UINTN OBJECT_ID_MAX_ARCS = 20;

struct ObjectId {
    UINT32 Arcs[OBJECT_ID_MAX_ARCS];
    UINT64 Count;
};

// Decodes the content of an OBJECT IDENTIFIER into its arcs. Fails when the
// last sub-identifier is cut off or the OID has more than 20 arcs.
bool DecodeOid(const UINT8* Content, UINTN Length, ObjectId* Oid);
