// UpdateVariable: the core of every write. It finds the variable's copies,
// makes sure the target image mirrors flash, runs the authentication gate,
// and then deletes, updates in place, appends a new record, or rebuilds the
// store on behalf of the write when it has no room or an unclean tail.
#include "platform/RefusalReason.h"
#include "platform/Try.h"
#include "platform/VariableAttributes.h"
#include "varstore/flash/FlashContext.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/flash/StoreInterface.h"
#include "varstore/store/StoreContext.h"
#include "varstore/write/Defaults.h"
#include "varstore/write/KeepFilters.h"
#include "varstore/write/PresenceIndex.h"
#include "varstore/write/SetVariable.h"
#include "varstore/write/StoreUpdate.h"
#include "varstore/write/VariableRules.h"
#include "varstore/write/WriteContext.h"

namespace {

constexpr UINTN MAX_DATA_SIZE = 0xFFFF;

// The figures of a compacted copy of the target store (StoreUsage.h), which
// QueryVariableInfo answers from, follow each change the write makes; a
// change they cannot follow counts them again.
struct UsageTracker {
    StoreUsage* Usage; // null for a store without figures
    bool Follows;      // they described the store before the change
};

UsageTracker TrackUsage(const StoreContext& Store, WriteContext& Write, NvramStore* Target)
{
    StoreUsage* usage = UsageOf(&Write.Usage, Store.Stores.MainNvStore, Store.Stores.VolatileStore, Target);
    return {usage, usage != nullptr && UsageFollows(usage, Target)};
}

// What the lookup found of the variable.
struct Existing {
    VariableCopy Found;   // the copy that supplies the value, in any store
    VariableCopy Current; // the writable copy
    UINTN CurrentNameSize;
    const UINT8* Data;
    UINTN DataSize;
    AuthState Auth;
    NvramStore* Target;
};

[[nodiscard]] EFI_STATUS LookUp(StoreContext& Store, FlashContext& Flash, WriteContext& Write, const PhaseFlags& Phase,
                                const PlatformContext* Platform, const CHAR16* Name, const EFI_GUID* Guid,
                                UINT32 Attributes, Existing* e)
{
    const StoreTable& table = Store.Stores;
    bool bootService = (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0;
    bool nonVolatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    for (int attempt = 0;; ++attempt) {
        ZeroMem(e, sizeof(*e));
        const VariableLookup found = FindVariable(Store, Name, Guid, LookupScope::WithWritableCopy);
        e->Found = found.Value;
        e->Current = found.Writable;
        if (e->Current.Record != nullptr) {
            if (Phase.AtRuntime && Phase.EnforceRuntimeAccess && (RecordFlags(e->Current.Record) & NVAR_RUNTIME) == 0) {
                ReportRefusal(Platform, REFUSAL_NO_RUNTIME_ACCESS, Name, Guid, Attributes);
                return EFI_INVALID_PARAMETER;
            }
            // A variable never changes volatility.
            if (bootService && e->Current.Store != (nonVolatile ? table.MainNvStore : table.VolatileStore)) {
                ReportRefusal(Platform, REFUSAL_VOLATILITY_CHANGE, Name, Guid, Attributes);
                return EFI_INVALID_PARAMETER;
            }
            MatchRecordName(e->Current.Record, Name, Guid, e->Current.Store, &e->CurrentNameSize);
            Write.Checks->AuthStateFromRecord(e->Current.Record, e->Current.Newest, e->Current.Store, &e->Auth);
            e->Data = RecordDataPointer(e->Current.Newest, e->CurrentNameSize, e->Current.Store, &e->DataSize);
            e->Target = e->Current.Store;
        } else {
            if (e->Found.Record != nullptr) {
                // Only a defaults image holds it: it is non-volatile by nature.
                if ((Attributes & (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)) ==
                    EFI_VARIABLE_BOOTSERVICE_ACCESS) {
                    ReportRefusal(Platform, REFUSAL_VOLATILE_DEFAULT, Name, Guid, Attributes);
                    return EFI_INVALID_PARAMETER;
                }
                UINTN nameSize = 0;
                MatchRecordName(e->Found.Record, Name, Guid, e->Found.Store, &nameSize);
                Write.Checks->AuthStateFromRecord(e->Found.Record, e->Found.Newest, e->Found.Store, &e->Auth);
                e->Data = RecordDataPointer(e->Found.Newest, nameSize, e->Found.Store, &e->DataSize);
            }
            e->Target = nonVolatile ? table.MainNvStore : table.VolatileStore;
            if (e->Target == nullptr) {
                ReportRefusal(Platform, REFUSAL_NO_STORE, Name, Guid, Attributes);
                return EFI_INVALID_PARAMETER;
            }
        }
        EFI_STATUS checked = CheckStore(Store, Flash, Write, Platform, e->Target);
        if (checked == 0) {
            return EFI_SUCCESS;
        }
        if (EFI_ERROR(checked)) {
            return checked;
        }
        // The image was reloaded: every pointer taken above is stale.
        if (attempt == 1) {
            return EFI_DEVICE_ERROR;
        }
    }
}

bool NameFitsStore(const CHAR16* Name, const NvramStore* Store)
{
    for (UINTN i = 0;; ++i) {
        if ((i + 1) * sizeof(CHAR16) > Store->Size) {
            return false;
        }
        if (Name[i] == 0) {
            return true;
        }
    }
}

[[nodiscard]] EFI_STATUS DeleteVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                        const PhaseFlags& Phase, const PlatformContext* Platform, const CHAR16* Name,
                                        const EFI_GUID* Guid, Existing& e, bool isDefaults)
{
    if (e.Current.Record == nullptr) {
        ReportRefusal(Platform, REFUSAL_NOT_FOUND, Name, Guid, e.Found.Record != nullptr ? 1 : 0);
        return EFI_NOT_FOUND;
    }
    if (Phase.AtRuntime && (e.Target->Flags & NVRAM_STORE_NON_VOLATILE) == 0) {
        ReportRefusal(Platform, REFUSAL_VOLATILE_AT_RUNTIME, Name, Guid, 0);
        return EFI_INVALID_PARAMETER;
    }
    if (isDefaults) {
        ReportRefusal(Platform, REFUSAL_DEFAULTS_IMAGE, Name, Guid, 0);
        return EFI_WRITE_PROTECTED;
    }
    const StoreInterface* io = e.Target->Interface;
    if (io == nullptr) {
        return EFI_UNSUPPORTED;
    }
    // Clearing NVAR_VALID in the header retires the whole chain with one
    // one-byte program, which either happens or does not.
    UINT8* flags = RecordBytes(e.Current.Record) + NVAR_OFFSET_FLAGS;
    UINT8 retired = UINT8(*flags & ~NVAR_VALID);
    if (EFI_ERROR(io->BeginUpdate(io, flags, 1))) {
        return EFI_DEVICE_ERROR;
    }
    UsageTracker usage = TrackUsage(Store, Write, e.Target);
    EFI_STATUS written = io->Write(io, flags, 1, &retired);
    (void)io->EndUpdate(io, flags, 1); // the marker is programmed or not whatever it answers
    if (EFI_ERROR(written)) {
        ForgetVerification(e.Target); // the flags byte is what flash holds, cleared or not
        RecountStoreUsage(Store, Flash, Write, e.Target);
        return EFI_DEVICE_ERROR;
    }
    if (usage.Follows) {
        UsageRemoveVariable(Flash, usage.Usage, e.Target, Name, e.Current.Record, e.DataSize);
    } else {
        RecountStoreUsage(Store, Flash, Write, e.Target);
    }
    if (e.Current.Store == e.Found.Store) {
        CacheForget(Store, Name, Guid, e.Current.Store);
    }
    return EFI_SUCCESS;
}

// The variable a drop report names: the first of the store the rebuilt image lacks.
struct DroppedVariable {
    EFI_GUID Guid;
    CHAR16 Name[NVRAM_DROPPED_NAME_MAX + 1];
};

// Finds, in store order, the first live variable of Store that Kept does not
// hold. Its name is cut to what the report carries.
void FindFirstDropped(FlashContext& Flash, NvramStore* Store, NvramStore* Kept, DroppedVariable* Dropped)
{
    ZeroMem(Dropped, sizeof(*Dropped));
    CHAR16* name = static_cast<CHAR16*>(AllocScratch(Flash.Scratch, Store->Size));
    if (name == nullptr) {
        return; // the report still carries the count
    }
    for (NvarRecord* r = FirstLiveRecord(Store); r != nullptr; r = NextLiveRecord(r, Store)) {
        const UINT8* guid = RecordGuid(r, Store);
        if (guid == nullptr || !RecordNameToUcs2(r, name, Store->Size)) {
            continue;
        }
        CopyMem(&Dropped->Guid, guid, sizeof(EFI_GUID));
        UINTN nameSize = 0;
        if (FindInStore(name, &Dropped->Guid, Kept, &nameSize) == nullptr) {
            for (UINTN i = 0; i < NVRAM_DROPPED_NAME_MAX && name[i] != 0; ++i) {
                Dropped->Name[i] = name[i];
            }
            break;
        }
        ZeroMem(&Dropped->Guid, sizeof(EFI_GUID));
    }
    FreeScratch(Flash.Scratch, name);
}

// Which writes may make room by dropping other variables: the creation of
// a variable the firmware needs to work (essential or read by the
// pre-memory phase), so that it can always be created, and every write of
// the Secure Boot keys and databases PK, KEK, db and dbx, so that a key
// rotation or a revocation lands. Any other update of an existing variable
// answers EFI_OUT_OF_RESOURCES and keeps its old value.
bool MayTakeSecondPass(const CHAR16* Name, const EFI_GUID* Guid, bool exists)
{
    if (IsSecureBootKeyVariable(Name, Guid)) {
        return true;
    }
    return !exists && (IsEssentialVariable(Name, Guid) || IsPeiVariable(Name, Guid));
}

// Compacts the target around the new version of the variable and commits it.
// The first pass keeps every variable. The second pass (see MayTakeSecondPass)
// keeps what SecondPassKeepFilters keep, with the namespace of the variable
// written; when even that leaves no room, nothing is committed and the
// write answers EFI_OUT_OF_RESOURCES.
[[nodiscard]] EFI_STATUS Rebuild(StoreContext& Store, FlashContext& Flash, WriteContext& Write,
                                 const PlatformContext* Platform, const CHAR16* Name, const EFI_GUID* Guid,
                                 UINT32 Attributes, UINTN EffectiveSize, const VOID* Data, Existing& e,
                                 EFI_STATUS lastWrite)
{
    // The second pass keeps the variable's namespace; keep filters take a
    // context they may write, so they get a copy of the GUID.
    EFI_GUID ownNamespace = *Guid;
    bool append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
    bool mayDrop = MayTakeSecondPass(Name, Guid, e.Current.Record != nullptr);
    UsageTracker usage = TrackUsage(Store, Write, e.Target);
    UINT8* currentFlags = e.Current.Record != nullptr ? RecordBytes(e.Current.Record) + NVAR_OFFSET_FLAGS : nullptr;
    if (currentFlags != nullptr) {
        *currentFlags &= UINT8(~NVAR_VALID); // in memory only: the copy leaves the old version out
    }
    EFI_STATUS failure = EFI_OUT_OF_RESOURCES;
    for (int pass = 1; pass <= 2; ++pass) {
        NvramStore image;
        failure = pass == 1 ? BuildCompactedStore(Flash, Write, Platform, e.Target, nullptr, &image, nullptr)
                            : BuildCompactedStore(Flash, Write, Platform, e.Target, Write.Hooks->SecondPassKeep, &image,
                                                  Write.Hooks->ReclaimPreservation, &ownNamespace);
        if (EFI_ERROR(failure)) {
            break;
        }
        lastWrite = WriteNewRecord(Platform, Name, Guid, Attributes, EffectiveSize, Data, &image, nullptr, &e.Auth,
                                   append ? e.Data : nullptr, e.DataSize);
        if (lastWrite == EFI_OUT_OF_RESOURCES) {
            FreeScratch(Flash.Scratch, image.Base);
            failure = lastWrite;
            if (!mayDrop) {
                break;
            }
            continue;
        }
        if (EFI_ERROR(lastWrite)) {
            FreeScratch(Flash.Scratch, image.Base);
            failure = lastWrite;
            break;
        }
        // The old version (invalid in memory) is not counted; the new one is.
        UINT32 dropped = 0;
        DroppedVariable first{};
        if (pass == 2) {
            dropped = UINT32(CountLiveRecords(e.Target) + 1 - CountLiveRecords(&image));
            FindFirstDropped(Flash, e.Target, &image, &first);
        }
        EFI_STATUS committed = CommitStoreImage(Store, Flash, Write, Platform, e.Target, &image);
        FreeScratch(Flash.Scratch, image.Base);
        if (!EFI_ERROR(committed)) {
            // A compaction of a store whose figures were exact holds each
            // variable once: its records are its figures.
            if (usage.Follows) {
                UsageCountCompactedImage(usage.Usage, e.Target);
            } else {
                RecountStoreUsage(Store, Flash, Write, e.Target);
            }
            if (pass == 2) {
                ReportVariablesDropped(Platform, NVRAM_DETAIL_COPY_MAIN, NVRAM_DETAIL_SECOND_PASS, dropped, first.Name,
                                       &first.Guid);
            }
            return committed;
        }
        failure = committed;
        break;
    }
    if (currentFlags != nullptr) {
        *currentFlags |= NVAR_VALID;
    }
    // Settles the store after the failure; the write's own failure is the answer.
    (void)CheckStore(Store, Flash, Write, Platform, e.Target);
    RecountStoreUsage(Store, Flash, Write, e.Target);
    EFI_STATUS result = EFI_ERROR(lastWrite) ? lastWrite : failure;
    if (result == EFI_OUT_OF_RESOURCES) {
        ReportRefusal(Platform, REFUSAL_STORE_FULL, Name, Guid, EffectiveSize);
    }
    return result;
}

} // namespace

EFI_STATUS UpdateVariable(StoreContext& Store, FlashContext& Flash, WriteContext& Write, const PhaseFlags& Phase,
                          const PlatformContext* Platform, const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                          UINT32 Attributes, UINTN DataSize, VOID* Data)
{
    // Whatever becomes of it, a write of "Setup" may change what the password hook's lookup finds.
    Write.Checks->NoteSetupWrite(VariableName, VendorGuid);
    if (DataSize > MAX_DATA_SIZE) {
        ReportRefusal(Platform, REFUSAL_DATA_TOO_LARGE, VariableName, VendorGuid, MAX_DATA_SIZE);
        return EFI_OUT_OF_RESOURCES;
    }
    EFI_TRY(CheckSetVariableArguments(Store, Flash, Write, Phase, Platform, VariableName, VendorGuid, Attributes,
                                      DataSize, Data));
    Existing e;
    EFI_TRY(LookUp(Store, Flash, Write, Phase, Platform, VariableName, VendorGuid, Attributes, &e));
    bool tailClean = IsStoreTailClean(e.Target);
    if (!NameFitsStore(VariableName, e.Target)) {
        ReportRefusal(Platform, REFUSAL_NAME_TOO_LARGE, VariableName, VendorGuid, e.Target->Size);
        return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS gate = Write.Checks->CheckAuthenticatedWrite(VariableName, VendorGuid, &Attributes, &Data, &DataSize,
                                                            e.Data, e.DataSize, &e.Auth);
    if (gate == EFI_ALREADY_STARTED) {
        return EFI_SUCCESS;
    }
    EFI_TRY(gate);

    UINTN effectiveSize = Attributes != 0 ? DataSize : 0;
    bool isDefaults = IsDefaultsVariable(VariableName, VendorGuid);
    bool append = (Attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
    bool realWrite = (append || effectiveSize != 0) && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0;
    if (!realWrite) {
        return DeleteVariable(Store, Flash, Write, Phase, Platform, VariableName, VendorGuid, e, isDefaults);
    }

    EFI_STATUS status = EFI_SUCCESS;
    if (e.Current.Record != nullptr) {
        if (isDefaults) {
            EFI_TRY(CheckDefaultsReplacement(Store, Flash, Write, Phase, Platform, VariableName, effectiveSize, Data));
        }
        // Checked here as well as in the update writer, so that a write that
        // needs a rebuild cannot change the variable's attributes either.
        if (!AttributesMatchRecord(Attributes, e.Current.Record, e.Target)) {
            ReportRefusal(Platform, REFUSAL_ATTRIBUTES_CHANGE, VariableName, VendorGuid, Attributes);
            return EFI_INVALID_PARAMETER;
        }
        if (!tailClean) {
            return Rebuild(Store, Flash, Write, Platform, VariableName, VendorGuid, Attributes, effectiveSize, Data, e,
                           EFI_SUCCESS);
        }
        if (e.Target->Interface == nullptr) {
            return EFI_UNSUPPORTED;
        }
        UsageTracker usage = TrackUsage(Store, Write, e.Target);
        status = WriteUpdateRecord(Write, e.Current.Record, e.CurrentNameSize, Attributes, effectiveSize, Data,
                                   e.Current.Newest, &e.Auth, e.Target);
        if (!EFI_ERROR(status) && usage.Follows) {
            UINTN newSize = (append ? e.DataSize : 0) + effectiveSize;
            UsageResizeVariable(Flash, usage.Usage, e.Target, VariableName, e.Current.Record, e.DataSize, newSize);
        } else if (status == EFI_DEVICE_ERROR || !EFI_ERROR(status)) {
            RecountStoreUsage(Store, Flash, Write, e.Target);
        }
        if (!EFI_ERROR(status) && isDefaults) {
            // The defaults entries are opened from the main store.
            AfterStoreChange(Store, Write, Store.Stores.MainNvStore, StoreChange::DefaultsImage);
        }
    } else {
        if (isDefaults) {
            // No stored image yet: the new one is held against the firmware's.
            EFI_TRY(CheckDefaultsCreation(Store, Flash, Write, Phase, Platform, VariableName, effectiveSize, Data));
        }
        // A value that lives only in a defaults image keeps its attributes.
        if (e.Found.Record != nullptr && !AttributesMatchRecord(Attributes, e.Found.Record, e.Found.Store)) {
            ReportRefusal(Platform, REFUSAL_ATTRIBUTES_CHANGE, VariableName, VendorGuid, Attributes);
            return EFI_INVALID_PARAMETER;
        }
        // Writing a variable's default value over its defaults copy changes nothing.
        if (e.Data != nullptr && !append && e.DataSize == effectiveSize &&
            (effectiveSize == 0 || CompareMem(e.Data, Data, effectiveSize) == 0)) {
            return EFI_SUCCESS;
        }
        if (!tailClean) {
            return Rebuild(Store, Flash, Write, Platform, VariableName, VendorGuid, Attributes, effectiveSize, Data, e,
                           EFI_SUCCESS);
        }
        NvarRecord* record = AsRecord(e.Target->FreeSpace);
        UsageTracker usage = TrackUsage(Store, Write, e.Target);
        // An append to a default value stores the default followed by the new bytes.
        status = WriteNewRecord(Platform, VariableName, VendorGuid, Attributes, effectiveSize, Data, e.Target, nullptr,
                                &e.Auth, append ? e.Data : nullptr, append ? e.DataSize : 0);
        if (!EFI_ERROR(status) && usage.Follows) {
            UsageAddVariable(Flash, usage.Usage, e.Target, VariableName, VendorGuid, record);
        } else if (status == EFI_DEVICE_ERROR || !EFI_ERROR(status)) {
            RecountStoreUsage(Store, Flash, Write, e.Target);
        }
        if (!EFI_ERROR(status)) {
            if (isDefaults) {
                AfterStoreChange(Store, Write, Store.Stores.MainNvStore, StoreChange::DefaultsImage);
            } else if (e.Found.Record == nullptr) {
                CacheAdd(Store, record, e.Target);
            } else if (StoreIndex(Store.Stores, e.Target) < StoreIndex(Store.Stores, e.Found.Store)) {
                // The new record now supplies the value: the defaults image
                // that did lies behind the target in the table (in
                // manufacturing mode "StdDefaults" follows the main store).
                // A defaults image ahead of the target keeps answering.
                CacheAddOrUpdate(Store, record, e.Target);
            }
        }
    }
    if (status == EFI_OUT_OF_RESOURCES || (status == EFI_DEVICE_ERROR && !IsStoreTailClean(e.Target))) {
        return Rebuild(Store, Flash, Write, Platform, VariableName, VendorGuid, Attributes, effectiveSize, Data, e,
                       status);
    }
    return status;
}
