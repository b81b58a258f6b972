// The certificate parser's working memory: one 64 KiB block of SMRAM reserved
// at start-up, so that parsing a certificate never touches the SMM pool. The
// block begins with a 40-byte header; allocations are runs of 128-byte blocks
// taken upward from Base, each with a 16-byte descriptor taken downward from
// Top. The pool is reset around every certificate, which returns everything.
#pragma once

#include "platform/BaseTypes.h"

inline constexpr UINTN CERT_SCRATCH_POOL_SIZE = 0x10000;
inline constexpr UINTN CERT_SCRATCH_BLOCK = 128;
inline constexpr UINTN CERT_SCRATCH_MAX_BLOCKS = 255; // a descriptor counts blocks in one byte

struct CertScratchPoolHeader {
    UINT64 Base;      // first allocatable byte (the block's address + 40)
    UINT64 Size;      // bytes from Base to the end of the block
    UINT64 Cursor;    // lowest descriptor in use; 0 until the first reset
    UINT64 Top;       // highest descriptor slot, Base + Size - 16
    UINT64 HighWater; // highest block run handed out since the last reset
};
static_assert(sizeof(CertScratchPoolHeader) == 40);
static_assert(offsetof(CertScratchPoolHeader, Cursor) == 16);
static_assert(offsetof(CertScratchPoolHeader, HighWater) == 32);

struct CertScratchDescriptor {
    UINT64 Address;   // start of the block run
    UINT8 Blocks;     // its length in 128-byte blocks
    UINT8 InUse;
    UINT8 Reserved[6];
};
static_assert(sizeof(CertScratchDescriptor) == 16);
static_assert(offsetof(CertScratchDescriptor, Blocks) == 8);
static_assert(offsetof(CertScratchDescriptor, InUse) == 9);

// Lays out the header of a freshly reserved CERT_SCRATCH_POOL_SIZE block
// (8-byte aligned); the driver keeps it as AuthContext::CertScratchPool. The
// functions below take that block as Pool, null when the driver has none.
void InitCertScratchPool(VOID* Block);

// Forgets every allocation and zeroes the pool. Nothing happens without a pool.
void ResetCertScratchPool(VOID* Pool);

// Size bytes of zeroed memory, or null: no pool, more than 255 blocks, or the
// pool is full (the new run would reach the descriptors).
VOID* CertScratchAlloc(VOID* Pool, UINTN Size);

// Returns an allocation; its blocks are zeroed and may be handed out again.
// An address that is no allocation changes nothing.
void CertScratchFree(VOID* Pool, VOID* Pointer);
