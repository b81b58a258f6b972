// The driver's CPU cost of two requests on a large store, against the
// number of variables: QueryVariableInfo, and a runtime SetVariable on a
// board whose store holds no "Setup" variable (the password hook looks it up
// on every write), next to the same write with "Setup" present.
//
// For 1,000 and 5,000 variables a driver instance runs over a 1 MiB main
// store in memory (no flash work: the figures are the driver's own): its
// variables share a quarter of the store equally and are then updated once
// each in random order, so that half the store is in use and half of that
// is superseded records. Calls are timed in batches on the steady clock (one clock read
// per batch, not per call) and the median batch is reported per call.
//
// The writes update variables drawn at random (fixed seed), so that the
// lookup of the variable written walks half the store on average, as it
// does at runtime with the name cache off.
//
// Floors beside the figures: QueryVariableInfo's is a constant (it reports
// counters), so the figure at 5,000 over the figure at 1,000 is printed as
// its growth; the write without "Setup" is measured against the same write
// with it.
//
//   build/bench/query_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchData.h"
#include "bench/BenchReport.h"
#include "host/store/StoreSession.h"
#include "platform/VariableAttributes.h"
#include "varstore/WriteServices.h"
#include "varstore/store/NameCache.h"

namespace {

constexpr uint64_t kStoreSize = 1u << 20;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t kRecordOverhead = 10 + 1; // header and GUID index
const EFI_GUID kVendor = {0x3C41D2A7, 0x6B58, 0x4E19, {0x9A, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x50, 0x61}};
// "Setup" lives under its own vendor GUID.
const EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};

struct Settings {
    size_t Batches = 31;
    size_t QueriesPerBatch = 200;
    size_t WritesPerBatch = 20;
};

EFI_STATUS Write(const std::u16string& name, const EFI_GUID& guid, const std::vector<uint8_t>& data)
{
    std::u16string n = name;
    EFI_GUID g = guid;
    std::vector<uint8_t> d = data;
    return SetVariable(n.data(), &g, kNvBsRt, d.size(), d.data());
}

struct Store {
    std::unique_ptr<host::StoreSession> Session;
    std::vector<std::u16string> Names;
    size_t DataSize = 0;
};

// n variables sharing a quarter of the store, each updated once; "Setup" only when asked.
bool Fill(size_t n, bool withSetup, Store& store)
{
    host::StoreSessionOptions options;
    options.Backing = host::MainBacking::Memory;
    store.Session = std::make_unique<host::StoreSession>(std::vector<uint8_t>(kStoreSize, 0xFF), options);
    const size_t share = kStoreSize / 4 / n;
    for (size_t i = 0; i < n; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "QueryBench%04zu", i);
        store.Names.emplace_back(name, name + std::strlen(name));
    }
    store.DataSize = share - kRecordOverhead - store.Names[0].size() - 1;
    for (const std::u16string& name : store.Names) {
        if (Write(name, kVendor, bench::GenerationData(store.DataSize, 0)) != EFI_SUCCESS) {
            return false;
        }
    }
    std::mt19937_64 random(n);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i : order) {
        if (Write(store.Names[i], kVendor, bench::GenerationData(store.DataSize, 1)) != EFI_SUCCESS) {
            return false;
        }
    }
    // The reference board's "Setup": the read's 3392 bytes, password feature on.
    std::vector<uint8_t> setup(3392, 0);
    setup[3218] = 1;
    if (withSetup && Write(u"Setup", kSetupGuid, setup) != EFI_SUCCESS) {
        return false;
    }
    // As the operating system finds the driver: in SMM at runtime, name cache off.
    store.Session->Module().Platform.InSmm = TRUE;
    store.Session->Module().Startup.Phase.AtRuntime = TRUE;
    CacheStop(store.Session->Module().Store.Cache);
    return true;
}

// Median over batches of the time per call, in microseconds.
template <typename Call>
double PerCallUs(size_t batches, size_t perBatch, Call&& call)
{
    std::vector<double> perCall;
    for (size_t b = 0; b < batches; ++b) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < perBatch; ++i) {
            call();
        }
        const auto end = std::chrono::steady_clock::now();
        perCall.push_back(std::chrono::duration<double, std::micro>(end - start).count() / double(perBatch));
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall[perCall.size() / 2];
}

double QueryUs(const Settings& settings)
{
    UINT64 maximum = 0;
    UINT64 remaining = 0;
    UINT64 largest = 0;
    bool ok = true;
    const double us = PerCallUs(settings.Batches, settings.QueriesPerBatch, [&] {
        ok = ok && QueryVariableInfo(kNvBsRt, &maximum, &remaining, &largest) == EFI_SUCCESS;
    });
    return ok ? us : -1;
}

double RuntimeWriteUs(const Settings& settings, Store& store)
{
    uint64_t generation = 2;
    std::mt19937_64 random(store.Names.size() + 1);
    bool ok = true;
    const double us = PerCallUs(settings.Batches, settings.WritesPerBatch, [&] {
        const std::u16string& name = store.Names[random() % store.Names.size()];
        ok = ok && Write(name, kVendor, bench::GenerationData(store.DataSize, generation++)) == EFI_SUCCESS;
    });
    return ok ? us : -1;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            settings = {5, 20, 5};
        } else {
            std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
            return 2;
        }
    }
    bench::PrintFigure("query_bench_store_size", double(kStoreSize), "bytes", 0);
    std::vector<double> query;
    for (size_t n : {size_t(1000), size_t(5000)}) {
        const std::string suffix = "_" + std::to_string(n);
        Store without;
        if (!Fill(n, false, without)) {
            std::printf("query_bench%s: error (filling the store failed)\n", suffix.c_str());
            return 1;
        }
        query.push_back(QueryUs(settings));
        bench::PrintFigure("queryvariableinfo_cpu" + suffix, query.back(), "us", 3);
        const double writeWithout = RuntimeWriteUs(settings, without);
        without.Session.reset();

        Store with;
        if (!Fill(n, true, with)) {
            std::printf("query_bench%s: error (filling the store failed)\n", suffix.c_str());
            return 1;
        }
        const double writeWith = RuntimeWriteUs(settings, with);
        bench::PrintFigure("setvariable_runtime_without_setup_cpu" + suffix, writeWithout, "us", 2);
        bench::PrintFigure("setvariable_runtime_with_setup_cpu" + suffix, writeWith, "us", 2);
        bench::PrintFigure("setvariable_runtime_without_setup_ratio" + suffix, writeWithout / writeWith, "ratio", 2);
        if (query.back() < 0 || writeWithout < 0 || writeWith < 0) {
            std::printf("query_bench%s: error (a call failed)\n", suffix.c_str());
            return 1;
        }
    }
    bench::PrintFigure("queryvariableinfo_cpu_5000_over_1000", query[1] / query[0], "ratio", 2);
    return 0;
}
