#include "varstore/flash/StorePages.h"

namespace {

constexpr UINT64 PAGE_SIZE = 0x1000;

// Dividing before rounding up keeps a huge Size from wrapping; 0x1001 bytes give 1 + 1 = 2 pages.
UINT64 PagesFor(UINT64 Size) { return Size / PAGE_SIZE + ((Size % PAGE_SIZE) != 0 ? 1 : 0); }

} // namespace

VOID* AllocateStorePages(const PlatformContext* Platform, UINT64 Size)
{
    EFI_SMM_SYSTEM_TABLE2* smst = Platform->Smst;
    if (smst == nullptr || Size == 0 || Size > ~UINT64(0) - PAGE_SIZE) {
        return nullptr;
    }
    EFI_PHYSICAL_ADDRESS address = 0;
    if (EFI_ERROR(smst->SmmAllocatePages(AllocateAnyPages, EfiRuntimeServicesData, UINTN(PagesFor(Size)), &address))) {
        return nullptr;
    }
    return reinterpret_cast<VOID*>(UINTN(address));
}

void FreeStorePages(const PlatformContext* Platform, VOID* Pages, UINT64 Size)
{
    EFI_SMM_SYSTEM_TABLE2* smst = Platform->Smst;
    if (smst != nullptr && Pages != nullptr && Size != 0) {
        // Our own pages; a refusal leaves nothing to undo.
        (void)smst->SmmFreePages(EFI_PHYSICAL_ADDRESS(reinterpret_cast<UINTN>(Pages)), UINTN(PagesFor(Size)));
    }
}
