/*
 * Fills a PlatformContext from the boot services and later gives back the one allocation made for
 * it. The flag from Base2 decides the path: in SMM the SMM system table is fetched first, because
 * ReadSmramRanges allocates from its pool. ReleasePlatformContext frees the range list through the
 * same table, so the context must keep its Smst until then.
 */
#include "host/platform/PlatformContextSetup.h"

#include "platform/Guids.h"
#include "platform/Memory.h"
#include "platform/Try.h"

namespace host {

namespace {

// Size query, then the descriptors into SMRAM pool.
EFI_STATUS ReadSmramRanges(EFI_BOOT_SERVICES* bs, PlatformContext* context)
{
    EFI_SMM_ACCESS2_PROTOCOL* access2 = nullptr;
    EFI_TRY(bs->LocateProtocol(&EFI_SMM_ACCESS2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&access2)));
    UINTN size = 0;
    EFI_STATUS status = access2->GetCapabilities(access2, &size, nullptr);
    // The query passes size 0, so EFI_BUFFER_TOO_SMALL is the expected answer. A success here
    // means there is nothing to read and becomes EFI_NOT_FOUND; other errors are passed on.
    if (status != EFI_BUFFER_TOO_SMALL) {
        return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
    }
    VOID* ranges = nullptr;
    EFI_TRY(context->Smst->SmmAllocatePool(EfiRuntimeServicesData, size, &ranges));
    status = access2->GetCapabilities(access2, &size, static_cast<EFI_SMRAM_DESCRIPTOR*>(ranges));
    if (EFI_ERROR(status)) {
        // The context does not point to the buffer yet, so ReleasePlatformContext could not free
        // it.
        context->Smst->SmmFreePool(ranges);
        return status;
    }
    context->SmramRanges = static_cast<EFI_SMRAM_DESCRIPTOR*>(ranges);
    // The count uses the size left by the second call, which SmmAccess2 sets to the bytes written.
    context->SmramRangeCount = size / sizeof(EFI_SMRAM_DESCRIPTOR);
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS FillPlatformContext(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable, PlatformContext* context)
{
    // Zeroing first leaves the pointers of absent optional protocols null and lets
    // ReleasePlatformContext see that no ranges were read.
    ZeroMem(context, sizeof(*context));
    context->ImageHandle = imageHandle;
    context->SystemTable = systemTable;
    context->BootServices = systemTable->BootServices;
    context->BootRuntimeServices = systemTable->RuntimeServices;
    EFI_BOOT_SERVICES* bs = systemTable->BootServices;

    EFI_SMM_BASE2_PROTOCOL* base2 = nullptr;
    EFI_TRY(bs->LocateProtocol(&EFI_SMM_BASE2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&base2)));
    EFI_TRY(base2->InSmm(base2, &context->InSmm));
    VOID* protocol = nullptr;
    if (context->InSmm) {
        EFI_TRY(base2->GetSmstLocation(base2, &context->Smst));
        EFI_TRY(ReadSmramRanges(bs, context));
        // From here on a failed lookup only leaves its pointer null, so the call cannot fail after
        // the ranges are allocated.
        if (context->Smst->SmmLocateProtocol(&EFI_SMM_STATUS_CODE_PROTOCOL_GUID, nullptr, &protocol) == EFI_SUCCESS) {
            context->SmmStatusCode = static_cast<EFI_SMM_STATUS_CODE_PROTOCOL*>(protocol);
        }
    }
    if (bs->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &protocol) == EFI_SUCCESS) {
        context->RuntimeStatusCode = static_cast<EFI_STATUS_CODE_RUNTIME_PROTOCOL*>(protocol);
    }
    return EFI_SUCCESS;
}

void ReleasePlatformContext(PlatformContext* context)
{
    // Outside SMM both pointers are null and nothing is freed; clearing the list below makes a
    // second call harmless.
    if (context->SmramRanges != nullptr && context->Smst != nullptr) {
        context->Smst->SmmFreePool(context->SmramRanges);
    }
    context->SmramRanges = nullptr;
    context->SmramRangeCount = 0;
}

} // namespace host
