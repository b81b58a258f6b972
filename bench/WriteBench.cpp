// Write-path cost on a fixed workload: 100 non-volatile variables of 16 to
// 512 bytes, then 10,000 updates of randomly chosen ones (fixed seed, new
// bytes of the same size each time), on a 256 KiB store.
//
// The workload runs twice:
//  * on the simulated SPI part with the board's two store copies: flash
//    traffic (bytes programmed per byte of variable data, sectors erased),
//    rebuilds, and the part's busy time per update from its datasheet
//    timing model (typical figures);
//  * on the memory backing, where SetVariable does no flash work: the
//    driver's own CPU time per call.
// Rebuilds are counted as store resets: every whole-store rewrite starts with
// the store interface's ResetContent, which reports progress code 0x03108001
// (the count covers rebuilds on behalf of a write and any repair of the
// image). As a cross-check the flash run also counts the updates during
// which the part erased sectors: on a two-copy store only a reset erases.
// Last, Google Benchmark times QueryVariableInfo on the store the memory run
// leaves behind.
//
// Beside the figures their floors: the bytes of the update records alone
// (a 10-byte header and the data) per byte of data, the block erase of one
// store copy (64 KiB block commands, typical figures) beside the longest
// busy time, and a memcpy of each update's record bytes, timed over the
// whole workload, beside the CPU time per SetVariable.
//
// Every figure is a `name: value unit` line.
//
//   build/bench/write_bench [--benchmark_filter=...] [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "host/flash/FlashAccessService.h"
#include "host/flash/FlashLayout.h"
#include "host/flash/SpiFlash.h"
#include "host/flash/StoreCopyFormat.h"
#include "host/platform/StatusCodeRecorder.h"
#include "host/store/StoreSession.h"
#include "platform/StatusCode.h"
#include "platform/VariableAttributes.h"
#include "varstore/ReadServices.h"
#include "varstore/WriteServices.h"

namespace {

constexpr size_t kVariables = 100;
constexpr size_t kUpdates = 10000;
constexpr uint64_t kSeed = 0x5EED2024;
constexpr size_t kMinSize = 16;
constexpr size_t kMaxSize = 512;
constexpr uint64_t kStoreSize = host::kMainStore.Size; // 256 KiB
constexpr uint64_t kPartSize = 2ull << 20;             // holds both store copies
constexpr size_t kRecordHeaderSize = 10;               // of an update record, which holds data only
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

const EFI_GUID kVendors[] = {
    {0x8A1F52C4, 0x3D6E, 0x4B70, {0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08}},
    {0x1C2D3E4F, 0x5A6B, 0x4C7D, {0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}},
    {0x7E6D5C4B, 0x3A29, 0x4180, {0x9F, 0x8E, 0x7D, 0x6C, 0x5B, 0x4A, 0x39, 0x28}},
    {0x2B3C4D5E, 0x6F70, 0x4182, {0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9, 0x0A}},
};

struct Variable {
    std::u16string Name;
    EFI_GUID Guid;
    size_t Size;
};

// The workload, drawn once from the fixed seed (plain modulo over the
// engine's output, so every standard library draws the same numbers).
struct Workload {
    std::vector<Variable> Variables;
    std::vector<size_t> Updates; // index of the variable each update writes
    uint64_t UpdateBytes = 0;    // variable data written by the updates
};

const Workload& TheWorkload()
{
    static const Workload workload = [] {
        Workload w;
        std::mt19937_64 random(kSeed);
        for (size_t i = 0; i < kVariables; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "BenchVar%03zu", i);
            std::string ascii(name);
            w.Variables.push_back({std::u16string(ascii.begin(), ascii.end()), kVendors[i % std::size(kVendors)],
                                   kMinSize + random() % (kMaxSize - kMinSize + 1)});
        }
        for (size_t i = 0; i < kUpdates; ++i) {
            size_t index = random() % kVariables;
            w.Updates.push_back(index);
            w.UpdateBytes += w.Variables[index].Size;
        }
        return w;
    }();
    return workload;
}

// The bytes of the nth write of a variable: every write changes them, so no
// update is skipped as unchanged.
std::vector<uint8_t> DataFor(const Variable& v, uint64_t generation)
{
    std::vector<uint8_t> data(v.Size);
    uint64_t x = generation * 0x9E3779B97F4A7C15ull + v.Size;
    for (uint8_t& b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x);
    }
    data[0] = uint8_t(generation); // consecutive writes differ in their first byte at least
    return data;
}

EFI_STATUS Write(const Variable& v, std::vector<uint8_t>& data)
{
    std::u16string name = v.Name;
    EFI_GUID guid = v.Guid;
    return SetVariable(name.data(), &guid, kNvBsRt, data.size(), data.data());
}

// A driver instance over a main store, with the status-code sink that
// counts store resets.
struct Driver {
    host::StatusCodeRecorder StatusCodes;
    std::unique_ptr<host::StoreSession> Session;

    explicit Driver(host::StoreSessionOptions options)
    {
        // From flash only the size counts; the memory backing starts from a
        // store copy as the factory image ships it.
        const bool flash = options.Backing == host::MainBacking::Flash;
        std::vector<uint8_t> image = flash ? std::vector<uint8_t>(kStoreSize, 0xFF) : host::FreshStoreCopy(kStoreSize);
        Session = std::make_unique<host::StoreSession>(std::move(image), std::move(options));
        Session->Module().Platform.InSmm = TRUE;
        Session->Module().Platform.SmmStatusCode = StatusCodes.SmmProtocol();
    }

    size_t StoreResets() const
    {
        return size_t(std::count_if(StatusCodes.Reports().begin(), StatusCodes.Reports().end(), [](const auto& r) {
            return r.Type == EFI_PROGRESS_CODE && r.Value == NVRAM_PROGRESS_STORE_RESET;
        }));
    }

    // Creates the workload's variables (their first generation).
    bool Populate(std::vector<uint64_t>& generations)
    {
        const Workload& w = TheWorkload();
        generations.assign(w.Variables.size(), 0);
        for (const Variable& v : w.Variables) {
            std::vector<uint8_t> data = DataFor(v, 0);
            if (Write(v, data) != EFI_SUCCESS) {
                return false;
            }
        }
        StatusCodes.Clear();
        return true;
    }

    // Every variable holds its last written generation.
    bool Holds(const std::vector<uint64_t>& generations)
    {
        const Workload& w = TheWorkload();
        for (size_t i = 0; i < w.Variables.size(); ++i) {
            std::u16string name = w.Variables[i].Name;
            EFI_GUID guid = w.Variables[i].Guid;
            std::vector<uint8_t> buffer(kMaxSize);
            UINTN size = buffer.size();
            if (GetVariable(name.data(), &guid, nullptr, &size, buffer.data()) != EFI_SUCCESS) {
                return false;
            }
            buffer.resize(size);
            if (buffer != DataFor(w.Variables[i], generations[i])) {
                return false;
            }
        }
        return true;
    }
};

double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    size_t rank = size_t(fraction * double(values.size()) + 0.999999);
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool RunOnFlash()
{
    const Workload& w = TheWorkload();
    host::SpiFlash flash(kPartSize, 0x100000000ull - kPartSize);
    host::ScopedCurrentFlash current(flash);
    host::FormatReferenceBoardStores(flash);
    host::StoreSessionOptions options;
    options.Backing = host::MainBacking::Flash;
    options.Flash = host::FlashAccessService();
    options.ActiveCopy = host::kMainStore.Base;
    options.BackupCopy = host::kBackupStore.Base;
    Driver driver(std::move(options));
    if (EFI_ERROR(driver.Session->LoadStatus())) {
        std::printf("flash: error (the store does not load)\n");
        return false;
    }
    std::vector<uint64_t> generations;
    if (!driver.Populate(generations)) {
        std::printf("flash: error (creating the variables failed)\n");
        return false;
    }
    flash.ResetCounters();

    std::vector<double> busyUs;
    busyUs.reserve(w.Updates.size());
    size_t eraseBursts = 0;
    for (size_t index : w.Updates) {
        const host::SpiFlashCounters before = flash.Counters();
        std::vector<uint8_t> data = DataFor(w.Variables[index], ++generations[index]);
        if (Write(w.Variables[index], data) != EFI_SUCCESS) {
            std::printf("flash: error (an update failed)\n");
            return false;
        }
        const host::SpiFlashCounters& after = flash.Counters();
        busyUs.push_back(double(after.BusyTypicalUs - before.BusyTypicalUs));
        eraseBursts += after.EraseOps > before.EraseOps ? 1 : 0;
    }
    if (!driver.Holds(generations)) {
        std::printf("flash: error (a variable does not hold its last value)\n");
        return false;
    }
    const host::SpiFlashCounters& c = flash.Counters();
    bench::PrintFigure("flash_bytes_programmed_per_data_byte", double(c.BytesProgrammed) / double(w.UpdateBytes),
                       "ratio", 3);
    bench::PrintFigure("floor_record_bytes_per_data_byte",
                       double(kRecordHeaderSize * w.Updates.size() + w.UpdateBytes) / double(w.UpdateBytes), "ratio", 3);
    bench::PrintFigure("flash_blocks_erased_per_1000_updates", double(c.BlocksErased) * 1000.0 / double(kUpdates),
                       "blocks");
    bench::PrintFigure("flash_rebuilds", double(driver.StoreResets()), "count", 0);
    bench::PrintFigure("flash_updates_with_erase_burst", double(eraseBursts), "count", 0);
    bench::PrintFigure("flash_busy_per_update_median", Percentile(busyUs, 0.5), "us");
    bench::PrintFigure("flash_busy_per_update_p99", Percentile(busyUs, 0.99), "us");
    bench::PrintFigure("flash_busy_per_update_max", *std::max_element(busyUs.begin(), busyUs.end()), "us");
    const host::SpiFlashTiming& timing = host::kW25Q128JVTiming;
    bench::PrintFigure("floor_copy_block_erase_flash_busy",
                       double(kStoreSize / (64 * 1024) * timing.Block64EraseTypicalUs), "us");
    bench::PrintFigure("flash_busy_per_update_mean",
                       std::accumulate(busyUs.begin(), busyUs.end(), 0.0) / double(busyUs.size()), "us");
    return true;
}

// CPU seconds to copy every update's record bytes (header and data) into a
// store-sized image, appending as the store does and starting over when full.
double RecordCopySeconds(const std::vector<std::vector<uint8_t>>& data)
{
    std::vector<uint8_t> image(kStoreSize, 0xFF);
    const uint8_t header[kRecordHeaderSize] = {'N', 'V', 'A', 'R'};
    size_t at = 0;
    const double start = ThreadCpuSeconds();
    for (const std::vector<uint8_t>& d : data) {
        if (at + sizeof(header) + d.size() > image.size()) {
            at = 0;
        }
        std::memcpy(image.data() + at, header, sizeof(header));
        std::memcpy(image.data() + at + sizeof(header), d.data(), d.size());
        at += sizeof(header) + d.size();
        benchmark::DoNotOptimize(image.data());
    }
    return ThreadCpuSeconds() - start;
}

// The memory run; its final store serves the QueryVariableInfo benchmark.
std::unique_ptr<Driver> gMemoryDriver;

bool RunInMemory()
{
    const Workload& w = TheWorkload();
    host::StoreSessionOptions options;
    options.Backing = host::MainBacking::Memory;
    gMemoryDriver = std::make_unique<Driver>(std::move(options));
    Driver& driver = *gMemoryDriver;
    std::vector<uint64_t> generations;
    if (!driver.Populate(generations)) {
        std::printf("memory: error (creating the variables failed)\n");
        return false;
    }
    // The bytes of every update are made before the clock starts.
    std::vector<std::vector<uint8_t>> data;
    data.reserve(w.Updates.size());
    for (size_t index : w.Updates) {
        data.push_back(DataFor(w.Variables[index], ++generations[index]));
    }
    std::vector<double> callNs;
    callNs.reserve(w.Updates.size());
    const double cpuStart = ThreadCpuSeconds();
    for (size_t i = 0; i < w.Updates.size(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        EFI_STATUS status = Write(w.Variables[w.Updates[i]], data[i]);
        const auto end = std::chrono::steady_clock::now();
        if (status != EFI_SUCCESS) {
            std::printf("memory: error (an update failed)\n");
            return false;
        }
        callNs.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
    }
    const double cpuSeconds = ThreadCpuSeconds() - cpuStart;
    if (!driver.Holds(generations)) {
        std::printf("memory: error (a variable does not hold its last value)\n");
        return false;
    }
    bench::PrintFigure("setvariable_cpu_mean", cpuSeconds * 1e6 / double(w.Updates.size()), "us", 2);
    bench::PrintFigure("floor_record_copy_cpu", RecordCopySeconds(data) * 1e6 / double(w.Updates.size()), "us", 3);
    bench::PrintFigure("setvariable_time_median", Percentile(callNs, 0.5) / 1000.0, "us", 2);
    bench::PrintFigure("setvariable_time_p99", Percentile(callNs, 0.99) / 1000.0, "us", 2);
    bench::PrintFigure("memory_rebuilds", double(driver.StoreResets()), "count", 0);
    return true;
}

void QueryVariableInfoNv(benchmark::State& state)
{
    gMemoryDriver->Session->Activate();
    UINT64 maximum = 0;
    UINT64 remaining = 0;
    UINT64 largest = 0;
    for (auto _ : state) {
        if (QueryVariableInfo(kNvBsRt, &maximum, &remaining, &largest) != EFI_SUCCESS) {
            state.SkipWithError("QueryVariableInfo failed");
            break;
        }
        benchmark::DoNotOptimize(remaining);
    }
}

BENCHMARK(QueryVariableInfoNv)->Name("queryvariableinfo_nv_100_variables")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    const Workload& w = TheWorkload();
    bench::PrintFigure("workload_variables", double(w.Variables.size()), "count", 0);
    bench::PrintFigure("workload_updates", double(w.Updates.size()), "count", 0);
    bench::PrintFigure("workload_update_data", double(w.UpdateBytes), "bytes", 0);
    if (!RunOnFlash() || !RunInMemory()) {
        return 1;
    }
    bench::LineReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    gMemoryDriver.reset();
    return reporter.Failed() ? 1 : 0;
}
