// The board's own setting variables, which the variable driver's board hooks
// read, by the names a test or a script uses for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Guid.h"

namespace host {

struct BoardVariable {
    std::u16string_view Name;
    EFI_GUID Guid;
    std::size_t Size;      // the size the board creates it with
    uint32_t Attributes;
    std::string_view Role;
};

// "SIBoardItemControl": byte 0 = 1 and byte 1 = 0 let the board drop
// "BootFlow" writes of 6. "SIBoardFlagTable": while byte 1 is set, bytes
// 2-32 are read instead of "SIBoardItemControl". "VELDPSWFlagTable": byte 0
// set serves "QORBISSetup" from "SaveQORBISSetup" (bytes 1-81). "BootFlow":
// the boot path the next boot takes.
inline constexpr BoardVariable kBoardVariables[] = {
    {u"SIBoardItemControl", {0x0024FD50, 0x3BC1, 0x436C, {0xBD, 0xDD, 0x2C, 0x92, 0x51, 0x5C, 0x12, 0x85}}, 31, 0x07,
     "board items; 01 00 drops BootFlow writes of 6"},
    {u"SIBoardFlagTable", {0x4229A693, 0x587D, 0x45D7, {0xBD, 0xC6, 0x41, 0xAB, 0xBF, 0x49, 0x56, 0xF5}}, 33, 0x07,
     "byte 1 set: bytes 2-32 are read as SIBoardItemControl"},
    {u"VELDPSWFlagTable", {0xD53AB180, 0xEACD, 0x4C2B, {0xBA, 0x2C, 0x7B, 0xDC, 0xA9, 0x7F, 0x51, 0x7B}}, 2, 0x07,
     "byte 0 set: QORBISSetup is read from SaveQORBISSetup"},
    {u"SaveQORBISSetup", {0x7517573A, 0x796D, 0x4856, {0x9E, 0x1C, 0x86, 0xF0, 0x33, 0xB5, 0x06, 0xFA}}, 163, 0x03,
     "bytes 1-81: a saved QORBISSetup"},
    {u"BootFlow", {0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}}, 4, 0x07,
     "u32 boot path of the next boot"},
};

// The board variable of that name, or null.
const BoardVariable* FindBoardVariable(std::u16string_view name);

} // namespace host
