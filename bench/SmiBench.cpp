// What one SMI costs on the reference board, as a firmware engineer asks it:
// every SMI freezes all cores for as long as it runs, so the figure that
// matters is the worst single call, next to the median.
//
// For 10, 100 and 1000 variables the program boots the whole board (its
// 16 MiB SPI part in a temporary file, two 256 KiB store copies), fills the
// store to half its size with non-volatile variables of random sizes around
// an equal share of that half, boots to the operating system and then, through
// the variable SMI as the operating system calls it:
//  * SetVariable: random updates (fixed seed), new bytes of the same size;
//  * GetVariable of random names;
//  * GetNextVariableName over every variable;
//  * QueryVariableInfo of the non-volatile store.
// Each call is timed on the thread's CPU clock (the driver and the board's
// simulated devices; the request bytes are built beforehand) and by the
// flash part's busy time from its datasheet model (typical figures). Per
// operation it prints the median and the worst call; across the sizes the
// growth exponent (least-squares slope of log figure over log variables).
//
// Start-up: the board is powered off and on again and the driver's entry is
// timed on the CPU clock (median of several power-ons).
//
// Flash: bytes programmed per byte of the records the updates write
// (10-byte header plus data), erase commands and 4 KiB sectors erased per
// 1000 updates, and the wear spread (fewest and most erase cycles of a
// sector of the two store copies) after the updates.
//
//   build/bench/smi_bench [--quick]   (--quick: fewer calls, for a smoke run)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "host/board/Board.h"
#include "host/flash/FlashLayout.h"
#include "host/smm/VariableSmiWire.h"
#include "platform/VariableAttributes.h"

namespace {

constexpr uint64_t kSeed = 0x5EED2026;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t kRecordOverhead = 10 + 1; // header and GUID index of a new record
const EFI_GUID kVendor = {0x5B1A6C3D, 0x7E2F, 0x4A10, {0x8B, 0x9C, 0xAD, 0xBE, 0xCF, 0xD0, 0xE1, 0xF2}};

struct Settings {
    size_t Updates = 2000;
    size_t Reads = 2000;
    size_t Queries = 200;
    size_t Boots = 5;
};

struct Variable {
    std::u16string Name;
    size_t Size;
};

double ThreadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[(values.size() - 1) / 2];
}

double Worst(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

std::vector<uint8_t> DataFor(size_t size, uint64_t generation)
{
    std::vector<uint8_t> data(size);
    uint64_t x = generation * 0x9E3779B97F4A7C15ull + size + 1;
    for (uint8_t& b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x);
    }
    data[0] = uint8_t(generation);
    return data;
}

// Per-call samples of one operation.
struct Samples {
    std::vector<double> CpuUs;
    std::vector<double> FlashUs;
};

// Times one SMI: CPU on this thread and the part's busy time.
template <typename Call>
void Time(host::Board& board, Samples& samples, Call&& call)
{
    const uint64_t busy = board.Flash().Counters().BusyTypicalUs;
    const double start = ThreadCpuUs();
    call();
    samples.CpuUs.push_back(ThreadCpuUs() - start);
    samples.FlashUs.push_back(double(board.Flash().Counters().BusyTypicalUs - busy));
}

struct Result {
    std::map<std::string, Samples> Operations;
    std::vector<double> StartupCpuUs;
    double ProgrammedPerRecordByte = 0;
    double EraseCommandsPer1000 = 0;
    double SectorsErasedPer1000 = 0;
    uint32_t WearMin = 0;
    uint32_t WearMax = 0;
};

bool Fail(const char* what, size_t n)
{
    std::printf("smi_bench_%zu: error (%s)\n", n, what);
    return false;
}

bool Run(size_t n, const Settings& settings, const std::filesystem::path& flashFile, Result& result)
{
    std::filesystem::remove(flashFile);
    std::mt19937_64 random(kSeed + n);

    // Half the store in records, shared out at random around an equal share.
    const size_t share = host::kMainStore.Size / 2 / n;
    std::vector<Variable> variables;
    for (size_t i = 0; i < n; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "SmiBench%04zu", i);
        std::string ascii(name);
        const size_t record = share / 2 + random() % share;
        const size_t nameBytes = ascii.size() + 1;
        const size_t size = record > kRecordOverhead + nameBytes ? record - kRecordOverhead - nameBytes : 1;
        variables.push_back({std::u16string(ascii.begin(), ascii.end()), size});
    }
    std::vector<uint64_t> generation(n, 0);

    {
        host::Board board(flashFile);
        if (EFI_ERROR(board.BootToOs())) {
            return Fail("the factory board does not boot", n);
        }
        for (const Variable& v : variables) {
            if (board.Client().SetVariable(v.Name, kVendor, kNvBsRt, DataFor(v.Size, 0)) != EFI_SUCCESS) {
                return Fail("filling the store failed", n);
            }
        }
        board.PowerOff();
    }

    // Start-up on a board whose store holds the variables.
    for (size_t boot = 0; boot < settings.Boots; ++boot) {
        host::Board board(flashFile);
        const double start = ThreadCpuUs();
        EFI_STATUS status = board.StartDriver();
        result.StartupCpuUs.push_back(ThreadCpuUs() - start);
        if (EFI_ERROR(status)) {
            return Fail("the driver does not start", n);
        }
    }

    host::Board board(flashFile);
    if (EFI_ERROR(board.BootToOs())) {
        return Fail("the board does not boot", n);
    }
    host::VariableSmiClient& client = board.Client();
    host::SpiFlash& flash = board.Flash();
    flash.ResetCounters();

    Samples& set = result.Operations["setvariable"];
    uint64_t recordBytes = 0;
    const uint64_t eraseOpsBefore = flash.Counters().EraseOps;
    for (size_t u = 0; u < settings.Updates; ++u) {
        const size_t index = random() % n;
        const Variable& v = variables[index];
        const host::varsmi::Bytes request =
            host::varsmi::SetVariableRequest(v.Name, kVendor, kNvBsRt, DataFor(v.Size, ++generation[index]));
        EFI_STATUS status = EFI_SUCCESS;
        Time(board, set, [&] { status = client.Send(request).Status(); });
        if (status != EFI_SUCCESS) {
            return Fail("an update failed", n);
        }
        recordBytes += 10 + v.Size;
    }
    const host::SpiFlashCounters& counters = flash.Counters();
    result.ProgrammedPerRecordByte = double(counters.BytesProgrammed) / double(recordBytes);
    result.EraseCommandsPer1000 = double(counters.EraseOps - eraseOpsBefore) * 1000.0 / double(settings.Updates);
    result.SectorsErasedPer1000 = double(counters.BlocksErased) * 1000.0 / double(settings.Updates);
    const uint64_t firstSector = (host::kNvramRegion.Base - flash.Base()) / host::SpiFlash::kBlockSize;
    const uint64_t sectors = host::kNvramRegion.Size / host::SpiFlash::kBlockSize;
    auto wear = flash.Wear().subspan(firstSector, sectors);
    result.WearMin = *std::min_element(wear.begin(), wear.end());
    result.WearMax = *std::max_element(wear.begin(), wear.end());

    Samples& get = result.Operations["getvariable"];
    for (size_t r = 0; r < settings.Reads; ++r) {
        const size_t index = random() % n;
        const Variable& v = variables[index];
        const host::varsmi::Bytes request = host::varsmi::GetVariableRequest(v.Name, kVendor, v.Size);
        EFI_STATUS status = EFI_SUCCESS;
        Time(board, get, [&] { status = client.Send(request).Status(); });
        if (status != EFI_SUCCESS) {
            return Fail("a read failed", n);
        }
    }

    Samples& next = result.Operations["getnextvariablename"];
    std::u16string previous;
    EFI_GUID guid{};
    size_t seen = 0;
    for (;;) {
        const host::varsmi::Bytes request = host::varsmi::GetNextVariableNameRequest(previous, guid, 1024);
        host::SmiExchange exchange;
        Time(board, next, [&] { exchange = client.Send(request); });
        if (exchange.Status() == EFI_NOT_FOUND) {
            break;
        }
        if (exchange.Status() != EFI_SUCCESS || ++seen > n + 100) {
            return Fail("the enumeration failed", n);
        }
        const uint64_t nameSize = host::varsmi::Get64At(exchange.Reply, host::varsmi::kNameMessageNameSize);
        std::memcpy(&guid, exchange.Reply.data() + host::varsmi::kNameMessageGuid, sizeof guid);
        previous.assign(nameSize / 2 - 1, u'\0');
        std::memcpy(previous.data(), exchange.Reply.data() + host::varsmi::kNameMessageNameOffset, nameSize - 2);
    }
    if (seen < n) {
        return Fail("the enumeration missed variables", n);
    }

    Samples& query = result.Operations["queryvariableinfo"];
    const host::varsmi::Bytes request = host::varsmi::QueryVariableInfoRequest(kNvBsRt);
    for (size_t q = 0; q < settings.Queries; ++q) {
        EFI_STATUS status = EFI_SUCCESS;
        Time(board, query, [&] { status = client.Send(request).Status(); });
        if (status != EFI_SUCCESS) {
            return Fail("QueryVariableInfo failed", n);
        }
    }
    return true;
}

// Least-squares slope of log(value) over log(n).
double Growth(const std::vector<size_t>& sizes, const std::vector<double>& values)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double k = double(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const double x = std::log(double(sizes[i]));
        const double y = std::log(std::max(values[i], 1e-3));
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    return (k * sxy - sx * sy) / (k * sxx - sx * sx);
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            settings = {300, 300, 20, 2};
        } else {
            std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
            return 2;
        }
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("smi_bench." + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(dir);

    const std::vector<size_t> sizes = {10, 100, 1000};
    std::vector<Result> results(sizes.size());
    bool ok = true;
    for (size_t i = 0; i < sizes.size() && ok; ++i) {
        ok = Run(sizes[i], settings, dir / "flash.bin", results[i]);
    }
    std::filesystem::remove_all(dir);
    if (!ok) {
        return 1;
    }

    bench::PrintFigure("store_size", double(host::kMainStore.Size), "bytes", 0);
    bench::PrintFigure("store_fill", 50, "percent", 0);
    for (const char* op : {"setvariable", "getvariable", "getnextvariablename", "queryvariableinfo"}) {
        for (const bool flash : {false, true}) {
            for (const bool worst : {false, true}) {
                std::vector<double> figures;
                for (size_t i = 0; i < sizes.size(); ++i) {
                    const Samples& s = results[i].Operations[op];
                    const std::vector<double>& v = flash ? s.FlashUs : s.CpuUs;
                    const double figure = worst ? Worst(v) : Median(v);
                    figures.push_back(figure);
                    bench::PrintFigure(std::string(op) + (flash ? "_flash_busy_" : "_cpu_") +
                                           (worst ? "worst_" : "median_") + std::to_string(sizes[i]),
                                       figure, "us", flash ? 0 : 2);
                }
                if (!flash || figures.front() > 0 || figures.back() > 0) {
                    bench::PrintFigure(std::string(op) + (flash ? "_flash_busy_" : "_cpu_") +
                                           (worst ? "worst" : "median") + "_growth",
                                       Growth(sizes, figures), "exponent", 2);
                }
            }
        }
    }
    std::vector<double> startup;
    for (size_t i = 0; i < sizes.size(); ++i) {
        startup.push_back(Median(results[i].StartupCpuUs));
        bench::PrintFigure("startup_cpu_" + std::to_string(sizes[i]), startup.back(), "us", 0);
    }
    bench::PrintFigure("startup_cpu_growth", Growth(sizes, startup), "exponent", 2);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string n = std::to_string(sizes[i]);
        bench::PrintFigure("flash_bytes_programmed_per_record_byte_" + n, results[i].ProgrammedPerRecordByte,
                           "ratio", 3);
        bench::PrintFigure("flash_erase_commands_per_1000_updates_" + n, results[i].EraseCommandsPer1000,
                           "commands", 1);
        bench::PrintFigure("flash_sectors_erased_per_1000_updates_" + n, results[i].SectorsErasedPer1000,
                           "sectors", 1);
        bench::PrintFigure("flash_wear_min_" + n, results[i].WearMin, "erases", 0);
        bench::PrintFigure("flash_wear_max_" + n, results[i].WearMax, "erases", 0);
    }
    return 0;
}
