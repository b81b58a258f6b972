// Compaction against images built independently: every store of a table,
// and many random ones, compacts to exactly the bytes the image builder makes
// from the variables the store holds (each live variable once, in store
// order, with its newest data, and only the GUIDs those need), and
// QueryVariableInfo reports the room that image leaves.
#include <algorithm>
#include <cctype>
#include <map>
#include <random>

#include "tests/write/WriteTestSupport.h"

using namespace writetest;

namespace {

constexpr size_t kSize = 0x3000;

struct CompactionCase {
    const char* Name;
    // Fills the source store and the image its compaction must give.
    void (*Build)(StoreImageBuilder& source, StoreImageBuilder& expected);
};

void PrintTo(const CompactionCase& c, std::ostream* os) { *os << c.Name; }

const CompactionCase kCases[] = {
    {"update chains",
     [](StoreImageBuilder& s, StoreImageBuilder& e) {
         const size_t a = s.AddVariable(Var(u"Alpha", kVendorA, Fill(12, 1)));
         const size_t b = s.AddVariable(Var(u"Beta", kVendorA, Fill(5, 2)));
         s.AddUpdate(a, Fill(20, 3));
         s.AddUpdate(b, Fill(7, 4));
         s.AddUpdate(a, Fill(3, 5));
         s.AddVariable(Var(u"Gamma", kVendorA, Fill(9, 6)));
         e.AddVariable(Var(u"Alpha", kVendorA, Fill(3, 5)));
         e.AddVariable(Var(u"Beta", kVendorA, Fill(7, 4)));
         e.AddVariable(Var(u"Gamma", kVendorA, Fill(9, 6)));
     }},
    {"appended data",
     [](StoreImageBuilder& s, StoreImageBuilder& e) {
         // An append writes an update holding the old data and the new.
         const size_t log = s.AddVariable(Var(u"Log", kVendorB, Fill(6, 1)));
         Bytes grown = Fill(6, 1);
         const Bytes more = Fill(4, 9);
         grown.insert(grown.end(), more.begin(), more.end());
         s.AddUpdate(log, grown);
         e.AddVariable(Var(u"Log", kVendorB, grown));
     }},
    {"deleted and recreated",
     [](StoreImageBuilder& s, StoreImageBuilder& e) {
         s.Delete(s.AddVariable(Var(u"Gone", kVendorA, Fill(30, 1))));
         const size_t old = s.AddVariable(Var(u"Again", kVendorA, Fill(8, 2)));
         s.AddUpdate(old, Fill(8, 3));
         s.Delete(old);
         s.AddVariable(Var(u"Kept", kVendorA, Fill(4, 4)));
         s.AddVariable(Var(u"Again", kVendorA, Fill(5, 5)));
         e.AddVariable(Var(u"Kept", kVendorA, Fill(4, 4)));
         e.AddVariable(Var(u"Again", kVendorA, Fill(5, 5)));
     }},
    {"one-byte and UCS-2 names",
     [](StoreImageBuilder& s, StoreImageBuilder& e) {
         s.AddVariable(Var(u"Plain", kVendorA, Fill(3, 1)));
         s.AddVariable(Var(u"\u0416\u0443\u043A", kVendorA, Fill(3, 2))); // Cyrillic: stays UCS-2
         s.AddVariable(Var(u"Caf\u00E9", kVendorA, Fill(3, 3)));          // below 0x100: one byte each
         VariableSpec wide = Var(u"Wide", kVendorA, Fill(3, 4));
         wide.ForceUcs2 = true; // the writer stores it in one-byte form again
         s.AddVariable(wide);
         // The same name spelt in UCS-2 after its one-byte form: a read finds
         // the first, so only that one is copied.
         VariableSpec again = Var(u"Plain", kVendorA, Fill(3, 5));
         again.ForceUcs2 = true;
         s.AddVariable(again);
         s.AddVariable(Var(u"X", kVendorA, {}));
         e.AddVariable(Var(u"Plain", kVendorA, Fill(3, 1)));
         e.AddVariable(Var(u"\u0416\u0443\u043A", kVendorA, Fill(3, 2)));
         e.AddVariable(Var(u"Caf\u00E9", kVendorA, Fill(3, 3)));
         e.AddVariable(Var(u"Wide", kVendorA, Fill(3, 4)));
         e.AddVariable(Var(u"X", kVendorA, {}));
     }},
    {"several GUIDs",
     [](StoreImageBuilder& s, StoreImageBuilder& e) {
         // The first GUID of the source table serves only a deleted variable.
         s.Delete(s.AddVariable(Var(u"Old", kVendorC, Fill(2, 1))));
         s.AddVariable(Var(u"One", kVendorB, Fill(2, 2)));
         s.AddVariable(Var(u"Two", kVendorA, Fill(2, 3)));
         VariableSpec full = Var(u"Full", kVendorC, Fill(2, 4));
         full.FullGuid = true; // a full GUID stays full
         s.AddVariable(full);
         s.AddVariable(Var(u"One", kVendorA, Fill(2, 5))); // same name, other GUID: another variable
         s.AddVariable(Var(u"Three", kVendorC, Fill(2, 6)));
         e.AddVariable(Var(u"One", kVendorB, Fill(2, 2)));
         e.AddVariable(Var(u"Two", kVendorA, Fill(2, 3)));
         e.AddVariable(full);
         e.AddVariable(Var(u"One", kVendorA, Fill(2, 5)));
         e.AddVariable(Var(u"Three", kVendorC, Fill(2, 6)));
     }},
    {"a GUID entry never written",
     [](StoreImageBuilder& s, StoreImageBuilder& e) {
         s.AddVariable(Var(u"Named", kVendorA, Fill(3, 1)));
         // Its index names table entry 3, which reads erased: no GUID, so
         // no variable a read could find, and nothing to copy.
         const size_t lost = s.AddVariable(Var(u"Lost", kVendorA, Fill(3, 2)));
         s.Patch8(lost + 10, 3);
         s.AddVariable(Var(u"After", kVendorB, Fill(3, 3)));
         e.AddVariable(Var(u"Named", kVendorA, Fill(3, 1)));
         e.AddVariable(Var(u"After", kVendorB, Fill(3, 3)));
     }},
    {"runtime and hardware-error attributes",
     [](StoreImageBuilder& s, StoreImageBuilder& e) {
         s.AddVariable(Var(u"BootOnly", kVendorA, Fill(4, 1), kNv | kBs));
         s.AddVariable(Var(u"HwErr", kVendorA, Fill(4, 2), kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD));
         e.AddVariable(Var(u"BootOnly", kVendorA, Fill(4, 1), kNv | kBs));
         e.AddVariable(Var(u"HwErr", kVendorA, Fill(4, 2), kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD));
     }},
    {"a full store",
     [](StoreImageBuilder& s, StoreImageBuilder& e) {
         for (int i = 0; s.Room() > 200; ++i) {
             const std::u16string name = u"Fill" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                         std::u16string(1, char16_t(u'a' + i / 26));
             const EFI_GUID& guid = i % 3 == 0 ? kVendorA : i % 3 == 1 ? kVendorB : kVendorC;
             s.AddVariable(Var(name, guid, Fill(120, uint8_t(i))));
             e.AddVariable(Var(name, guid, Fill(120, uint8_t(i))));
         }
     }},
    {"no live variable",
     [](StoreImageBuilder& s, StoreImageBuilder&) {
         s.Delete(s.AddVariable(Var(u"Gone", kVendorA, Fill(30, 1))));
         s.Delete(s.AddVariable(Var(u"Also", kVendorB, Fill(3, 2))));
     }},
};

// Compacts the main store and checks the image against expected.
void ExpectCompactsTo(VarStoreModule& module, NvramStore* main, const StoreImageBuilder& expected)
{
    NvramStore compacted{};
    ASSERT_STATUS(BuildCompactedStore(module.Flash, module.Write, &module.Platform, main, nullptr, &compacted, nullptr),
                  EFI_SUCCESS);
    EXPECT_EQ(ImageDiff(compacted.Base, expected.Image().data(), kSize), "");
    EXPECT_EQ(FreeOffset(&compacted), expected.End());
    EXPECT_EQ(size_t(compacted.GuidCount), expected.GuidCount());
    FreeScratch(module.Flash.Scratch, compacted.Base);
    EXPECT_EQ(module.Flash.Scratch.Busy, 0) << "every slot is given back";
}

class CompactionImageTest : public MemoryStoreTest, public ::testing::WithParamInterface<CompactionCase> {};

TEST_P(CompactionImageTest, GivesTheImageOfTheLiveVariables)
{
    StoreImageBuilder expected(kSize);
    GetParam().Build(B, expected);
    Boot();
    ExpectCompactsTo(Module(), Main(), expected);
    EXPECT_EQ(Diff(), "") << "the source store is left as it was";
}

// QueryVariableInfo's remaining room is that of the compacted image.
TEST_P(CompactionImageTest, QueryVariableInfoReportsTheRoomOfThatImage)
{
    StoreImageBuilder expected(kSize);
    GetParam().Build(B, expected);
    Boot();
    const UINT64 remaining = kSize - 16 * (expected.GuidCount() + 1) - expected.End();
    UINT64 maximum = 0, left = 0, largest = 0;
    ASSERT_STATUS(QueryVariableInfo(kNv | kBs, &maximum, &left, &largest), EFI_SUCCESS);
    EXPECT_EQ(maximum, kSize);
    EXPECT_EQ(left, remaining);
    EXPECT_EQ(largest, remaining > 26 ? remaining - 26 : 0);
}

// Compacting into a destination that already holds some of the variables
// (the repair of a store against flash does that): those stay as they are,
// and only the others are added, behind them.
TEST_F(MemoryStoreTest, CopyIntoAFilledStoreAddsOnlyWhatItLacks)
{
    const size_t a = B.AddVariable(Var(u"Alpha", kVendorA, Fill(5, 1)));
    B.AddUpdate(a, Fill(6, 2));
    B.AddVariable(Var(u"Beta", kVendorB, Fill(4, 3)));
    B.AddVariable(Var(u"Gamma", kVendorA, Fill(3, 4)));
    Boot();
    NvramStore destination{};
    ASSERT_STATUS(InitScratchStore(Module().Flash, Module().Write, &destination, kSize, 0, NVRAM_STORE_NON_VOLATILE),
                  EFI_SUCCESS);
    StoreImageBuilder expected(kSize);
    expected.AddVariable(Var(u"Beta", kVendorB, Fill(9, 9)));
    CopyMem(destination.Base, expected.Image().data(), kSize);
    ResetStore(&destination);
    ScanStore(&destination);

    ASSERT_STATUS(
        CopyStoreVariables(Module().Flash, Module().Write, &Module().Platform, Main(), &destination, nullptr, nullptr),
        EFI_SUCCESS);
    expected.AddVariable(Var(u"Alpha", kVendorA, Fill(6, 2)));
    expected.AddVariable(Var(u"Gamma", kVendorA, Fill(3, 4)));
    EXPECT_EQ(ImageDiff(destination.Base, expected.Image().data(), kSize), "");
    FreeScratch(Module().Flash.Scratch, destination.Base);
    EXPECT_EQ(Module().Flash.Scratch.Busy, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, CompactionImageTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* c = info.param.Name; *c != 0; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Random stores: creates, updates, appends, deletes and re-creations over a
// few names in both forms and several GUIDs. A plain model follows which
// variables are live and their data; the compacted image must be the
// builder's image of the model's variables in the order of their live header
// records.
TEST_F(MemoryStoreTest, RandomStoresCompactToTheirLiveVariables)
{
    const std::u16string names[] = {u"A", u"Boot0001", u"Caf\u00E9", u"\u0416", u"Setup", u"LongerVariableName"};
    const EFI_GUID* guids[] = {&kVendorA, &kVendorB, &kVendorC};
    std::mt19937_64 random(20261223);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        B = StoreImageBuilder(kSize);
        struct Live {
            size_t Header;
            VariableSpec Spec;
        };
        std::map<std::pair<size_t, size_t>, Live> live; // (name, GUID) -> header offset, newest state
        const int operations = int(random() % 40);
        for (int op = 0; op < operations && B.Room() > 300; ++op) {
            const size_t n = random() % std::size(names), g = random() % std::size(guids);
            const auto key = std::pair{n, g};
            const Bytes data = Fill(1 + random() % 60, uint8_t(random()));
            auto it = live.find(key);
            if (it == live.end()) {
                VariableSpec spec = Var(names[n], *guids[g], data);
                spec.FullGuid = random() % 5 == 0;
                live[key] = {B.AddVariable(spec), spec};
            } else if (random() % 4 == 0) {
                B.Delete(it->second.Header);
                live.erase(it);
            } else {
                B.AddUpdate(it->second.Header, data);
                it->second.Spec.Data = data;
            }
        }
        Boot();
        std::vector<Live> order;
        for (const auto& [key, v] : live)
            order.push_back(v);
        std::sort(order.begin(), order.end(), [](const Live& x, const Live& y) { return x.Header < y.Header; });
        StoreImageBuilder expected(kSize);
        for (const Live& v : order)
            expected.AddVariable(v.Spec);
        ExpectCompactsTo(Module(), Main(), expected);
        if (HasFailure())
            break;
    }
}

} // namespace
