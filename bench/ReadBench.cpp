// Read-path cost on a store of 500 variables: GetVariable with the name cache
// active (start-up until the operating system's runtime phase) and with it
// off (runtime, every lookup walks the stores), and one full enumeration with
// GetNextVariableName. Prints one `name: value unit` line per figure.
//
//   build/bench/read_bench [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "host/image/StoreImageBuilder.h"
#include "host/store/StoreSession.h"
#include "varstore/store/VariableRead.h"

namespace {

constexpr size_t kVariables = 500;
constexpr size_t kImageSize = 64 * 1024;

// Vendor GUIDs as a board's store mixes them: a handful, shared by many variables.
const EFI_GUID kVendors[] = {
    {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
    {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}},
    {0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}},
    {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}},
};

// Name stems of the kind firmware stores hold; many share a first letter,
// so the cache's buckets and its prefix filter both have work to do.
const char* const kStems[] = {"Boot", "Setup", "PchSetup", "SaSetup", "CpuSetup", "MeSetup", "Tcg", "Lang",
                              "Con", "Err", "Driver", "Key", "Sys", "Mem", "Usb", "Net"};

struct BenchVariable {
    std::u16string Name;
    EFI_GUID Guid;
};

struct BenchStore {
    std::vector<uint8_t> Image;
    std::vector<BenchVariable> Variables;
};

const BenchStore& Store()
{
    static const BenchStore store = [] {
        BenchStore s;
        host::StoreImageBuilder builder(kImageSize);
        for (size_t i = 0; i < kVariables; ++i) {
            const std::string stem = kStems[i % std::size(kStems)];
            const std::string number = std::to_string(i);
            BenchVariable v{std::u16string(stem.begin(), stem.end()) + std::u16string(number.begin(), number.end()),
                            kVendors[i % std::size(kVendors)]};
            host::VariableSpec spec;
            spec.Name = v.Name;
            spec.Guid = v.Guid;
            spec.Data.assign(8 + i % 57, static_cast<uint8_t>(i));
            const size_t offset = builder.AddVariable(spec);
            if (i % 10 == 0) {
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
    for (size_t i = 0; i < kVariables; i += 7) {
        lookups.push_back(store.Variables[i]);
    }
    std::vector<uint8_t> buffer(256);
    size_t next = 0;
    for (auto _ : state) {
        BenchVariable& v = lookups[next];
        next = next + 1 == lookups.size() ? 0 : next + 1;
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

void GetVariableCacheOn(benchmark::State& state) { GetVariableSpread(state, true); }
void GetVariableCacheOff(benchmark::State& state) { GetVariableSpread(state, false); }

void EnumerateAll(benchmark::State& state)
{
    host::StoreSession session(Store().Image);
    std::vector<CHAR16> name(128);
    for (auto _ : state) {
        name[0] = 0;
        EFI_GUID guid{};
        size_t count = 0;
        for (;;) {
            UINTN size = name.size() * sizeof(CHAR16);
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

BENCHMARK(GetVariableCacheOn)->Name("getvariable_cache_on");
BENCHMARK(GetVariableCacheOff)->Name("getvariable_cache_off");
BENCHMARK(EnumerateAll)->Name("enumerate_500")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    bench::LineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.Failed() ? 1 : 0;
}
