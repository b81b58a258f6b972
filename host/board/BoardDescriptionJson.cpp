/*
 * Turns a JSON board file into a BoardDescription and a description back into JSON.
 * ParseBoardDescription copies the reference board and hands each section the document names to a
 * reader that replaces that part; a section left out keeps the reference values. Inside a named
 * section, however, optional keys left out fall back to plain defaults, not to the reference
 * board. Readers pass a path such as "super_io[2].value" down to the shared checkers, so a refusal
 * arrives as a BoardFileError that says where it arose. BoardDescriptionJson writes the words and
 * number forms the readers accept, so the two sides must change together.
 */
#include "host/board/BoardDescriptionJson.h"

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

#include "host/board/PciTopology.h"
#include "host/board/Rtc.h"

namespace host {

namespace {

using json = nlohmann::ordered_json;

// Being noreturn matters: Number and Word end in a call to this with no return statement after it,
// so it must leave by throwing.
[[noreturn]] void Fail(const std::string& where, const std::string& what) { throw BoardFileError(where + ": " + what); }

// The digits argument is a minimum width, not a limit: Hex(0x7, 2) gives "0x07", Hex(0x12345, 3)
// gives "0x12345", and a width of 0 means no padding.
std::string Hex(std::uint64_t value, int digits)
{
    // The longest result is "0x", 16 digits and the terminator, 19 characters.
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// A number as the file may write it: a JSON integer, or a string in decimal
// or with 0x in hex.
std::uint64_t NumberText(const std::string& where, const std::string& text, std::uint64_t max)
{
    // A bare "0x" is too short to count as hex; it is then read as decimal, stops after the "0"
    // and is refused for the unread "x".
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        // The base is passed explicitly, so "010" is ten and not an octal eight.
        value = std::stoull(hex ? text.substr(2) : text, &used, hex ? 16 : 10);
    } catch (const std::exception&) {
        // Covers text without digits and values beyond 64 bits. At least one character is expected
        // at this point unless the text is empty, so a count of 0 cannot match below, and an
        // overflowing number is reported as "not a number".
        used = 0;
    }
    // stoull stops quietly at the first character it cannot use, so the count must cover the whole
    // text: "0x1F" uses 2 of 4 - 2 characters and passes, "12ab" uses 2 of 4 and fails. The sign
    // test is needed because stoull takes "-1" and wraps it to the largest 64-bit value.
    if (text.empty() || used != text.size() - (hex ? 2 : 0) || text[hex ? 2 : 0] == '-' || text[hex ? 2 : 0] == '+') {
        Fail(where, "\"" + text + "\" is not a number (decimal, or hex after 0x)");
    }
    // Callers cast the result to 8, 16 or 32 bits, so this limit is what keeps those casts from
    // dropping bits.
    if (value > max) {
        Fail(where, text + " is larger than " + Hex(max, 0));
    }
    return value;
}

// Accepts an unsigned JSON integer or a string for NumberText, both held to max (inclusive). The
// JSON parser stores -1 as a signed and 1.0 as a floating number, so both fall through to the
// error.
std::uint64_t Number(const std::string& where, const json& value, std::uint64_t max)
{
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > max) {
            Fail(where, std::to_string(value.get<std::uint64_t>()) + " is larger than " + Hex(max, 0));
        }
        return value.get<std::uint64_t>();
    }
    if (value.is_string()) {
        return NumberText(where, value.get<std::string>(), max);
    }
    Fail(where, "expected a number (or a string such as \"0x1F\"), got " + value.dump());
}

// Checks that value is an object and, when keys are given, that it holds no others, so a misspelt
// key is an error and not a setting silently ignored. It does not ask for any key to be present;
// Entries does that. With no keys, any name passes, as PciLine needs for its options.
const json& Object(const std::string& where, const json& value, std::initializer_list<const char*> keys = {})
{
    if (!value.is_object()) {
        Fail(where, "expected an object, got " + value.dump());
    }
    if (keys.size() != 0) {
        std::set<std::string> known(keys.begin(), keys.end());
        for (const auto& [key, item] : value.items()) {
            if (!known.count(key)) {
                std::string list;
                for (const char* k : keys) {
                    list += (list.empty() ? "" : ", ") + std::string(k);
                }
                // The document itself is checked with an empty path, so its unknown keys are named
                // without a leading dot.
                Fail(where.empty() ? key : where + "." + key, "unknown key (expected " + list + ")");
            }
        }
    }
    return value;
}

// One of the words a behaviour is named by; its index.
std::size_t Word(const std::string& where, const json& value, std::initializer_list<const char*> words)
{
    std::string list;
    std::size_t index = 0;
    for (const char* word : words) {
        // The type is tested first because get<std::string> throws the library's own type error
        // for a non-string, which would escape as something other than a BoardFileError.
        if (value.is_string() && value.get<std::string>() == word) {
            return index;
        }
        ++index;
        list += (list.empty() ? "" : ", ") + std::string("\"") + word + "\"";
    }
    Fail(where, "expected one of " + list + ", got " + value.dump());
}

std::string Join(const std::string& where, const std::string& key) { return where + "." + key; }

// "pci": the text format as one string, or a list of its lines and of
// objects (the JSON form of a line: "function", "kind" and the options).
std::string PciLine(const std::string& where, const json& entry)
{
    // Text entries go through unchanged, comments included. A line break is refused because it
    // would add a line, and the entry numbers given in PciTopologyOf's error would no longer fit.
    if (entry.is_string()) {
        std::string line = entry.get<std::string>();
        if (line.find('\n') != std::string::npos) {
            Fail(where, "one function per entry (no line breaks)");
        }
        return line;
    }
    Object(where, entry);
    // The presence tests come first: operator[] on a const object has undefined behaviour for a
    // key that is not there.
    if (!entry.contains("function") || !entry["function"].is_string() || !entry.contains("kind") ||
        !entry["kind"].is_string()) {
        Fail(where, "needs \"function\" (bus:device.function) and \"kind\" (\"bridge\" or \"device\")");
    }
    // Each key and text becomes one word of the line, and nothing more.
    auto word = [&](const std::string& at, const std::string& text) {
        if (text.empty() || text.find_first_of(" \t\n#") != std::string::npos) {
            Fail(at, "\"" + text + "\" is not one word");
        }
        return text;
    };
    std::string line = word(where + ".function", entry["function"].get<std::string>()) + " " +
                       word(where + ".kind", entry["kind"].get<std::string>());
    // Options follow in the order the file lists them, since ordered_json keeps it. For example,
    // function "00:14.0", kind "device", pm "70" and pme-d3cold true become "00:14.0 device pm=70
    // pme-d3cold".
    for (const auto& [key, value] : entry.items()) {
        if (key == "function" || key == "kind") {
            continue;
        }
        word(Join(where, key), key);
        if (value.is_string()) {
            word(Join(where, key), value.get<std::string>());
        }
        // A flag set to false adds nothing, the same as leaving it out.
        if (value.is_boolean()) {
            line += value.get<bool>() ? " " + key : "";
        } else if (value.is_string()) {
            line += " " + key + "=" + value.get<std::string>();
        } else if (key == "caps" && value.is_array()) {
            // The list becomes one comma-separated option: "50:01" and "loop" give
            // "caps=50:01,loop".
            std::string items;
            for (const json& item : value) {
                if (!item.is_string()) {
                    Fail(Join(where, key), "items are \"offset:id\" strings or \"loop\"");
                }
                items += (items.empty() ? "" : ",") + item.get<std::string>();
            }
            line += " caps=" + items;
        } else {
            // Plain JSON numbers end here too, so an option's value has to be quoted: "pm": "40",
            // not "pm": 40.
            Fail(Join(where, key), "expected true/false or a string, got " + value.dump());
        }
    }
    return line;
}

// Returns topology text whichever form the file used. Entry i of a list becomes line i + 1, which
// is what the hint added to a load error relies on.
std::string PciTopologyOf(const json& value)
{
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            text += PciLine("pci[" + std::to_string(i) + "]", value[i]) + "\n";
        }
    } else {
        Fail("pci", "expected the topology text or a list of functions");
    }
    // Read once here, so that a wrong line is found with the file.
    try {
        // A scratch configuration space, dropped after the check; the description keeps the text
        // alone.
        PciConfigSpace space;
        LoadPciTopology(space, text);
    } catch (const std::runtime_error& error) {
        Fail("pci", std::string(error.what()) + (value.is_array() ? " (line n is entry n-1 of the list)" : ""));
    }
    return text;
}

// A list of objects, each with exactly the keys given; calls each(where, item).
template <typename Each>
void Entries(const std::string& where, const json& value, std::initializer_list<const char*> keys, Each&& each)
{
    // Each item is checked for unknown and then for missing keys before the callback runs, so
    // callbacks may index the item without asking whether a key exists. Items are visited in file
    // order, and duplicates are passed on as they come.
    if (!value.is_array()) {
        Fail(where, "expected a list, got " + value.dump());
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        Object(at, value[i], keys);
        for (const char* key : keys) {
            if (!value[i].contains(key)) {
                Fail(at, std::string("needs \"") + key + "\"");
            }
        }
        each(at, value[i]);
    }
}

// An empty list is accepted and clears the reference board's registers.
std::vector<SioRegisterValue> SuperIoOf(const json& value)
{
    std::vector<SioRegisterValue> registers;
    Entries("super_io", value, {"ldn", "register", "value"}, [&](const std::string& at, const json& item) {
        registers.push_back({std::uint8_t(Number(at + ".ldn", item["ldn"], 0xFF)),
                             std::uint8_t(Number(at + ".register", item["register"], 0xFF)),
                             std::uint8_t(Number(at + ".value", item["value"], 0xFF))});
    });
    return registers;
}

template <std::size_t N>
std::array<std::uint32_t, N> Registers(const std::string& where, const json& value)
{
    // The count must match exactly; a shorter list is refused, not filled up with zeros.
    if (!value.is_array() || value.size() != N) {
        Fail(where, "expected a list of " + std::to_string(N) + " registers");
    }
    std::array<std::uint32_t, N> registers{};
    for (std::size_t i = 0; i < N; ++i) {
        registers[i] = std::uint32_t(Number(where + "[" + std::to_string(i) + "]", value[i], 0xFFFFFFFF));
    }
    return registers;
}

// A key left out becomes 0. A section with just "pm1_status" therefore also clears Pm1Enable,
// although the reference board has 0x0100 there.
void AcpiOf(BoardDescription& board, const json& value)
{
    Object("acpi", value, {"pm1_status", "pm1_enable", "gpe_status", "gpe_enable"});
    board.Pm1Status = std::uint16_t(value.contains("pm1_status") ? Number("acpi.pm1_status", value["pm1_status"], 0xFFFF) : 0);
    board.Pm1Enable = std::uint16_t(value.contains("pm1_enable") ? Number("acpi.pm1_enable", value["pm1_enable"], 0xFFFF) : 0);
    board.GpeStatus = value.contains("gpe_status") ? Registers<4>("acpi.gpe_status", value["gpe_status"])
                                                   : std::array<std::uint32_t, 4>{};
    board.GpeEnable = value.contains("gpe_enable") ? Registers<4>("acpi.gpe_enable", value["gpe_enable"])
                                                   : std::array<std::uint32_t, 4>{};
}

std::vector<PrivateRegisterValue> GpioOf(const json& value)
{
    std::vector<PrivateRegisterValue> registers;
    Entries("gpio", value, {"port", "offset", "value"}, [&](const std::string& at, const json& item) {
        const std::uint64_t offset = Number(at + ".offset", item["offset"], 0xFFFFF);
        // The limit of 0xFFFFF together with this test makes 0xFFFFC the highest offset accepted;
        // 0x730 passes, 0x731 does not.
        if (offset % 4 != 0) {
            Fail(at + ".offset", "private registers are 32-bit, at offsets that are multiples of 4");
        }
        registers.push_back({std::uint8_t(Number(at + ".port", item["port"], 0xFF)), std::uint32_t(offset),
                             std::uint32_t(Number(at + ".value", item["value"], 0xFFFFFFFF))});
    });
    return registers;
}

BoardDescription::KeyboardBehaviour KeyboardOf(const json& value)
{
    Object("keyboard", value, {"controller", "busy_reads", "pending", "mouse"});
    BoardDescription::KeyboardBehaviour keyboard;
    if (value.contains("controller")) {
        // Indexed by the position Word returns, so this array and the word list below must keep
        // the same order: "absent" is word 1 and picks Mode::Absent.
        constexpr KeyboardController::Mode modes[] = {KeyboardController::Mode::Present, KeyboardController::Mode::Absent,
                                                      KeyboardController::Mode::StuckBusy};
        keyboard.Mode = modes[Word("keyboard.controller", value["controller"], {"present", "absent", "stuck-busy"})];
    }
    if (value.contains("busy_reads")) {
        keyboard.InputBusyReads = unsigned(Number("keyboard.busy_reads", value["busy_reads"], 1000000));
    }
    if (value.contains("pending")) {
        const json& pending = value["pending"];
        if (!pending.is_array() || pending.size() > 16) {
            Fail("keyboard.pending", "expected a list of at most 16 bytes (the output buffer's depth)");
        }
        for (std::size_t i = 0; i < pending.size(); ++i) {
            keyboard.Pending.push_back(std::uint8_t(Number("keyboard.pending[" + std::to_string(i) + "]", pending[i], 0xFF)));
        }
    }
    if (value.contains("mouse")) {
        // Word 0 is "answers"; swapping the two words would invert the setting.
        keyboard.MouseAnswers = Word("keyboard.mouse", value["mouse"], {"answers", "silent"}) == 0;
    }
    return keyboard;
}

// Starts from the struct's defaults, so an empty object means messages that complete with no busy
// reads.
BoardDescription::SidebandBehaviour SidebandOf(const json& value)
{
    Object("sideband", value, {"messages", "busy_reads"});
    BoardDescription::SidebandBehaviour sideband;
    if (value.contains("messages")) {
        sideband.NeverCompletes = Word("sideband.messages", value["messages"], {"complete", "never-complete"}) == 1;
    }
    if (value.contains("busy_reads")) {
        sideband.BusyReads = unsigned(Number("sideband.busy_reads", value["busy_reads"], 1000000));
    }
    return sideband;
}

// Every refusal goes through Rtc::IsValid: text that does not match leaves the time all zero, with
// month 0 and day 0, and the validity check has to turn that down.
EFI_TIME TimeOf(const json& value)
{
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char end = 0;
    EFI_TIME time{};
    // The final %c catches trailing text. "2026-12-23 20:00:00" fills six fields and is taken;
    // with a "Z" appended the result is 7 and the time stays zero.
    if (value.is_string() && std::sscanf(value.get<std::string>().c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &year, &month,
                                         &day, &hour, &minute, &second, &end) == 6) {
        time = EFI_TIME{std::uint16_t(year), std::uint8_t(month), std::uint8_t(day), std::uint8_t(hour),
                        std::uint8_t(minute), std::uint8_t(second), 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
    }
    if (!Rtc::IsValid(time)) {
        Fail("rtc.time", "expected a date and time \"YYYY-MM-DD hh:mm:ss\", got " + value.dump());
    }
    return time;
}

void RtcOf(BoardDescription& board, const json& value)
{
    Object("rtc", value, {"time", "get_time"});
    // Without "time" the clock gets BoardDescription's own initial value, not the host's current
    // time.
    board.Time = value.contains("time") ? TimeOf(value["time"]) : BoardDescription{}.Time;
    board.GetTimeFails = value.contains("get_time") && Word("rtc.get_time", value["get_time"], {"works", "fails"}) == 1;
}

// The highest offset allowed is size - 1, which keeps the bounds-checked write in
// BoardDescription's image building from throwing later. The size must not be 0, or the
// subtraction would wrap. If an offset appears twice, the later value wins when the image is
// built.
std::vector<SetupByteValue> SetupBytesOf(const std::string& where, const json& value, std::size_t size)
{
    std::vector<SetupByteValue> bytes;
    Entries(where, value, {"offset", "value"}, [&](const std::string& at, const json& item) {
        bytes.push_back({std::size_t(Number(at + ".offset", item["offset"], size - 1)),
                         std::uint8_t(Number(at + ".value", item["value"], 0xFF))});
    });
    return bytes;
}

void SetupOf(BoardDescription& board, const json& value)
{
    Object("setup", value, {"setup", "setup_led_data"});
    // The sizes come from building each variable's data; they are fixed and do not depend on which
    // bytes the board lists.
    const std::size_t setupSize = board.SetupData().size();
    const std::size_t ledSize = board.SetupLedDataBytes().size();
    board.Setup = value.contains("setup") ? SetupBytesOf("setup.setup", value["setup"], setupSize)
                                          : std::vector<SetupByteValue>{};
    board.SetupLedData = value.contains("setup_led_data")
                             ? SetupBytesOf("setup.setup_led_data", value["setup_led_data"], ledSize)
                             : std::vector<SetupByteValue>{};
}

// Splits the text into the list form PciTopologyOf reads. Blank lines are dropped, so line numbers
// may shift, while comment lines stay as entries of their own.
json TopologyLines(const std::string& text)
{
    json lines = json::array();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Writes the form TimeOf reads; nanoseconds, time zone and daylight fields are not kept. Even the
// largest field values need just 25 characters, which fits the buffer.
std::string Date(const EFI_TIME& t)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
    return text;
}

} // namespace

// Checks the top-level keys before reading any section, and returns a description only when all
// named sections were accepted. "$schema" is allowed for the sake of editors and otherwise
// ignored.
BoardDescription ParseBoardDescription(std::string_view text)
{
    json document;
    try {
        document = json::parse(text, nullptr, true, /*ignore_comments=*/true);
    } catch (const json::parse_error& error) {
        throw BoardFileError(std::string("not JSON: ") + error.what());
    }
    if (!document.is_object()) {
        Fail("the board file", "expected an object, got " + document.dump());
    }
    Object("", document,
           {"$schema", "description", "pci", "super_io", "acpi", "chipset_pm", "gpio", "keyboard", "sideband", "pm_timer",
            "rtc", "setup"});
    // A copy, so the shared reference stays as it is. An empty object yields the reference board,
    // and {"pm_timer": "frozen"} the same board with a stopped timer.
    BoardDescription board = ReferenceBoardDescription();
    if (document.contains("description")) {
        if (!document["description"].is_string()) {
            Fail("description", "expected text");
        }
        board.Description = document["description"].get<std::string>();
    }
    if (document.contains("pci")) {
        board.PciTopology = PciTopologyOf(document["pci"]);
    }
    if (document.contains("super_io")) {
        board.SuperIo = SuperIoOf(document["super_io"]);
    }
    if (document.contains("acpi")) {
        AcpiOf(board, document["acpi"]);
    }
    if (document.contains("chipset_pm")) {
        board.ChipsetPm = Registers<2>("chipset_pm", document["chipset_pm"]);
    }
    if (document.contains("gpio")) {
        board.Gpio = GpioOf(document["gpio"]);
    }
    if (document.contains("keyboard")) {
        board.Keyboard = KeyboardOf(document["keyboard"]);
    }
    if (document.contains("sideband")) {
        board.Sideband = SidebandOf(document["sideband"]);
    }
    if (document.contains("pm_timer")) {
        board.PmTimerFrozen = Word("pm_timer", document["pm_timer"], {"running", "frozen"}) == 1;
    }
    if (document.contains("rtc")) {
        RtcOf(board, document["rtc"]);
    }
    if (document.contains("setup")) {
        SetupOf(board, document["setup"]);
    }
    return board;
}

BoardDescription LoadBoardDescriptionFile(const std::filesystem::path& path)
{
    std::error_code error;
    // The error_code overloads report a failed lookup as false instead of throwing a
    // filesystem_error.
    if (!std::filesystem::is_regular_file(path, error)) {
        throw BoardFileError(path.string() + ": " +
                             (std::filesystem::exists(path, error) ? "not a regular file" : "no such board file"));
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // Tests the file stream, not the text stream: an empty file sets the fail bit on text alone
    // and so goes on to the parser, which reports it as not JSON.
    if (!file) {
        throw BoardFileError(path.string() + ": cannot be read");
    }
    try {
        return ParseBoardDescription(text.str());
    } catch (const BoardFileError& failure) {
        // Puts the file's path in front, so the message runs from file to key to cause.
        throw BoardFileError(path.string() + ": " + failure.what());
    }
}

json BoardDescriptionJson(const BoardDescription& board)
{
    // Lists start as json::array() because a default json value is null: an empty list must come
    // out as [], since the readers refuse null.
    json sio = json::array();
    for (const SioRegisterValue& r : board.SuperIo) {
        sio.push_back({{"ldn", Hex(r.Ldn, 2)}, {"register", Hex(r.Register, 2)}, {"value", Hex(r.Value, 2)}});
    }
    auto list = [](const auto& registers) {
        json items = json::array();
        for (std::uint32_t value : registers) {
            items.push_back(Hex(value, 8));
        }
        return items;
    };
    json gpio = json::array();
    for (const PrivateRegisterValue& r : board.Gpio) {
        gpio.push_back({{"port", Hex(r.PortId, 2)}, {"offset", Hex(r.Offset, 3)}, {"value", Hex(r.Value, 8)}});
    }
    auto setupBytes = [](const std::vector<SetupByteValue>& bytes) {
        json items = json::array();
        for (const SetupByteValue& b : bytes) {
            // Offsets and values are unsigned types, which Number accepts as plain JSON integers;
            // a signed type here could be refused on reading.
            items.push_back({{"offset", b.Offset}, {"value", b.Value}});
        }
        return items;
    };
    json pending = json::array();
    for (std::uint8_t byte : board.Keyboard.Pending) {
        pending.push_back(Hex(byte, 2));
    }
    const char* controller = board.Keyboard.Mode == KeyboardController::Mode::Absent      ? "absent"
                             : board.Keyboard.Mode == KeyboardController::Mode::StuckBusy ? "stuck-busy"
                                                                                           : "present";
    // Every optional key is written out, even at its default, because a reader would otherwise put
    // its own default in place of a missing one. The nested braces become objects because each
    // inner pair begins with a string.
    return {
        {"description", board.Description},
        {"pci", TopologyLines(board.PciTopology)},
        {"super_io", sio},
        {"acpi",
         {{"pm1_status", Hex(board.Pm1Status, 4)},
          {"pm1_enable", Hex(board.Pm1Enable, 4)},
          {"gpe_status", list(board.GpeStatus)},
          {"gpe_enable", list(board.GpeEnable)}}},
        {"chipset_pm", list(board.ChipsetPm)},
        {"gpio", gpio},
        {"keyboard",
         {{"controller", controller},
          {"busy_reads", board.Keyboard.InputBusyReads},
          {"pending", pending},
          {"mouse", board.Keyboard.MouseAnswers ? "answers" : "silent"}}},
        {"sideband",
         {{"messages", board.Sideband.NeverCompletes ? "never-complete" : "complete"},
          {"busy_reads", board.Sideband.BusyReads}}},
        {"pm_timer", board.PmTimerFrozen ? "frozen" : "running"},
        {"rtc", {{"time", Date(board.Time)}, {"get_time", board.GetTimeFails ? "fails" : "works"}}},
        {"setup", {{"setup", setupBytes(board.Setup)}, {"setup_led_data", setupBytes(board.SetupLedData)}}},
    };
}

} // namespace host
