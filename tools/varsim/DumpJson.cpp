/*
 * Builds the JSON form of the record map: an array of stores, each holding its records, its GUID
 * table and, where present, its flash header. DumpToJson calls StoreJson for each store, which
 * calls RecordJson for each record, and input order is kept throughout. Values that could not be
 * determined mostly appear as null rather than being dropped, so a reader can tell unknown from
 * zero or false.
 */
#include "host/image/GuidText.h"
#include "tools/varsim/AttributeText.h"
#include "tools/varsim/GuidText.h"
#include "tools/varsim/HexDump.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/VariableOutput.h"
#include "tools/varsim/DumpOutput.h"

namespace varsim {

namespace {

// Keeps the key and writes null for an absent value, so a missing data size is not mistaken for a
// size of 0.
template <typename T>
json OrNull(const std::optional<T>& value)
{
    return value ? json(*value) : json(nullptr);
}

json RecordJson(const RecordEntry& record)
{
    // These keys exist for every record, whatever its state. Flags are given both as names and as
    // the raw value, so bits without a name are not lost.
    json entry = {
        {"offset", record.Offset},
        {"size", record.Size},
        {"flags", {{"names", RecordFlagNames(record.Flags)}, {"value", record.Flags}}},
        {"state", RecordStateName(record.State)},
        {"problem", record.Problem.empty() ? json(nullptr) : json(record.Problem)},
        {"next", record.Next},
        {"next_target", OrNull(record.NextTarget)},
        {"chain_head", OrNull(record.ChainHead)},
        {"newest", record.Newest},
        {"torn_link", record.TornLink},
        {"driver_walk", record.Walked},
        {"data_size", OrNull(record.DataSize)},
    };
    // Only header records carry a name and GUID of their own, so the keys are left out elsewhere.
    // Null here means the record should have the field but it could not be read.
    if (record.IsHeader) {
        entry["name"] = record.Name ? json(Ucs2ToUtf8(*record.Name)) : json(nullptr);
        entry["guid"] = record.Guid ? json(GuidBytesToText(*record.Guid)) : json(nullptr);
        entry["guid_index"] = OrNull(record.GuidIndex);
    }
    // A size of 0 means no usable extended header, and the whole object is omitted. Inside it,
    // checksum_ok is null when there is no checksum result, which differs from false.
    if (record.ExtSize != 0) {
        entry["ext_header"] = {{"size", record.ExtSize},
                               {"attributes", record.ExtAttributes},
                               {"checksum_ok", OrNull(record.ChecksumOk)}};
    }
    return entry;
}

json StoreJson(const StoreMap& store)
{
    json records = json::array();
    for (const RecordEntry& record : store.Records) {
        records.push_back(RecordJson(record));
    }
    json guids = json::array();
    for (const GuidTableEntry& guid : store.Guids) {
        // An erased slot stays in the table with its index and offset and a null GUID.
        guids.push_back({{"index", guid.Index},
                         {"offset", guid.Offset},
                         {"guid", guid.Erased ? json(nullptr) : json(GuidBytesToText(guid.Bytes))}});
    }
    json flash = nullptr;
    if (store.Flash) {
        const FlashHeaderInfo& f = *store.Flash;
        // The state is given inverted and as stored. The cast brings the inverted value back to
        // one byte, because ~ works on int: a stored 0xF8 gives 7, where the bare result would be
        // -249.
        flash = {{"file_offset", f.FileOffset},
                 {"fv_length", f.FvLength},
                 {"fv_length_matches", f.FvLengthMatches},
                 {"file_name", GuidBytesToText(f.FileName)},
                 {"file_name_matches", f.FileNameMatches},
                 {"file_type", f.FileType},
                 {"file_size", f.FileSize},
                 {"file_state", uint8_t(~f.FileStateStored)},
                 {"file_state_stored", f.FileStateStored}};
    }
    return {{"name", store.Name},
            {"image_offset", store.ImageOffset},
            {"size", store.Size},
            {"header_size", store.HeaderSize},
            {"flash_header", flash},
            {"first_record", store.FirstRecord},
            {"free_space", store.FreeSpace},
            {"free_bytes", store.FreeBytes},
            {"guid_count", store.GuidCount},
            {"records", records},
            {"walk_end", {{"offset", store.WalkEndOffset}, {"reason", store.WalkEnd}}},
            {"guid_table", guids}};
}

} // namespace

json DumpToJson(const std::vector<StoreMap>& stores)
{
    // Starting from an explicit array makes an empty input come out as [] and not as null.
    json list = json::array();
    for (const StoreMap& store : stores) {
        list.push_back(StoreJson(store));
    }
    return list;
}

} // namespace varsim
