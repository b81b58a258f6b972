// Validation of write-policy entries and the search for the entry that
// governs a variable.
#include "varstore/smi/SmiContext.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/smi/WritePolicyEntry.h"

namespace {

bool IsHexDigit(UINT16 c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Offset of the NUL that ends the UCS-2 string starting at Offset, scanning
// whole characters that lie inside [0, Size); 0 when there is none.
UINTN FindTerminator(const UINT8* Entry, UINTN Offset, UINTN Size)
{
    for (; Offset + sizeof(CHAR16) <= Size; Offset += sizeof(CHAR16)) {
        if (Load16(Entry + Offset) == 0) {
            return Offset;
        }
    }
    return 0;
}

constexpr UINT8 NO_MATCH = 0xFF;
constexpr UINT8 NAMESPACE_SCORE = 255;

// Score of Name against an entry name (both NUL-terminated): 0 for equal
// names, +1 for every '#' of the entry that stood for a hex digit of Name.
// A '#' matches hex digits only, so a pattern never equals another pattern
// exactly. Returns false when the names do not match.
bool MatchName(const UINT8* Pattern, const UINT8* Name, UINT8* Score)
{
    UINTN wildcards = 0;
    for (UINTN i = 0;; i += sizeof(CHAR16)) {
        UINT16 p = Load16(Pattern + i);
        UINT16 n = Load16(Name + i);
        if (p == WRITE_POLICY_WILDCARD) {
            if (!IsHexDigit(n)) {
                return false;
            }
            ++wildcards;
        } else if (p != n) {
            return false;
        } else if (p == 0) {
            break;
        }
    }
    *Score = wildcards < NAMESPACE_SCORE ? UINT8(wildcards) : NAMESPACE_SCORE;
    return true;
}

} // namespace

bool ValidateWritePolicy(const VOID* Entry)
{
    if (Entry == nullptr) {
        return false;
    }
    const auto* entry = static_cast<const UINT8*>(Entry);
    // Version and Size first: the rest of the header is read only once the
    // entry claims to hold it.
    const UINTN size = WritePolicySize(entry);
    if (Load32(entry) != WRITE_POLICY_VERSION || size < WRITE_POLICY_HEADER_SIZE) {
        return false;
    }
    WritePolicyHeader header = ReadWritePolicyHeader(entry);
    if (reinterpret_cast<UINTN>(entry) + size < reinterpret_cast<UINTN>(entry)) {
        return false;
    }
    if (header.MaxSize == 0 || header.LockType >= WRITE_POLICY_LOCK_TYPE_COUNT) {
        return false;
    }

    if (header.LockType == WRITE_POLICY_LOCK_ON_STATE) {
        // The state name follows the state fields; the name (if any) follows
        // the state name's NUL.
        UINTN terminator = FindTerminator(entry, WRITE_POLICY_STATE_NAME_OFFSET, size);
        if (terminator == 0 || header.NameOffset != terminator + sizeof(CHAR16)) {
            return false;
        }
    } else if (header.NameOffset != WRITE_POLICY_HEADER_SIZE) {
        return false;
    }
    if (header.NameOffset > size) {
        return false;
    }

    if (header.NameOffset != size) {
        UINTN terminator = FindTerminator(entry, header.NameOffset, size);
        if (terminator == 0 || terminator + sizeof(CHAR16) != size) {
            return false;
        }
        UINTN wildcards = 0;
        for (UINTN offset = header.NameOffset; offset < terminator; offset += sizeof(CHAR16)) {
            wildcards += Load16(entry + offset) == WRITE_POLICY_WILDCARD ? 1 : 0;
        }
        if (wildcards > WRITE_POLICY_MAX_WILDCARDS) {
            return false;
        }
    }
    return true;
}

const UINT8* FindWritePolicyUnaligned(const SmiContext& Smi, const UINT8* Name, const EFI_GUID* VendorGuid,
                                      UINT8* Score)
{
    const WritePolicyState& state = Smi.WritePolicy;
    const UINT8* best = nullptr;
    UINT8 bestScore = NO_MATCH;
    for (UINT32 offset = 0; offset < state.Used; offset += WritePolicySize(state.Table + offset)) {
        const UINT8* entry = state.Table + offset;
        if (!CompareGuidBytes(entry + offsetof(WritePolicyHeader, Namespace), VendorGuid)) {
            continue;
        }
        UINT8 score = NAMESPACE_SCORE;
        UINT16 nameOffset = WritePolicyNameOffset(entry);
        if (nameOffset != 0 && !MatchName(entry + nameOffset, Name, &score)) {
            continue;
        }
        // Earliest entry among equal scores: only a strictly better one replaces it.
        if (best == nullptr || score < bestScore) {
            best = entry;
            bestScore = score;
            if (score == 0) {
                break;
            }
        }
    }
    if (Score != nullptr) {
        *Score = bestScore;
    }
    return best;
}

const UINT8* FindWritePolicy(const SmiContext& Smi, const CHAR16* Name, const EFI_GUID* VendorGuid, UINT8* Score)
{
    return FindWritePolicyUnaligned(Smi, reinterpret_cast<const UINT8*>(Name), VendorGuid, Score);
}
