#include "varstore/store/NameCache.h"

#include "varstore/store/StoreContext.h"
#include "varstore/store/VariableHash.h"

namespace {

CacheNode* NodeAt(const NameCache& cache, UINT32 number)
{
    return number == NAME_CACHE_NO_NODE ? nullptr : &cache.Nodes[number - 1];
}
UINT32 NumberOf(const NameCache& cache, const CacheNode* node) { return UINT32(node - cache.Nodes) + 1; }
UINT32* BucketOf(const NameCache& cache, UINT32 hash) { return &cache.Buckets[hash & cache.BucketMask]; }

NvramStore* NodeStore(StoreTable& table, const CacheNode* node)
{
    return node->StoreIndex < table.Count ? &table.Entries[node->StoreIndex] : nullptr;
}

NvarRecord* RecordIn(const NvramStore* store, UINT32 offset) { return AsRecord(store->Base + offset); }
UINT32 OffsetIn(const NvramStore* store, const NvarRecord* record)
{
    return UINT32(BytesBetween(store->Base, record));
}

// The node's header record still describes a variable of its store. Checked
// in full, not as a walk steps through a verified image: a node is only a
// hint, and every answer it gives is held against the record.
bool NodeIsCurrent(const CacheNode* node, const NvramStore* store, bool requireLive)
{
    if (store == nullptr || node->Record >= store->Size) {
        return false;
    }
    const NvarRecord* record = RecordIn(store, node->Record);
    if (!IsRecordWellFormed(record, store)) {
        return false;
    }
    return !requireLive || (RecordFlags(record) & (NVAR_VALID | NVAR_DATA_ONLY)) == NVAR_VALID;
}

CacheNode* TakeNode(NameCache& cache)
{
    if (cache.NodesUsed < cache.NodeCount) {
        return &cache.Nodes[cache.NodesUsed++];
    }
    CacheNode* node = NodeAt(cache, cache.FreeFirst);
    if (node != nullptr) {
        cache.FreeFirst = node->Next;
    }
    return node;
}

// The node of Name/Guid (of that hash); with requireLive only one whose record
// is still a live variable, with onlyStore only one of that store.
//
// A name can have several nodes: records that spell it once in one-byte and
// once in UCS-2 form, or a volatile and a non-volatile copy, are different
// variables to the store walk. The earliest store wins, as in the table scan.
CacheNode* FindNode(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, UINT32 hash, bool requireLive,
                    const NvramStore* onlyStore, bool* stale, UINTN* NameSize)
{
    const NameCache& cache = Store.Cache;
    CacheNode* best = nullptr;
    for (CacheNode* node = NodeAt(cache, *BucketOf(cache, hash)); node != nullptr; node = NodeAt(cache, node->Next)) {
        if (node->Hash != hash) {
            continue;
        }
        NvramStore* store = NodeStore(Store.Stores, node);
        if (onlyStore != nullptr && store != onlyStore) {
            continue;
        }
        if (!NodeIsCurrent(node, store, requireLive)) {
            *stale = true;
            continue;
        }
        UINTN nameSize = 0;
        if ((best == nullptr || node->StoreIndex < best->StoreIndex) &&
            MatchRecordName(RecordIn(store, node->Record), Name, Guid, store, &nameSize)) {
            best = node;
            if (NameSize != nullptr) {
                *NameSize = nameSize;
            }
        }
    }
    return best;
}

// When the node (its record still well-formed) holds the same variable as
// Record, points it at Record in Store.
bool RepointIfSame(StoreTable& table, CacheNode* node, NvarRecord* Record, const NvramStore* Store)
{
    NvramStore* store = NodeStore(table, node);
    if (!NodeIsCurrent(node, store, false) || !IsSameVariable(RecordIn(store, node->Record), store, Record, Store)) {
        return false;
    }
    node->Record = OffsetIn(Store, Record);
    node->Newest = NAME_CACHE_NEWEST_UNKNOWN;
    node->StoreIndex = StoreIndex(table, Store);
    return true;
}

// Enters a variable at the end of its bucket (Last: the bucket's last node,
// or null to find it). Without a free node the variable is counted as
// unplaced: lookups then know they may have missed it.
void AddNode(StoreContext& Context, NvarRecord* Record, const NvramStore* Store, UINT32 hash, CacheNode* Last)
{
    NameCache& cache = Context.Cache;
    CacheNode* node = BytesBetween(Store->Base, Record) < 0xFFFFFFFFu ? TakeNode(cache) : nullptr;
    if (node == nullptr) {
        ++cache.Unplaced;
        return;
    }
    node->Next = NAME_CACHE_NO_NODE;
    node->Hash = hash;
    node->Record = OffsetIn(Store, Record);
    node->Newest = NAME_CACHE_NEWEST_UNKNOWN;
    node->StoreIndex = StoreIndex(Context.Stores, Store);
    if (Last == nullptr) {
        for (CacheNode* n = NodeAt(cache, *BucketOf(cache, hash)); n != nullptr; n = NodeAt(cache, n->Next)) {
            Last = n;
        }
    }
    if (Last != nullptr) {
        Last->Next = NumberOf(cache, node);
    } else {
        *BucketOf(cache, hash) = NumberOf(cache, node);
    }
}

} // namespace

UINTN CachePoolSizeFor(UINT64 StoreBytes)
{
    // A node (20 bytes) and half a bucket (2 bytes) per header record.
    UINT64 records = StoreBytes / NAME_CACHE_MIN_RECORD + 1;
    return UINTN(records * (sizeof(CacheNode) + sizeof(UINT32) / 2));
}

void CacheStart(StoreContext& Store, UINT8* Pool, UINTN PoolSize)
{
    NameCache& cache = Store.Cache;
    // The most buckets that leave room for two nodes each.
    UINTN buckets = 1;
    while (2 * buckets * (sizeof(UINT32) + 2 * sizeof(CacheNode)) <= PoolSize && buckets < 0x80000000u) {
        buckets *= 2;
    }
    UINTN nodes = (PoolSize - buckets * sizeof(UINT32)) / sizeof(CacheNode);
    if (buckets * (sizeof(UINT32) + 2 * sizeof(CacheNode)) > PoolSize || nodes > 0xFFFFFFFEu) {
        return; // too small to be of use: lookups walk
    }
    cache.Pool = Pool;
    cache.PoolSize = PoolSize;
    cache.Buckets = reinterpret_cast<UINT32*>(Pool);
    cache.BucketMask = UINT32(buckets - 1);
    cache.Nodes = reinterpret_cast<CacheNode*>(Pool + buckets * sizeof(UINT32));
    cache.NodeCount = UINT32(nodes);
    CacheRebuild(Store);
}

void CacheStop(NameCache& Cache) { Cache.Pool = nullptr; }

bool CacheIsActive(const NameCache& Cache) { return Cache.Pool != nullptr; }

CacheLookupResult CacheLookup(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, CacheAnswer* Answer)
{
    if (!CacheIsActive(Store.Cache)) {
        return CacheMissIncomplete;
    }
    bool stale = false;
    UINTN nameSize = 0;
    const UINT32 hash = VariableHash(Name, Guid);
    CacheNode* node = FindNode(Store, Name, Guid, hash, true, nullptr, &stale, &nameSize);
    bool complete = !stale && Store.Cache.Unplaced == 0;
    // A copy in an earlier store may be among the variables that got no node.
    if (node != nullptr && (complete || node->StoreIndex == 0)) {
        NvramStore* store = NodeStore(Store.Stores, node);
        NvarRecord* record = RecordIn(store, node->Record);
        // The chain only grows between rebuilds, so the walk can resume at
        // the newest record seen last time.
        NvarRecord* newest = node->Newest < store->Size ? NewestRecord(RecordIn(store, node->Newest), store) : nullptr;
        if (newest == nullptr) {
            newest = NewestRecord(record, store);
        }
        node->Newest = newest != nullptr ? OffsetIn(store, newest) : NAME_CACHE_NEWEST_UNKNOWN;
        *Answer = {node, record, newest, store, node->StoreIndex, nameSize};
        return CacheHit;
    }
    // Every variable of the name's hash has a node and none is this one: a
    // definite miss. A stale node or a variable without a node leaves doubt.
    return complete && node == nullptr ? CacheMissDefinite : CacheMissIncomplete;
}

void CacheAdd(StoreContext& Store, NvarRecord* Record, const NvramStore* RecordStore)
{
    UINT32 hash = 0;
    // A record no name answers to needs no node: no lookup can find it.
    if (CacheIsActive(Store.Cache) && RecordVariableHash(Record, RecordStore, &hash)) {
        AddNode(Store, Record, RecordStore, hash, nullptr);
    }
}

void CacheAddOrUpdate(StoreContext& Store, NvarRecord* Record, const NvramStore* RecordStore)
{
    UINT32 hash = 0;
    if (!CacheIsActive(Store.Cache) || !RecordVariableHash(Record, RecordStore, &hash)) {
        return;
    }
    const NameCache& cache = Store.Cache;
    CacheNode* last = nullptr;
    for (CacheNode* node = NodeAt(cache, *BucketOf(cache, hash)); node != nullptr; node = NodeAt(cache, node->Next)) {
        if (node->Hash == hash && RepointIfSame(Store.Stores, node, Record, RecordStore)) {
            return;
        }
        last = node;
    }
    AddNode(Store, Record, RecordStore, hash, last);
}

void CacheRemove(NameCache& Cache, CacheNode* Node)
{
    if (!CacheIsActive(Cache) || Node == nullptr) {
        return;
    }
    UINT32* link = BucketOf(Cache, Node->Hash);
    while (*link != NAME_CACHE_NO_NODE && NodeAt(Cache, *link) != Node) {
        link = &NodeAt(Cache, *link)->Next;
    }
    if (*link == NAME_CACHE_NO_NODE) {
        return; // not in the cache
    }
    *link = Node->Next;
    Node->Next = Cache.FreeFirst;
    Cache.FreeFirst = NumberOf(Cache, Node);
}

void CacheForget(StoreContext& Store, const CHAR16* Name, const EFI_GUID* Guid, const NvramStore* RecordStore)
{
    if (!CacheIsActive(Store.Cache)) {
        return;
    }
    bool stale = false;
    // The variable was just deleted: its node still points at the retired
    // record, which stays well-formed until the store is rebuilt.
    CacheNode* node = FindNode(Store, Name, Guid, VariableHash(Name, Guid), false, RecordStore, &stale, nullptr);
    if (node == nullptr) {
        return;
    }
    if ((RecordStore->Flags & NVRAM_STORE_NON_VOLATILE) != 0) {
        StoreTable& table = Store.Stores;
        constexpr UINT8 defaults = NVRAM_STORE_NON_VOLATILE | NVRAM_STORE_READ_ONLY;
        for (UINT32 i = 0; i < table.Count; ++i) {
            NvramStore* other = &table.Entries[i];
            if (other == RecordStore || (other->Flags & defaults) != defaults) {
                continue;
            }
            NvarRecord* record = FindInStore(Name, Guid, other, nullptr);
            if (record != nullptr) {
                node->Record = OffsetIn(other, record);
                node->Newest = NAME_CACHE_NEWEST_UNKNOWN;
                node->StoreIndex = i;
                return;
            }
        }
    }
    CacheRemove(Store.Cache, node);
}

void CacheRebuild(StoreContext& Store)
{
    NameCache& cache = Store.Cache;
    if (!CacheIsActive(cache)) {
        return;
    }
    cache.NodesUsed = 0;
    cache.FreeFirst = NAME_CACHE_NO_NODE;
    cache.Unplaced = 0;
    ZeroMem(cache.Buckets, (UINTN(cache.BucketMask) + 1) * sizeof(UINT32));
    // Later stores first, so that each variable's node ends at the earliest
    // store that holds it.
    StoreTable& table = Store.Stores;
    for (UINT32 i = table.Count; i-- > 0;) {
        const NvramStore* store = &table.Entries[i];
        for (NvarRecord* r = FirstLiveRecord(store); r != nullptr; r = NextLiveRecord(r, store)) {
            CacheAddOrUpdate(Store, r, store);
        }
    }
}

NvarRecord* CacheNodeRecord(const StoreTable& Stores, const CacheNode* Node)
{
    return Node->StoreIndex < Stores.Count ? RecordIn(&Stores.Entries[Node->StoreIndex], Node->Record) : nullptr;
}
