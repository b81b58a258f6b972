#include "varstore/auth/CertScratchPool.h"

#include "platform/Memory.h"

namespace {

constexpr UINTN HEADER_SIZE = sizeof(CertScratchPoolHeader);
constexpr UINTN DESCRIPTOR_SIZE = sizeof(CertScratchDescriptor);

CertScratchPoolHeader* HeaderOf(VOID* Pool) { return static_cast<CertScratchPoolHeader*>(Pool); }

CertScratchDescriptor* DescriptorAt(UINT64 Address)
{
    return reinterpret_cast<CertScratchDescriptor*>(static_cast<UINTN>(Address));
}

} // namespace

void InitCertScratchPool(VOID* Block)
{
    auto* pool = static_cast<CertScratchPoolHeader*>(Block);
    UINT64 base = reinterpret_cast<UINTN>(Block) + HEADER_SIZE;
    pool->Base = base;
    pool->Size = CERT_SCRATCH_POOL_SIZE - HEADER_SIZE;
    pool->Cursor = 0;
    pool->Top = base + pool->Size - DESCRIPTOR_SIZE;
    pool->HighWater = base;
}

void ResetCertScratchPool(VOID* Pool)
{
    CertScratchPoolHeader* pool = HeaderOf(Pool);
    if (pool == nullptr) {
        return;
    }
    ZeroMem(reinterpret_cast<VOID*>(static_cast<UINTN>(pool->Base)), pool->Size);
    pool->Cursor = pool->Top;
    CertScratchDescriptor* top = DescriptorAt(pool->Top);
    top->Address = pool->Base;
    top->Blocks = 0;
    top->InUse = FALSE;
    pool->HighWater = pool->Base;
}

VOID* CertScratchAlloc(VOID* Pool, UINTN Size)
{
    CertScratchPoolHeader* pool = HeaderOf(Pool);
    if (pool == nullptr) {
        return nullptr;
    }
    if (pool->Cursor == 0) {
        ResetCertScratchPool(Pool);
    }
    // Every allocation owns at least one block, so that no two live
    // allocations share an address.
    UINTN blocks = Size == 0 ? 1 : (Size + CERT_SCRATCH_BLOCK - 1) / CERT_SCRATCH_BLOCK;
    if (blocks > CERT_SCRATCH_MAX_BLOCKS) {
        return nullptr;
    }
    // First fit among the runs handed out before (and freed since).
    for (UINT64 at = pool->Cursor; at <= pool->Top; at += DESCRIPTOR_SIZE) {
        CertScratchDescriptor* d = DescriptorAt(at);
        if (!d->InUse && d->Blocks >= blocks) {
            d->InUse = TRUE;
            return reinterpret_cast<VOID*>(static_cast<UINTN>(d->Address));
        }
    }
    // A new run right after the newest one. The empty descriptor a reset
    // leaves at Top is taken for the first run; later runs get a new
    // descriptor below the newest.
    CertScratchDescriptor* newest = DescriptorAt(pool->Cursor);
    UINT64 run = newest->Address + UINT64(newest->Blocks) * CERT_SCRATCH_BLOCK;
    bool reuseInitial = pool->Cursor == pool->Top && newest->Blocks == 0;
    UINT64 slot = reuseInitial ? pool->Cursor : pool->Cursor - DESCRIPTOR_SIZE;
    if (run + blocks * CERT_SCRATCH_BLOCK > slot) {
        return nullptr;
    }
    pool->Cursor = slot;
    CertScratchDescriptor* d = DescriptorAt(slot);
    d->Address = run;
    d->Blocks = static_cast<UINT8>(blocks);
    d->InUse = TRUE;
    if (run > pool->HighWater) {
        pool->HighWater = run;
    }
    return reinterpret_cast<VOID*>(static_cast<UINTN>(run));
}

void CertScratchFree(VOID* Pool, VOID* Pointer)
{
    CertScratchPoolHeader* pool = HeaderOf(Pool);
    if (pool == nullptr || pool->Cursor == 0 || Pointer == nullptr) {
        return;
    }
    UINT64 address = reinterpret_cast<UINTN>(Pointer);
    for (UINT64 at = pool->Cursor; at <= pool->Top; at += DESCRIPTOR_SIZE) {
        CertScratchDescriptor* d = DescriptorAt(at);
        if (d->InUse && d->Address == address) {
            d->InUse = FALSE;
            ZeroMem(Pointer, UINTN(d->Blocks) * CERT_SCRATCH_BLOCK);
            return;
        }
    }
}
