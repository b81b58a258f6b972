/*
 * Parses the text description of a board and builds one PciFunction per non-blank line.
 * LoadPciTopology strips comments and numbers the lines, and ParseLine collects a line's options
 * into local variables before it touches any register. The registers are then filled from those
 * variables together with their write masks, and the finished function is handed to the
 * configuration space. Errors surface as exceptions carrying the line number; functions from
 * earlier lines stay in place when a later one fails.
 */
#include "host/board/PciTopology.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace host {

namespace {

constexpr std::uint32_t PmCapabilityId = 0x01;

struct Capability {
    std::uint32_t Offset;
    std::uint32_t Id;
};

[[noreturn]] void Fail(int line, const std::string& what)
{
    throw std::runtime_error("PCI topology line " + std::to_string(line) + ": " + what);
}

// Accepts the text when all of it is one hex number no larger than max. Empty text and values too
// big for unsigned long make std::stoul throw, which is turned into an error that names the line.
std::uint32_t Hex(int line, const std::string& text, std::uint32_t max)
{
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, 16);
    } catch (const std::exception&) {
        Fail(line, "not a hex number: " + text);
    }
    // std::stoul stops at the first character it cannot use, so "1g" would pass as 1 without the
    // length check.
    if (used != text.size() || value > max) {
        Fail(line, "bad hex number: " + text);
    }
    return std::uint32_t(value);
}

PciLocation ParseLocation(int line, const std::string& text)
{
    std::size_t colon = text.find(':');
    std::size_t dot = text.find('.');
    if (colon == std::string::npos || dot == std::string::npos || dot < colon) {
        Fail(line, "expected bus:device.function, got " + text);
    }
    // For "00:1c.0" the colon is at 2 and the dot at 5, so the device is the two characters from
    // 3, "1c". The limits keep device and function within their 5 and 3 bits.
    return {std::uint8_t(Hex(line, text.substr(0, colon), 0xFF)),
            std::uint8_t(Hex(line, text.substr(colon + 1, dot - colon - 1), 0x1F)),
            std::uint8_t(Hex(line, text.substr(dot + 1), 0x7))};
}

void ParseLine(PciConfigSpace& space, int line, const std::string& text)
{
    std::istringstream words(text);
    std::string where, kind;
    // A blank line, or one that held just a comment, adds nothing.
    if (!(words >> where)) {
        return;
    }
    if (!(words >> kind) || (kind != "bridge" && kind != "device")) {
        Fail(line, "expected kind bridge or device");
    }
    PciLocation at = ParseLocation(line, where);
    bool bridge = kind == "bridge";
    auto function = std::make_unique<PciFunction>();
    PciFunction& f = *function;

    std::uint32_t vendorDevice = bridge ? 0x7A388086 : 0x1234ABCD;
    std::uint32_t classCode = bridge ? 0x060400 : 0x020000;
    bool multi = false, capList = true, pmeD3cold = false, pmeStatus = false, pmeEnable = false, d3hot = false,
         busPower = false, loop = false;
    std::uint32_t secondary = 0;
    std::vector<Capability> caps;
    std::string option;
    while (words >> option) {
        std::size_t eq = option.find('=');
        // Without an equals sign, eq is npos and substr returns the whole word as the key. An
        // option that needs a number then gets an empty value, which Hex rejects.
        std::string key = option.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
        if (key == "id") {
            std::size_t colon = value.find(':');
            if (colon == std::string::npos) {
                Fail(line, "id needs vendor:device");
            }
            // The vendor goes in the low half, as the register at 0x00 holds it: id=10ec:8168
            // becomes 0x816810EC.
            vendorDevice = Hex(line, value.substr(0, colon), 0xFFFF) | (Hex(line, value.substr(colon + 1), 0xFFFF) << 16);
        } else if (key == "class") {
            classCode = Hex(line, value, 0xFFFFFF);
        } else if (key == "multi") {
            multi = true;
        } else if (key == "secondary") {
            secondary = Hex(line, value, 0xFF);
        } else if (key == "pm") {
            // pm= and caps= append to the same list, so their order on the line is the order of
            // the capability chain.
            caps.push_back({Hex(line, value, 0xFC), PmCapabilityId});
        } else if (key == "caps") {
            std::istringstream items(value);
            std::string item;
            while (std::getline(items, item, ',')) {
                if (item == "loop") {
                    // Sets a flag for the whole list instead of adding an entry; the link back is
                    // made once the last capability is known.
                    loop = true;
                    continue;
                }
                std::size_t colon = item.find(':');
                if (colon == std::string::npos) {
                    Fail(line, "caps items are offset:id");
                }
                caps.push_back({Hex(line, item.substr(0, colon), 0xFC), Hex(line, item.substr(colon + 1), 0xFF)});
            }
        } else if (key == "pme-d3cold") {
            pmeD3cold = true;
        } else if (key == "pme-status") {
            pmeStatus = true;
        } else if (key == "pme-enable") {
            pmeEnable = true;
        } else if (key == "d3hot") {
            d3hot = true;
        } else if (key == "bus-power") {
            busPower = true;
        } else if (key == "no-cap-list") {
            capList = false;
        } else {
            Fail(line, "unknown option " + option);
        }
    }

    f.SetDword(0x00, vendorDevice);
    // The class code fills the upper three bytes and the revision the lowest: 0x060400 becomes
    // 0x06040001.
    f.SetDword(0x08, (classCode << 8) | 0x01);
    f.SetByte(0x0E, std::uint8_t((bridge ? 0x01 : 0x00) | (multi ? 0x80 : 0x00)));
    f.SetWritable(0x04, 16, 0x0547);
    // 0xF900 leaves out bit 4, so software cannot clear the flag that announces a capability list.
    f.SetWriteOneToClear(0x06, 16, 0xF900);
    // Device-specific registers are writable; capability headers are not.
    for (std::uint32_t offset = 0x40; offset < PciFunction::Size; ++offset) {
        f.SetWritable(offset, 8, 0xFF);
    }
    if (bridge) {
        f.SetByte(0x18, at.Bus);
        f.SetByte(0x19, std::uint8_t(secondary));
        // Subordinate equals secondary, so the bridge covers a single bus until software writes
        // other numbers.
        f.SetByte(0x1A, std::uint8_t(secondary));
        f.SetWritable(0x18, 8, 0xFF);
        f.SetWritable(0x19, 8, 0xFF);
        f.SetWritable(0x1A, 8, 0xFF);
    }
    if (!caps.empty()) {
        // The pointer is set even with no-cap-list; that option leaves out just the status bit,
        // giving a list that is present but not announced.
        f.SetByte(0x34, std::uint8_t(caps.front().Offset));
        if (capList) {
            f.SetWord(0x06, 0x0010);
        }
    }
    // Has to follow the loop that opens everything from 0x40 up: SetWritable replaces masks, so in
    // the other order the capability headers would end up writable.
    for (std::size_t i = 0; i < caps.size(); ++i) {
        const Capability& cap = caps[i];
        // With caps=40:01,50:05 the entry at 0x40 points to 0x50 and the one at 0x50 to 0, which
        // ends the list. With loop added, 0x50 points back to 0x40.
        std::uint32_t next = i + 1 < caps.size() ? caps[i + 1].Offset : (loop ? caps.front().Offset : 0);
        f.SetByte(cap.Offset, std::uint8_t(cap.Id));
        f.SetByte(cap.Offset + 1, std::uint8_t(next));
        f.SetWritable(cap.Offset, 16, 0);
        if (cap.Id != PmCapabilityId) {
            continue;
        }
        // Capabilities: version 3, PME from D0 and D3hot, and D3cold when said.
        f.SetWord(cap.Offset + 2, std::uint16_t(0x4803 | (pmeD3cold ? 0x8000 : 0)));
        f.SetWritable(cap.Offset + 2, 16, 0);
        // d3hot, pme-enable and pme-status together give 0x8103. The two masks below let software
        // change the power state and PME enable, and clear PME status by writing a 1.
        f.SetWord(cap.Offset + 4, std::uint16_t((d3hot ? 0x0003 : 0) | (pmeEnable ? 0x0100 : 0) | (pmeStatus ? 0x8000 : 0)));
        f.SetWritable(cap.Offset + 4, 16, 0x0103);
        f.SetWriteOneToClear(cap.Offset + 4, 16, 0x8000);
        f.SetByte(cap.Offset + 6, busPower ? 0xC0 : 0x00);
        f.SetWritable(cap.Offset + 6, 16, 0);
    }
    // Reached only when the whole line parsed, so a malformed line leaves no half-built function.
    // A second line for the same location replaces the first.
    space.Add(at, std::move(function));
}

} // namespace

void LoadPciTopology(PciConfigSpace& space, std::string_view description)
{
    std::istringstream lines{std::string(description)};
    std::string text;
    int line = 0;
    while (std::getline(lines, text)) {
        // Counted before comments and blank lines are dropped, so error messages match the line
        // numbers of the description.
        ++line;
        if (std::size_t hash = text.find('#'); hash != std::string::npos) {
            text.resize(hash);
        }
        ParseLine(space, line, text);
    }
}

void LoadPciTopologyFile(PciConfigSpace& space, const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot open PCI topology " + path);
    }
    std::stringstream text;
    // An empty file inserts no characters, which yields an empty description and adds no
    // functions.
    text << file.rdbuf();
    LoadPciTopology(space, text.str());
}

} // namespace host
