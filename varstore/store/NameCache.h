// The name lookup cache: where each variable's header and newest records are
// and which store holds it, bucketed by the first character of the name.
// Only an accelerator: every hit is checked against the record, and when the
// cache cannot be sure, the lookup falls back to the full walk.
#pragma once

#include "varstore/store/NvramStore.h"

inline constexpr UINTN NAME_CACHE_BUCKETS = 27;
inline constexpr UINTN NAME_CACHE_PREFIX_CHARS = 8; // characters 2..8 of the name and a 0
inline constexpr UINTN NAME_CACHE_POOL_SIZE = 64 * 1024;

struct CacheNode {
    CacheNode* Next;
    CacheNode* Prev;
    NvarRecord* Record;      // header record
    NvarRecord* Newest;      // newest record of the chain, null = not yet known
    UINT32 StoreIndex;       // entry of the StoreTable
    CHAR16 Prefix[NAME_CACHE_PREFIX_CHARS];
};
static_assert(sizeof(CacheNode) == 56);
inline constexpr UINTN NAME_CACHE_NODES = NAME_CACHE_POOL_SIZE / sizeof(CacheNode);
static_assert(NAME_CACHE_NODES == 1170);

struct CacheBucket {
    UINT64 Count;            // variables entered, including those that got no node
    CacheNode* First;
    CacheNode* Last;
};

struct NameCache {
    UINT8* Pool;             // active while set
    UINTN PoolUsed;          // bump offset into the pool
    CacheNode* FreeFirst;
    CacheNode* FreeLast;
    UINT64 FreeCount;
    CacheBucket Buckets[NAME_CACHE_BUCKETS];
};

enum CacheLookupResult { CacheHit, CacheMissDefinite, CacheMissIncomplete };

// Makes the cache active over a pool of NAME_CACHE_POOL_SIZE bytes and builds it.
void CacheStart(UINT8* Pool);

// Switches the cache off for good (the operating system's runtime phase).
void CacheStop();

bool CacheIsActive();

// Looks Name/Guid up; on a hit fills the node, its store and the name size.
CacheLookupResult CacheLookup(const CHAR16* Name, const EFI_GUID* Guid, CacheNode** Node, NvramStore** Store,
                              UINTN* NameSize);
void CacheAdd(NvarRecord* Record, const NvramStore* Store);
void CacheAddOrUpdate(NvarRecord* Record, const NvramStore* Store);
void CacheRemove(CacheNode* Node);
void CacheForget(const CHAR16* Name, const EFI_GUID* Guid, const NvramStore* Store);
void CacheRebuild();
