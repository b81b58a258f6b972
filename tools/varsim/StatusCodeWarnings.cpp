#include "tools/varsim/StatusCodeWarnings.h"

#include <cstring>
#include <vector>

#include "host/flash/FlashLayout.h"
#include "tools/varsim/GuidText.h"
#include "tools/varsim/NameText.h"
#include "tools/varsim/TextTable.h"
#include "varstore/store/FlashStoreHeader.h"
#include "host/board/Board.h"

namespace varsim {

namespace {

constexpr uint32_t kStoreReset = 0x03108001;
constexpr uint32_t kVariablesDropped = 0x00051009;
constexpr uint32_t kStoreDamaged = 0x0005100B;

void CollectCopy(std::vector<uint8_t> bytes, std::set<std::string>& found)
{
    NvramStore store{};
    store.Base = bytes.data();
    store.Size = bytes.size();
    const UINT32 file = FirstFileOffset(bytes.data(), bytes.size());
    store.HeaderSize = file != 0 ? file + UINT32(FFS_FILE_HEADER_SIZE) : UINT32(FV_HEADER_LENGTH + FFS_FILE_HEADER_SIZE);
    store.Flags = NVRAM_STORE_NON_VOLATILE;
    ResetStore(&store);
    ScanStore(&store);
    NvramStore view;
    OpenSalvageView(&store, &view);
    std::vector<CHAR16> name(bytes.size() / 2 + 1);
    for (NvarRecord* r = SalvageRecordFrom(RecordBytes(view.FirstRecord), &view, nullptr); r != nullptr;
         r = NextSalvagedRecord(r, &view, nullptr)) {
        const UINT8* guid = RecordGuid(r, &view);
        if (IsLiveHeaderRecord(r, &view) && guid != nullptr &&
            RecordNameToUcs2(r, name.data(), name.size() * sizeof(CHAR16))) {
            found.insert(Ucs2ToDisplay(std::u16string(name.data())) + "-" + GuidBytesToText(guid));
        }
    }
}

const char* CopyName(uint8_t copy) { return copy == 0 ? "main copy" : copy == 1 ? "backup copy" : "boot-time image"; }

const char* ReasonText(uint8_t reason)
{
    switch (reason) {
    case 1: return "a rebuild kept only the essential variables";
    case 2: return "a handed-over image of the wrong size";
    case 3: return "a record whose size leads nowhere or over other records";
    case 4: return "a copy without a valid store header";
    case 5: return "a copy whose firmware-volume length is not the store size";
    case 6: return "a copy whose state marks it unusable";
    case 7: return "a rebuild salvaged the intact records behind damage";
    case 8: return "a damaged record (flags or checksum)";
    case 9: return "a record whose name has no terminator";
    case 10: return "a record whose GUID index has no table entry";
    }
    return "damage";
}

uint32_t Le32(const std::vector<UINT8>& d, size_t at)
{
    return d.size() < at + 4 ? 0 : uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

// "dropped 12 variables to make room for a write (the first:
// Name-GUID)" from the report's extended data: a u32 count at 0, the first
// variable's GUID at 12 and its NUL-terminated UCS-2 name at 28.
std::string DropText(const host::StatusCodeReport& report)
{
    const std::vector<uint8_t>& d = report.Data;
    constexpr size_t kGuidAt = NVRAM_STATUS_DETAIL_SIZE;
    constexpr size_t kNameAt = kGuidAt + sizeof(EFI_GUID);
    if (d.size() < NVRAM_STATUS_DETAIL_SIZE) {
        return "a write dropped variables to make room";
    }
    const uint32_t count = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
    std::string text = "a write dropped " + std::to_string(count) + (count == 1 ? " variable" : " variables") +
                       " to make room";
    if (d.size() >= kNameAt + sizeof(char16_t)) {
        EFI_GUID guid;
        std::memcpy(&guid, d.data() + kGuidAt, sizeof(guid));
        std::u16string name;
        for (size_t i = kNameAt; i + 1 < d.size() && (d[i] | d[i + 1]) != 0; i += 2) {
            name.push_back(char16_t(d[i] | d[i + 1] << 8));
        }
        text += " (the first: " + VariableIdText(name, guid) + ")";
    }
    return text;
}

} // namespace

std::set<std::string> VariablesInFlash(host::Board& board)
{
    std::set<std::string> found;
    for (const host::FlashRegion& copy : {host::kMainStore, host::kBackupStore}) {
        std::span<const uint8_t> bytes = board.Flash().Bytes(copy.Base, copy.Size);
        CollectCopy(std::vector<uint8_t>(bytes.begin(), bytes.end()), found);
    }
    return found;
}

std::string StatusCodeText(const host::StatusCodeReport& report)
{
    const std::vector<UINT8>& d = report.Data;
    const std::string code = " (status code " + Hex(report.Value, 8) + ")";
    if (report.Value == kStoreReset) {
        return "start-up reset the store" + code;
    }
    if (d.size() < 12) {
        return "status code " + Hex(report.Value, 8);
    }
    const uint32_t count = Le32(d, 0);
    const std::string where = " at " + Hex(Le32(d, 4)) + " in the " + CopyName(d[8]);
    if (report.Value == kVariablesDropped) {
        return DropText(report);
    }
    if (d[9] == 7) {
        const uint32_t lost = uint32_t(d[10]) | uint32_t(d[11]) << 8;
        return std::string(ReasonText(7)) + " at " + Hex(Le32(d, 4)) + ": " + std::to_string(count) + " variables kept, " +
               std::to_string(lost) + " damaged records lost" + code;
    }
    return std::string(ReasonText(d[9])) + where + (count != 0 ? ": " + std::to_string(count) + " records not served" : "") + code;
}

void WarnStatusCodes(host::Board& board, const std::set<std::string>& Before, Output& out)
{
    std::vector<std::string> lines;
    std::vector<bool> resets;
    for (const host::StatusCodeReport& report : board.Platform().StatusCodes().Reports()) {
        // Drops are warned of at power-off, with the writes that made them.
        if (report.Value == kStoreReset || report.Value == kStoreDamaged) {
            lines.push_back(StatusCodeText(report));
            resets.push_back(report.Value == kStoreReset);
        }
    }
    if (lines.empty()) {
        return;
    }
    // What the boot cost: the variables flash held before that it does not serve.
    std::string cost;
    size_t lost = 0;
    for (const std::string& id : Before) {
        std::optional<VariableId> parsed = ParseVariableId(id);
        // Asked as an SMM driver asks: boot-service-only variables count too.
        if (parsed && board.SmmClient().GetVariable(parsed->Name, parsed->Guid, 0).Status == EFI_NOT_FOUND) {
            cost += (lost++ == 0 ? "" : ", ") + id;
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (resets[i] && lost == 0) {
            continue; // a store reset over nothing (a fresh board) costs nothing
        }
        out.Warning(lines[i] + (lost == 0 ? "" : "; not served now: " + cost));
    }
}

} // namespace varsim
