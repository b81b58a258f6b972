// Little-endian field access for the image builder (independent of the
// driver's own helpers).
#pragma once

#include <cstdint>

namespace host {

// Stores and loads integers one byte at a time, lowest first, so the result depends on neither the
// host's byte order nor the pointer's alignment. Wider forms build on narrower ones, and the
// caller must provide enough bytes.
inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// The top byte of v is dropped: 0x01234567 is stored as 67 45 23.
inline void Put24(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, static_cast<uint16_t>(v));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void Put64(uint8_t* p, uint64_t v)
{
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get24(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16); }
inline uint32_t Get32(const uint8_t* p) { return uint32_t{Get16(p)} | (uint32_t{Get16(p + 2)} << 16); }

} // namespace host
