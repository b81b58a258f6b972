#include "tools/varsim/StoreCheck.h"

#include <algorithm>
#include <map>

#include "platform/StatusCode.h"
#include "varstore/auth/AuthContext.h"
#include "varstore/auth/AuthenticatedWrite.h"
#include "tools/varsim/GuidText.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/TextTable.h"

namespace varsim {

namespace {

constexpr size_t kGuidSize = 16;

// Erased flash reads 0xFF, so a single programmed bit makes this false; a size of zero gives true.
bool Erased(const uint8_t* p, uint64_t size)
{
    return std::all_of(p, p + size, [](uint8_t b) { return b == 0xFF; });
}

// Empty for a record that is no header or has no decoded name; a name without a GUID ends in "-?".
std::string VariableOf(const RecordEntry& record)
{
    if (!record.IsHeader || !record.Name) {
        return "";
    }
    return Ucs2ToDisplay(*record.Name) + "-" + (record.Guid ? GuidBytesToText(*record.Guid) : std::string("?"));
}


// The field a record-level problem is about, and its value.
void DescribeField(const NvramStore& store, uint64_t offset, Finding& finding)
{
    if (offset + NVAR_HEADER_SIZE > store.Size) {
        finding.Field = "byte"; // too close to the end for a record header
        finding.Value = store.Base[offset];
        return;
    }
    const NvarRecord* record = AsRecord(store.Base + offset);
    if (RecordSignature(record) != NVAR_SIGNATURE) {
        finding.Field = "signature";
        finding.Value = RecordSignature(record);
    } else if (RecordFlags(record) == NVAR_FLAGS_ERASED) {
        finding.Field = "flags";
        finding.Value = RecordFlags(record);
    } else if (RecordSize(record) < NVAR_MIN_SIZE || RecordSize(record) > NVAR_MAX_SIZE ||
               RecordSize(record) > store.Size - offset) {
        finding.Field = "size";
        finding.Value = RecordSize(record);
    } else if (RecordSwallowsOthers(record, RecordSize(record), &store)) {
        finding.Field = "size";
        finding.Value = RecordSize(record);
    } else {
        finding.Field = "checksum";
        finding.Value = RecordChecksum(record);
    }
}

// Intact records from start up to limit, stepping from each to the next by
// its size: the records a damaged walk leaves behind.
void FindIntactRecords(const NvramStore& store, uint64_t start, uint64_t limit, StoreCheck& check,
                       const char* fate = " beyond the damage: the firmware does not serve it until a rebuild salvages it")
{
    NvramStore probe = store;
    probe.FreeSpace = store.Base + limit; // well-formed as far as the record area reaches
    uint64_t offset = start;
    while (offset + NVAR_HEADER_SIZE <= limit) {
        const NvarRecord* record = AsRecord(store.Base + offset);
        if (RecordSignature(record) != NVAR_SIGNATURE || !IsRecordWellFormed(record, &probe)) {
            ++offset;
            continue;
        }
        Finding finding{FindingKind::Lost, offset, "", std::nullopt, VariableOf(DecodeRecordAt(store, offset)), ""};
        const bool live = (RecordFlags(record) & NVAR_VALID) != 0 && (RecordFlags(record) & NVAR_DATA_ONLY) == 0;
        finding.Reason = std::string((RecordFlags(record) & NVAR_DATA_ONLY) != 0 ? "an intact update record"
                                     : live                                    ? "an intact variable"
                                                                               : "an intact deleted record") +
                         fate;
        check.Findings.push_back(finding);
        ++check.RecordsBeyondDamage;
        check.VariablesLost += live ? 1 : 0;
        offset += RecordSize(record);
    }
}

// An authenticated variable the driver reads, but not as it was written: its
// time stamp, signer or key lists prove nothing, and the driver refuses the
// writes that need them (the same test start-up reports).
void CheckAuthenticatedRecord(AuthContext& auth, const NvramStore& store, const RecordEntry& record,
                              StoreCheck& check)
{
    UINT8 reason = 0;
    NvarRecord* header = AsRecord(store.Base + record.Offset);
    const NvarRecord* fault = FindUnreadableAuthRecord(auth, header, &store, &reason);
    if (fault == nullptr) {
        return;
    }
    Finding finding{FindingKind::Damage, uint64_t(RecordBytes(fault) - store.Base), "", std::nullopt, VariableOf(record), ""};
    if (reason == NVRAM_DETAIL_AUTH_EXTENDED_HEADER) {
        // The size the record's last word claims, unless it is the one the
        // format gives (43 for a header record, 11 for an update): then the
        // kind in the extended attributes is what is wrong.
        const uint16_t extSize = Load16(RecordBytes(fault) + RecordSize(fault) - sizeof(uint16_t));
        const bool update = (RecordFlags(fault) & NVAR_DATA_ONLY) != 0;
        if ((RecordFlags(fault) & NVAR_EXT_HEADER) != 0 && extSize == (update ? 11 : 43)) {
            finding.Field = "ext attributes";
            finding.Value = RecordExtAttributes(fault);
        } else {
            finding.Field = "ext size";
            finding.Value = extSize;
        }
        finding.Reason = "an authenticated record whose extended header is not as written: its time "
                         "stamp and signer cannot be read, so every signed write to it is refused";
    } else {
        finding.Field = "signature list";
        finding.Reason = "a key variable whose data does not read as valid signature lists: the keys in it may be misread or prove nothing";
    }
    check.Findings.push_back(finding);
}

// Intact records inside record's extent that chain on to its end, or to
// erased space that runs to its end: its size was enlarged over them.
void CheckCoveredRecords(const NvramStore& store, const RecordEntry& record, uint64_t limit, StoreCheck& check)
{
    NvramStore probe = store;
    probe.FreeSpace = store.Base + limit;
    const uint64_t end = record.Offset + record.Size;
    for (uint64_t first = record.Offset + NVAR_HEADER_SIZE; first + NVAR_HEADER_SIZE <= end; ++first) {
        const NvarRecord* inner = AsRecord(store.Base + first);
        if (RecordSignature(inner) != NVAR_SIGNATURE || !IsRecordWellFormed(inner, &probe)) {
            continue;
        }
        uint64_t at = first;
        while (at + NVAR_HEADER_SIZE <= limit && at < end && IsRecordWellFormed(AsRecord(store.Base + at), &probe)) {
            at += RecordSize(AsRecord(store.Base + at));
        }
        if (at < end && !Erased(store.Base + at, end - at)) {
            return; // the records end inside the data: a variable that holds a store image
        }
        Finding finding{FindingKind::Damage, record.Offset, "size", record.Size, VariableOf(record), ""};
        finding.Reason = "its size covers the intact records from " + Hex(first) +
                         " on up to the free space: the firmware reads them as its data, and a rebuild keeps them "
                         "only as that";
        check.Findings.push_back(finding);
        const uint64_t before = check.VariablesLost;
        FindIntactRecords(store, first, std::min(end, limit), check,
                          " inside a record whose size covers it: the firmware serves it only as that record's data");
        check.VariablesCovered += check.VariablesLost - before;
        return;
    }
}

} // namespace

const char* FindingKindName(FindingKind kind)
{
    switch (kind) {
    case FindingKind::Damage: return "damage";
    case FindingKind::Lost: return "lost";
    case FindingKind::Note: return "note";
    }
    // Reached for a value outside the enumeration; having no default case lets compilers warn
    // about a kind without a name.
    return "?";
}

bool StoreCheck::Clean() const
{
    // Lost records count against the store just as Damage does; an empty list gives true.
    return std::none_of(Findings.begin(), Findings.end(),
                        [](const Finding& f) { return f.Kind != FindingKind::Note; });
}

StoreCheck CheckStore(AuthContext& auth, const NvramStore& store, const StoreMap& map)
{
    StoreCheck check;
    std::map<uint64_t, const RecordEntry*> byOffset;
    const RecordEntry* lastWalked = nullptr;
    for (const RecordEntry& record : map.Records) {
        byOffset[record.Offset] = &record;
        if (record.Walked) {
            lastWalked = &record;
        }
    }
    // Records behind damage may use GUID entries the walk never counted: the
    // record area ends where the written table starts.
    const uint64_t recordLimit = BytesBetween(store.Base, RecordAreaEnd(&store));

    uint64_t lastDamage = 0;        // the last damaged record the walk meets
    uint64_t lastDamageEnd = 0;     // and its end, by its size
    std::vector<uint64_t> damaged;  // the damaged records a rebuild leaves behind
    // Records inside the walk: damaged ones it steps over, interrupted writes,
    // GUID indices without an entry, chains that end early.
    for (const RecordEntry& record : map.Records) {
        if (record.Offset >= map.FreeSpace) {
            break;
        }
        // Before the first live record lie retired records, and a damaged
        // first record that the walk steps over like any other.
        if (record.Offset < map.FirstRecord && record.State != RecordState::Malformed) {
            continue;
        }
        if (record.State == RecordState::Malformed) {
            Finding finding{FindingKind::Damage, record.Offset, "", std::nullopt, VariableOf(record), ""};
            DescribeField(store, record.Offset, finding);
            const bool swallows = RecordSwallowsOthers(AsRecord(store.Base + record.Offset), record.Size, &store);
            finding.Reason = "a damaged record (" + record.Problem + "): " +
                             (swallows ? "the walk stops at it" : "the walk steps over it") + " and its variable is gone";
            check.Findings.push_back(finding);
            lastDamageEnd = record.Offset + record.Size;
            lastDamage = record.Offset;
            damaged.push_back(record.Offset);
        } else if (record.State == RecordState::Torn) {
            check.Findings.push_back({FindingKind::Note, record.Offset, "signature", RecordSignature(AsRecord(store.Base + record.Offset)),
                                      VariableOf(record), "an append cut short (signature never written); its bytes are skipped"});
        } else if (record.State == RecordState::UnlinkedUpdate) {
            check.Findings.push_back({FindingKind::Note, record.Offset, "", std::nullopt, "",
                                      "a complete update record no chain reaches (cut before its link was written)"});
        }
        if (record.IsHeader && record.GuidIndex && record.State == RecordState::Live) {
            const UINT8* entry = StoreGuidEntry(&store, *record.GuidIndex);
            if (entry == nullptr || Erased(entry, kGuidSize)) {
                check.Findings.push_back({FindingKind::Damage, record.Offset, "guid index", *record.GuidIndex,
                                          record.Name ? Ucs2ToDisplay(*record.Name) + "-?" : "",
                                          "no GUID table entry for this index: the variable cannot be found by its GUID"});
            }
        }
        if (record.IsHeader && record.State == RecordState::Live && record.Walked) {
            CheckAuthenticatedRecord(auth, store, record, check);
        }
        if (record.TornLink) {
            check.Findings.push_back({FindingKind::Damage, record.Offset, "next", record.Next,
                                      record.ChainHead ? VariableOf(*byOffset[*record.ChainHead]) : VariableOf(record),
                                      "the update chain ends here: its link leads to no record, so later updates are not reached"});
        }
    }

    // Where the walk stops: past FreeSpace everything up to the GUID table
    // must be erased. Anything else is where damage cut the walk short.
    const uint64_t freeSpace = std::min<uint64_t>(map.FreeSpace, recordLimit);
    uint64_t stray = freeSpace;
    while (stray < recordLimit && store.Base[stray] == 0xFF) {
        ++stray;
    }
    if (stray < recordLimit && lastDamageEnd != 0 && stray < lastDamageEnd + NVAR_HEADER_SIZE) {
        // The walk stops at a damaged record already named: what lies behind it.
        FindIntactRecords(store, lastDamage + 1, recordLimit, check);
    } else if (stray < recordLimit) {
        damaged.push_back(stray);
        // Damage right where the walk stops is named there, not at its first non-erased byte.
        if (stray < freeSpace + NVAR_HEADER_SIZE) {
            stray = freeSpace;
        }
        Finding finding{FindingKind::Damage, stray, "", std::nullopt, "", ""};
        DescribeField(store, stray, finding);
        std::string before = lastWalked != nullptr ? "; the last record the walk reaches is at " + Hex(lastWalked->Offset) +
                                                         " (size " + Hex(lastWalked->Size) + ")"
                                                   : "";
        if (stray == freeSpace) {
            auto known = byOffset.find(stray);
            finding.Reason = "the walk stops here (" +
                             (known != byOffset.end() && !known->second->Problem.empty() ? known->second->Problem
                                                                                          : std::string("no record")) +
                             "), short of the free space" + before;
        } else {
            finding.Reason = "data behind the end of the walk" + before;
        }
        check.Findings.push_back(finding);
        const uint64_t scanFrom = lastWalked != nullptr ? lastWalked->Offset + 1 : map.FirstRecord;
        FindIntactRecords(store, scanFrom, recordLimit, check);
    }

    // A record whose size covers intact records up to where the free space
    // starts reads as one long variable. The firmware cannot tell that from
    // a variable whose data hold records; a person can.
    for (const RecordEntry& record : map.Records) {
        if (record.Walked && record.State == RecordState::Live) {
            CheckCoveredRecords(store, record, recordLimit, check);
        }
    }
    check.DamagedRecords.insert(check.DamagedRecords.begin(), damaged.begin(), damaged.end());
    for (const RecordEntry& record : map.Records) {
        check.VariablesKept += record.Walked && record.State == RecordState::Live ? 1 : 0;
    }
    check.VariablesKept += check.VariablesLost - check.VariablesCovered;

    // A rebuild keeps each live variable once, with its newest data.
    check.UsedBytes = map.FreeSpace > map.FirstRecord ? map.FreeSpace - map.FirstRecord : 0;
    uint64_t kept = 0;
    for (const RecordEntry& record : map.Records) {
        if (!record.Walked || record.State != RecordState::Live) {
            continue;
        }
        uint64_t newestData = record.DataSize.value_or(0);
        for (const RecordEntry& other : map.Records) {
            if (other.Newest && (other.Offset == record.Offset || other.ChainHead == record.Offset)) {
                newestData = other.DataSize.value_or(newestData);
            }
        }
        kept += record.Size - record.DataSize.value_or(0) + newestData;
    }
    check.ReclaimableBytes = check.UsedBytes > kept ? check.UsedBytes - kept : 0;
    return check;
}

} // namespace varsim
