#include "varstore/flash/FlashStore.h"

#include "platform/Memory.h"
#include "platform/Try.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/store/FlashStoreHeader.h"
#include "varstore/store/NvramStore.h"

namespace {

// The slots receive &Ops of the one FlashStoreInterface; Ops is its first member.
FlashStoreInterface* AsFlash(const StoreInterface* This)
{
    return const_cast<FlashStoreInterface*>(reinterpret_cast<const FlashStoreInterface*>(This));
}

bool AtRuntime(const FlashStoreInterface& flash) { return flash.Phase->AtRuntime != 0; }

void ReportFlashFailure(const FlashStoreInterface& flash)
{
    ReportStatusCode(flash.Platform, EFI_ERROR_CODE | EFI_ERROR_MAJOR, NVRAM_ERROR_FLASH_FAILURE);
}

UINT64 FlashAddressOf(const FlashStoreInterface* flash, const UINT8* address)
{
    return UINT64(INT64(reinterpret_cast<UINTN>(address)) + flash->CopyDelta);
}

void PointAtActiveCopy(FlashStoreInterface* flash, const UINT8* image)
{
    flash->CopyDelta = INT64(flash->ActiveCopy) - INT64(reinterpret_cast<UINTN>(image));
}

void SwapCopies(FlashStoreInterface* flash, const UINT8* image)
{
    UINT64 active = flash->ActiveCopy;
    flash->ActiveCopy = flash->BackupCopy;
    flash->BackupCopy = active;
    PointAtActiveCopy(flash, image);
}

[[nodiscard]] EFI_STATUS ReadFlash(FlashStoreInterface* flash, UINT64 address, UINTN size, VOID* buffer)
{
    return flash->Flash->FlashRead(address, size, buffer);
}

// The complemented state of a store header held in memory.
UINT8 HeaderState(const UINT8* header, UINTN size)
{
    UINTN offset = FirstFileOffset(header, size);
    if (offset == 0 || offset + FFS_OFFSET_STATE >= size || header[offset + FFS_OFFSET_STATE] == 0xFF) {
        return COPY_STATE_NO_HEADER;
    }
    return UINT8(~header[offset + FFS_OFFSET_STATE]);
}

bool IsErasedBytes(const UINT8* p, UINTN size)
{
    for (UINTN i = 0; i < size; ++i) {
        if (p[i] != 0xFF) {
            return false;
        }
    }
    return true;
}

bool IsErased(const UINT8* p, UINTN size)
{
    while (size >= 8 && (reinterpret_cast<UINTN>(p) & 7) == 0) {
        if (Load64(p) != ~UINT64(0)) {
            return false;
        }
        p += 8;
        size -= 8;
    }
    for (; size > 0; ++p, --size) {
        if (*p != 0xFF) {
            return false;
        }
    }
    return true;
}

// The service's own status when write-enable fails.
EFI_STATUS FlashBeginUpdate(const StoreInterface* This, UINT8* Address, UINTN Size)
{
    FlashStoreInterface* flash = AsFlash(This);
    EFI_STATUS status = flash->Flash->FlashWriteEnable(FlashAddressOf(flash, Address), Size);
    if (EFI_ERROR(status) && !AtRuntime(*flash)) {
        ReportFlashFailure(*flash);
    }
    return status;
}

EFI_STATUS FlashEndUpdate(const StoreInterface* This, UINT8* Address, UINTN Size)
{
    FlashStoreInterface* flash = AsFlash(This);
    return flash->Flash->FlashWriteDisable(FlashAddressOf(flash, Address), Size);
}

// EFI_DEVICE_ERROR when the erase failed; the image then holds what flash holds.
EFI_STATUS FlashErase(const StoreInterface* This, UINT8* Address, UINTN Size)
{
    FlashStoreInterface* flash = AsFlash(This);
    if (Size == 0 || IsErased(Address, Size)) {
        return EFI_SUCCESS; // nothing to erase: flash is not touched
    }
    BOOLEAN ok = EraseFlashRange(*flash, FlashAddressOf(flash, Address), Size);
    if (flash->CopyDelta == 0) {
        return ok ? EFI_SUCCESS : EFI_DEVICE_ERROR; // the image is the flash mapping itself
    }
    if (ok) {
        SetMem(Address, Size, 0xFF);
        return EFI_SUCCESS;
    }
    // The image again mirrors whatever flash now holds. A failed read-back
    // changes nothing: the caller learns of the failure either way.
    (void)ReadFlash(flash, FlashAddressOf(flash, Address), Size, Address);
    return EFI_DEVICE_ERROR;
}

// EFI_DEVICE_ERROR when programming failed; the image then holds what flash holds.
EFI_STATUS FlashWrite(const StoreInterface* This, UINT8* Address, UINTN Size, const VOID* Source)
{
    FlashStoreInterface* flash = AsFlash(This);
    if (Size == 0) {
        return EFI_SUCCESS;
    }
    if (FlashWriteChecked(*flash, FlashAddressOf(flash, Address), Size, Source)) {
        if (Source != Address) {
            CopyMem(Address, Source, Size);
        }
        return EFI_SUCCESS;
    }
    // As after a failed erase: the failure is the answer, the read-back a courtesy.
    (void)ReadFlash(flash, FlashAddressOf(flash, Address), Size, Address);
    return EFI_DEVICE_ERROR;
}

// Erases the active copy and writes the image's store header into it. On a
// failure the image is read back from flash, so it shows what flash holds.
[[nodiscard]] EFI_STATUS EraseCopyAndWriteHeader(FlashStoreInterface* flash, UINT8* Image, UINTN Size,
                                                 UINTN HeaderBytes)
{
    FLASH_ACCESS_SERVICE* service = flash->Flash;
    if (EFI_ERROR(service->FlashWriteEnable(flash->ActiveCopy, Size))) {
        return EFI_DEVICE_ERROR;
    }
    if (!EraseFlashRange(*flash, flash->ActiveCopy, Size)) {
        (void)service->FlashWriteDisable(flash->ActiveCopy, Size); // the write's own result is what counts
        // The erase failure is reported whether or not the read-back works.
        (void)ReadFlash(flash, flash->ActiveCopy, Size, Image);
        return EFI_DEVICE_ERROR;
    }
    BOOLEAN written = FlashWriteChecked(*flash, flash->ActiveCopy, HeaderBytes, Image);
    (void)service->FlashWriteDisable(flash->ActiveCopy, Size); // the write's own result is what counts
    if (!written) {
        // The write failure is reported whether or not the read-back works.
        (void)ReadFlash(flash, flash->ActiveCopy, HeaderBytes, Image);
        return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS FlashResetContent(const StoreInterface* This, UINT8* Image, UINTN Size)
{
    FlashStoreInterface* flash = AsFlash(This);
    flash->ImageSize = Size;
    if (!AtRuntime(*flash)) {
        ReportStatusCode(flash->Platform, EFI_PROGRESS_CODE, NVRAM_PROGRESS_STORE_RESET);
    }
    BOOLEAN headerOk = EnsureStoreHeader(Image, Size, TRUE);
    UINTN fileOffset = FirstFileOffset(Image, Size);
    if (fileOffset == 0 || fileOffset + FFS_FILE_HEADER_SIZE > Size) {
        return EFI_UNSUPPORTED;
    }
    UINTN header = fileOffset + FFS_FILE_HEADER_SIZE;

    if (flash->BackupCopy != 0) {
        if (!headerOk) {
            // The active copy's header had to be rebuilt: put it into flash
            // before that copy becomes the backup.
            EFI_TRY(EraseCopyAndWriteHeader(flash, Image, Size, header));
        }
        SwapCopies(flash, Image);
        Image[fileOffset + FFS_OFFSET_STATE] = RAW_STATE_NEW_COPY;
    } else {
        // The only copy is rewritten in place and is the current one,
        // whatever state (a torn one, say) its old header carried.
        Image[fileOffset + FFS_OFFSET_STATE] = RAW_STATE_CURRENT;
    }

    EFI_TRY(EraseCopyAndWriteHeader(flash, Image, Size, header));
    SetMem(Image + header, Size - header, 0xFF);
    return flash->BackupCopy != 0 ? EFI_SUCCESS : STORE_RESET_IN_PLACE;
}

[[nodiscard]] EFI_STATUS FlashFinishReset(const StoreInterface* This, BOOLEAN Failed, UINT8* Image)
{
    FlashStoreInterface* flash = AsFlash(This);
    if (flash->BackupCopy == 0) {
        return EFI_SUCCESS;
    }
    if (Failed) {
        SwapCopies(flash, Image);
        return EFI_SUCCESS;
    }
    // Retire the old copy first: until the new one is validated, the old
    // copy stays the only one the copy choice accepts.
    UINT8* stateByte = nullptr;
    UINT8 value = 0;
    EFI_TRY(StateByteUpdate(Image, flash->ImageSize, EFI_FILE_MARKED_FOR_UPDATE | EFI_FILE_DELETED | EFI_FILE_DATA_VALID,
                            &stateByte, &value));
    FLASH_ACCESS_SERVICE* service = flash->Flash;
    UINT64 oldState = flash->BackupCopy + UINT64(stateByte - Image);
    // The value comes from the new copy's state; the old copy's own byte may
    // have cleared bits the new one has not (a damaged copy being replaced).
    // Programming can only clear bits: ask for no other change, so that a
    // part that verifies what it programmed does not fail the retirement.
    UINT8 oldRaw = 0xFF;
    if (!EFI_ERROR(ReadFlash(flash, oldState, 1, &oldRaw))) {
        value = UINT8(value & oldRaw);
    }
    if (EFI_ERROR(service->FlashWriteEnable(oldState, 1))) {
        return EFI_DEVICE_ERROR;
    }
    BOOLEAN retired = FlashWriteChecked(*flash, oldState, 1, &value);
    (void)service->FlashWriteDisable(oldState, 1); // the write's own result is what counts
    if (!retired) {
        return EFI_DEVICE_ERROR;
    }

    EFI_TRY(StateByteUpdate(Image, flash->ImageSize, EFI_FILE_MARKED_FOR_UPDATE | EFI_FILE_DATA_VALID, &stateByte,
                            &value));
    if (EFI_ERROR(This->BeginUpdate(This, stateByte, 1))) {
        return EFI_DEVICE_ERROR;
    }
    EFI_STATUS validated = This->Write(This, stateByte, 1, &value);
    (void)This->EndUpdate(This, stateByte, 1); // the state byte's write is the answer (StoreInterface.h)
    return EFI_ERROR(validated) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// In SMM, addresses are physical and stay valid: converting only follows a
// move of the image.
[[nodiscard]] EFI_STATUS FlashConvertPointers(const StoreInterface* This, UINT8* NewBase)
{
    PointAtActiveCopy(AsFlash(This), NewBase);
    return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS FlashVerifyHeader(const StoreInterface* This, UINT8* Image)
{
    FlashStoreInterface* flash = AsFlash(This);
    UINTN fileOffset = FirstFileOffset(Image, flash->ImageSize);
    if (fileOffset == 0 || fileOffset + FFS_OFFSET_STATE >= flash->ImageSize) {
        return EFI_INVALID_PARAMETER;
    }
    UINT8 raw = Image[fileOffset + FFS_OFFSET_STATE];
    UINT8 own = raw == 0xFF ? COPY_STATE_NO_HEADER : UINT8(~raw);
    if ((own & EFI_FILE_DATA_VALID) == 0) {
        return EFI_INVALID_PARAMETER;
    }
    UINTN stateOffset = fileOffset + FFS_OFFSET_STATE;
    UINT8 active = ReadCopyState(flash->Flash, flash->ActiveCopy, stateOffset);
    UINT8 backup =
        flash->BackupCopy != 0 ? ReadCopyState(flash->Flash, flash->BackupCopy, stateOffset) : COPY_STATE_NO_HEADER;
    BOOLEAN backupUsable = FALSE;
    if (own == active && (backup == COPY_STATE_NO_HEADER || PreferCopy(active, backup, &backupUsable))) {
        return EFI_SUCCESS;
    }
    // Flash holds another valid store than the image, or none usable.
    if (active == COPY_STATE_VALID_UNMARKED || (flash->BackupCopy != 0 && backup == COPY_STATE_VALID_UNMARKED)) {
        return EFI_MEDIA_CHANGED;
    }
    return EFI_VOLUME_CORRUPTED;
}

// What Reload learnt of one copy from its first bytes.
struct CopyProbe {
    UINT8 State;        // complemented state; COPY_STATE_NO_HEADER when unusable by its header
    UINTN StateOffset;  // offset of its State byte, 0 without a valid header
    UINT8 StateIfLengthRight; // the state it would have if only its FvLength were right
    BOOLEAN LengthOnly; // its header is valid but for FvLength
};

// The state of a copy whose first HeaderProbe bytes are in Header. A copy
// whose firmware-volume length is not the store size cannot be loaded, so it
// counts as one without a header. Damage (as opposed to an erased or a
// half-written copy, which power cuts leave behind) is reported once.
CopyProbe ProbeCopy(const PlatformContext* Platform, const UINT8* Header, UINTN ProbeSize, UINTN StoreSize, UINT8 Copy)
{
    CopyProbe probe{HeaderState(Header, ProbeSize), 0, COPY_STATE_NO_HEADER, FALSE};
    UINTN fileOffset = FirstFileOffset(Header, ProbeSize);
    if (fileOffset != 0 && fileOffset + FFS_OFFSET_STATE < ProbeSize) {
        probe.StateOffset = fileOffset + FFS_OFFSET_STATE;
    }
    UINT8 reason = 0;
    if (fileOffset == 0) {
        if (!IsErasedBytes(Header, ProbeSize)) {
            reason = NVRAM_DETAIL_BAD_HEADER;
        }
    } else if (Load64(Header + FV_OFFSET_LENGTH) != StoreSize) {
        probe.StateIfLengthRight = probe.State;
        probe.LengthOnly = probe.StateOffset != 0;
        // A retired copy is never loaded again and goes at the next rewrite.
        bool retired = IsUsableCopyState(probe.State) && (probe.State & EFI_FILE_DELETED) != 0;
        probe.State = COPY_STATE_NO_HEADER;
        reason = retired ? 0 : NVRAM_DETAIL_BAD_LENGTH;
    } else if (!IsUsableCopyState(probe.State) && probe.State != COPY_STATE_NO_HEADER &&
               probe.State != COPY_STATE_NEW) {
        reason = NVRAM_DETAIL_NOT_USABLE;
    }
    if (reason != 0) {
        ReportNvramError(Platform, NVRAM_ERROR_STORE_DAMAGED, Copy, reason, 0, 0);
    }
    return probe;
}

// Programs the retired state into the copy at Address, whose state byte
// (complemented State) lies at StateOffset.
BOOLEAN RetireCopy(FlashStoreInterface* flash, UINT64 Address, UINT8 State, UINTN StateOffset)
{
    UINT8 raw = UINT8(~State & ~(EFI_FILE_MARKED_FOR_UPDATE | EFI_FILE_DELETED | EFI_FILE_DATA_VALID));
    UINT64 stateByte = Address + StateOffset;
    FLASH_ACCESS_SERVICE* service = flash->Flash;
    if (EFI_ERROR(service->FlashWriteEnable(stateByte, 1))) {
        return FALSE;
    }
    BOOLEAN retired = FlashWriteChecked(*flash, stateByte, 1, &raw);
    (void)service->FlashWriteDisable(stateByte, 1); // the write's own result is what counts
    return retired;
}

// Whether the store image's record area walks to its end without damage.
bool RecordAreaWalksCleanly(UINT8* Image, UINTN Size)
{
    UINT32 fileOffset = FirstFileOffset(Image, Size);
    if (fileOffset == 0 || fileOffset + FFS_FILE_HEADER_SIZE > Size) {
        return false;
    }
    NvramStore store{};
    store.Base = Image;
    store.Size = Size;
    store.HeaderSize = fileOffset + UINT32(FFS_FILE_HEADER_SIZE);
    store.Flags = NVRAM_STORE_NON_VOLATILE;
    ResetStore(&store);
    ScanStore(&store);
    UnservedRecords unserved;
    FindUnservedRecords(&store, &unserved);
    UINTN damage = 0;
    return unserved.Count == 0 && !FindDamagedRecord(&store, &damage);
}

// A copy whose FvLength alone is wrong would be current by its state: when
// its records walk cleanly they are worth more than an older copy or an
// empty store. Reads it into Image and says whether to take it.
[[nodiscard]] EFI_STATUS TakeCopyWithWrongLength(FlashStoreInterface* flash, const CopyProbe& main,
                                                 const CopyProbe& backup, UINT8* Image, UINTN Size, bool* UseMain,
                                                 bool* UseBackup)
{
    *UseMain = *UseBackup = false;
    if (!main.LengthOnly && !backup.LengthOnly) {
        return EFI_SUCCESS;
    }
    BOOLEAN backupUsable = FALSE;
    BOOLEAN mainWins = PreferCopy(main.LengthOnly ? main.StateIfLengthRight : main.State,
                                  backup.LengthOnly ? backup.StateIfLengthRight : backup.State, &backupUsable);
    bool wantMain = mainWins && main.LengthOnly;
    bool wantBackup = !mainWins && backupUsable && backup.LengthOnly && flash->BackupCopy != 0;
    if (!wantMain && !wantBackup) {
        return EFI_SUCCESS;
    }
    EFI_TRY(ReadFlash(flash, wantMain ? flash->ActiveCopy : flash->BackupCopy, Size, Image));
    if (RecordAreaWalksCleanly(Image, Size)) {
        *UseMain = wantMain;
        *UseBackup = wantBackup;
    }
    return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS FlashReload(const StoreInterface* This, UINT8* Image, UINTN Size, BOOLEAN NoRepair,
                                     UINT32* HeaderSize)
{
    constexpr UINTN HeaderProbe = 0x100;
    FlashStoreInterface* flash = AsFlash(This);
    flash->ImageSize = Size;
    if (Size < HeaderProbe) {
        return EFI_OUT_OF_RESOURCES;
    }
    EFI_TRY(ReadFlash(flash, flash->ActiveCopy, HeaderProbe, Image));
    CopyProbe main = ProbeCopy(flash->Platform, Image, HeaderProbe, Size, NVRAM_DETAIL_COPY_MAIN);
    CopyProbe backup{COPY_STATE_NO_HEADER, 0, COPY_STATE_NO_HEADER, FALSE};
    if (flash->BackupCopy != 0) {
        if (Size < 2 * HeaderProbe) {
            return EFI_OUT_OF_RESOURCES;
        }
        EFI_TRY(ReadFlash(flash, flash->BackupCopy, HeaderProbe, Image + HeaderProbe));
        backup = ProbeCopy(flash->Platform, Image + HeaderProbe, HeaderProbe, Size, NVRAM_DETAIL_COPY_BACKUP);
    }
    BOOLEAN backupUsable = FALSE;
    BOOLEAN keep = PreferCopy(main.State, backup.State, &backupUsable);
    bool lengthMain = false;
    bool lengthBackup = false;
    EFI_TRY(TakeCopyWithWrongLength(flash, main, backup, Image, Size, &lengthMain, &lengthBackup));
    if (lengthMain || lengthBackup) {
        keep = lengthMain ? TRUE : FALSE;
        backupUsable = lengthBackup ? TRUE : FALSE;
    }
    CopyProbe other = backup; // the copy that is not loaded
    if (!keep && backupUsable) {
        UINT64 active = flash->ActiveCopy;
        flash->ActiveCopy = flash->BackupCopy;
        flash->BackupCopy = active;
        other = main;
        keep = TRUE;
    }
    PointAtActiveCopy(flash, Image);
    EFI_TRY(ReadFlash(flash, flash->ActiveCopy, Size, Image));

    EFI_STATUS status = EFI_SUCCESS;
    if (!keep) {
        if (NoRepair) {
            status = EFI_VOLUME_CORRUPTED;
        } else {
            EFI_STATUS reset = This->ResetContent(This, Image, Size);
            EFI_STATUS finish = This->FinishReset(This, EFI_ERROR(reset), Image);
            status = !EFI_ERROR(reset) && !EFI_ERROR(finish) ? RELOAD_STORE_RECREATED : EFI_DEVICE_ERROR;
        }
    }
    bool lengthRepaired = lengthMain || lengthBackup;
    if (lengthRepaired) {
        Store64(Image + FV_OFFSET_LENGTH, Size); // flash keeps the wrong one until the rebuild
    }
    if (!EFI_ERROR(status) && Load64(Image + FV_OFFSET_LENGTH) != Size) {
        status = EFI_INVALID_PARAMETER;
    }
    if (!NoRepair && !EFI_ERROR(status) && HeaderState(Image, Size) == COPY_STATE_VALID_UNMARKED) {
        // A valid copy that was never marked current (a fresh image, or one
        // whose rewrite was cut before the old copy was retired): mark it.
        // Another usable copy is retired first, as a commit does, so that at
        // no point two copies are current and the next boot could go back
        // to the other one.
        UINT8* stateByte = nullptr;
        UINT8 value = 0;
        if (flash->BackupCopy != 0 && IsUsableCopyState(other.State) && other.StateOffset != 0 &&
            !RetireCopy(flash, flash->BackupCopy, other.State, other.StateOffset)) {
            status = EFI_DEVICE_ERROR;
        } else if (EFI_ERROR(StateByteUpdate(Image, Size, EFI_FILE_MARKED_FOR_UPDATE, &stateByte, &value)) ||
                   EFI_ERROR(This->BeginUpdate(This, stateByte, 1))) {
            status = EFI_DEVICE_ERROR;
        } else {
            EFI_STATUS marked = This->Write(This, stateByte, 1, &value);
            (void)This->EndUpdate(This, stateByte, 1); // the mark's write is the answer (StoreInterface.h)
            status = EFI_ERROR(marked) ? EFI_DEVICE_ERROR : RELOAD_STATE_UPDATED;
        }
    }
    if (HeaderSize != nullptr) {
        UINT32 fileOffset = FirstFileOffset(Image, Size);
        *HeaderSize = fileOffset == 0 ? 0 : fileOffset + UINT32(FFS_FILE_HEADER_SIZE);
    }
    return lengthRepaired && !EFI_ERROR(status) ? RELOAD_HEADER_REPAIRED : status;
}

constexpr StoreInterface FlashStoreTemplate = {
    FlashBeginUpdate,  FlashEndUpdate,       FlashErase,        FlashWrite,  FlashResetContent,
    FlashFinishReset,  FlashConvertPointers, FlashVerifyHeader, FlashReload,
};

} // namespace

void InitFlashStoreInterface(FlashStoreInterface* Interface, ScratchPool* Scratch, const PhaseFlags* Phase,
                             const PlatformContext* Platform, FLASH_ACCESS_SERVICE* Flash, UINT64 ActiveCopy,
                             UINT64 BackupCopy)
{
    Interface->Ops = FlashStoreTemplate;
    Interface->Flash = Flash;
    Interface->ActiveCopy = ActiveCopy;
    Interface->BackupCopy = BackupCopy;
    Interface->CopyDelta = 0;
    Interface->ImageSize = 0;
    Interface->Scratch = Scratch;
    Interface->Phase = Phase;
    Interface->Platform = Platform;
}

BOOLEAN FlashWriteChecked(const FlashStoreInterface& Flash, UINT64 Address, UINTN Size, const VOID* Buffer)
{
    if (Size == 0) {
        return TRUE;
    }
    if (EFI_ERROR(Flash.Flash->FlashWrite(Address, Size, const_cast<VOID*>(Buffer)))) {
        if (!AtRuntime(Flash)) {
            ReportFlashFailure(Flash);
        }
        return FALSE;
    }
    return TRUE;
}

BOOLEAN EraseFlashRange(const FlashStoreInterface& Flash, UINT64 Address, UINTN Size)
{
    if (Size == 0) {
        return TRUE;
    }
    FLASH_ACCESS_SERVICE* service = Flash.Flash;
    constexpr UINT64 BlockMask = FLASH_BLOCK_SIZE - 1;
    UINTN head = Address & BlockMask;                          // kept bytes in front of the range
    UINTN tail = BlockMask - ((Address + Size - 1) & BlockMask); // kept bytes behind it
    UINT64 blockStart = Address - head;
    UINT64 end = Address + Size;

    UINT8* kept = nullptr;
    BOOLEAN ok = TRUE;
    if (head + tail != 0) {
        kept = static_cast<UINT8*>(AllocScratch(*Flash.Scratch, head + tail));
        ok = kept != nullptr && (head == 0 || !EFI_ERROR(service->FlashRead(blockStart, head, kept))) &&
             (tail == 0 || !EFI_ERROR(service->FlashRead(end, tail, kept + head)));
    }
    if (ok) {
        ok = !EFI_ERROR(service->FlashErase(Address, Size));
        if (ok && head != 0) {
            ok = FlashWriteChecked(Flash, blockStart, head, kept);
        }
        if (ok && tail != 0) {
            ok = FlashWriteChecked(Flash, end, tail, kept + head);
        }
    }
    if (kept != nullptr) {
        FreeScratch(*Flash.Scratch, kept);
    }
    if (!ok) {
        ReportFlashFailure(Flash);
    }
    return ok;
}

BOOLEAN EnsureStoreHeader(UINT8* Image, UINTN Size, BOOLEAN Repair)
{
    if (FirstFileOffset(Image, Size) != 0 && Load64(Image + FV_OFFSET_LENGTH) == Size) {
        return TRUE;
    }
    if (Repair && Size >= FV_HEADER_LENGTH + FFS_FILE_HEADER_SIZE) {
        Store32(Image + FV_OFFSET_SIGNATURE, FV_SIGNATURE);
        Store16(Image + FV_OFFSET_HEADER_LENGTH, FV_HEADER_LENGTH);
        Store16(Image + FV_OFFSET_EXT_HEADER_OFFSET, 0);
        Store64(Image + FV_OFFSET_LENGTH, Size);
        Image[FV_HEADER_LENGTH + FFS_OFFSET_STATE] = RAW_STATE_CURRENT;
    }
    return FALSE;
}

EFI_STATUS StateByteUpdate(UINT8* Image, UINTN ImageSize, UINT8 StateBits, UINT8** StateByte, UINT8* RawValue)
{
    UINTN fileOffset = FirstFileOffset(Image, ImageSize);
    if (fileOffset == 0 || fileOffset + FFS_OFFSET_STATE >= ImageSize) {
        return EFI_DEVICE_ERROR;
    }
    // States are stored inverted: adding a state bit clears it in the byte.
    *StateByte = Image + fileOffset + FFS_OFFSET_STATE;
    *RawValue = UINT8(**StateByte & ~StateBits);
    return EFI_SUCCESS;
}

UINT8 ReadCopyState(FLASH_ACCESS_SERVICE* Flash, UINT64 CopyAddress, UINTN StateOffset)
{
    UINT32 signature = 0;
    if (EFI_ERROR(Flash->FlashRead(CopyAddress + FV_OFFSET_SIGNATURE, sizeof(signature), &signature)) ||
        signature != FV_SIGNATURE) {
        return COPY_STATE_NO_HEADER;
    }
    UINT8 raw = 0xFF;
    if (EFI_ERROR(Flash->FlashRead(CopyAddress + StateOffset, 1, &raw)) || raw == 0xFF) {
        return COPY_STATE_NO_HEADER;
    }
    return UINT8(~raw);
}

BOOLEAN IsUsableCopyState(UINT8 State)
{
    return (State & EFI_FILE_DATA_VALID) != 0 && (State & (EFI_FILE_HEADER_INVALID | 0x40 | 0x80)) == 0;
}

BOOLEAN PreferCopy(UINT8 MainState, UINT8 BackupState, BOOLEAN* BackupUsable)
{
    bool mainUsable = IsUsableCopyState(MainState);
    bool backupUsable = IsUsableCopyState(BackupState);
    if (BackupUsable != nullptr) {
        *BackupUsable = backupUsable;
    }
    if (!mainUsable) {
        return FALSE; // the backup, if usable, is current; else neither is
    }
    if (!backupUsable || (BackupState & EFI_FILE_DELETED) != 0) {
        return TRUE;
    }
    if ((MainState & EFI_FILE_DELETED) != 0) {
        return FALSE;
    }
    if ((MainState & EFI_FILE_MARKED_FOR_UPDATE) != 0) {
        return (BackupState & EFI_FILE_MARKED_FOR_UPDATE) != 0;
    }
    return TRUE;
}
