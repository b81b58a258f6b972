// check FILE: the store's fsck, without booting. A whole flash part is
// judged copy by copy (header state, the copy the firmware takes) and the
// current copy's records are checked; any other file is one store image.
#include <algorithm>
#include <memory>

#include <CLI/CLI.hpp>

#include "host/board/StoreCopies.h"
#include "host/flash/SpiFlash.h"
#include "host/store/StoreSession.h"
#include "tools/varsim/Commands.h"
#include "tools/varsim/ImageFile.h"
#include "tools/varsim/StoreCheck.h"
#include "tools/varsim/TextTable.h"

namespace varsim {

namespace {

// Turns the outcome of a store check into JSON and text, and into an exit status. RunCheck reads
// the file and, for a whole flash part, first looks at both copies' headers and then passes only
// the current copy's bytes to CheckImage. CheckImage opens them in a StoreSession, appends one
// entry to the shared stores array and returns the StoreCheck. A single problems count gathers
// header, fallback and record faults; zero means clean. DeclareCheck ties the command line to
// RunCheck.
json FindingJson(const Finding& finding)
{
    // Empty names and an absent value become null rather than being dropped, so every finding
    // carries the same six keys.
    return {{"kind", FindingKindName(finding.Kind)},
            {"offset", finding.Offset},
            {"field", finding.Field.empty() ? json(nullptr) : json(finding.Field)},
            {"value", finding.Value ? json(*finding.Value) : json(nullptr)},
            {"variable", finding.Variable.empty() ? json(nullptr) : json(finding.Variable)},
            {"reason", finding.Reason}};
}

void PrintFindings(std::ostream& o, const std::string& name, uint64_t size, const StoreCheck& check)
{
    o << "store " << name << " (" << Hex(size) << " bytes): " << check.UsedBytes << " bytes of records, "
      << check.ReclaimableBytes << " of them a rebuild would give back\n";
    std::vector<Row> rows;
    for (const Finding& f : check.Findings) {
        // The value is shown only beside a field name; a finding with a value but no field shows
        // that value in the JSON alone.
        std::string field = f.Field.empty() ? "" : f.Field + (f.Value ? " " + Hex(*f.Value) : "");
        rows.push_back({"  " + std::string(FindingKindName(f.Kind)), Hex(f.Offset, 6), field,
                        f.Variable.empty() ? "" : f.Variable, f.Reason});
    }
    PrintTable(o, rows);
    // Covered variables are part of the lost count but do not come back, so they are subtracted: 5
    // lost with 2 covered reports 3 that the next rebuild keeps.
    if (check.VariablesLost > check.VariablesCovered) {
        o << "  " << check.RecordsBeyondDamage << " intact records (" << check.VariablesLost - check.VariablesCovered
          << " variables) lie beyond the damage: not served now, kept by the next rebuild\n";
    }
    if (!check.DamagedRecords.empty() || check.VariablesCovered != 0) {
        o << "  a rebuild keeps " << check.VariablesKept << " variables";
        if (!check.DamagedRecords.empty()) {
            o << " and loses the damaged record" << (check.DamagedRecords.size() == 1 ? "" : "s") << " at";
            for (uint64_t offset : check.DamagedRecords) {
                o << " " << Hex(offset);
            }
        }
        if (check.VariablesCovered != 0) {
            // The joining words depend on whether the damaged-record clause was printed, so the
            // sentence reads correctly with either loss alone or with both.
            o << (check.DamagedRecords.empty() ? " and loses " : "; it loses ") << check.VariablesCovered
              << " covered by a record's size";
        }
        o << "\n";
    }
}

// Opens the image the way start-up does and checks it.
StoreCheck CheckImage(std::vector<uint8_t> bytes, const std::string& name, Output& out, json& stores)
{
    // Taken before the move below, after which the vector's size can no longer be relied on.
    const uint64_t size = bytes.size();
    host::StoreSession session(std::move(bytes));
    const NvramStore* main = session.Main();
    if (main == nullptr) {
        // Thrown before anything is appended, so RunCheck ends here too and emits neither "stores"
        // nor "clean".
        throw CommandFailure{EFI_NOT_READY, name, "the driver registered no store"};
    }
    StoreCheck check = CheckStore(session.Module().Auth, *main, MapStore(*main, name, 0));
    json findings = json::array();
    for (const Finding& finding : check.Findings) {
        findings.push_back(FindingJson(finding));
    }
    stores.push_back({{"name", name},
                      {"size", size},
                      {"clean", check.Clean()},
                      {"findings", findings},
                      {"records_beyond_damage", check.RecordsBeyondDamage},
                      {"variables_lost", check.VariablesLost},
                      {"variables_kept", check.VariablesKept},
                      {"damaged_records", check.DamagedRecords},
                      {"used_bytes", check.UsedBytes},
                      {"reclaimable_bytes", check.ReclaimableBytes}});
    // The lambda borrows name, size and check by reference, so it has to run before this function
    // returns.
    out.Text([&](std::ostream& o) { PrintFindings(o, name, size, check); });
    return check;
}

struct CheckOptions {
    std::string File;
};

EFI_STATUS RunCheck(const GlobalOptions&, const CheckOptions& options, Output& out)
{
    std::vector<uint8_t> bytes = ReadImageFile(options.File);
    out.Emit("file", options.File, nullptr);
    json stores = json::array();
    size_t problems = 0;
    // The size must match exactly; a file even one byte longer or shorter is treated as a bare
    // store image.
    if (bytes.size() == host::SpiFlash::kDefaultSize) {
        host::StoreCopies copies = host::InspectStoreCopies(bytes);
        json list = json::array();
        // The loop uses pointers into copies because the current copy is recognised by address,
        // not by content.
        for (const host::StoreCopyView* copy : {&copies.Main, &copies.Backup}) {
            std::string header = copy->HeaderSize != 0 ? "header ok"
                                 : copy->Signature     ? "firmware-volume header damaged"
                                                       : "no firmware-volume header";
            // A copy with no signature is reported but not counted here. If neither copy is
            // usable, the check after the loop adds the problem.
            if (copy->Signature && copy->HeaderSize == 0) {
                ++problems;
            }
            list.push_back({{"name", copy->Name},
                            {"address", copy->Address},
                            {"state", copy->State},
                            {"state_name", host::CopyStateName(copy->State)},
                            {"header", header},
                            {"current", copy == copies.Current()}});
            out.Text([&](std::ostream& o) {
                o << copy->Name << " copy at " << Hex(copy->Address, 8) << ": " << header << ", state "
                  << Hex(copy->State, 2) << " (" << host::CopyStateName(copy->State) << ")"
                  << (copy == copies.Current() ? "  <- the firmware takes this copy" : "") << "\n";
            });
        }
        out.Emit("copies", list, nullptr);
        if (copies.Current() == nullptr) {
            ++problems;
            out.Text([](std::ostream& o) {
                o << "the firmware takes neither copy: it resets the store, and every variable is lost\n";
            });
        } else {
            const host::StoreCopyView* other = copies.Current() == &copies.Main ? &copies.Backup : &copies.Main;
            // Erased flash reads 0xFF, so a single other byte shows that something was written to
            // the other copy.
            const bool otherWritten =
                std::any_of(other->Bytes.begin(), other->Bytes.end(), [](uint8_t b) { return b != 0xFF; });
            // Both conditions are needed: a retired current copy beside a fully erased one is not
            // counted as a fallback.
            if ((copies.Current()->State & 0x10) != 0 && otherWritten) {
                // EFI_FILE_DELETED: the copy was retired by a later rewrite, whose copy is now unusable.
                ++problems;
                out.Text([&](std::ostream& o) {
                    o << "the firmware falls back to the retired " << copies.Current()->Name
                      << " copy: the changes since the " << other->Name << " copy took over are lost\n";
                });
                // Emitted only in this case, so readers of the JSON must take a missing key as
                // false.
                out.Emit("fallback_to_retired_copy", true, nullptr);
            }
            // CheckImage consumes its vector, so it gets its own copy of the bytes and copies
            // stays intact.
            std::vector<uint8_t> current(copies.Current()->Bytes.begin(), copies.Current()->Bytes.end());
            StoreCheck check = CheckImage(std::move(current), std::string(copies.Current()->Name) + " copy", out, stores);
            // Adds at most one per store, however many findings it has.
            problems += check.Clean() ? 0 : 1;
        }
    } else {
        StoreCheck check = CheckImage(std::move(bytes), "image", out, stores);
        problems += check.Clean() ? 0 : 1;
    }
    // Still an empty array when the firmware takes neither copy, since CheckImage was not called.
    out.Emit("stores", stores, nullptr);
    out.Emit("clean", problems == 0, [&](std::ostream& o) {
        o << (problems == 0 ? "clean\n" : "damaged\n");
    });
    return problems == 0 ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

CommandRun DeclareCheck(CLI::App& command)
{
    // CLI11 keeps a reference to File and fills it in during parsing, after this function has
    // returned. Shared ownership by the returned lambda keeps that string alive until the command
    // runs.
    auto options = std::make_shared<CheckOptions>();
    command.add_option("file", options->File, "Flash part (16 MiB) or store image")->required();
    return [options](const GlobalOptions& global, Output& out) { return RunCheck(global, *options, out); };
}

} // namespace

const Command kCheckCommand{"check",
                            "Check a flash file or store image without booting; exit status 0 only for a clean store",
                            DeclareCheck};

} // namespace varsim
