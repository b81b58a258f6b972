#include "varstore/store/NameCache.h"

#include "varstore/VarStoreModule.h"
#include "varstore/flash/ScratchPool.h"

namespace {

NameCache& Cache() { return VarStore().Cache; }
StoreTable& Table() { return VarStore().Stores; }

constexpr UINTN OTHER_BUCKET = 26;

UINTN BucketOfChar(CHAR16 c)
{
    if (c >= u'A' && c <= u'Z') {
        return c - u'A';
    }
    if (c >= u'a' && c <= u'z') {
        return c - u'a';
    }
    return OTHER_BUCKET;
}

// Character Index of a header record's stored name, widened to UCS-2;
// 0 past the terminator or the end of the record.
CHAR16 RecordNameChar(const NvarRecord* record, UINTN Index)
{
    UINTN offset = RecordNameOffset(record);
    UINTN size = RecordSize(record);
    UINTN width = (RecordFlags(record) & NVAR_ASCII_NAME) != 0 ? 1 : 2;
    if (offset + (Index + 1) * width > size) {
        return 0;
    }
    const UINT8* p = RecordBytes(record) + offset + Index * width;
    return width == 1 ? CHAR16(*p) : CHAR16(Load16(p));
}

// Characters 2 to 8 of the record's name (at most 7), then a 0.
void FillPrefix(CacheNode* node, const NvarRecord* record)
{
    ZeroMem(node->Prefix, sizeof(node->Prefix));
    if (RecordNameChar(record, 0) == 0) {
        return;
    }
    for (UINTN k = 0; k + 1 < NAME_CACHE_PREFIX_CHARS; ++k) {
        CHAR16 c = RecordNameChar(record, k + 1);
        if (c == 0) {
            return;
        }
        node->Prefix[k] = c;
    }
}

// Whether the name's characters 2..8 agree with the node's prefix. A name
// is read only up to its terminator.
bool PrefixMatches(const CacheNode* node, const CHAR16* Name)
{
    if (Name[0] == 0) {
        return node->Prefix[0] == 0;
    }
    for (UINTN k = 0; k < NAME_CACHE_PREFIX_CHARS && node->Prefix[k] != 0; ++k) {
        if (Name[k + 1] != node->Prefix[k]) {
            return false;
        }
    }
    return true;
}

NvramStore* NodeStore(const CacheNode* node)
{
    StoreTable& table = Table();
    return node->StoreIndex < table.Count ? &table.Entries[node->StoreIndex] : nullptr;
}

// The node's header record still describes a variable of its store.
bool NodeIsCurrent(const CacheNode* node, const NvramStore* store, bool requireLive)
{
    if (store == nullptr || reinterpret_cast<UINTN>(node->Record) < reinterpret_cast<UINTN>(store->Base)) {
        return false;
    }
    // Checked in full, not as a walk steps through a verified image: a node
    // is only a hint, and every answer it gives is held against the record.
    if (!IsRecordWellFormed(node->Record, store)) {
        return false;
    }
    return !requireLive || (RecordFlags(node->Record) & (NVAR_VALID | NVAR_DATA_ONLY)) == NVAR_VALID;
}

void Unlink(CacheNode*& first, CacheNode*& last, CacheNode* node)
{
    if (node->Prev != nullptr) {
        node->Prev->Next = node->Next;
    } else {
        first = node->Next;
    }
    if (node->Next != nullptr) {
        node->Next->Prev = node->Prev;
    } else {
        last = node->Prev;
    }
    node->Next = nullptr;
    node->Prev = nullptr;
}

void Append(CacheNode*& first, CacheNode*& last, CacheNode* node)
{
    node->Next = nullptr;
    node->Prev = last;
    if (last != nullptr) {
        last->Next = node;
    } else {
        first = node;
    }
    last = node;
}

CacheNode* TakeNode()
{
    NameCache& cache = Cache();
    if (cache.PoolUsed + sizeof(CacheNode) <= NAME_CACHE_POOL_SIZE) {
        auto* node = reinterpret_cast<CacheNode*>(cache.Pool + cache.PoolUsed);
        cache.PoolUsed += sizeof(CacheNode);
        return node;
    }
    CacheNode* node = cache.FreeLast;
    if (node != nullptr) {
        Unlink(cache.FreeFirst, cache.FreeLast, node);
        --cache.FreeCount;
    }
    return node;
}

bool InBucket(const CacheBucket& bucket, const CacheNode* node)
{
    for (const CacheNode* n = bucket.First; n != nullptr; n = n->Next) {
        if (n == node) {
            return true;
        }
    }
    return false;
}

// The node of Name/Guid in its bucket; with requireLive only one whose
// record is still a live variable, with onlyStore only one of that store.
//
// A name can have several nodes: records that spell it once in one-byte and
// once in UCS-2 form, or a volatile and a non-volatile copy, are different
// variables to the store walk. The earliest store wins, as in the table scan.
CacheNode* FindNode(const CHAR16* Name, const EFI_GUID* Guid, bool requireLive, const NvramStore* onlyStore,
                    bool* stale, UINT64* visited, UINTN* NameSize)
{
    CacheBucket& bucket = Cache().Buckets[BucketOfChar(Name[0])];
    CacheNode* best = nullptr;
    for (CacheNode* node = bucket.First; node != nullptr; node = node->Next) {
        ++*visited;
        if (!PrefixMatches(node, Name)) {
            continue;
        }
        NvramStore* store = NodeStore(node);
        if (onlyStore != nullptr && store != onlyStore) {
            continue;
        }
        if (!NodeIsCurrent(node, store, requireLive)) {
            *stale = true;
            continue;
        }
        UINTN nameSize = 0;
        if ((best == nullptr || node->StoreIndex < best->StoreIndex) &&
            MatchRecordName(node->Record, Name, Guid, store, &nameSize)) {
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
bool RepointIfSame(CacheNode* node, NvarRecord* Record, const NvramStore* Store)
{
    NvramStore* store = NodeStore(node);
    if (!NodeIsCurrent(node, store, false) || !IsSameVariable(node->Record, store, Record, Store)) {
        return false;
    }
    node->Record = Record;
    node->Newest = nullptr;
    node->StoreIndex = StoreIndex(Store);
    return true;
}

// Enters a variable at the end of its bucket; the node, or null when the
// pool had none left (the variable is still counted).
CacheNode* AddNode(NvarRecord* Record, const NvramStore* Store)
{
    CacheBucket& bucket = Cache().Buckets[BucketOfChar(RecordNameChar(Record, 0))];
    ++bucket.Count; // counted even without a node: lookups then know they may have missed it
    CacheNode* node = TakeNode();
    if (node == nullptr) {
        return nullptr;
    }
    node->Record = Record;
    node->Newest = nullptr;
    node->StoreIndex = StoreIndex(Store);
    FillPrefix(node, Record);
    Append(bucket.First, bucket.Last, node);
    return node;
}

// A rebuild enters every live record of every store, and each must find the
// node its variable already has, if any. Walking the bucket for that costs
// a pass over a good part of the cache per record; instead the rebuild
// keeps, in a scratch slot, an open-addressed table from a hash of the
// variable's identity (what IsSameVariable compares: name encoding, the
// store's volatility, GUID and stored name) to the node. A variable has at
// most one node during a rebuild, so the table finds the same node the
// bucket walk would.
constexpr UINTN REBUILD_INDEX_ENTRIES = 4096; // a power of two above twice the nodes
static_assert(REBUILD_INDEX_ENTRIES > 2 * NAME_CACHE_NODES && NAME_CACHE_NODES < 0xFFFF);
using RebuildIndex = UINT16; // node number + 1, 0 = free

// The hash of a header record's identity; false when the record has none
// (no GUID or no terminator inside the record: it is the same variable as
// no other record).
bool IdentityHash(const NvarRecord* record, const NvramStore* store, UINT32* Hash)
{
    const UINT8* guid = RecordGuid(record, store);
    if (guid == nullptr) {
        return false;
    }
    UINT32 hash = 2166136261u; // FNV-1a
    auto mix = [&hash](UINT8 byte) { hash = (hash ^ byte) * 16777619u; };
    mix(UINT8((RecordFlags(record) & NVAR_ASCII_NAME) | (store->Flags & NVRAM_STORE_NON_VOLATILE) << 4));
    for (UINTN i = 0; i < NVAR_GUID_SIZE; ++i) {
        mix(guid[i]);
    }
    const UINTN width = (RecordFlags(record) & NVAR_ASCII_NAME) != 0 ? 1 : 2;
    const UINT8* name = RecordBytes(record) + RecordNameOffset(record);
    const UINTN size = RecordSize(record);
    for (UINTN offset = RecordNameOffset(record); offset + width <= size; offset += width, name += width) {
        CHAR16 c = width == 1 ? CHAR16(*name) : CHAR16(Load16(name));
        mix(UINT8(c));
        mix(UINT8(c >> 8));
        if (c == 0) {
            *Hash = hash;
            return true;
        }
    }
    return false;
}

CacheNode* NodeNumbered(UINTN number)
{
    return reinterpret_cast<CacheNode*>(Cache().Pool + number * sizeof(CacheNode));
}

// CacheAddOrUpdate during a rebuild, with the index in place of the walk.
void RebuildEnter(RebuildIndex* index, NvarRecord* Record, const NvramStore* Store)
{
    UINT32 hash = 0;
    if (!IdentityHash(Record, Store, &hash)) {
        AddNode(Record, Store);
        return;
    }
    UINTN slot = hash & (REBUILD_INDEX_ENTRIES - 1);
    for (; index[slot] != 0; slot = (slot + 1) & (REBUILD_INDEX_ENTRIES - 1)) {
        if (RepointIfSame(NodeNumbered(index[slot] - 1U), Record, Store)) {
            return;
        }
    }
    CacheNode* node = AddNode(Record, Store);
    if (node != nullptr) {
        index[slot] = RebuildIndex(BytesBetween(Cache().Pool, node) / sizeof(CacheNode) + 1);
    }
}

} // namespace

void CacheStart(UINT8* Pool)
{
    Cache().Pool = Pool;
    CacheRebuild();
}

void CacheStop() { Cache().Pool = nullptr; }

bool CacheIsActive() { return gVarStore != nullptr && Cache().Pool != nullptr; }

CacheLookupResult CacheLookup(const CHAR16* Name, const EFI_GUID* Guid, CacheNode** Node, NvramStore** Store,
                              UINTN* NameSize)
{
    if (!CacheIsActive()) {
        return CacheMissIncomplete;
    }
    bool stale = false;
    UINT64 visited = 0;
    UINTN nameSize = 0;
    CacheNode* node = FindNode(Name, Guid, true, nullptr, &stale, &visited, &nameSize);
    const CacheBucket& bucket = Cache().Buckets[BucketOfChar(Name[0])];
    bool complete = !stale && visited >= bucket.Count;
    // A copy in an earlier store may be among the variables that got no node.
    if (node != nullptr && (complete || node->StoreIndex == 0)) {
        NvramStore* store = NodeStore(node);
        // The chain only grows between rebuilds, so the walk can resume at
        // the newest record seen last time.
        NvarRecord* newest = node->Newest != nullptr ? NewestRecord(node->Newest, store) : nullptr;
        node->Newest = newest != nullptr ? newest : NewestRecord(node->Record, store);
        *Node = node;
        *Store = store;
        if (NameSize != nullptr) {
            *NameSize = nameSize;
        }
        return CacheHit;
    }
    // Every variable of the bucket was seen and none is this one: a definite
    // miss. A stale node or a variable that got no node leaves doubt.
    return complete && node == nullptr ? CacheMissDefinite : CacheMissIncomplete;
}

void CacheAdd(NvarRecord* Record, const NvramStore* Store)
{
    if (CacheIsActive()) {
        AddNode(Record, Store);
    }
}

void CacheAddOrUpdate(NvarRecord* Record, const NvramStore* Store)
{
    if (!CacheIsActive()) {
        return;
    }
    CacheBucket& bucket = Cache().Buckets[BucketOfChar(RecordNameChar(Record, 0))];
    for (CacheNode* node = bucket.First; node != nullptr; node = node->Next) {
        if (RepointIfSame(node, Record, Store)) {
            return;
        }
    }
    CacheAdd(Record, Store);
}

void CacheRemove(CacheNode* Node)
{
    if (!CacheIsActive() || Node == nullptr) {
        return;
    }
    NameCache& cache = Cache();
    CacheBucket* bucket = &cache.Buckets[BucketOfChar(RecordNameChar(Node->Record, 0))];
    if (!InBucket(*bucket, Node)) {
        bucket = nullptr;
        for (CacheBucket& b : cache.Buckets) {
            if (InBucket(b, Node)) {
                bucket = &b;
                break;
            }
        }
        if (bucket == nullptr) {
            return;
        }
    }
    Unlink(bucket->First, bucket->Last, Node);
    --bucket->Count;
    Append(cache.FreeFirst, cache.FreeLast, Node);
    ++cache.FreeCount;
}

void CacheForget(const CHAR16* Name, const EFI_GUID* Guid, const NvramStore* Store)
{
    if (!CacheIsActive()) {
        return;
    }
    bool stale = false;
    UINT64 visited = 0;
    // The variable was just deleted: its node still points at the retired
    // record, which stays well-formed until the store is rebuilt.
    CacheNode* node = FindNode(Name, Guid, false, Store, &stale, &visited, nullptr);
    if (node == nullptr) {
        return;
    }
    if ((Store->Flags & NVRAM_STORE_NON_VOLATILE) != 0) {
        StoreTable& table = Table();
        constexpr UINT8 defaults = NVRAM_STORE_NON_VOLATILE | NVRAM_STORE_READ_ONLY;
        for (UINT32 i = 0; i < table.Count; ++i) {
            NvramStore* other = &table.Entries[i];
            if (other == Store || (other->Flags & defaults) != defaults) {
                continue;
            }
            NvarRecord* record = FindInStore(Name, Guid, other, nullptr);
            if (record != nullptr) {
                node->Record = record;
                node->Newest = nullptr;
                node->StoreIndex = i;
                return;
            }
        }
    }
    CacheRemove(node);
}

void CacheRebuild()
{
    if (!CacheIsActive()) {
        return;
    }
    NameCache& cache = Cache();
    cache.PoolUsed = 0;
    cache.FreeFirst = nullptr;
    cache.FreeLast = nullptr;
    cache.FreeCount = 0;
    ZeroMem(cache.Buckets, sizeof(cache.Buckets));
    // Later stores first, so that each variable's node ends at the earliest
    // store that holds it. Without a free scratch slot for the index the
    // records are entered one bucket walk at a time, with the same result.
    auto* index = static_cast<RebuildIndex*>(AllocScratch(REBUILD_INDEX_ENTRIES * sizeof(RebuildIndex)));
    if (index != nullptr) {
        ZeroMem(index, REBUILD_INDEX_ENTRIES * sizeof(RebuildIndex));
    }
    StoreTable& table = Table();
    for (UINT32 i = table.Count; i-- > 0;) {
        const NvramStore* store = &table.Entries[i];
        for (NvarRecord* r = FirstLiveRecord(store); r != nullptr; r = NextLiveRecord(r, store)) {
            if (index != nullptr) {
                RebuildEnter(index, r, store);
            } else {
                CacheAddOrUpdate(r, store);
            }
        }
    }
    if (index != nullptr) {
        FreeScratch(index);
    }
}
