#include <vector>

#include "host/store/StoreSession.h"
#include "tools/varsim/BoardSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "host/board/StoreCopies.h"
#include "tools/varsim/DumpOutput.h"
#include "tools/varsim/TextTable.h"
#include "varstore/store/StoreTable.h"

namespace varsim {

namespace {

// The defaults images are the data of variables of the main store; the
// driver opens them the same way when it registers its stores.
void MapDefaultsImage(const char16_t* name, const char* label, const NvramStore* main, std::vector<StoreMap>& maps)
{
    NvramStore defaults{};
    // Null means this store has no such image: it is left out of the list and is not an error.
    if (OpenDefaultsStore(name, main, &defaults) == nullptr) {
        return;
    }
    // The descriptor was only just opened, so its records are scanned before MapStore reads them.
    ScanStore(&defaults);
    // The last argument places the image relative to the main store, which is itself mapped at 0:
    // bases 0x1000 and 0x1240 give 0x240.
    maps.push_back(MapStore(defaults, label, uint64_t(defaults.Base - main->Base)));
}

// The main store is named as check names it: the copy of a flash part the
// firmware loaded ("backup copy"), or "image".
void PrintMaps(const NvramStore* main, const std::string& name, Output& out)
{
    std::vector<StoreMap> maps;
    maps.push_back(MapStore(*main, name, 0));
    MapDefaultsImage(STD_DEFAULTS_NAME, "StdDefaults", main, maps);
    MapDefaultsImage(MFG_DEFAULTS_NAME, "MfgDefaults", main, maps);
    out.Emit("stores", DumpToJson(maps), [&](std::ostream& o) { PrintDumpText(o, maps); });
}

// Both store copies of a whole flash part, the current one marked.
void ReportCopies(const std::vector<FlashCopy>& copies, Output& out)
{
    // The header check goes into the JSON only; the text below leaves it out.
    json list = json::array();
    for (const FlashCopy& copy : copies) {
        list.push_back({{"name", copy.Name},
                        {"address", copy.Address},
                        {"state", copy.State},
                        {"state_name", host::CopyStateName(copy.State)},
                        {"header_ok", copy.HasHeader},
                        {"current", copy.Current}});
    }
    out.Emit("copies", list, [&](std::ostream& o) {
        o << "flash part with two store copies:\n";
        for (const FlashCopy& copy : copies) {
            o << "  " << copy.Name << " copy at " << Hex(copy.Address, 8) << ": state " << Hex(copy.State, 2) << " ("
              << host::CopyStateName(copy.State) << ")" << (copy.Current ? "  <- the firmware loads this copy" : "")
              << "\n";
        }
        o << "\n";
    });
}

EFI_STATUS RunDump(const GlobalOptions& global, Output& out)
{
    if (global.FlashPath) {
        // The main store the booted driver registered.
        std::unique_ptr<host::Board> board = BootBoard(global, *global.FlashPath, out);
        const NvramStore* main = &RegisteredMainStore(*board, *global.FlashPath);
        const host::StoreCopies copies = host::InspectStoreCopies(board->Flash().Array());
        const host::StoreCopyView* current = copies.Current(); // points into copies
        PrintMaps(main, current != nullptr ? std::string(current->Name) + " copy" : "main store", out);
        PowerOff(*board, global, out); // start-up may have written the part
        return EFI_SUCCESS;
    }
    StoreImage image = LoadImageOption(global.ImagePath, out);
    if (!image.Copies.empty()) {
        ReportCopies(image.Copies, out);
    }
    host::StoreSession session(std::move(image.Bytes));
    const NvramStore* main = session.Main();
    if (main == nullptr) {
        throw CommandFailure{EFI_NOT_READY, image.Source, "no main store registered"};
    }
    std::string name = "image";
    for (const FlashCopy& copy : image.Copies) {
        name = copy.Current ? copy.Name + " copy" : name;
    }
    PrintMaps(main, name, out);
    return EFI_SUCCESS;
}

CommandRun DeclareDump(CLI::App&)
{
    return RunDump;
}

} // namespace

const Command kDumpCommand{"dump", "Map every record of the main store and of its defaults images", DeclareDump};

} // namespace varsim
