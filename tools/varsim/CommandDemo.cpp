// The demo: a fresh reference board in a temporary directory, booted and
// rebooted the way a machine lives. Each step is printed as it happens, or
// collected into one JSON document with --json.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/image/GuidText.h"
#include "platform/VariableAttributes.h"
#include "tools/varsim/AttributeText.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/Decode.h"
#include "tools/varsim/HexDump.h"
#include "tools/varsim/Output.h"
#include "tools/varsim/VariableOutput.h"

namespace varsim {

namespace {

// The UEFI global-variable GUID, under which the specification defines Boot#### and BootOrder.
// DemoCounter uses the separate vendor GUID below, so it cannot clash with a variable defined
// there.
constexpr EFI_GUID kGlobalVariable = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kDemoVendor = {0x5EB0C1D5, 0x0A6F, 0x4E2B, {0x9C, 0x11, 0x64, 0x65, 0x6D, 0x6F, 0x00, 0x01}};
// The attributes the UEFI specification gives Boot#### and BootOrder. Runtime access is valid only
// together with boot-service access, so the two bits belong together.
constexpr uint32_t kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// A step of the tour: printed at once as text, one item of "steps" in JSON.
class DemoLog {
public:
    explicit DemoLog(Output& out) : out_(out) {}

    // The facts must be a JSON object, as they are merged into the step and walked by key. A fact
    // named "step" would replace the title in the JSON form. In text, underscores in keys become
    // spaces, and an array prints one element per line under its label.
    void Step(const std::string& title, const json& facts)
    {
        json step = {{"step", title}};
        step.update(facts);
        out_.EmitItem("steps", step, [&](std::ostream& o) {
            o << "== " << title << "\n";
            for (const auto& [key, value] : facts.items()) {
                std::string label = key;
                std::replace(label.begin(), label.end(), '_', ' ');
                if (value.is_array()) {
                    o << "   " << label << ":\n";
                    for (const json& item : value) {
                        o << "     " << Text(item) << "\n";
                    }
                } else {
                    o << "   " << label << ": " << Text(value) << "\n";
                }
            }
        });
    }

private:
    // Strings are taken out directly because dump() would put quotes around them; numbers,
    // booleans, nulls and nested objects print as JSON.
    static std::string Text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

    Output& out_;
};

// Pads to at least eight digits, so 0x1234 becomes "0x00001234"; a larger address simply takes
// more. The width is set after the prefix because it applies to the next output only.
std::string HexAddress(uint64_t address)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::setw(8) << std::setfill('0') << address;
    return text.str();
}

// Low byte first, as UEFI structures are stored: 0x0032 is appended as 32 00.
void Put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// Writes each 16-bit unit and then a zero terminator, so an empty text still takes two bytes. Any
// length field that covers the text must count that terminator.
void PutUcs2(std::vector<uint8_t>& out, std::u16string_view text)
{
    for (char16_t c : text) {
        Put16(out, uint16_t(c));
    }
    Put16(out, 0);
}

// EFI_LOAD_OPTION as an OS loader's installer writes it: LOAD_OPTION_ACTIVE,
// the device path's length, the description, then a media file-path node
// naming the loader and the end-of-device-path node. (A real one puts a
// hard-drive node before the file; the driver does not look inside.)
std::vector<uint8_t> LoadOption(std::u16string_view description, std::u16string_view loaderPath)
{
    // The path is built first because its length has to be written ahead of the description. For
    // the 20-character loader path used below, the file node is 4 + 2 * 21 = 46 bytes and the end
    // node brings the path to 50.
    std::vector<uint8_t> path;
    path.push_back(0x04); // media device path
    path.push_back(0x04); // file path
    // The node's length covers its own four-byte header and the terminated text. The field has 16
    // bits, so the cast requires a path short enough to fit.
    Put16(path, uint16_t(4 + 2 * (loaderPath.size() + 1)));
    PutUcs2(path, loaderPath);
    path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00}); // end of the whole path

    // With the description "Demo OS" the whole option is 4 + 2 + 16 + 50 = 72 bytes: attributes,
    // path length, eight 16-bit units of text, and the path.
    std::vector<uint8_t> option = {0x01, 0x00, 0x00, 0x00}; // LOAD_OPTION_ACTIVE
    Put16(option, uint16_t(path.size()));
    PutUcs2(option, description);
    option.insert(option.end(), path.begin(), path.end());
    return option;
}

json Counters(const host::SpiFlash& flash)
{
    const host::SpiFlashCounters& c = flash.Counters();
    return {{"bytes_programmed", c.BytesProgrammed},
            {"program_commands", c.ProgramOps},
            {"blocks_erased", c.BlocksErased},
            {"busy_time_typical_us", c.BusyTypicalUs},
            {"busy_time_maximum_us", c.BusyMaximumUs}};
}

// A variable as get shows it: decoded when the tool knows its form (a boot
// option as efibootmgr -v prints it), else its bytes in hex.
std::string ValueOrStatus(host::VariableSmiClient& client, const VariableId& id)
{
    Variable value = ReadThroughSmi(client, id);
    if (EFI_ERROR(value.Status)) {
        return StatusText(value.Status);
    }
    std::optional<Decoded> decoded = DecodeVariable(value);
    if (!decoded) {
        return HexString(value.Data);
    }
    std::string text = decoded->Text;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// A scratch directory that goes when the demo ends.
struct TemporaryDirectory {
    std::filesystem::path Path;
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "varsim-demo-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why the pattern is a writable
        // string and becomes the path afterwards. If it fails, the constructor throws and the
        // destructor does not run, so nothing is removed.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw CommandFailure{EFI_OUT_OF_RESOURCES, pattern, "cannot create a temporary directory"};
        }
        Path = pattern;
    }
    ~TemporaryDirectory()
    {
        // The error_code form reports failures without throwing; an exception leaving a destructor
        // could end the program.
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

// Ends the demo when a step that has to succeed returns an error. The write under the power cut
// does not go through it, because there a failure is expected.
void Require(EFI_STATUS status, const std::string& what)
{
    if (EFI_ERROR(status)) {
        throw CommandFailure{status, what, ""};
    }
}

// Which drivers a board runs: the ones linked into varsim, or the images of a directory.
std::string DriversText(const host::Board& board)
{
    return board.Images() != nullptr ? "images in " + board.Images()->Directory().string() : "linked into varsim";
}

EFI_STATUS RunDemo(const GlobalOptions& global, Output& out)
{
    TemporaryDirectory directory;
    // The demo's own board, whatever the command line says, but its drivers.
    GlobalOptions demoOptions;
    demoOptions.Create = true;
    demoOptions.DriversPath = global.DriversPath;
    const std::string flashFile = (directory.Path / "board-flash.bin").string();
    DemoLog log(out);
    const VariableId counter{u"DemoCounter", kDemoVendor};
    const std::vector<uint8_t> oldValue(16, 0x11);
    const std::vector<uint8_t> newValue(600, 0x22); // larger: the write takes several flash operations

    {
        std::unique_ptr<host::Board> board = BootBoard(demoOptions, flashFile, out, true);
        log.Step("first boot of a factory-fresh board",
                 {{"flash_file", flashFile},
                  {"drivers", DriversText(*board)},
                  {"created_from_the_reference_layout", board->FactoryFresh()},
                  {"defaults_rebuilt", Reported(*board, kDefaultsRebuiltCode)}});

        json seen = json::array();
        for (const Variable& v : EnumerateThroughSmi(board->Client())) {
            seen.push_back(VariableIdText(v.Name, v.Guid) + " " + AttributesToText(v.Attributes) + " " +
                           std::to_string(v.Data.size()));
        }
        log.Step("variables the OS sees", {{"count", seen.size()}, {"variables", seen}});

        host::VariableSmiClient& os = board->Client();
        std::vector<uint8_t> option = LoadOption(u"Demo OS", u"\\EFI\\demo\\loader.efi");
        Require(os.SetVariable(u"Boot0001", kGlobalVariable, kNvBsRt, option), "Boot0001");
        std::vector<uint8_t> order = {0x01, 0x00};
        Require(os.SetVariable(u"BootOrder", kGlobalVariable, kNvBsRt, order), "BootOrder");
        log.Step("OS loader installs boot option Boot0001 and puts it first in BootOrder",
                 {{"boot0001", ValueOrStatus(os, {u"Boot0001", kGlobalVariable})},
                  {"boot_order", ValueOrStatus(os, {u"BootOrder", kGlobalVariable})}});

        host::SmiQueryReply query = os.QueryVariableInfo(kNvBsRt);
        Require(query.Status, "QueryVariableInfo");
        log.Step("QueryVariableInfo(NV,BS,RT)",
                 {{"maximum_storage", query.MaximumVariableStorageSize},
                  {"remaining_storage", query.RemainingVariableStorageSize},
                  {"maximum_variable_size", query.MaximumVariableSize}});

        Require(os.SetVariable(counter.Name, counter.Guid, kNvBsRt, oldValue), "DemoCounter");
        // The cut falls on the second flash operation of the next write,
        // half of whose bytes reach the array.
        board->Flash().SchedulePowerCut({.AfterOperations = 1, .BytesDone = 8});
        EFI_STATUS cut = os.SetVariable(counter.Name, counter.Guid, kNvBsRt, newValue);
        json loss = nullptr;
        if (const auto& point = board->Flash().LossPoint()) {
            loss = {{"operation", point->Operation == host::PowerLossPoint::Kind::Erase ? "erase" : "program"},
                    {"address", HexAddress(point->Address)},
                    {"size", point->Size},
                    {"bytes_done", point->BytesDone}};
        }
        log.Step("power cut in the middle of rewriting DemoCounter (16 bytes of 0x11 -> 600 bytes of 0x22)",
                 {{"set_variable", StatusText(cut)}, {"power_lost", board->Flash().PowerLost()}, {"cut", loss}});
        log.Step("flash counters of the first boot", Counters(board->Flash()));
        PowerOff(*board, demoOptions, out);
    }

    {
        std::unique_ptr<host::Board> board = BootBoard(demoOptions, flashFile, out, true);
        Variable value = ReadThroughSmi(board->Client(), counter);
        std::string holds = EFI_ERROR(value.Status)     ? StatusText(value.Status)
                            : value.Data == oldValue ? "the old value"
                            : value.Data == newValue ? "the new value"
                                                     : "OTHER DATA";
        log.Step("reboot after the power cut",
                 {{"demo_counter_holds", holds},
                  {"demo_counter_size", value.Data.size()},
                  {"boot_order", ValueOrStatus(board->Client(), {u"BootOrder", kGlobalVariable})}});
        log.Step("flash counters of the recovering boot", Counters(board->Flash()));
        if (holds != "the old value" && holds != "the new value") {
            throw CommandFailure{EFI_VOLUME_CORRUPTED, "DemoCounter", "neither old nor new after the power cut"};
        }
    }
    return EFI_SUCCESS;
}

CommandRun DeclareDemo(CLI::App&)
{
    return RunDemo;
}

} // namespace

const Command kDemoCommand{"demo", "Boot, write, cut the power and reboot a fresh simulated board", DeclareDemo};

} // namespace varsim
