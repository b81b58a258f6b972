// map --svg FILE: a picture of the store (see SvgMap.h); diff A B: two flash
// files or images compared by variable and by record (both store copies of
// two flash files).
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

#include "host/board/StoreCopies.h"
#include "host/flash/FlashLayout.h"
#include "host/store/LinkedDriverView.h"
#include "host/store/StoreSession.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/EfivarfsView.h"
#include "tools/varsim/HexDump.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/ImageReads.h"
#include "tools/varsim/SvgMap.h"
#include "tools/varsim/TextTable.h"
#include "tools/varsim/VariableOutput.h"
#include "platform/Memory.h"
#include "varstore/store/NvarRecord.h"
#include "varstore/store/StoreTable.h"

namespace varsim {

namespace {

// One store's column: its record map and what check finds in it, with the
// Auth of the driver instance that opened the store.
SvgColumn StoreColumn(AuthContext& auth, std::string title, const NvramStore& store, const char* name,
                      std::vector<uint32_t> erases)
{
    // The map comes first because CheckStore works against it. The findings are then searched for
    // lost records the map does not list, and those are decoded separately so that the column
    // carries them too.
    StoreMap map = MapStore(store, name, 0);
    std::vector<Finding> findings = CheckStore(auth, store, map).Findings;
    std::vector<RecordEntry> beyond;
    for (const Finding& finding : findings) {
        const bool mapped = std::any_of(map.Records.begin(), map.Records.end(),
                                        [&](const RecordEntry& r) { return r.Offset == finding.Offset; });
        if (finding.Kind == FindingKind::Lost && !mapped && finding.Offset + NVAR_HEADER_SIZE <= store.Size) {
            // The condition above has made sure that a whole header lies inside the store, so its
            // size field can be loaded.
            const uint16_t size = Load16(store.Base + finding.Offset + NVAR_OFFSET_SIZE);
            // The size comes from the store and may be anything: a value smaller than the header,
            // or one running past the end, is skipped. In a 0x10000-byte store, a record at 0xFF00
            // claiming 0x200 bytes would end at 0x10100 and is left out.
            if (size >= NVAR_HEADER_SIZE && finding.Offset + size <= store.Size) {
                beyond.push_back(DecodeRecordAt(store, finding.Offset));
            }
        }
    }
    return {std::move(title), std::move(map), std::move(erases), std::move(findings), std::move(beyond)};
}

// The columns of one opened main store: the store, then its defaults images.
void AddStoreColumns(AuthContext& auth, const NvramStore* main, const std::string& title, std::vector<uint32_t> erases,
                     bool defaults, std::vector<SvgColumn>& columns)
{
    columns.push_back(StoreColumn(auth, title, *main, "main", std::move(erases)));
    if (!defaults) {
        return;
    }
    // The defaults images are opened out of the main store; one that cannot be opened adds no
    // column. The fresh descriptor is scanned before StoreColumn maps it, and the column gets no
    // erase counts.
    for (auto [name, label] : {std::pair{STD_DEFAULTS_NAME, "StdDefaults"}, std::pair{MFG_DEFAULTS_NAME, "MfgDefaults"}}) {
        NvramStore image{};
        if (OpenDefaultsStore(name, main, &image) != nullptr) {
            ScanStore(&image);
            columns.push_back(StoreColumn(auth, std::string(label) + " (defaults image)", image, label, {}));
        }
    }
}

// Picks the erase counts of the sectors a store covers. A store two sectors above the flash base
// and three sectors long gets wear[2] to wear[4]. The address must not lie below the base, wear
// must reach to the store's last sector, and a size that is no multiple of the sector size is
// rounded down.
std::vector<uint32_t> SectorErases(host::SpiFlash& flash, std::span<const uint32_t> wear, uint64_t address,
                                   uint64_t size)
{
    const uint64_t first = (address - flash.Base()) / host::kFlashSectorSize;
    const uint64_t count = size / host::kFlashSectorSize;
    return {wear.begin() + first, wear.begin() + first + count};
}

// A store copy's column through a bare descriptor, as start-up reads a copy.
SvgColumn OtherCopyColumn(AuthContext& auth, std::string title, const host::StoreCopyView& copy,
                          std::vector<uint32_t> erases)
{
    NvramStore image{};
    // The cast is needed because the descriptor's base pointer is not const. The descriptor only
    // borrows the copy's bytes, so they must stay in place until the column is built; base, size
    // and header size are set before the reset and scan that follow.
    image.Base = const_cast<UINT8*>(copy.Bytes.data());
    image.Size = copy.Bytes.size();
    image.HeaderSize = copy.HeaderSize;
    ResetStore(&image);
    ScanStore(&image);
    return StoreColumn(auth, std::move(title), image, "main", std::move(erases));
}

std::string CopyTitle(const std::string& name, uint64_t address, bool current)
{
    return name + " copy at " + Hex(address, 8) + (current ? " (current)" : " (not current)");
}

} // namespace

// Maps a booted board's store as the driver holds it, and the other copy as the flash part holds
// it. The columns come out as current copy, other copy if it has a header, then the defaults
// images. wear is indexed by sector, counted from the flash base. Call it while the board is still
// on, since it reads the store the running driver has registered.
std::vector<SvgColumn> BoardColumns(host::Board& board, std::span<const uint32_t> wear)
{
    std::vector<SvgColumn> columns;
    {
        host::StoreCopies copies = host::InspectStoreCopies(board.Flash().Array());
        const NvramStore* main = &RegisteredMainStore(board, board.FlashFilePath().string());
        AuthContext& auth = host::LinkedDriver()->Auth; // the driver that registered main
        // When neither copy counts as current, the main one stands in. The next line compares
        // addresses, so it relies on Current() pointing at a member of copies.
        const host::StoreCopyView* current = copies.Current() != nullptr ? copies.Current() : &copies.Main;
        const host::StoreCopyView* other = current == &copies.Main ? &copies.Backup : &copies.Main;
        AddStoreColumns(auth, main, CopyTitle(current->Name, current->Address, true),
                        SectorErases(board.Flash(), wear, current->Address, current->Bytes.size()), true, columns);
        // A header size of 0 leaves the copy out. Inserting at index 1 works because
        // AddStoreColumns has already pushed the main store's column, and it puts the two copies
        // side by side ahead of the defaults images.
        if (other->HeaderSize != 0) {
            // A second driver instance would replace the board's: map the
            // other copy through a descriptor of its own bytes instead.
            columns.insert(columns.begin() + 1,
                           OtherCopyColumn(auth, CopyTitle(other->Name, other->Address, false), *other,
                                           SectorErases(board.Flash(), wear, other->Address, other->Bytes.size())));
        }
    }
    return columns;
}

namespace {

struct MapOptions {
    std::string SvgFile; // "-": standard output
};

EFI_STATUS RunMap(const GlobalOptions& global, const MapOptions& options, Output& out)
{
    std::vector<SvgColumn> columns;
    if (global.FlashPath) {
        // The booted board: its current copy as the driver holds it, the
        // other copy from the part, and this power-on's erase counts.
        std::unique_ptr<host::Board> board = BootBoard(global, *global.FlashPath, out);
        columns = BoardColumns(*board, board->Flash().Wear());
        PowerOff(*board, global, out);
    } else {
        StoreImage image = LoadImageOption(global.ImagePath, out);
        // No copies means a plain store image; otherwise the copies of the flash part are opened
        // one after the other.
        if (image.Copies.empty()) {
            host::StoreSession session(std::move(image.Bytes));
            AddStoreColumns(session.Module().Auth, session.Main(), image.Source, {}, true, columns);
        } else {
            for (const FlashCopy& copy : image.Copies) {
                if (!copy.HasHeader) {
                    continue;
                }
                // One session per copy, closed at the end of the pass before the next one opens,
                // because a new driver instance replaces the one before. Only the current copy
                // also gets columns for its defaults images.
                host::StoreSession session(copy.Bytes);
                if (session.Main() != nullptr) {
                    AddStoreColumns(session.Module().Auth, session.Main(),
                                    CopyTitle(copy.Name, copy.Address, copy.Current), {}, copy.Current, columns);
                }
            }
        }
    }
    std::ostringstream svg;
    WriteSvgMap(svg, columns);
    // The picture alone goes to standard output; the column list and summary would spoil the SVG.
    if (options.SvgFile == "-") {
        const std::string text = svg.str();
        out.Raw({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        return EFI_SUCCESS;
    }
    const std::string text = svg.str();
    WriteFile(options.SvgFile, {text.begin(), text.end()});
    json list = json::array();
    for (const SvgColumn& column : columns) {
        list.push_back({{"title", column.Title}, {"records", column.Map.Records.size()}});
    }
    out.Emit("svg_file", options.SvgFile, nullptr);
    out.Emit("columns", list, [&](std::ostream& o) {
        o << "drew " << columns.size() << " stores into " << options.SvgFile << "\n";
    });
    return EFI_SUCCESS;
}

struct Side {
    std::map<std::string, Variable> Variables; // by Name-GUID, as the firmware reads them
    // The records of each store compared: both copies of a flash part, or the one image.
    std::vector<std::pair<std::string, StoreMap>> Stores;
    // Filled only in a copy-by-copy comparison; otherwise it is empty on both sides and so
    // compares equal.
    std::string CurrentCopy; // a flash part: the copy the firmware loads
};

// Variables through the store the firmware loads; records through each copy
// when byCopy (two flash parts), else through that store alone.
Side ReadSide(StoreImage image, bool byCopy)
{
    Side side;
    {
        // This scope closes the session before the per-copy sessions below are opened. Only
        // image.Bytes is moved out, so image.Copies can still be used afterwards.
        host::StoreSession session(std::move(image.Bytes));
        for (Variable& variable : EnumerateImage(session)) {
            side.Variables[EfivarfsFileName({variable.Name, variable.Guid})] = std::move(variable);
        }
        if (!byCopy && session.Main() != nullptr) {
            side.Stores.emplace_back("store", MapStore(*session.Main(), "main", 0));
        }
    }
    if (!byCopy) {
        return side;
    }
    for (const FlashCopy& copy : image.Copies) {
        // A copy without a header keeps this empty map but is still listed, so the records the
        // other file has in that copy show up as only there.
        StoreMap records;
        if (copy.HasHeader) {
            host::StoreSession session(copy.Bytes);
            if (session.Main() != nullptr) {
                records = MapStore(*session.Main(), "main", 0);
            }
        }
        // The address is part of the store's name, so records match only between copies that share
        // both name and address. Without byCopy both sides use the fixed name "store" instead.
        side.Stores.emplace_back(copy.Name + " copy at " + Hex(copy.Address, 8), std::move(records));
        if (copy.Current) {
            side.CurrentCopy = copy.Name;
        }
    }
    return side;
}

// Lines of a changed variable's hex diff shown before the rest are counted.
constexpr size_t kDiffLines = 8;

// Identifies a record by offset, size, state and whether it is the newest, not by its bytes. Two
// records with equal keys but different data count as the same here, and the difference shows only
// if it changes a variable the firmware reads.
std::string RecordKey(const RecordEntry& r)
{
    return Hex(r.Offset) + " " + std::to_string(r.Size) + " " + RecordStateName(r.State) + (r.Newest ? " newest" : "");
}

// Every record of a side as (store, record key).
std::set<std::pair<std::string, std::string>> RecordsOf(const Side& side)
{
    std::set<std::pair<std::string, std::string>> records;
    for (const auto& [store, map] : side.Stores) {
        for (const RecordEntry& r : map.Records) {
            records.insert({store, RecordKey(r)});
        }
    }
    return records;
}

struct DiffOptions {
    std::string First;
    std::string Second;
};

// Compares two files in two independent ways: by the variables the firmware would read, and by the
// records in the stores. Both files are loaded and reduced to a Side first, then the differences
// are collected and reported. The global options play no part.
EFI_STATUS RunDiff(const GlobalOptions&, const DiffOptions& options, Output& out)
{
    StoreImage first = LoadStoreImage(options.First);
    StoreImage second = LoadStoreImage(options.Second);
    // Two flash parts are compared copy by copy: the copy the firmware does
    // not load holds what a power cut or the next reclaim may bring back.
    const bool byCopy = !first.Copies.empty() && !second.Copies.empty();
    Side a = ReadSide(std::move(first), byCopy);
    Side b = ReadSide(std::move(second), byCopy);
    json variables = json::array();
    // A null before means added, a null after means removed, and both set means changed. The JSON
    // entry is collected for later, while the text is handed out at once.
    auto report = [&](const std::string& change, const std::string& id, const Variable* before, const Variable* after) {
        json entry = {{"change", change},
                      {"id", id},
                      {"before", before != nullptr ? VariableJson(*before) : json(nullptr)},
                      {"after", after != nullptr ? VariableJson(*after) : json(nullptr)}};
        variables.push_back(entry);
        out.Text([&](std::ostream& o) {
            o << (change == "added" ? "+ " : change == "removed" ? "- " : "~ ") << id;
            if (before != nullptr && after != nullptr) {
                if (before->Attributes != after->Attributes) {
                    o << "  attributes " << Hex(before->Attributes) << " -> " << Hex(after->Attributes);
                }
                // The sizes can be equal, as in "data 4 -> 4 bytes"; the hex diff below then shows
                // what changed.
                if (before->Data != after->Data) {
                    o << "  data " << before->Data.size() << " -> " << after->Data.size() << " bytes";
                }
                if (before->Source != after->Source) {
                    o << "  source " << before->Source << " -> " << after->Source;
                }
            }
            o << "\n";
            if (before != nullptr && after != nullptr && before->Data != after->Data) {
                HexDiff(o, before->Data, after->Data, "    ", kDiffLines);
            }
        });
    };
    // The first pass finds removed and changed variables, the second only added ones, so no
    // variable is reported twice. Within a pass the map's order sorts them by Name-GUID.
    for (const auto& [id, variable] : a.Variables) {
        auto other = b.Variables.find(id);
        if (other == b.Variables.end()) {
            report("removed", id, &variable, nullptr);
        } else if (variable.Attributes != other->second.Attributes || variable.Data != other->second.Data ||
                   variable.Source != other->second.Source) {
            report("changed", id, &variable, &other->second);
        }
    }
    for (const auto& [id, variable] : b.Variables) {
        if (a.Variables.count(id) == 0) {
            report("added", id, nullptr, &variable);
        }
    }
    // Records: those of one store that the other side has not at the same
    // place in the same state.
    const auto recordsA = RecordsOf(a);
    const auto recordsB = RecordsOf(b);
    json records = json::array();
    // A record present on both sides whose state alone differs has two different keys, so it is
    // listed twice: once as only in the first and once as only in the second. A record that merely
    // lost its newest mark counts the same way.
    auto onlyIn = [&](const char* side, const auto& mine, const auto& other) {
        for (const auto& [store, record] : mine) {
            if (other.count({store, record}) == 0) {
                records.push_back({{"side", side}, {"store", store}, {"record", record}});
            }
        }
    };
    onlyIn("first", recordsA, recordsB);
    onlyIn("second", recordsB, recordsA);
    const bool sameCopy = a.CurrentCopy == b.CurrentCopy;
    if (byCopy) {
        out.Emit("current_copy", {{"first", a.CurrentCopy}, {"second", b.CurrentCopy}}, [&](std::ostream& o) {
            if (!sameCopy) {
                o << "the firmware loads the " << a.CurrentCopy << " copy of the first and the " << b.CurrentCopy
                  << " copy of the second\n";
            }
        });
    }
    out.Emit("variables", variables, nullptr);
    out.Emit("records", records, [&](std::ostream& o) {
        o << variables.size() << (variables.size() == 1 ? " variable differs; " : " variables differ; ")
          << records.size() << (records.size() == 1 ? " record is" : " records are") << " only in one of the two"
          << " (offset, size, state)\n";
        for (const json& r : records) {
            o << "  only in the " << r["side"].get<std::string>() << ": " << r["store"].get<std::string>() << " "
              << r["record"].get<std::string>() << "\n";
        }
    });
    // Flash parts with the same variables and records still differ if the firmware would load a
    // different copy of each.
    const bool identical = variables.empty() && records.empty() && sameCopy;
    out.Emit("identical", identical, nullptr);
    // As diff(1): 1 when the two differ.
    return identical ? EFI_SUCCESS : EFI_NOT_FOUND;
}

CommandRun DeclareMap(CLI::App& command)
{
    auto options = std::make_shared<MapOptions>();
    command.add_option("--svg", options->SvgFile, "SVG file to write (- for standard output)")->required();
    return [options](const GlobalOptions& global, Output& out) { return RunMap(global, *options, out); };
}

CommandRun DeclareDiff(CLI::App& command)
{
    auto options = std::make_shared<DiffOptions>();
    command.add_option("first", options->First, "First file")->required();
    command.add_option("second", options->Second, "Second file")->required();
    return [options](const GlobalOptions& global, Output& out) { return RunDiff(global, *options, out); };
}

} // namespace

const Command kMapCommand{"map", "Draw the store (--image, --flash or the sample) as an SVG picture", DeclareMap};
const Command kDiffCommand{"diff", "Compare two flash files or store images by variable and by record", DeclareDiff};

} // namespace varsim
