// Changing store images: appending records, settling a write that failed
// half-way, checking a store against flash, copying variables between
// stores, building a compacted image of a store and committing it.
//
// Every change reaches the image through the store's StoreInterface, so the
// same procedures serve memory stores and the flash-backed main store. A
// record becomes visible only when its signature is written last, and an
// update record only when the previous newest record's Next is programmed:
// a reset at any point leaves the variable at its old or its new value.
#pragma once

#include "platform/Platform.h"
#include "varstore/store/AuthState.h"
#include "varstore/store/NvramStore.h"

struct StoreContext;
struct FlashContext;
struct WriteContext;

// Appends a complete header record for a variable. With
// EFI_VARIABLE_APPEND_WRITE, OldData is placed ahead of Data. Source is the
// record being copied (a full GUID stays full), or null.
[[nodiscard]] EFI_STATUS WriteNewRecord(const PlatformContext* Platform, const CHAR16* Name, const EFI_GUID* Guid,
                                        UINT32 Attributes, UINTN DataSize, const VOID* Data, NvramStore* Store,
                                        const NvarRecord* Source, const AuthState* Auth, const VOID* OldData,
                                        UINTN OldDataSize);

// Whether a write's attributes agree with the existing variable: runtime
// access, volatility, hardware-error record and authentication never change.
bool AttributesMatchRecord(UINT32 Attributes, const NvarRecord* Header, const NvramStore* Store);

// Appends a data-only record to the chain of an existing variable.
[[nodiscard]] EFI_STATUS WriteUpdateRecord(const WriteContext& Write, NvarRecord* Header, UINTN NameSize,
                                           UINT32 Attributes, UINTN DataSize, const VOID* Data, NvarRecord* Newest,
                                           const AuthState* Auth, NvramStore* Store);

// After a failed write (the interface has put back what flash holds):
// decides where the free space now starts.
void SettleFailedWrite(NvramStore* Store, const UINT8* End, UINTN RecordSize, NvarRecord* Chain);

// Whether the store's tail can take another record without a rebuild.
bool IsStoreTailClean(const NvramStore* Store);

// Makes sure the image mirrors flash before a write: 0 when it does, 3 when
// the image was reloaded, 5 when it was reloaded after flash changed to
// another valid store; an error otherwise.
inline constexpr EFI_STATUS CHECK_STORE_RELOADED = 3;
inline constexpr EFI_STATUS CHECK_STORE_CHANGED = 5;
[[nodiscard]] EFI_STATUS CheckStore(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                    const PlatformContext* Platform, NvramStore* Target);

// What a change did to a store's records.
enum class StoreChange : UINT8 {
    WholeImage,    // the image was rewritten, reloaded or moved: any record may now lie elsewhere
    DefaultsImage, // a record holding a defaults image was written: the others stay where they were
};

// The bookkeeping after such a change of Changed, in this order: after a
// whole image EnumStoreIndex goes back to the first store (an enumeration
// goes on past a defaults write); the defaults entries are reopened when
// Changed is the main store; the name cache is rebuilt; the password hook's remembered lookup of
// "Setup" is forgotten; after a whole image the store's usage figures are
// out of step (counted again when next needed, or by the caller that knows
// the image is a compaction).
void AfterStoreChange(StoreContext& Store, WriteContext& Write, NvramStore* Changed, StoreChange Change);

// Counts the figures of a compacted copy of Target (the main or the volatile
// store; StoreUsage.h) again, after a change they could not follow.
void RecountStoreUsage(const StoreContext& Store, FlashContext& Flash, WriteContext& Write, NvramStore* Target);

// An empty memory store of Size bytes in a slot of Flash's scratch pool.
[[nodiscard]] EFI_STATUS InitScratchStore(FlashContext& Flash, WriteContext& Write, NvramStore* Descriptor, UINTN Size,
                                          UINT32 HeaderSize, UINT8 Flags);

// Copies one variable (through a buffer from Flash's scratch pool);
// EFI_ALREADY_STARTED when the destination has it.
[[nodiscard]] EFI_STATUS CopyVariable(FlashContext& Flash, const WriteContext& Write, const PlatformContext* Platform,
                                      const CHAR16* Name, const EFI_GUID* Guid, NvramStore* Source,
                                      NvramStore* Destination);

// Keep filters: NULL-terminated tables; a variable is kept when any filter
// keeps it. Each filter of a table gets the same Context.
using KeepFilter = bool (*)(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
bool RunFilters(const KeepFilter* Filters, const CHAR16* Name, const EFI_GUID* Guid, VOID* Context = nullptr);

// Preservation hooks run at the end of a filtered copy, with two services
// bound to its source and destination; each hook hands the Context it gets
// to the services it calls.
using GetFromSourceFn = EFI_STATUS (*)(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes,
                                       UINTN* DataSize, VOID* Data);
using CopyFromSourceFn = EFI_STATUS (*)(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid);
using PreservationHook = EFI_STATUS (*)(VOID* Context, GetFromSourceFn GetFromSource, CopyFromSourceFn CopyFromSource);
[[nodiscard]] EFI_STATUS RunPreservationHooks(const PreservationHook* Hooks, VOID* Context,
                                              GetFromSourceFn GetFromSource, CopyFromSourceFn CopyFromSource);

// Copies every live variable the filters keep (all without filters), then
// runs the preservation hooks. FilterContext goes to every filter.
[[nodiscard]] EFI_STATUS CopyStoreVariables(FlashContext& Flash, WriteContext& Write, const PlatformContext* Platform,
                                            NvramStore* Source, NvramStore* Destination, const KeepFilter* Filters,
                                            const PreservationHook* Preservation, VOID* FilterContext = nullptr);

// A compacted copy of Source in a scratch slot; the caller frees New->Base.
[[nodiscard]] EFI_STATUS BuildCompactedStore(FlashContext& Flash, WriteContext& Write, const PlatformContext* Platform,
                                             NvramStore* Source, const KeepFilter* Filters, NvramStore* New,
                                             const PreservationHook* Preservation, VOID* FilterContext = nullptr);

// Replaces Target's content with the compacted image.
[[nodiscard]] EFI_STATUS CommitStoreImage(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                          const PlatformContext* Platform, NvramStore* Target, NvramStore* New);

// What the copy of a damaged store into a new image salvaged, reported when
// that image (Image, its Base) is committed.
struct SalvageOutcome {
    UINT8* Image;
    UINT32 Damaged;   // damaged records left behind
    UINT32 Salvaged;  // variables copied from behind the first of them
    UINT32 Offset;    // of the first damaged record in the source
};
