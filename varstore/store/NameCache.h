// The name lookup cache: where each variable's header and newest records are
// and which store holds it, in buckets chosen by a hash of the name and GUID.
// Only an accelerator: every hit is checked against the record, and when the
// cache cannot be sure, the lookup falls back to the full walk.
//
// The pool is sized at start-up from the stores: one node for every header
// record they can hold, so that a full store never runs out of nodes, and a
// bucket for every two nodes, so that chains stay short however many
// variables there are.
#pragma once

#include "varstore/store/NvramStore.h"

// The smallest header record a lookup can find: the header, a GUID index
// and the terminator of an empty name.
inline constexpr UINTN NAME_CACHE_MIN_RECORD = NVAR_HEADER_SIZE + 2;
inline constexpr UINT32 NAME_CACHE_NO_NODE = 0;
inline constexpr UINT32 NAME_CACHE_NEWEST_UNKNOWN = 0xFFFFFFFF;
// Below this a pool is not worth taking (the size of the fixed pool before).
inline constexpr UINTN NAME_CACHE_SMALLEST_POOL = 64 * 1024;

// Records are kept as offsets from their store's Base, nodes as numbers + 1,
// so that a node costs 20 bytes of SMRAM.
struct CacheNode {
    UINT32 Next;       // next node of the bucket or the free list, NAME_CACHE_NO_NODE at the end
    UINT32 Hash;       // VariableHash of the name and GUID
    UINT32 Record;     // header record
    UINT32 Newest;     // newest record of the chain, NAME_CACHE_NEWEST_UNKNOWN = not yet known
    UINT32 StoreIndex; // entry of the StoreTable
};
static_assert(sizeof(CacheNode) == 20);

struct NameCache {
    UINT8* Pool;        // active while set
    UINTN PoolSize;
    UINT32* Buckets;    // first node of each bucket
    UINT32 BucketMask;  // buckets - 1, a power of two
    CacheNode* Nodes;   // node n is Nodes[n - 1]
    UINT32 NodeCount;
    UINT32 NodesUsed;   // handed out from the pool
    UINT32 FreeFirst;   // nodes given back
    UINT32 Unplaced;    // variables entered without a node since the last rebuild
};

// The pool for stores of StoreBytes bytes in all: every header record they
// can hold gets a node, and there is a bucket for every two nodes.
UINTN CachePoolSizeFor(UINT64 StoreBytes);

enum CacheLookupResult { CacheHit, CacheMissDefinite, CacheMissIncomplete };

struct StoreContext;
struct StoreTable;

// Makes the cache active over a pool of PoolSize bytes (8-byte aligned) and
// builds it from the store table.
void CacheStart(StoreContext& Store, UINT8* Pool, UINTN PoolSize);

// Switches the cache off for good (the operating system's runtime phase).
void CacheStop(NameCache& Cache);

bool CacheIsActive(const NameCache& Cache);

// What a hit found.
struct CacheAnswer {
    CacheNode* Node;
    NvarRecord* Record;
    NvarRecord* Newest;
    NvramStore* Store;
    UINT32 StoreIndex;
    UINTN NameSize;
};

// Looks Name/Guid up; on a hit fills Answer.
CacheLookupResult CacheLookup(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, CacheAnswer* Answer);
// Record is a header record of RecordStore, an entry of the store table.
void CacheAdd(StoreContext& Store, NvarRecord* Record, const NvramStore* RecordStore);
void CacheAddOrUpdate(StoreContext& Store, NvarRecord* Record, const NvramStore* RecordStore);
void CacheRemove(NameCache& Cache, CacheNode* Node);
void CacheForget(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, const NvramStore* RecordStore);
void CacheRebuild(StoreContext& Store);

// The header record a node points at, in the store of the table it names.
NvarRecord* CacheNodeRecord(const StoreTable& Stores, const CacheNode* Node);
