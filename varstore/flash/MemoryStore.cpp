#include "varstore/flash/MemoryStore.h"

#include "platform/Memory.h"
#include "varstore/store/FlashStoreHeader.h"
#include "varstore/store/NvarRecord.h"

namespace {

EFI_STATUS MemoryBracket(const StoreInterface*, UINT8*, UINTN) { return EFI_SUCCESS; }

EFI_STATUS MemoryErase(const StoreInterface*, UINT8* Address, UINTN Size)
{
    SetMem(Address, Size, 0xFF);
    return EFI_SUCCESS;
}

EFI_STATUS MemoryWrite(const StoreInterface*, UINT8* Address, UINTN Size, const VOID* Source)
{
    if (Address != Source) {
        CopyMem(Address, Source, Size);
    }
    return EFI_SUCCESS;
}

EFI_STATUS ResetMemoryStoreContent(const PhaseFlags& Phase, const PlatformContext* Platform,
                                   const StoreInterface* This, UINT8* Base, UINTN Size)
{
    if (!Phase.AtRuntime) {
        ReportStatusCode(Platform, EFI_PROGRESS_CODE, NVRAM_PROGRESS_STORE_RESET);
    }
    // A store with a flash header keeps it; everything behind it is erased.
    UINTN header = FirstFileOffset(Base, Size);
    header = header == 0 ? 0 : header + FFS_FILE_HEADER_SIZE;
    if (header > Size) {
        header = Size;
    }
    if (EFI_ERROR(This->BeginUpdate(This, Base, Size))) {
        return EFI_DEVICE_ERROR;
    }
    EFI_STATUS erased = This->Erase(This, Base + header, Size - header);
    (void)This->EndUpdate(This, Base, Size); // the erase's outcome is the answer (StoreInterface.h)
    return EFI_ERROR(erased) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS MemoryFinishReset(const StoreInterface*, BOOLEAN, UINT8*) { return EFI_SUCCESS; }
EFI_STATUS MemoryConvertPointers(const StoreInterface*, UINT8*) { return EFI_SUCCESS; }
EFI_STATUS MemoryVerifyHeader(const StoreInterface*, UINT8*) { return EFI_SUCCESS; }
EFI_STATUS MemoryReload(const StoreInterface*, UINT8*, UINTN, BOOLEAN, UINT32*) { return EFI_SUCCESS; }

// The slots receive &Ops of the instance's MemoryInterface; Ops is its first member.
const MemoryInterface* AsMemory(const StoreInterface* This) { return reinterpret_cast<const MemoryInterface*>(This); }

[[nodiscard]] EFI_STATUS MemoryResetContent(const StoreInterface* This, UINT8* Base, UINTN Size)
{
    const MemoryInterface* memory = AsMemory(This);
    return ResetMemoryStoreContent(*memory->Phase, memory->Platform, This, Base, Size);
}

constexpr StoreInterface MemoryStoreTemplate = {
    MemoryBracket,     MemoryBracket,         MemoryErase,        MemoryWrite,  MemoryResetContent,
    MemoryFinishReset, MemoryConvertPointers, MemoryVerifyHeader, MemoryReload,
};

} // namespace

void InitMemoryInterface(MemoryInterface* Interface, const PhaseFlags* Phase, const PlatformContext* Platform)
{
    Interface->Ops = MemoryStoreTemplate;
    Interface->Phase = Phase;
    Interface->Platform = Platform;
}
