#include <algorithm>
#include <cstdio>

#include "host/image/GuidText.h"
#include "tools/varsim/AttributeText.h"
#include "tools/varsim/GuidText.h"
#include "tools/varsim/HexDump.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/DumpOutput.h"
#include "tools/varsim/TextTable.h"

namespace varsim {

namespace {

std::string RecordVariableText(const RecordEntry& record)
{
    // Only header records hold a name and GUID, so the column stays blank for the others.
    if (!record.IsHeader) {
        return "";
    }
    std::string name = record.Name ? Ucs2ToDisplay(*record.Name) : "(name not terminated)";
    // Three cases: the GUID was found, its table index was read but leads outside the image, or
    // the record ended before an index could be read.
    std::string guid = record.Guid       ? GuidBytesToText(*record.Guid)
                       : record.GuidIndex ? "(GUID table entry outside the image)"
                                          : "(GUID past the end of the record)";
    return name + "-" + guid;
}

std::string RecordNotes(const RecordEntry& record)
{
    std::vector<std::string> notes;
    if (!record.Problem.empty()) {
        notes.push_back(record.Problem);
    }
    // This and ChainHead test for presence, not value, so GUID index 0 still gets its note.
    if (record.GuidIndex) {
        notes.push_back("guid #" + std::to_string(*record.GuidIndex));
    }
    if (record.ChainHead) {
        notes.push_back("chain of " + Hex(*record.ChainHead, 4));
    }
    if (record.Newest) {
        notes.push_back("newest");
    }
    if (record.TornLink) {
        notes.push_back("link unusable, chain ends here");
    }
    // Torn and malformed records are left out, since their state column already marks them as
    // unusable.
    if (!record.Walked && record.State != RecordState::Torn && record.State != RecordState::Malformed) {
        notes.push_back("not reached by the driver's walk");
    }
    // The flag asks for an extended header, so a size of 0 alongside it means the size was not
    // valid. Flags that still equal the erased value are excluded, because their bits were never
    // set on purpose.
    if ((record.Flags & NVAR_EXT_HEADER) != 0 && record.Flags != NVAR_FLAGS_ERASED) {
        notes.push_back(record.ExtSize == 0 ? "ext header size invalid"
                                            : "ext " + std::to_string(record.ExtSize) + " bytes, attributes " +
                                                  Hex(record.ExtAttributes, 2));
    }
    // The outer test asks whether a checksum was evaluated, the inner one how it came out; without
    // a result there is no note.
    if (record.ChecksumOk) {
        notes.push_back(*record.ChecksumOk ? "checksum ok" : "checksum bad");
    }
    return JoinNames(notes, ", ");
}

void PrintFlashHeader(std::ostream& out, const StoreMap& store)
{
    // A header size of 0 marks an image that starts directly with the store. A size with no parsed
    // details, tested next, prints the size alone.
    if (store.HeaderSize == 0) {
        out << "  no flash header (bare store image)\n";
        return;
    }
    out << "  flash header: " << Hex(store.HeaderSize) << " bytes\n";
    if (!store.Flash) {
        return;
    }
    const FlashHeaderInfo& flash = *store.Flash;
    out << "    firmware volume: FvLength " << Hex(flash.FvLength)
        << (flash.FvLengthMatches ? " (equals the image size)" : " (differs from the image size)") << "\n";
    // The state appears inverted and as stored. The cast keeps the inverted one to a single byte,
    // matching the two digits asked for.
    out << "    file at " << Hex(flash.FileOffset) << ": " << GuidBytesToText(flash.FileName)
        << (flash.FileNameMatches ? " (the NVRAM store file)" : " (not the NVRAM store file)") << ", type "
        << Hex(flash.FileType, 2) << ", size " << Hex(flash.FileSize) << ", state "
        << Hex(uint8_t(~flash.FileStateStored), 2) << " (stored " << Hex(flash.FileStateStored, 2) << ")\n";
}

void PrintStore(std::ostream& out, const StoreMap& store)
{
    // Offsets as wide as the largest one in the image, so that columns read down.
    const uint64_t largest = store.Size != 0 ? store.Size - 1 : 0;
    int digits = 4;
    while (digits < 16 && (largest >> (4 * digits)) != 0) {
        ++digits;
    }
    out << "store " << store.Name << ": " << Hex(store.Size) << " bytes";
    if (store.ImageOffset != 0) { // a defaults image inside the main store
        out << ", the data of " << store.Name << " at " << Hex(store.ImageOffset) << " in the main image";
    }
    out << "\n";
    PrintFlashHeader(out, store);
    out << "  first record " << Hex(store.FirstRecord) << ", free space " << Hex(store.FreeSpace) << ", "
        << store.FreeBytes << " bytes free, " << store.GuidCount << " GUID table entries\n";

    out << "  records:\n";
    std::vector<Row> rows = {{"OFFSET", "SIZE", "FLAGS", "STATE", "NEXT", "DATA", "VARIABLE", "NOTES"}};
    for (const RecordEntry& record : store.Records) {
        rows.push_back({Hex(record.Offset, digits), Hex(record.Size, 4),
                        Hex(record.Flags, 2) + " " + RecordFlagsToText(record.Flags), RecordStateName(record.State),
                        record.NextTarget ? "-> " + Hex(*record.NextTarget, digits) : "-",
                        record.DataSize ? std::to_string(*record.DataSize) : "?", RecordVariableText(record),
                        RecordNotes(record)});
    }
    if (store.Records.empty()) {
        rows.push_back({"(none)"});
    }
    PrintTable(out, rows, "    ");
    out << "  walk ended at " << Hex(store.WalkEndOffset) << ": " << store.WalkEnd << "\n";

    out << "  GUID table:\n";
    std::vector<Row> guidRows;
    for (const GuidTableEntry& guid : store.Guids) {
        guidRows.push_back({"#" + std::to_string(guid.Index), Hex(guid.Offset, digits),
                            guid.Erased ? "(erased)" : GuidBytesToText(guid.Bytes)});
    }
    if (guidRows.empty()) {
        guidRows.push_back({"(none)"});
    }
    PrintTable(out, guidRows, "    ");
}

} // namespace

void PrintDumpText(std::ostream& out, const std::vector<StoreMap>& stores)
{
    for (size_t i = 0; i < stores.size(); ++i) {
        // The blank line goes between stores only, not before the first or after the last.
        if (i != 0) {
            out << "\n";
        }
        PrintStore(out, stores[i]);
    }
}

} // namespace varsim
