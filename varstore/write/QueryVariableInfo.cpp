// QueryVariableInfo reports the space a store would have after a rebuild:
// what a compacted copy of the store would leave free, so retired records
// and superseded updates do not count as used. The figures of that copy are
// kept up to date by every change of the store (StoreUsage.h); only a store
// that a compaction would refuse, or figures that cannot be counted, make
// the call compact a copy and measure it.
#include "platform/Try.h"
#include "platform/VariableAttributes.h"
#include "varstore/flash/FlashContext.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/store/StoreContext.h"
#include "varstore/write/SetVariable.h"
#include "varstore/write/StoreUpdate.h"
#include "varstore/write/WriteContext.h"

namespace {
constexpr UINT32 KNOWN_ATTRIBUTES = 0x7F;
constexpr UINT64 MAX_VARIABLE_DATA = 0xFFFF;
constexpr UINT64 SMALLEST_RECORD_OVERHEAD = 26; // header, full GUID

// The bytes between the last record and the next free GUID-table entry of a
// compacted copy of the store.
[[nodiscard]] EFI_STATUS CompactedRemaining(FlashContext& Flash, WriteContext& Write, const PlatformContext* Platform,
                                            NvramStore* Store, UINT64* Remaining)
{
    NvramStore compacted;
    EFI_TRY(BuildCompactedStore(Flash, Write, Platform, Store, nullptr, &compacted, nullptr));
    UINTN tableStart = reinterpret_cast<UINTN>(compacted.Base) + compacted.Size -
                       NVAR_GUID_SIZE * (StoreGuidCount(&compacted) + 1);
    UINTN freeSpace = reinterpret_cast<UINTN>(compacted.FreeSpace);
    *Remaining = tableStart > freeSpace ? tableStart - freeSpace : 0;
    FreeScratch(Flash.Scratch, compacted.Base);
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS QueryStorageSpace(const StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                             const PlatformContext* Platform, UINT32 Attributes, UINT64* MaximumVariableStorageSize,
                             UINT64* RemainingVariableStorageSize, UINT64* MaximumVariableSize)
{
    if (Attributes == 0 || Attributes == EFI_VARIABLE_NON_VOLATILE || (Attributes & ~KNOWN_ATTRIBUTES) != 0 ||
        ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) ||
        MaximumVariableStorageSize == nullptr || RemainingVariableStorageSize == nullptr ||
        MaximumVariableSize == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const StoreTable& table = Store.Stores;
    NvramStore* store = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 ? table.MainNvStore : table.VolatileStore;
    if (store == nullptr) {
        return EFI_NOT_FOUND;
    }
    StoreUsage* usage = UsageOf(&Write.Usage, table.MainNvStore, table.VolatileStore, store);
    if (!UsageCounted(usage, store)) {
        UsageRecount(Flash, usage, store);
    }
    UINT64 remaining = 0;
    if (!UsageRemaining(usage, store, &remaining)) {
        EFI_TRY(CompactedRemaining(Flash, Write, Platform, store, &remaining));
    }
    *MaximumVariableStorageSize = store->Size;
    *RemainingVariableStorageSize = remaining;
    UINT64 largest = remaining < MAX_VARIABLE_DATA ? remaining : MAX_VARIABLE_DATA;
    *MaximumVariableSize = largest > SMALLEST_RECORD_OVERHEAD ? largest - SMALLEST_RECORD_OVERHEAD : 0;
    return EFI_SUCCESS;
}
