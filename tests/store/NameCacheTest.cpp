// The name lookup cache: every name finds its record, hits and the two kinds
// of miss, short chains at thousands of variables, a pool too small for the
// store, the refreshed newest record, forgetting a deleted variable, and
// agreement with the full scan.
#include <gtest/gtest.h>

#include <map>

#include "host/image/Ucs2.h"
#include "tests/store/StoreTestSupport.h"
#include "varstore/store/VariableHash.h"
#include "varstore/write/SetVariable.h"

namespace storetest {
namespace {

// The helpers look at the cache of the session's own store context.
NameCache& Cache(StoreSession& s) { return s.Module().Store.Cache; }

const CacheNode* NodeNumbered(const NameCache& cache, UINT32 number)
{
    return number == 0 ? nullptr : &cache.Nodes[number - 1];
}

// The nodes of one bucket, in chain order.
std::vector<const CacheNode*> Bucket(StoreSession& s, UINT32 index)
{
    const NameCache& cache = Cache(s);
    std::vector<const CacheNode*> nodes;
    for (const CacheNode* n = NodeNumbered(cache, cache.Buckets[index]); n != nullptr && nodes.size() < 100000;
         n = NodeNumbered(cache, n->Next))
        nodes.push_back(n);
    return nodes;
}

std::vector<const CacheNode*> AllNodes(StoreSession& s)
{
    std::vector<const CacheNode*> nodes;
    for (UINT32 b = 0; b <= Cache(s).BucketMask; ++b)
        for (const CacheNode* n : Bucket(s, b))
            nodes.push_back(n);
    return nodes;
}

const CacheNode* NodeOf(StoreSession& s, const NvarRecord* record)
{
    for (const CacheNode* n : AllNodes(s))
        if (CacheNodeRecord(s.Module().Store.Stores, n) == record)
            return n;
    return nullptr;
}

CacheLookupResult Lookup(StoreSession& s, const std::u16string& name, const EFI_GUID& guid,
                         CacheAnswer* answer = nullptr)
{
    CacheAnswer a{};
    const CacheLookupResult r = CacheLookup(s.Module().Store, name.c_str(), &guid, &a);
    if (answer != nullptr)
        *answer = a;
    return r;
}

std::u16string Numbered(int i)
{
    char text[8];
    std::snprintf(text, sizeof text, "V%04d", i);
    return *host::Utf8ToUcs2(text);
}

// A pool of 64 nodes (and 32 buckets) in place of the one the session sized.
struct SmallPool {
    static constexpr UINTN kSize = 32 * (4 + 2 * 20);
    std::vector<uint64_t> Bytes = std::vector<uint64_t>(kSize / 8);
    void Start(StoreSession& s) { CacheStart(s.Module().Store, reinterpret_cast<UINT8*>(Bytes.data()), kSize); }
};

// What FindVariable reports, as store indices and offsets inside the stores.
struct Answer {
    bool Found;
    UINT32 Store;
    size_t Record, Newest;
    UINTN NameSize;
    UINT32 WritableStore; // 99: none
    size_t Writable;
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os)
{
    if (!a.Found) {
        *os << "not found";
        return;
    }
    *os << "store " << a.Store << " record +" << a.Record << " newest +" << a.Newest << " name size " << a.NameSize
        << ", writable store " << a.WritableStore << " +" << a.Writable;
}

TEST(NameCache, EveryNameFindsItsRecord)
{
    struct Entry {
        std::u16string Name;
        UINTN NameSize;
        bool Ucs2;
    };
    const Entry entries[] = {
        {u"Boot", 5, false},
        {u"boot", 5, false},
        {u"BootOrder", 10, false},
        {u"A", 2, false},
        {u"zeta", 5, false},
        {u"1stVar", 7, false},
        {u"_Under", 7, false},
        {u"\u00c9t\u00e9", 4, false}, // one-byte name with 0x80..0xFF
        {u"Wide\u0100", 12, false},
        {u"Ucs", 8, true},
        {u"", 1, false},
    };
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x4000);
    std::vector<size_t> offsets;
    for (const Entry& e : entries) {
        VariableSpec v = Var(e.Name, kVendorA, {static_cast<uint8_t>(offsets.size())});
        v.ForceUcs2 = e.Ucs2;
        offsets.push_back(b.AddVariable(v));
    }
    StoreSession s(b.Take());
    EXPECT_EQ(AllNodes(s).size(), std::size(entries));
    EXPECT_EQ(Cache(s).Unplaced, 0u);

    for (size_t i = 0; i < std::size(entries); ++i) {
        const Entry& e = entries[i];
        SCOPED_TRACE(host::Ucs2ToUtf8(e.Name));
        const CacheNode* n = NodeOf(s, RecordAt(s.MainImage(), offsets[i]));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->StoreIndex, 0u);
        // One-byte and UCS-2 names hash as the caller's UCS-2 name does.
        EXPECT_EQ(n->Hash, VariableHash(e.Name.c_str(), &kVendorA));
        const std::vector<const CacheNode*> chain = Bucket(s, n->Hash & Cache(s).BucketMask);
        EXPECT_NE(std::find(chain.begin(), chain.end(), n), chain.end());

        CacheAnswer hit{};
        ASSERT_EQ(Lookup(s, e.Name, kVendorA, &hit), CacheHit);
        EXPECT_EQ(hit.Node, n);
        EXPECT_EQ(hit.Store, s.Main());
        EXPECT_EQ(hit.NameSize, e.NameSize);
        EXPECT_EQ(hit.Newest, hit.Record);
        EXPECT_EQ(Read(e.Name, kVendorA).Data, Bytes{static_cast<uint8_t>(i)});
        EXPECT_EQ(Lookup(s, e.Name, kVendorB), CacheMissDefinite);
    }
    // Names that share a stored name's first characters but end earlier or
    // differ later are definite misses.
    for (const char16_t* absent : {u"Boo", u"BootOrde", u"BootOrders", u"AB", u"\u00c9t", u"Ucs\u0100"})
        EXPECT_EQ(Lookup(s, absent, kVendorA), CacheMissDefinite) << host::Ucs2ToUtf8(absent);
}

// The pool start-up sizes for a store holds a node for every variable the
// store can hold: thousands of names sharing their first characters all hit,
// on short chains.
TEST(NameCache, FiveThousandVariablesAllHitOnShortChains)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x20000);
    for (int i = 0; i < 5000; ++i)
        b.AddVariable(Var(Numbered(i), kVendorA, {static_cast<uint8_t>(i)}));
    StoreSession s(b.Take());
    EXPECT_EQ(AllNodes(s).size(), 5000u);
    EXPECT_EQ(Cache(s).Unplaced, 0u);
    size_t longest = 0;
    for (UINT32 bucket = 0; bucket <= Cache(s).BucketMask; ++bucket)
        longest = std::max(longest, Bucket(s, bucket).size());
    EXPECT_LE(longest, 8u) << "buckets: " << Cache(s).BucketMask + 1;
    for (int i = 0; i < 5000; i += 97)
        EXPECT_EQ(Lookup(s, Numbered(i), kVendorA), CacheHit) << i;
    EXPECT_EQ(Lookup(s, u"V5000", kVendorA), CacheMissDefinite);
}

TEST(NameCache, OneCharacterNames)
{
    // Only "AB": "A" has no candidate at all.
    {
        StoreImageBuilder b(0x1000);
        b.AddVariable(Var(u"AB", kVendorA, {2}));
        StoreSession s(b.Take());
        EXPECT_EQ(Lookup(s, u"A", kVendorA), CacheMissDefinite);
        EXPECT_STATUS(Read(u"A", kVendorA).Status, EFI_NOT_FOUND);
    }
    // "A" and "AB" side by side: each lookup gets its own record.
    StoreImageBuilder b(0x1000);
    const size_t ab = b.AddVariable(Var(u"AB", kVendorA, {2}));
    const size_t a = b.AddVariable(Var(u"A", kVendorA, {1}));
    StoreSession s(b.Take());
    CacheAnswer hit{};
    ASSERT_EQ(Lookup(s, u"A", kVendorA, &hit), CacheHit);
    EXPECT_EQ(hit.Record, RecordAt(s.MainImage(), a));
    ASSERT_EQ(Lookup(s, u"AB", kVendorA, &hit), CacheHit);
    EXPECT_EQ(hit.Record, RecordAt(s.MainImage(), ab));
    EXPECT_EQ(Read(u"A", kVendorA).Data, Bytes{1});
    EXPECT_EQ(Read(u"AB", kVendorA).Data, Bytes{2});
}

TEST(NameCache, AllDeletedImageAddsNoNode)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x2000);
    for (const char16_t* name : {u"Alpha", u"Beta", u"1st"}) {
        VariableSpec v = Var(name, kVendorA, {1});
        v.Deleted = true;
        b.AddVariable(v);
    }
    StoreSession s(b.Take());
    EXPECT_TRUE(AllNodes(s).empty());
    EXPECT_EQ(Cache(s).NodesUsed, 0u);
    EXPECT_EQ(Lookup(s, u"Alpha", kVendorA), CacheMissDefinite);
    EXPECT_STATUS(Read(u"Alpha", kVendorA).Status, EFI_NOT_FOUND);
}

// A pool smaller than the store needs (SMRAM could not give more): the first
// 64 records entered get nodes, the rest are only counted, and every miss is
// then in doubt.
TEST(NameCache, PoolTooSmallForTheStore)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x10000);
    b.AddVariable(Var(u"Zed", kVendorA, {'z'}));
    std::vector<size_t> v;
    for (int i = 0; i < 100; ++i)
        v.push_back(b.AddVariable(Var(Numbered(i), kVendorA, {static_cast<uint8_t>(i)})));
    SmallPool pool;
    StoreSession s(b.Take());
    pool.Start(s);
    EXPECT_EQ(Cache(s).NodeCount, 64u);
    EXPECT_EQ(AllNodes(s).size(), 64u);
    EXPECT_EQ(Cache(s).Unplaced, 101u - 64u);

    EXPECT_EQ(Lookup(s, Numbered(0), kVendorA), CacheHit);
    EXPECT_EQ(Lookup(s, Numbered(62), kVendorA), CacheHit);
    // Without a node: an incomplete miss, and the scan still finds it.
    EXPECT_EQ(Lookup(s, Numbered(63), kVendorA), CacheMissIncomplete);
    EXPECT_EQ(Lookup(s, Numbered(99), kVendorA), CacheMissIncomplete);
    EXPECT_EQ(Read(Numbered(99), kVendorA).Data, Bytes{99});
    const VariableLookup found = FindVariable(s.Module().Store, Numbered(99).c_str(), &kVendorA);
    ASSERT_TRUE(found.Found);
    EXPECT_EQ(found.Value.Record, RecordAt(s.MainImage(), v[99]));
    EXPECT_EQ(Lookup(s, u"Vnone", kVendorA), CacheMissIncomplete);
    EXPECT_STATUS(Read(u"Vnone", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Lookup(s, u"Zed", kVendorA), CacheHit);

    // A released node goes to the free list and serves the next variable.
    s.MainImage()[v[0] + 9] &= static_cast<uint8_t>(~0x80);
    CacheForget(s.Module().Store, Numbered(0).c_str(), &kVendorA, s.Main());
    EXPECT_NE(Cache(s).FreeFirst, 0u);
    EXPECT_EQ(Lookup(s, Numbered(0), kVendorA), CacheMissIncomplete);
    EXPECT_STATUS(Read(Numbered(0), kVendorA).Status, EFI_NOT_FOUND);
    CacheAdd(s.Module().Store, RecordAt(s.MainImage(), v[99]), s.Main());
    EXPECT_EQ(Cache(s).FreeFirst, 0u);
    CacheAnswer hit{};
    EXPECT_EQ(Lookup(s, Numbered(99), kVendorA, &hit), CacheHit);
    EXPECT_EQ(hit.Record, RecordAt(s.MainImage(), v[99]));
}

// 200 variables in the main store (value i), each with a copy of value 0xEE
// in its "StdDefaults" image: more than a small cache pool has nodes for.
Bytes MainStoreShadowingItsDefaults()
{
    std::vector<VariableSpec> defaults;
    for (int i = 0; i < 200; ++i)
        defaults.push_back(Var(Numbered(i), kVendorA, {0xEE}));
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x10000);
    b.AddVariable(DefaultsVariable(u"StdDefaults", DefaultsImage(defaults, 0x7000)));
    for (int i = 0; i < 200; ++i)
        b.AddVariable(Var(Numbered(i), kVendorA, {static_cast<uint8_t>(i)}));
    return b.Take();
}

// With variables left without a node, a variable of the main store that got
// none still wins over its copy in a later store ("StdDefaults").
TEST(NameCache, AVariableWithoutNodeNeverLetsALaterStoreWin)
{
    SmallPool pool;
    StoreSession s(MainStoreShadowingItsDefaults());
    pool.Start(s);
    int withoutNode = 0;
    for (int i = 0; i < 200; ++i) {
        withoutNode += Lookup(s, Numbered(i), kVendorA) == CacheMissIncomplete;
        ASSERT_EQ(Read(Numbered(i), kVendorA).Data, Bytes{static_cast<uint8_t>(i)}) << "the main store's value of " << i;
    }
    EXPECT_GT(withoutNode, 0) << "the pool ran out";
}

// With variables left without a node, a node that points at the
// "StdDefaults" copy (here after a forget that did not delete the main copy)
// is no hit: the main store's copy may be among the variables without one.
TEST(NameCache, AVariableWithoutNodeNeverSkipsACopyInAnEarlierStore)
{
    SmallPool pool;
    StoreSession s(MainStoreShadowingItsDefaults());
    pool.Start(s);
    CacheAnswer hit{};
    ASSERT_EQ(Lookup(s, Numbered(5), kVendorA, &hit), CacheHit);
    CacheForget(s.Module().Store, Numbered(5).c_str(), &kVendorA, s.Main());
    ASSERT_NE(hit.Node->StoreIndex, 0u) << "the node now names the defaults copy";
    EXPECT_EQ(Lookup(s, Numbered(5), kVendorA), CacheMissIncomplete);
    EXPECT_EQ(Read(Numbered(5), kVendorA).Data, Bytes{5});
}

// With variables left without a node, a write of one of them updates it:
// the lookup's incomplete miss goes to the scan, so no second record appears.
TEST(NameCache, AVariableWithoutANodeIsFoundByAWrite)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x10000);
    for (int i = 0; i < 100; ++i)
        b.AddVariable(Var(Numbered(i), kVendorA, {static_cast<uint8_t>(i)}));
    SmallPool pool;
    StoreSession s(b.Take(), StoreSessionOptions{.Backing = host::MainBacking::Memory});
    pool.Start(s);
    ASSERT_EQ(Lookup(s, Numbered(99), kVendorA), CacheMissIncomplete);
    std::u16string n = Numbered(99);
    EFI_GUID g = kVendorA;
    UINT8 data = 0x55;
    VarStoreModule& m = s.Module();
    ASSERT_STATUS(UpdateVariable(m.Store, m.Flash, m.Write, m.Startup.Phase, &m.Platform, n.data(), &g, kNvBsRt, 1,
                                 &data),
                  EFI_SUCCESS);
    EXPECT_EQ(Read(Numbered(99), kVendorA).Data, Bytes{0x55});
    int records = 0;
    for (NvarRecord* r = FirstLiveRecord(s.Main()); r != nullptr; r = NextLiveRecord(r, s.Main()))
        records += MatchRecordName(r, n.c_str(), &g, s.Main(), nullptr) ? 1 : 0;
    EXPECT_EQ(records, 1);
}

// A hit follows the chain on from the newest record it remembered.
TEST(NameCache, HitRefreshesTheNewestRecord)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x2000);
    const size_t h = b.AddVariable(Var(u"Counter", kVendorA, {1}));
    const size_t u1 = b.AddUpdate(h, {2});
    UpdateSpec unlinked;
    unlinked.Link = false;
    const size_t u2 = b.AddUpdate(h, {3}, unlinked);
    StoreSession s(b.Take());

    CacheAnswer hit{};
    ASSERT_EQ(Lookup(s, u"Counter", kVendorA, &hit), CacheHit);
    EXPECT_EQ(hit.Newest, RecordAt(s.MainImage(), u1));
    EXPECT_EQ(Read(u"Counter", kVendorA).Data, Bytes{2});

    // The writer links the complete update: program Next of the first one.
    const size_t distance = u2 - u1;
    s.MainImage()[u1 + 6] = static_cast<uint8_t>(distance);
    s.MainImage()[u1 + 7] = 0;
    s.MainImage()[u1 + 8] = 0;
    ASSERT_EQ(Lookup(s, u"Counter", kVendorA, &hit), CacheHit);
    EXPECT_EQ(hit.Newest, RecordAt(s.MainImage(), u2));
    EXPECT_EQ(hit.Node->Newest, u2) << "remembered for the next hit";
    EXPECT_EQ(Read(u"Counter", kVendorA).Data, Bytes{3});
}

// A node whose record was damaged behind the cache's back is never returned
// and makes the miss incomplete; its bucket neighbours still hit.
TEST(NameCache, DamagedRecordMakesTheMissIncomplete)
{
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x2000);
    b.AddVariable(Var(u"First", kVendorA, {0}));
    const size_t damaged = b.AddVariable(Var(u"Mode", kVendorA, {1}));
    b.AddVariable(Var(u"Mouse", kVendorA, {2}));
    StoreSession s(b.Take());
    s.MainImage()[damaged] = 0x00; // signature no longer "NVAR"
    // A node is held against its record in full, also in a verified image.
    EXPECT_EQ(Lookup(s, u"Mode", kVendorA), CacheMissIncomplete);
    EXPECT_EQ(Lookup(s, u"Mouse", kVendorA), CacheHit);
    // Bytes the driver did not write itself (as a failed write leaves them)
    // end the image's verification: the scan checks every record again.
    ForgetVerification(s.Main());
    EXPECT_STATUS(Read(u"Mode", kVendorA).Status, EFI_NOT_FOUND);
    EXPECT_EQ(Read(u"Mouse", kVendorA).Data, Bytes{2});
}

TEST(NameCache, ForgetRepointsToTheDefaultsCopy)
{
    StoreImageBuilder std(0x800);
    const size_t stdLang = std.AddVariable(Var(u"Lang", kVendorA, {'d'}));
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x4000);
    const size_t lang = b.AddVariable(Var(u"Lang", kVendorA, {'m'}));
    const size_t solo = b.AddVariable(Var(u"Lonely", kVendorA, {'s'}));
    const size_t defaults = b.AddVariable(DefaultsVariable(u"StdDefaults", std.Take())) + 23;
    StoreSession s(b.Take());
    const StoreTable& t = s.Module().Store.Stores;
    ASSERT_EQ(t.Count, 3u);
    EXPECT_EQ(AllNodes(s).size(), 3u) << "one node per variable, at the earliest store";

    CacheAnswer hit{};
    ASSERT_EQ(Lookup(s, u"Lang", kVendorA, &hit), CacheHit);
    EXPECT_EQ(hit.Store, s.Main());
    EXPECT_EQ(hit.Record, RecordAt(s.MainImage(), lang));

    // Deleted from the main store: the node moves to the StdDefaults record.
    s.MainImage()[lang + 9] &= static_cast<uint8_t>(~0x80);
    CacheForget(s.Module().Store, u"Lang", &kVendorA, s.Main());
    ASSERT_EQ(Lookup(s, u"Lang", kVendorA, &hit), CacheHit);
    EXPECT_EQ(hit.Store, &t.Entries[1]);
    EXPECT_EQ(hit.StoreIndex, 1u);
    EXPECT_EQ(hit.Record, RecordAt(s.MainImage(), defaults + stdLang));
    EXPECT_EQ(AllNodes(s).size(), 3u);
    EXPECT_EQ(Read(u"Lang", kVendorA).Data, Bytes{'d'});

    // Deleted without a defaults copy: the node is released.
    s.MainImage()[solo + 9] &= static_cast<uint8_t>(~0x80);
    CacheForget(s.Module().Store, u"Lonely", &kVendorA, s.Main());
    EXPECT_EQ(AllNodes(s).size(), 2u);
    EXPECT_NE(Cache(s).FreeFirst, 0u);
    EXPECT_EQ(Lookup(s, u"Lonely", kVendorA), CacheMissDefinite);
    EXPECT_STATUS(Read(u"Lonely", kVendorA).Status, EFI_NOT_FOUND);
}

// A rebuild enters each variable once, at the earliest store holding it and,
// inside one store, at its last live record; a one-byte and a UCS-2 spelling
// of a name are two variables, and so are a volatile and a non-volatile
// copy.
TEST(NameCache, RebuildEntersEachVariableOnceAtItsEarliestStore)
{
    StoreImageBuilder std(0x800);
    const size_t stdShared = std.AddVariable(Var(u"Shared", kVendorA, {'S'}));
    VariableSpec ucs = Var(u"Setup", kVendorA, {'u'});
    ucs.ForceUcs2 = true;
    const size_t stdSetup = std.AddVariable(ucs);
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x8000);
    const size_t setup = b.AddVariable(Var(u"Setup", kVendorA, {'a'}));
    const size_t shared = b.AddVariable(Var(u"Shared", kVendorA, {'N'}));
    b.AddVariable(Var(u"Dup", kVendorB, {1}));
    const size_t dupLast = b.AddVariable(Var(u"Dup", kVendorB, {2}));
    const size_t s = b.AddVariable(Var(u"S", kVendorA, {1}));
    const size_t defaultsRecord = b.AddVariable(DefaultsVariable(u"StdDefaults", std.Take()));
    const size_t defaults = defaultsRecord + 23;
    StoreImageBuilder vol(0x2000);
    const size_t volShared = vol.AddVariable(Var(u"Shared", kVendorA, {'V'}, EFI_VARIABLE_BOOTSERVICE_ACCESS));
    const size_t volSx = vol.AddVariable(Var(u"Sx", kVendorA, {'x'}, EFI_VARIABLE_BOOTSERVICE_ACCESS));
    StoreSessionOptions options;
    options.VolatileImage = vol.Take();
    StoreSession session(b.Take(), options);
    ASSERT_EQ(session.Module().Store.Stores.Count, 3u); // main, StdDefaults, volatile

    uint8_t* main = session.MainImage().data();
    uint8_t* volatileImage = session.VolatileImage().data();
    struct Expected {
        UINT32 Store;
        const uint8_t* Record;
    };
    const Expected expected[] = {
        {2, volatileImage + volShared}, {2, volatileImage + volSx}, {0, main + shared},
        {1, main + defaults + stdSetup}, {0, main + setup},         {0, main + s},
        {0, main + defaultsRecord},      {0, main + dupLast},
    };
    (void)stdShared; // its node moved on to the main store's copy
    CacheRebuild(session.Module().Store);
    const std::vector<const CacheNode*> nodes = AllNodes(session);
    EXPECT_EQ(nodes.size(), std::size(expected)) << "one node per variable";
    EXPECT_EQ(Cache(session).NodesUsed, std::size(expected));
    for (const Expected& e : expected) {
        const CacheNode* n = NodeOf(session, AsRecord(e.Record));
        ASSERT_NE(n, nullptr) << "record at store " << e.Store;
        EXPECT_EQ(n->StoreIndex, e.Store);
        EXPECT_EQ(n->Newest, NAME_CACHE_NEWEST_UNKNOWN);
    }
}

// With the cache and without it, FindVariable gives the same answers in
// every mode, for present and absent names alike, and a definite miss is
// only ever given for a variable the scan does not find either.
TEST(NameCache, AgreesWithTheScan)
{
    StoreImageBuilder mfg(0x800), std(0x800);
    mfg.AddVariable(Var(u"Shared", kVendorA, {'M'}));
    mfg.AddVariable(Var(u"OnlyMfg", kVendorA, {'m'}));
    std.AddVariable(Var(u"Shared", kVendorA, {'S'}));
    std.AddVariable(Var(u"OnlyStd", kVendorB, {'s'}));
    VariableSpec ucs = Var(u"Setup", kVendorA, {'u'});
    ucs.ForceUcs2 = true;
    std.AddVariable(ucs);
    StoreImageBuilder b = StoreImageBuilder::MainStore(0x8000);
    b.AddVariable(Var(u"Setup", kVendorA, {'a'}));
    const size_t shared = b.AddVariable(Var(u"Shared", kVendorA, {'N'}));
    b.AddUpdate(shared, {'N', 2});
    VariableSpec gone = Var(u"Gone", kVendorA, {0});
    gone.Deleted = true;
    b.AddVariable(gone);
    b.AddVariable(Var(u"9lives", kVendorC, {9}));
    b.AddVariable(Var(u"S", kVendorA, {1}));
    b.AddVariable(DefaultsVariable(u"MfgDefaults", mfg.Take()));
    b.AddVariable(DefaultsVariable(u"StdDefaults", std.Take()));
    StoreImageBuilder vol(0x2000);
    vol.AddVariable(Var(u"Shared", kVendorA, {'V'}, EFI_VARIABLE_BOOTSERVICE_ACCESS));
    vol.AddVariable(Var(u"Sx", kVendorA, {'x'}, EFI_VARIABLE_BOOTSERVICE_ACCESS));
    const Bytes mainImage = b.Take(), volImage = vol.Take();

    const std::vector<VariableName> probes = {
        {u"Setup", kVendorA},  {u"Shared", kVendorA},  {u"Gone", kVendorA},   {u"9lives", kVendorC},
        {u"9lives", kVendorA}, {u"S", kVendorA},       {u"Sx", kVendorA},     {u"OnlyMfg", kVendorA},
        {u"OnlyStd", kVendorB}, {u"OnlyStd", kVendorA}, {u"Shared", kVendorB}, {u"Setup2", kVendorA},
        {u"StdDefaults", host::kNvramDefaultsGuid},     {u"", kVendorA},       {u"Se", kVendorA},
    };
    auto ask = [](StoreSession& s, const VariableName& p) {
        StoreContext& store = s.Module().Store;
        const VariableLookup found = FindVariable(store, p.Name.c_str(), &p.Guid, LookupScope::WithWritableCopy);
        const VariableCopy &value = found.Value, &writable = found.Writable;
        Answer a{};
        a.Found = found.Found;
        if (a.Found) {
            a.Store = StoreIndex(store.Stores, value.Store);
            a.Record = OffsetOf(value.Store, value.Record);
            a.Newest = OffsetOf(value.Store, value.Newest);
            a.NameSize = found.NameSize;
            a.WritableStore = writable.Store != nullptr ? StoreIndex(store.Stores, writable.Store) : 99;
            a.Writable = writable.Record != nullptr ? OffsetOf(writable.Store, writable.Record) : 0;
        }
        return a;
    };
    for (UINT32 mode : {0u, NVRAM_MODE_MANUFACTURING, NVRAM_MODE_DEFAULTS_FIRST,
                        NVRAM_MODE_MANUFACTURING | NVRAM_MODE_DEFAULTS_FIRST}) {
        StoreSessionOptions withCache;
        withCache.ModeFlags = mode;
        withCache.VolatileImage = volImage;
        StoreSessionOptions without = withCache;
        without.Cache = false;
        StoreSession cached(mainImage, withCache);
        StoreSession scanned(mainImage, without);
        for (const VariableName& p : probes) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " " << host::Ucs2ToUtf8(p.Name));
            const Answer viaCache = ask(cached, p);
            const Answer viaScan = ask(scanned, p);
            EXPECT_EQ(viaCache, viaScan);
            CacheAnswer hit{};
            switch (Lookup(cached, p.Name, p.Guid, &hit)) {
            case CacheHit:
                EXPECT_TRUE(viaScan.Found);
                EXPECT_EQ(StoreIndex(cached.Module().Store.Stores, hit.Store), viaScan.Store);
                EXPECT_EQ(OffsetOf(hit.Store, hit.Record), viaScan.Record);
                EXPECT_EQ(OffsetOf(hit.Store, hit.Newest), viaScan.Newest);
                break;
            case CacheMissDefinite:
                EXPECT_FALSE(viaScan.Found);
                break;
            case CacheMissIncomplete:
                ADD_FAILURE() << "nothing in this image leaves the cache in doubt";
                break;
            }
        }
    }
}

} // namespace
} // namespace storetest
