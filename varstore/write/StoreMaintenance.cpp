// Store-wide operations of the writers: checking an image against flash,
// scratch stores, copying variables, compaction and commit.
#include "platform/Try.h"
#include "varstore/flash/FlashContext.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/flash/StoreInterface.h"
#include "varstore/store/StoreContext.h"
#include "varstore/store/VariableHash.h"
#include "varstore/write/PresenceIndex.h"
#include "varstore/write/StoreUpdate.h"
#include "varstore/write/WriteContext.h"

namespace {

// What the services of a running preservation list read from and copy into.
struct PreservationContext {
    FlashContext* Flash;
    const WriteContext* Write;
    const PlatformContext* Platform;
    NvramStore* Source;
    NvramStore* Destination;
};

[[nodiscard]] EFI_STATUS GetFromSource(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes,
                                       UINTN* DataSize, VOID* Data)
{
    const auto* context = static_cast<const PreservationContext*>(Context);
    if (context == nullptr) {
        return EFI_UNSUPPORTED;
    }
    return ReadVariableFromStore(Name, Guid, Attributes, DataSize, Data, context->Source);
}

[[nodiscard]] EFI_STATUS CopyFromSource(VOID* Context, const CHAR16* Name, const EFI_GUID* Guid)
{
    const auto* context = static_cast<const PreservationContext*>(Context);
    if (context == nullptr) {
        return EFI_UNSUPPORTED;
    }
    return CopyVariable(*context->Flash, *context->Write, context->Platform, Name, Guid, context->Source,
                        context->Destination);
}

} // namespace

void AfterStoreChange(StoreContext& Store, WriteContext& Write, NvramStore* Changed, StoreChange Change)
{
    StoreTable& table = Store.Stores;
    if (Change == StoreChange::WholeImage) {
        table.EnumStoreIndex = 0;
    }
    if (Changed == table.MainNvStore) {
        ReopenDefaultsStores(table);
    }
    CacheRebuild(Store);
    Write.Checks->ForgetSetupLookup();
    if (Change == StoreChange::WholeImage) {
        StoreUsage* usage = UsageOf(&Write.Usage, table.MainNvStore, table.VolatileStore, Changed);
        if (usage != nullptr) {
            UsageForget(usage);
        }
    }
}

void RecountStoreUsage(const StoreContext& Store, FlashContext& Flash, WriteContext& Write, NvramStore* Target)
{
    StoreUsage* usage = UsageOf(&Write.Usage, Store.Stores.MainNvStore, Store.Stores.VolatileStore, Target);
    if (usage != nullptr) {
        UsageRecount(Flash, usage, Target);
    }
}

EFI_STATUS InitScratchStore(FlashContext& Flash, WriteContext& Write, NvramStore* Descriptor, UINTN Size,
                            UINT32 HeaderSize, UINT8 Flags)
{
    UINT8* slot = static_cast<UINT8*>(AllocScratch(Flash.Scratch, Size));
    if (slot == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    SetMem(slot, Size, 0xFF);
    SalvageOutcome& salvage = Write.Salvage;
    if (salvage.Image == slot) {
        salvage = {}; // the image it described is gone
    }
    ZeroMem(Descriptor, sizeof(*Descriptor));
    Descriptor->Base = slot;
    Descriptor->Size = Size;
    Descriptor->Flags = Flags;
    Descriptor->HeaderSize = HeaderSize;
    Descriptor->Interface = &Flash.Memory.Ops;
    ResetStore(Descriptor);
    VerifyErasedStore(Descriptor); // no records yet; each appended one stays verified
    return EFI_SUCCESS;
}

EFI_STATUS CheckStore(StoreContext& Store, FlashContext& Flash, WriteContext& Write, const PlatformContext* Platform,
                      NvramStore* Target)
{
    if (Target == nullptr || Target->Interface == nullptr) {
        return EFI_UNSUPPORTED;
    }
    const StoreInterface* io = Target->Interface;
    EFI_STATUS verified = io->VerifyHeader(io, Target->Base);
    if (!EFI_ERROR(verified)) {
        return 0;
    }
    // Flash no longer holds what the image shows. Keep the image aside,
    // reload from flash, and add back what flash lacks.
    NvramStore saved;
    EFI_TRY(InitScratchStore(Flash, Write, &saved, Target->Size, Target->HeaderSize, Target->Flags));
    CopyMem(saved.Base, Target->Base, Target->Size);
    ResetStore(&saved);
    ScanStore(&saved);
    VerifyStoreRecords(&saved);

    UINT32 headerSize = Target->HeaderSize;
    EFI_STATUS reloaded = io->Reload(io, Target->Base, Target->Size, FALSE, &headerSize);
    if (EFI_ERROR(reloaded)) {
        FreeScratch(Flash.Scratch, saved.Base);
        return reloaded;
    }
    Target->HeaderSize = headerSize;
    ResetStore(Target);
    ScanStore(Target);
    VerifyStoreRecords(Target); // just read from flash

    bool changed = reloaded != RELOAD_STORE_RECREATED && verified == EFI_MEDIA_CHANGED;
    EFI_STATUS copied = changed ? CopyStoreVariables(Flash, Write, Platform, &saved, Target, Write.Hooks->RecoveryKeep,
                                                     Write.Hooks->Preservation)
                                : CopyStoreVariables(Flash, Write, Platform, &saved, Target, nullptr, nullptr);
    if (EFI_ERROR(copied)) {
        copied = CommitStoreImage(Store, Flash, Write, Platform, Target, &saved);
    }
    FreeScratch(Flash.Scratch, saved.Base);
    if (EFI_ERROR(copied)) {
        return copied;
    }
    AfterStoreChange(Store, Write, Target, StoreChange::WholeImage);
    return changed ? CHECK_STORE_CHANGED : CHECK_STORE_RELOADED;
}

namespace {

// CopyVariable for the walk of CopyStoreVariables, which already holds the
// variable's header record in the source: no search of the source, and the
// presence index in place of a search of the destination. The record is the
// first in the source to carry its name (an earlier one was copied before,
// so the destination has it now, or its copy failed and ended the walk), so
// the variable is the one a search would find. Its data go from the source
// image to the new record directly.
// Without an index (no slot was free for it) a zero-size read of the
// destination tells whether it has the variable.
[[nodiscard]] EFI_STATUS CopyRecord(const WriteContext& Write, const PlatformContext* Platform, NvarRecord* Header,
                                    const CHAR16* Name, const EFI_GUID* Guid, NvramStore* Source,
                                    NvramStore* Destination, PresenceIndex* Present)
{
    // Name and GUID were read from Header: it answers to them. One hash
    // serves the question and the entry of the new record.
    UINT32 hash = 0;
    UINTN nameSize = 0;
    if (!RecordVariableHash(Header, Source, &hash, &nameSize)) {
        return EFI_NOT_FOUND;
    }
    if (Present != nullptr && PresenceHasHashed(Present, Name, Guid, hash)) {
        return EFI_ALREADY_STARTED;
    }
    UINTN probe = 0;
    EFI_STATUS held = Present != nullptr ? EFI_NOT_FOUND
                                         : ReadVariableFromStore(Name, Guid, nullptr, &probe, nullptr, Destination);
    if (held == EFI_BUFFER_TOO_SMALL || held == EFI_SUCCESS) {
        return EFI_ALREADY_STARTED;
    }
    UINT32 attributes = 0;
    (void)RecordAttributes(Header, Source, &attributes); // on failure the attributes stay 0, as a read leaves them
    UINTN size = 0;
    const UINT8* data = RecordDataPointer(Header, nameSize, Source, &size);
    if (data == nullptr) {
        return EFI_ABORTED;
    }
    AuthState auth;
    bool authenticated = (RecordFlags(Header) & NVAR_AUTH_WRITE) != 0;
    if (authenticated) {
        Write.Checks->AuthStateFromRecord(Header, NewestRecord(Header, Source), Source, &auth);
        attributes = Write.Checks->CopiedAuthAttributes(attributes, &auth);
    }
    NvarRecord* written = AsRecord(Destination->FreeSpace);
    EFI_STATUS status = WriteNewRecord(Platform, Name, Guid, attributes, size, data, Destination, Header,
                                       authenticated ? &auth : nullptr, nullptr, 0);
    if (!EFI_ERROR(status) && Present != nullptr) {
        PresenceAddHashed(Present, written, hash);
    }
    return status;
}

} // namespace

EFI_STATUS CopyVariable(FlashContext& Flash, const WriteContext& Write, const PlatformContext* Platform,
                        const CHAR16* Name, const EFI_GUID* Guid, NvramStore* Source, NvramStore* Destination)
{
    if (Name == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // A zero-size read finds the variable in the destination; an empty
    // variable answers success rather than "too small", and is there too.
    UINTN probe = 0;
    EFI_STATUS present = ReadVariableFromStore(Name, Guid, nullptr, &probe, nullptr, Destination);
    if (present == EFI_BUFFER_TOO_SMALL || present == EFI_SUCCESS) {
        return EFI_ALREADY_STARTED;
    }
    UINT8* buffer = static_cast<UINT8*>(AllocScratch(Flash.Scratch, Source->Size));
    if (buffer == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    UINTN nameSize = 0;
    NvarRecord* header = FindInStore(Name, Guid, Source, &nameSize);
    UINT32 attributes = 0;
    UINTN size = Source->Size;
    EFI_STATUS status = ReadVariableFromStore(header, nameSize, &attributes, &size, buffer, Source);
    if (!EFI_ERROR(status)) {
        AuthState auth;
        bool authenticated = (RecordFlags(header) & NVAR_AUTH_WRITE) != 0;
        if (authenticated) {
            Write.Checks->AuthStateFromRecord(header, NewestRecord(header, Source), Source, &auth);
            attributes = Write.Checks->CopiedAuthAttributes(attributes, &auth);
        }
        status = WriteNewRecord(Platform, Name, Guid, attributes, size, buffer, Destination, header,
                                authenticated ? &auth : nullptr, nullptr, 0);
    }
    FreeScratch(Flash.Scratch, buffer);
    return status;
}

bool RunFilters(const KeepFilter* Filters, const CHAR16* Name, const EFI_GUID* Guid, VOID* Context)
{
    for (const KeepFilter* filter = Filters; *filter != nullptr; ++filter) {
        if ((*filter)(Context, Name, Guid)) {
            return true;
        }
    }
    return false;
}

EFI_STATUS RunPreservationHooks(const PreservationHook* Hooks, VOID* Context, GetFromSourceFn GetFromSource,
                                CopyFromSourceFn CopyFromSource)
{
    for (const PreservationHook* hook = Hooks; *hook != nullptr; ++hook) {
        EFI_TRY((*hook)(Context, GetFromSource, CopyFromSource));
    }
    return EFI_SUCCESS;
}

EFI_STATUS CopyStoreVariables(FlashContext& Flash, WriteContext& Write, const PlatformContext* Platform,
                              NvramStore* Source, NvramStore* Destination, const KeepFilter* Filters,
                              const PreservationHook* Preservation, VOID* FilterContext)
{
    CHAR16* name = static_cast<CHAR16*>(AllocScratch(Flash.Scratch, Source->Size));
    if (name == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    // One walk of the source; the presence index (when a slot for it is
    // free) spares every variable a walk of the source and of the
    // destination, which would make the copy cost the square of the count.
    // The walk is the salvage walk: behind a damaged record it finds every
    // intact one, so a copy of a damaged store loses only the damage. A
    // verified image holds no damage: there the store's own walk is the same.
    const bool verified = StoreRecordsVerified(Source);
    NvramStore view = *Source;
    if (!verified) {
        OpenSalvageView(Source, &view);
    }
    auto first = [&](SalvageWalk* w) {
        return verified ? FirstLiveRecord(&view) : SalvageRecordFrom(RecordBytes(view.FirstRecord), &view, w);
    };
    auto next = [&](NvarRecord* r, SalvageWalk* w) {
        return verified ? NextLiveRecord(r, &view) : NextSalvagedRecord(r, &view, w);
    };
    SalvageWalk walk{0, 0};
    UINT32 live = 0;
    for (NvarRecord* r = first(nullptr); r != nullptr; r = next(r, nullptr)) {
        live += IsLiveHeaderRecord(r, &view) ? 1 : 0;
    }
    PresenceIndex present;
    bool indexed = OpenPresenceIndex(Flash, &present, Destination, live);
    EFI_STATUS status = EFI_SUCCESS;
    UINT32 salvaged = 0;
    for (NvarRecord* r = first(&walk); r != nullptr; r = next(r, &walk)) {
        const UINT8* guid = RecordGuid(r, &view);
        if (!IsLiveHeaderRecord(r, &view) || guid == nullptr || !RecordNameToUcs2(r, name, Source->Size)) {
            continue; // a record that cannot be named cannot be copied
        }
        EFI_GUID vendor;
        CopyMem(&vendor, guid, sizeof(vendor));
        if (Filters != nullptr && !RunFilters(Filters, name, &vendor, FilterContext)) {
            continue;
        }
        // Behind damage only the record itself leads to its variable.
        EFI_STATUS copied =
            indexed || walk.Damaged != 0
                ? CopyRecord(Write, Platform, r, name, &vendor, &view, Destination, indexed ? &present : nullptr)
                : CopyVariable(Flash, Write, Platform, name, &vendor, Source, Destination);
        if (EFI_ERROR(copied) && copied != EFI_NOT_FOUND && copied != EFI_ALREADY_STARTED) {
            status = copied;
            break;
        }
        salvaged += walk.Damaged != 0 && !EFI_ERROR(copied) ? 1 : 0;
    }
    if (walk.Damaged != 0) {
        Write.Salvage = {Destination->Base, walk.Damaged, salvaged, UINT32(walk.FirstDamage)};
    }
    if (indexed) {
        ClosePresenceIndex(Flash, &present); // the preservation hooks copy through CopyVariable, which needs the slot
    }
    if (!EFI_ERROR(status) && Preservation != nullptr) {
        PreservationContext context = {&Flash, &Write, Platform, Source, Destination};
        status = RunPreservationHooks(Preservation, &context, GetFromSource, CopyFromSource);
    }
    FreeScratch(Flash.Scratch, name);
    return status;
}

EFI_STATUS BuildCompactedStore(FlashContext& Flash, WriteContext& Write, const PlatformContext* Platform,
                               NvramStore* Source, const KeepFilter* Filters, NvramStore* New,
                               const PreservationHook* Preservation, VOID* FilterContext)
{
    EFI_TRY(InitScratchStore(Flash, Write, New, Source->Size, Source->HeaderSize, Source->Flags));
    EFI_STATUS status = CopyStoreVariables(Flash, Write, Platform, Source, New, Filters, Preservation, FilterContext);
    if (EFI_ERROR(status)) {
        FreeScratch(Flash.Scratch, New->Base);
    }
    return status;
}

EFI_STATUS CommitStoreImage(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                            const PlatformContext* Platform, NvramStore* Target, NvramStore* New)
{
    const StoreInterface* io = Target->Interface;
    if (io == nullptr) {
        return EFI_UNSUPPORTED;
    }
    EFI_STATUS reset = io->ResetContent(io, Target->Base, Target->Size);
    if (EFI_ERROR(reset)) {
        return reset;
    }
    ResetStore(Target);
    EFI_STATUS written;
    if (reset == STORE_RESET_IN_PLACE) {
        // One flash copy: the store is rewritten record by record, each
        // appended to the erased image.
        VerifyStoreRecords(Target);
        written = CopyStoreVariables(Flash, Write, Platform, New, Target, nullptr, nullptr);
    } else {
        // Two copies: the record area and the GUID table in two writes.
        bool ok = !EFI_ERROR(io->BeginUpdate(io, Target->Base, Target->Size));
        UINTN records = BytesBetween(New->FirstRecord, New->FreeSpace);
        ok = ok && !EFI_ERROR(io->Write(io, RecordBytes(Target->FirstRecord), records, RecordBytes(New->FirstRecord)));
        if (ok) {
            Target->FreeSpace = RecordBytes(Target->FirstRecord) + records;
            Target->GuidCount = New->GuidCount;
            UINTN table = NVAR_GUID_SIZE * StoreGuidCount(New);
            ok = !EFI_ERROR(io->Write(io, Target->GuidTableTop + NVAR_GUID_SIZE - table, table,
                                      New->GuidTableTop + NVAR_GUID_SIZE - table));
        }
        // The records are New's bytes now, in the store's own image: verified
        // when New's were, else checked here, once.
        if (StoreRecordsVerified(New)) {
            TakeVerification(Target, New);
        } else {
            VerifyStoreRecords(Target);
        }
        // The rewrite's outcome is its writes', whatever write-disable answers.
        (void)io->EndUpdate(io, Target->Base, Target->Size);
        written = ok ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
    EFI_STATUS finished = io->FinishReset(io, EFI_ERROR(written), Target->Base);
    if (EFI_ERROR(written)) {
        return written;
    }
    if (EFI_ERROR(finished)) {
        (void)io->FinishReset(io, TRUE, Target->Base); // already failing: the first error is returned
        return finished;
    }
    SalvageOutcome& salvage = Write.Salvage;
    if (salvage.Image == New->Base) {
        // The store was rebuilt around damage: say what it kept and lost.
        ReportNvramSalvage(Platform, NVRAM_DETAIL_COPY_MAIN, salvage.Offset, salvage.Salvaged, salvage.Damaged);
        salvage = {};
    }
    AfterStoreChange(Store, Write, Target, StoreChange::WholeImage);
    return finished;
}
