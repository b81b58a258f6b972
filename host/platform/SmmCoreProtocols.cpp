/*
 * Serves the two protocol tables with plain functions that get from This back to the host object
 * through ProtocolBinding. The constructors store the functions and the object's own address in
 * the binding; a copied object would still lead to the first one, which the deleted copy
 * operations prevent.
 */
#include "host/platform/SmmCoreProtocols.h"

namespace host {

namespace {

EFI_STATUS EFIAPI Base2InSmm(const EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram)
{
    if (This == nullptr || InSmram == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *InSmram = ProtocolBinding<EFI_SMM_BASE2_PROTOCOL, SmmBase2>::From(This).InSmm() ? TRUE : FALSE;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Base2GetSmstLocation(const EFI_SMM_BASE2_PROTOCOL* This, EFI_SMM_SYSTEM_TABLE2** Smst)
{
    if (This == nullptr || Smst == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const SmmBase2& base2 = ProtocolBinding<EFI_SMM_BASE2_PROTOCOL, SmmBase2>::From(This);
    // Outside SMM the caller's pointer is left unwritten.
    if (!base2.InSmm()) {
        return EFI_UNSUPPORTED;
    }
    *Smst = base2.Smst();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Access2GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* SmramMapSize,
                                         EFI_SMRAM_DESCRIPTOR* SmramMap)
{
    if (This == nullptr || SmramMapSize == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    const SmmAccess2& access2 = ProtocolBinding<EFI_SMM_ACCESS2_PROTOCOL, SmmAccess2>::From(This);
    constexpr UINTN needed = sizeof(EFI_SMRAM_DESCRIPTOR);
    // The size is tested before the map pointer, so a size query may pass a null map, as
    // ReadSmramRanges does with size 0.
    if (*SmramMapSize < needed) {
        *SmramMapSize = needed;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (SmramMap == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *SmramMap = access2.Descriptor();
    *SmramMapSize = needed;
    return EFI_SUCCESS;
}

} // namespace

SmmBase2::SmmBase2(EFI_SMM_SYSTEM_TABLE2* smst)
    : binding_{{Base2InSmm, Base2GetSmstLocation}, this}, smst_(smst)
{
}

// Only a reference to the arena is kept, so the arena must outlive this object.
SmmAccess2::SmmAccess2(const SmramArena& smram) : binding_{{Access2GetCapabilities}, this}, smram_(smram) {}

EFI_SMRAM_DESCRIPTOR SmmAccess2::Descriptor() const
{
    // The physical and CPU start are the same address. The state is closed, locked and cacheable:
    // 2 + 4 + 8 = 0xE.
    return EFI_SMRAM_DESCRIPTOR{smram_.Base(), smram_.Base(), smram_.Size(), RegionState};
}

} // namespace host
