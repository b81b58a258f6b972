// The store at the sizes a full board reaches: 1,000 and 5,000 variables on
// a 1 MiB main store, filled to half with live records. Each figure is printed
// beside the floor it is held to, measured in the same binary on the same
// names and data, and then as a ratio:
//  * GetVariable with the name cache active, against a std::unordered_map
//    lookup and a memcpy of the data;
//  * GetVariable with the cache off (the runtime phase: every lookup walks the
//    store), against a linear scan of the same records packed in one log
//    (name, then GUID compared) and a memcpy;
//  * a reclaim: the update that finds the store full and rebuilds it, the
//    driver's CPU time on the memory backing, against one pass over the live
//    records copying each into another image (what a rebuild must do). With the cache off as at
//    runtime, and with it on as in the boot phase, where the rebuild also
//    rebuilds the cache.
//
//   build/bench/scale_bench [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchData.h"
#include "bench/BenchReport.h"
#include "host/image/StoreImageBuilder.h"
#include "host/store/StoreSession.h"
#include "platform/VariableAttributes.h"
#include "varstore/ReadServices.h"
#include "varstore/WriteServices.h"

namespace {

constexpr size_t kImageSize = 1024 * 1024;
constexpr size_t kSizes[] = {1000, 5000};
constexpr size_t kReclaimRuns = 15;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

const EFI_GUID kVendors[] = {
    {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
    {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}},
    {0x3C1D2E4F, 0x5A6B, 0x4C7D, {0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}},
    {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}},
};

using bench::kNameStems;

struct BenchVariable {
    std::u16string Name;
    EFI_GUID Guid;
    std::vector<uint8_t> Data;
};

// N variables whose records fill half the store, every tenth with an update
// record behind it (written since it was created).
struct BenchStore {
    std::vector<uint8_t> Image;
    std::vector<BenchVariable> Variables;
};

size_t NameBytes(const std::u16string& name) { return name.size() + 1; } // one byte per character and the 0

BenchStore MakeStore(size_t n)
{
    BenchStore s;
    host::StoreImageBuilder builder(kImageSize);
    const size_t share = kImageSize / 2 / n;
    for (size_t i = 0; i < n; ++i) {
        const std::string stem = kNameStems[i % std::size(kNameStems)];
        const std::string number = std::to_string(i);
        BenchVariable v{std::u16string(stem.begin(), stem.end()) + std::u16string(number.begin(), number.end()),
                        kVendors[i % std::size(kVendors)],
                        {}};
        const size_t overhead = 10 + 1 + NameBytes(v.Name);
        v.Data.assign(share > overhead + 8 ? share - overhead - i % 8 : 8, uint8_t(i));
        host::VariableSpec spec;
        spec.Name = v.Name;
        spec.Guid = v.Guid;
        spec.Data = v.Data;
        const size_t offset = builder.AddVariable(spec);
        if (i % 10 == 0) {
            v.Data[0] ^= 0xFF;
            builder.AddUpdate(offset, v.Data);
        }
        s.Variables.push_back(std::move(v));
    }
    s.Image = builder.Take();
    return s;
}

const BenchStore& Store(size_t n)
{
    static std::map<size_t, BenchStore> stores;
    auto found = stores.find(n);
    if (found == stores.end()) {
        found = stores.emplace(n, MakeStore(n)).first;
    }
    return found->second;
}

// Every seventh variable, so that the lookups spread over the whole store.
std::vector<size_t> Spread(size_t n)
{
    std::vector<size_t> lookups;
    for (size_t i = 0; i < n; i += 7) {
        lookups.push_back(i);
    }
    return lookups;
}

void GetVariableSpread(benchmark::State& state, size_t n, bool cache)
{
    const BenchStore& store = Store(n);
    host::StoreSessionOptions options;
    options.Cache = cache;
    host::StoreSession session(store.Image, options);
    std::vector<BenchVariable> lookups;
    for (size_t i : Spread(n)) {
        lookups.push_back(store.Variables[i]);
    }
    std::vector<uint8_t> buffer(kImageSize);
    size_t next = 0;
    for (auto _ : state) {
        BenchVariable& v = lookups[next];
        next = next + 1 == lookups.size() ? 0 : next + 1;
        UINTN size = buffer.size();
        UINT32 attributes = 0;
        if (GetVariable(v.Name.data(), &v.Guid, &attributes, &size, buffer.data()) != EFI_SUCCESS) {
            state.SkipWithError("GetVariable failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

std::u16string KeyOf(const BenchVariable& v)
{
    std::u16string key(reinterpret_cast<const char16_t*>(&v.Guid), sizeof(v.Guid) / sizeof(char16_t));
    return key + v.Name;
}

void HashMapFloor(benchmark::State& state, size_t n)
{
    const BenchStore& store = Store(n);
    std::unordered_map<std::u16string, std::vector<uint8_t>> map;
    for (const BenchVariable& v : store.Variables) {
        map.emplace(KeyOf(v), v.Data);
    }
    std::vector<std::u16string> keys;
    for (size_t i : Spread(n)) {
        keys.push_back(KeyOf(store.Variables[i]));
    }
    std::vector<uint8_t> buffer(kImageSize);
    size_t next = 0;
    for (auto _ : state) {
        auto found = map.find(keys[next]);
        next = next + 1 == keys.size() ? 0 : next + 1;
        std::memcpy(buffer.data(), found->second.data(), found->second.size());
        benchmark::DoNotOptimize(buffer.data());
    }
}

// The live records packed in one log, each: record size (u16), name size in
// bytes (u16), the UCS-2 name with its 0, the GUID, the data.
std::vector<uint8_t> PackedLog(const BenchStore& store)
{
    std::vector<uint8_t> log;
    for (const BenchVariable& v : store.Variables) {
        const size_t nameBytes = (v.Name.size() + 1) * sizeof(char16_t);
        const size_t size = 4 + nameBytes + sizeof(EFI_GUID) + v.Data.size();
        const uint16_t header[2] = {uint16_t(size), uint16_t(nameBytes)};
        const auto* h = reinterpret_cast<const uint8_t*>(header);
        log.insert(log.end(), h, h + sizeof(header));
        const auto* name = reinterpret_cast<const uint8_t*>(v.Name.c_str());
        log.insert(log.end(), name, name + nameBytes);
        const auto* guid = reinterpret_cast<const uint8_t*>(&v.Guid);
        log.insert(log.end(), guid, guid + sizeof(v.Guid));
        log.insert(log.end(), v.Data.begin(), v.Data.end());
    }
    return log;
}

void PackedScanFloor(benchmark::State& state, size_t n)
{
    const BenchStore& store = Store(n);
    const std::vector<uint8_t> log = PackedLog(store);
    std::vector<BenchVariable> lookups;
    for (size_t i : Spread(n)) {
        lookups.push_back(store.Variables[i]);
    }
    std::vector<uint8_t> buffer(kImageSize);
    size_t next = 0;
    for (auto _ : state) {
        const BenchVariable& v = lookups[next];
        next = next + 1 == lookups.size() ? 0 : next + 1;
        const size_t nameBytes = (v.Name.size() + 1) * sizeof(char16_t);
        bool found = false;
        for (const uint8_t* p = log.data(); p < log.data() + log.size();) {
            uint16_t header[2];
            std::memcpy(header, p, sizeof(header));
            const uint8_t* name = p + sizeof(header);
            if (header[1] == nameBytes && std::memcmp(name, v.Name.c_str(), nameBytes) == 0 &&
                std::memcmp(name + nameBytes, &v.Guid, sizeof(v.Guid)) == 0) {
                const uint8_t* data = name + nameBytes + sizeof(v.Guid);
                std::memcpy(buffer.data(), data, size_t(p + header[0] - data));
                found = true;
                break;
            }
            p += header[0];
        }
        if (!found) {
            state.SkipWithError("the packed scan missed a variable");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

double ThreadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

// The store of n variables with its free space filled by update records of
// random variables, so that the next update finds no room and rebuilds.
std::vector<uint8_t> FullStore(size_t n)
{
    const BenchStore& store = Store(n);
    host::StoreImageBuilder builder(kImageSize);
    std::vector<size_t> offsets;
    for (const BenchVariable& v : store.Variables) {
        host::VariableSpec spec;
        spec.Name = v.Name;
        spec.Guid = v.Guid;
        spec.Data = v.Data;
        offsets.push_back(builder.AddVariable(spec));
    }
    // The driver keeps one spare GUID entry and 10 bytes below the table.
    constexpr size_t kReserve = 16 + 10;
    size_t smallest = kImageSize;
    for (const BenchVariable& v : store.Variables) {
        smallest = std::min(smallest, v.Data.size());
    }
    std::mt19937_64 random(0x5EED2027 + n);
    while (builder.Room() >= kReserve + 10 + smallest) {
        const size_t i = random() % n;
        const size_t size = store.Variables[i].Data.size();
        if (builder.Room() >= kReserve + 10 + size) {
            builder.AddUpdate(offsets[i], std::vector<uint8_t>(size, uint8_t(random())));
        }
    }
    return builder.Take();
}

struct ReclaimFigures {
    double CpuUs = 0;
    double FloorUs = 0;
};

// The median CPU time of the update that rebuilds the full store, each run on
// a fresh driver instance over the same bytes.
bool MeasureReclaim(size_t n, bool cache, ReclaimFigures* figures)
{
    const BenchStore& store = Store(n);
    const std::vector<uint8_t> full = FullStore(n);
    std::vector<double> samples;
    for (size_t run = 0; run < kReclaimRuns; ++run) {
        host::StoreSessionOptions options;
        options.Backing = host::MainBacking::Memory;
        options.Cache = cache;
        host::StoreSession session(full, options);
        const UINT8* freeBefore = session.Main()->FreeSpace;
        // A variable under the board's own vendor GUID (the third), which no
        // name rule or hook of the global and setup namespaces touches.
        BenchVariable v = store.Variables[(run * 7919) % (n / 4) * 4 + 2];
        // Unlike every stored value (each is one byte repeated), so the update is written.
        std::vector<uint8_t> data(v.Data.size());
        for (size_t k = 0; k < data.size(); ++k) {
            data[k] = uint8_t(k + run);
        }
        const double start = ThreadCpuUs();
        const EFI_STATUS status = SetVariable(v.Name.data(), &v.Guid, kNvBsRt, data.size(), data.data());
        const double spent = ThreadCpuUs() - start;
        if (status != EFI_SUCCESS || session.Main()->FreeSpace >= freeBefore) {
            std::printf("reclaim_%zu: error (the update did not rebuild the store: status 0x%llx)\n", n,
                        static_cast<unsigned long long>(status));
            return false;
        }
        samples.push_back(spent);
    }
    figures->CpuUs = Median(samples);

    // The floor: one pass over the live records, each copied into another image.
    const std::vector<uint8_t> log = PackedLog(store);
    std::vector<uint8_t> to(kImageSize, 0xFF);
    std::vector<double> copies;
    for (size_t run = 0; run < 200; ++run) {
        const double start = ThreadCpuUs();
        uint8_t* out = to.data();
        for (const uint8_t* p = log.data(); p < log.data() + log.size();) {
            uint16_t size;
            std::memcpy(&size, p, sizeof(size));
            std::memcpy(out, p, size);
            out += size;
            p += size;
        }
        benchmark::DoNotOptimize(to.data());
        copies.push_back(ThreadCpuUs() - start);
    }
    figures->FloorUs = Median(copies);
    return true;
}

void Register()
{
    for (size_t n : kSizes) {
        const std::string suffix = "_" + std::to_string(n);
        benchmark::RegisterBenchmark(("getvariable_cached" + suffix).c_str(), GetVariableSpread, n, true);
        benchmark::RegisterBenchmark(("floor_hash_map_and_copy" + suffix).c_str(), HashMapFloor, n);
        benchmark::RegisterBenchmark(("getvariable_uncached" + suffix).c_str(), GetVariableSpread, n, false);
        benchmark::RegisterBenchmark(("floor_packed_scan_and_copy" + suffix).c_str(), PackedScanFloor, n);
    }
}

// Google Benchmark's figures by name, per iteration in nanoseconds, for the ratios.
class RatioReporter : public bench::LineReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        bench::LineReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred) {
                ns_[run.benchmark_name()] = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }
    void PrintRatio(const std::string& figure, const std::string& floor) const
    {
        auto f = ns_.find(figure);
        auto g = ns_.find(floor);
        if (f != ns_.end() && g != ns_.end() && g->second > 0) {
            bench::PrintFigure(figure + "_over_floor", f->second / g->second, "ratio", 2);
        }
    }

private:
    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    Register();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (size_t n : kSizes) {
        const std::string suffix = "_" + std::to_string(n);
        reporter.PrintRatio("getvariable_cached" + suffix, "floor_hash_map_and_copy" + suffix);
        reporter.PrintRatio("getvariable_uncached" + suffix, "floor_packed_scan_and_copy" + suffix);
    }
    bool ok = true;
    for (size_t n : kSizes) {
        for (const bool cache : {false, true}) {
            ReclaimFigures figures;
            if (!MeasureReclaim(n, cache, &figures)) {
                ok = false;
                continue;
            }
            const std::string name = std::string("reclaim_cpu_") + (cache ? "with_cache_" : "") + std::to_string(n);
            bench::PrintFigure(name, figures.CpuUs, "us", 0);
            if (!cache) {
                bench::PrintFigure("floor_copy_live_records_" + std::to_string(n), figures.FloorUs, "us", 1);
            }
            bench::PrintFigure(name + "_over_floor", figures.CpuUs / figures.FloorUs, "ratio", 1);
        }
    }
    benchmark::Shutdown();
    return reporter.Failed() || !ok ? 1 : 0;
}
