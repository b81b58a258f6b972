// The definition the usage figures are held to: a full compaction of the
// store, and random writes to drive the figures with.
#pragma once

#include <random>

#include "tests/write/WriteTestSupport.h"

namespace writetest {

struct Figures {
    EFI_STATUS Status;
    UINT64 Remaining = 0;
};

inline Figures Query(UINT32 attributes)
{
    UINT64 maximum = 0;
    UINT64 largest = 0;
    Figures f;
    f.Status = QueryVariableInfo(attributes, &maximum, &f.Remaining, &largest);
    return f;
}

// What the compaction of the store leaves between its last record and its
// next free GUID-table entry.
inline Figures Compacted(VarStoreModule& module, NvramStore* store)
{
    NvramStore copy;
    Figures f;
    f.Status = BuildCompactedStore(module.Flash, module.Write, &module.Platform, store, nullptr, &copy, nullptr);
    if (EFI_ERROR(f.Status))
        return f;
    const uint64_t table = uint64_t(copy.Size) - 16 * (uint64_t(StoreGuidCount(&copy)) + 1);
    const uint64_t used = uint64_t(copy.FreeSpace - copy.Base);
    f.Remaining = table > used ? table - used : 0;
    FreeScratch(module.Flash.Scratch, copy.Base);
    return f;
}

// Both stores' figures against their compactions; the compaction comes
// second, so it cannot feed the figures.
inline void ExpectFiguresOfCompaction(VarStoreModule& module, NvramStore* main, NvramStore* volatileStore)
{
    for (auto [attributes, store] : {std::pair{0x07u, main}, std::pair{0x03u, main}, std::pair{0x06u, volatileStore}}) {
        const Figures kept = Query(attributes);
        const Figures compacted = Compacted(module, store);
        ASSERT_STATUS(kept.Status, compacted.Status) << "attributes " << attributes;
        EXPECT_EQ(kept.Remaining, compacted.Remaining) << "attributes " << attributes;
    }
}

// Names in one-byte and UCS-2 form, and enough vendor GUIDs that table
// entries come and go.
inline const std::u16string kNames[] = {u"A",     u"Boot0001", u"Caf\u00E9", u"\u0416\u0416",
                                        u"Setup", u"LongerVariableName", u"Z9"};

inline EFI_GUID VendorGuid(size_t i)
{
    EFI_GUID guid = kVendorA;
    guid.Data1 += UINT32(i);
    return guid;
}

// One random SetVariable, append or delete.
inline EFI_STATUS RandomWrite(std::mt19937_64& random, size_t guids, size_t largest)
{
    const std::u16string& name = kNames[random() % std::size(kNames)];
    const EFI_GUID guid = VendorGuid(random() % guids);
    // Volatile variables under names of their own, so that most writes land.
    const bool volatileOne = random() % 5 == 0;
    const std::u16string n = volatileOne ? u"V" + name : name;
    const UINT32 attributes = volatileOne ? kBsRt : kNv | kBsRt;
    switch (random() % 8) {
    case 0:
        return Remove(n, guid);
    case 1:
        return Set(n, guid, attributes | kAppend, Fill(1 + random() % 40, uint8_t(random())));
    default:
        return Set(n, guid, attributes, Fill(1 + random() % largest, uint8_t(random())));
    }
}

} // namespace writetest
