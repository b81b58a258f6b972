// Read-path cost on a store of 500 variables: GetVariable with the name cache
// active (start-up until the operating system's runtime phase) and with it
// off (runtime, every lookup walks the stores), and one full enumeration with
// GetNextVariableName. Prints one `name: value unit` line per figure.
//
// Beside them the floors, the same lookups in the same binary over the same
// names and data: a std::unordered_map and a memcpy of the data (for the
// cached lookup), a linear scan of the records packed in one log, name
// compared after GUID, and a memcpy (for the uncached lookup), and a walk of
// that log copying every name (for the enumeration); then each figure over
// its floor.
//
//   build/bench/read_bench [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchData.h"
#include "bench/BenchReport.h"
#include "host/image/StoreImageBuilder.h"
#include "host/store/StoreSession.h"
#include "varstore/ReadServices.h"

namespace {

// Builds one image of 500 variables on first use and times the driver's lookups and enumeration on
// it, then the same work on a hash map and a packed log made from the same names and data. The
// functions agree through the index i, which fixes a variable's name, GUID and data alike. Each
// benchmark does its setup before its timed loop, and main divides the driver's figures by their
// floors once all runs are in.
constexpr size_t kVariables = 500;
constexpr size_t kImageSize = 64 * 1024;

// Vendor GUIDs as a board's store mixes them: a handful, shared by many variables.
const EFI_GUID kVendors[] = {
    {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
    {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}},
    {0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}},
    {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}},
};

using bench::kNameStems;

struct BenchVariable {
    std::u16string Name;
    EFI_GUID Guid;
};

// Variables[i] is the variable created with index i. The floors depend on that order, because they
// pair Variables[i] with DataOf(i).
struct BenchStore {
    std::vector<uint8_t> Image;
    std::vector<BenchVariable> Variables;
};

const BenchStore& Store()
{
    // A function-local static, so the image is built once and shared, even though Google Benchmark
    // may call a benchmark function several times while it settles the iteration count.
    static const BenchStore store = [] {
        BenchStore s;
        host::StoreImageBuilder builder(kImageSize);
        for (size_t i = 0; i < kVariables; ++i) {
            const std::string stem = kNameStems[i % std::size(kNameStems)];
            const std::string number = std::to_string(i);
            // The number makes each name unique. For i = 17 the stem is index 1 and the vendor
            // index 1, giving "Setup17". As 4 divides 16, a stem goes with the same GUID every
            // time.
            BenchVariable v{std::u16string(stem.begin(), stem.end()) + std::u16string(number.begin(), number.end()),
                            kVendors[i % std::size(kVendors)]};
            host::VariableSpec spec;
            spec.Name = v.Name;
            spec.Guid = v.Guid;
            // Sizes run from 8 to 64 bytes and the fill byte is i modulo 256: i = 17 gives 25
            // bytes of 0x11. DataOf must keep the same formula, or the floors would copy other
            // data than the driver does.
            spec.Data.assign(8 + i % 57, static_cast<uint8_t>(i));
            const size_t offset = builder.AddVariable(spec);
            if (i % 10 == 0) {
                // The update repeats the same bytes, so 50 variables gain a second record while
                // their value still equals DataOf(i).
                builder.AddUpdate(offset, spec.Data); // some variables were written since
            }
            s.Variables.push_back(v);
        }
        s.Image = builder.Take();
        return s;
    }();
    return store;
}

void GetVariableSpread(benchmark::State& state, bool cache)
{
    const BenchStore& store = Store();
    host::StoreSessionOptions options;
    options.Cache = cache;
    host::StoreSession session(store.Image, options);
    // Every seventh variable, so the lookups spread over the whole store.
    std::vector<BenchVariable> lookups;
    // Takes indices 0, 7, up to 497, which is 72 lookups. Since 7 shares no factor with 16, they
    // reach all the stems and vendors.
    for (size_t i = 0; i < kVariables; i += 7) {
        lookups.push_back(store.Variables[i]);
    }
    std::vector<uint8_t> buffer(256);
    size_t next = 0;
    for (auto _ : state) {
        BenchVariable& v = lookups[next];
        next = next + 1 == lookups.size() ? 0 : next + 1;
        // GetVariable writes the data size back here, so it is reset for each call. Left at the 8
        // bytes of variable 0, it would make the next lookup, variable 7 with 15 bytes, fail as
        // too small a buffer.
        UINTN size = buffer.size();
        UINT32 attributes = 0;
        const EFI_STATUS status = GetVariable(v.Name.data(), &v.Guid, &attributes, &size, buffer.data());
        if (status != EFI_SUCCESS) {
            state.SkipWithError("GetVariable failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

// The lookups GetVariableSpread makes, for the floors.
std::vector<BenchVariable> SpreadLookups()
{
    std::vector<BenchVariable> lookups;
    for (size_t i = 0; i < kVariables; i += 7) {
        lookups.push_back(Store().Variables[i]);
    }
    return lookups;
}

std::vector<uint8_t> DataOf(size_t i) { return std::vector<uint8_t>(8 + i % 57, static_cast<uint8_t>(i)); }

// The GUID comes first and has a fixed 16 bytes, so two different GUID and name pairs can't give
// the same key. Lengths are passed explicitly because both parts contain zero bytes.
std::string KeyOf(const BenchVariable& v)
{
    std::string key(reinterpret_cast<const char*>(&v.Guid), sizeof(v.Guid));
    key.append(reinterpret_cast<const char*>(v.Name.data()), v.Name.size() * sizeof(char16_t));
    return key;
}

void HashMapFloor(benchmark::State& state)
{
    std::unordered_map<std::string, std::vector<uint8_t>> map;
    for (size_t i = 0; i < kVariables; ++i) {
        map.emplace(KeyOf(Store().Variables[i]), DataOf(i));
    }
    // Keys are made ahead of the loop, so the floor times only the hash, the find and the copy.
    std::vector<std::string> keys;
    for (const BenchVariable& v : SpreadLookups()) {
        keys.push_back(KeyOf(v));
    }
    std::vector<uint8_t> buffer(256);
    size_t next = 0;
    for (auto _ : state) {
        // The result is used without a check against end(), which holds only while the keys come
        // from the same variables that filled the map.
        auto found = map.find(keys[next]);
        next = next + 1 == keys.size() ? 0 : next + 1;
        std::memcpy(buffer.data(), found->second.data(), found->second.size());
        benchmark::DoNotOptimize(buffer.data());
    }
}

// The records in one log: GUID (16), name size (u16), UCS-2 name, data size
// (u16), data.
struct PackedLog {
    std::vector<uint8_t> Bytes;
    // Reads low byte first, matching how Packed pushes sizes. Going byte by byte also allows any
    // address, since records are not aligned.
    static uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
};

const PackedLog& Packed()
{
    static const PackedLog log = [] {
        PackedLog l;
        for (size_t i = 0; i < kVariables; ++i) {
            const BenchVariable& v = Store().Variables[i];
            const uint8_t* guid = reinterpret_cast<const uint8_t*>(&v.Guid);
            l.Bytes.insert(l.Bytes.end(), guid, guid + sizeof(v.Guid));
            // The name is stored without a terminator, so its size field is the only thing that
            // marks its end.
            const size_t nameBytes = v.Name.size() * sizeof(char16_t);
            l.Bytes.push_back(uint8_t(nameBytes));
            l.Bytes.push_back(uint8_t(nameBytes >> 8));
            const uint8_t* name = reinterpret_cast<const uint8_t*>(v.Name.data());
            l.Bytes.insert(l.Bytes.end(), name, name + nameBytes);
            const std::vector<uint8_t> data = DataOf(i);
            l.Bytes.push_back(uint8_t(data.size()));
            l.Bytes.push_back(uint8_t(data.size() >> 8));
            l.Bytes.insert(l.Bytes.end(), data.begin(), data.end());
        }
        return l;
    }();
    return log;
}

void PackedScanFloor(benchmark::State& state)
{
    const std::vector<BenchVariable> lookups = SpreadLookups();
    const std::vector<uint8_t>& log = Packed().Bytes;
    std::vector<uint8_t> buffer(256);
    size_t next = 0;
    for (auto _ : state) {
        const BenchVariable& v = lookups[next];
        next = next + 1 == lookups.size() ? 0 : next + 1;
        const size_t nameBytes = v.Name.size() * sizeof(char16_t);
        // Walks from the start for each lookup. The indices looked up average 248.5, so about half
        // the log is passed before a match.
        for (size_t at = 0; at < log.size();) {
            const uint8_t* record = log.data() + at;
            const size_t recordName = PackedLog::Load16(record + 16);
            // The data size sits behind the name, at 16 + 2 + the name's bytes, so the name size
            // must be read first.
            const size_t dataSize = PackedLog::Load16(record + 18 + recordName);
            // Equal sizes are required before the name is compared; otherwise "Con8" would match
            // the first 8 bytes of "Con88", which has the same GUID.
            if (recordName == nameBytes && std::memcmp(record, &v.Guid, sizeof(v.Guid)) == 0 &&
                std::memcmp(record + 18, v.Name.data(), nameBytes) == 0) {
                std::memcpy(buffer.data(), record + 20 + recordName, dataSize);
                break;
            }
            // The 20 is the GUID and the two size fields. Variable 17 takes 20 + 14 + 25 = 59
            // bytes.
            at += 20 + recordName + dataSize;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

void PackedWalkFloor(benchmark::State& state)
{
    const std::vector<uint8_t>& log = Packed().Bytes;
    std::vector<uint8_t> name(256);
    for (auto _ : state) {
        size_t count = 0;
        // The count goes up with each record passed, and the check below uses it to show that the
        // strides met every record.
        for (size_t at = 0; at < log.size(); ++count) {
            const uint8_t* record = log.data() + at;
            const size_t recordName = PackedLog::Load16(record + 16);
            std::memcpy(name.data(), record + 18, recordName);
            benchmark::DoNotOptimize(name.data());
            at += 20 + recordName + PackedLog::Load16(record + 18 + recordName);
        }
        if (count != kVariables) {
            state.SkipWithError("the walk did not see every record");
            break;
        }
    }
}

void GetVariableCacheOn(benchmark::State& state) { GetVariableSpread(state, true); }
void GetVariableCacheOff(benchmark::State& state) { GetVariableSpread(state, false); }

void EnumerateAll(benchmark::State& state)
{
    host::StoreSession session(Store().Image);
    std::vector<CHAR16> name(128);
    for (auto _ : state) {
        // An empty name asks for the first variable. After that, name and guid carry the position
        // from call to call and must not be changed inside the inner loop.
        name[0] = 0;
        EFI_GUID guid{};
        size_t count = 0;
        for (;;) {
            // Reset for each call, in bytes rather than characters, because the service writes the
            // name's size back into it.
            UINTN size = name.size() * sizeof(CHAR16);
            // Any status but success ends the loop, an error as well as the normal end of the
            // list. The count check below tells them apart. A full pass is 500 successful calls
            // and one that ends it.
            if (GetNextVariableName(&size, name.data(), &guid) != EFI_SUCCESS) {
                break;
            }
            ++count;
        }
        if (count != kVariables) {
            state.SkipWithError("enumeration did not return every variable");
            break;
        }
    }
}

// These names are the keys main passes to PrintRatio. If one is changed only here, its ratio
// silently drops out of the output.
BENCHMARK(GetVariableCacheOn)->Name("getvariable_cache_on");
BENCHMARK(GetVariableCacheOff)->Name("getvariable_cache_off");
// The unit affects only the printed line; LineReporter stores seconds, so ratios hold across
// units.
BENCHMARK(EnumerateAll)->Name("enumerate_500")->Unit(benchmark::kMicrosecond);
BENCHMARK(HashMapFloor)->Name("floor_hash_map_lookup_and_copy");
BENCHMARK(PackedScanFloor)->Name("floor_packed_log_scan_and_copy");
BENCHMARK(PackedWalkFloor)->Name("floor_packed_log_walk_500")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so whatever is left is a usage error
    // and exits with 2.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    bench::LineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Ratios must follow the run, since the reporter collects its figures there.
    reporter.PrintRatio("getvariable_cache_on_over_floor", "getvariable_cache_on", "floor_hash_map_lookup_and_copy");
    reporter.PrintRatio("getvariable_cache_off_over_floor", "getvariable_cache_off", "floor_packed_log_scan_and_copy");
    reporter.PrintRatio("enumerate_500_over_floor", "enumerate_500", "floor_packed_log_walk_500");
    benchmark::Shutdown();
    // A benchmark that called SkipWithError counts as failed and makes the exit code 1.
    return reporter.Failed() ? 1 : 0;
}
