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
//    first until the store has been rebuilt twice (both copies have been
//    erased and written once: steady state), then 10,000 measured updates;
//  * GetVariable of random names;
//  * GetNextVariableName over every variable, again and again;
//  * QueryVariableInfo of the non-volatile store.
//
// What is timed is the SMI alone: the request is in the communication buffer
// before the clock starts (GetVariable copies each request into the buffer
// inside its batch, a memcpy of about a hundred bytes). CPU time is the
// thread's CPU clock less the cost of reading it (printed as
// floor_clock_read_cpu); it covers the SMM core's dispatch, the driver and
// the board's simulated devices. The board's bus trace is switched off, so
// that its growth is not measured; the bus still counts the accesses.
// SetVariable and QueryVariableInfo are timed call by call; GetVariable and
// GetNextVariableName, which take about a microsecond, in batches of 50
// calls, each batch giving one per-call figure.
//
// Per operation and size: the median and worst of the CPU time, of the flash
// part's busy time from its datasheet model (typical figures), of the port
// accesses (the Super I/O sequences and port 0xED around every write), and
// of the residency a board would see, modelled as CPU time + 1 us per port
// access (an LPC bus cycle) + flash busy time; across the sizes the growth
// exponent (least-squares slope of log figure over log variables). The
// worst SetVariable is a rebuild; the worst CPU time of an update that did
// not rebuild the store is printed too.
//
// Floors printed beside the figures: the clock's own cost, an SMI that does
// nothing (RuntimeNotice repeated, its 8 bytes loaded each time: the SMM
// core and the handler's dispatch), the block erase of one store copy and a
// rebuild's flash floor (that erase plus programming the half-full store's
// live bytes in whole pages).
//
// Start-up: the board is powered off and on again and the driver's entry is
// timed on the CPU clock (median of several power-ons).
//
// Flash, over the measured updates: bytes programmed per byte of the records
// the updates write (10-byte header plus data; the floor is 1), rebuilds and
// erase commands per 1000 updates and erase commands per rebuild (the floor
// is 4: one 64 KiB block command per 64 KiB of a copy), and the wear spread
// (fewest and most erase cycles of a sector of the two store copies).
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

#include "bench/BenchData.h"
#include "bench/BenchReport.h"
#include "bench/SmiReclaimBusy.h"
#include "host/board/Board.h"
#include "host/flash/FlashLayout.h"
#include "host/smm/VariableSmiWire.h"
#include "platform/VariableAttributes.h"

namespace {

constexpr uint64_t kSeed = 0x5EED2026;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr size_t kRecordOverhead = 10 + 1; // header and GUID index of a new record
constexpr double kPortAccessUs = 1.0;      // one LPC bus cycle
constexpr size_t kBatch = 50;              // cheap calls per timing
constexpr size_t kNameRoom = 1024;         // GetNextVariableName's name area
constexpr size_t kSteadyRebuilds = 2;      // rebuilds before the measured updates
const EFI_GUID kVendor = {0x5B1A6C3D, 0x7E2F, 0x4A10, {0x8B, 0x9C, 0xAD, 0xBE, 0xCF, 0xD0, 0xE1, 0xF2}};

struct Settings {
    size_t Updates = 10000;
    size_t MaxWarmup = 100000;
    size_t Reads = 5000;
    size_t Names = 5000;
    size_t Queries = 500;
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

// What one reading of the clock adds to an interval: the median of
// back-to-back readings.
double ClockReadUs()
{
    std::vector<double> gaps;
    for (int i = 0; i < 2001; ++i) {
        const double a = ThreadCpuUs();
        gaps.push_back(ThreadCpuUs() - a);
    }
    return Median(gaps);
}

// Per-call figures of one operation (for batches, the batch's per-call mean).
struct Samples {
    std::vector<double> CpuUs;
    std::vector<double> FlashUs;
    std::vector<double> PortAccesses;
    std::vector<double> ResidencyUs;
};

// Times `calls` SMIs made by call: CPU on this thread, the part's busy time
// and the bus's port accesses, as per-call figures.
class Meter {
public:
    Meter(host::Board& board, double clockUs) : board_(board), clockUs_(clockUs) {}

    template <typename Call>
    void Time(Samples& samples, size_t calls, Call&& call)
    {
        const uint64_t busy = board_.Flash().Counters().BusyTypicalUs;
        const uint64_t ports = board_.Platform().Bus().PortAccessCount();
        const double start = ThreadCpuUs();
        call();
        const double cpu = std::max(0.0, ThreadCpuUs() - start - clockUs_) / double(calls);
        const double flash = double(board_.Flash().Counters().BusyTypicalUs - busy) / double(calls);
        const double accesses = double(board_.Platform().Bus().PortAccessCount() - ports) / double(calls);
        samples.CpuUs.push_back(cpu);
        samples.FlashUs.push_back(flash);
        samples.PortAccesses.push_back(accesses);
        samples.ResidencyUs.push_back(cpu + accesses * kPortAccessUs + flash);
    }

private:
    host::Board& board_;
    double clockUs_;
};

struct Result {
    std::map<std::string, Samples> Operations;
    std::vector<double> StartupCpuUs;
    double RoundTripCpuUs = 0;
    double WorstAppendCpuUs = 0; // the longest update that did not rebuild the store
    size_t WarmupUpdates = 0;
    double ProgrammedPerRecordByte = 0;
    double RebuildsPer1000 = 0;
    double EraseCommandsPer1000 = 0;
    double EraseCommandsPerRebuild = 0;
    double SectorsErasedPer1000 = 0;
    uint32_t WearMin = 0;
    uint32_t WearMax = 0;
};

bool Fail(const char* what, size_t n)
{
    std::printf("smi_bench_%zu: error (%s)\n", n, what);
    return false;
}

EFI_STATUS ReplyStatus(host::VariableSmiClient& client, EFI_STATUS communicate)
{
    if (communicate != EFI_SUCCESS) {
        return communicate;
    }
    uint64_t status = 0;
    std::memcpy(&status, client.Message(), sizeof(status));
    return status;
}

bool Run(size_t n, const Settings& settings, double clockUs, const std::filesystem::path& flashFile, Result& result)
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
        board.Platform().Bus().Trace().SetKeeping(false);
        for (const Variable& v : variables) {
            if (board.Client().SetVariable(v.Name, kVendor, kNvBsRt, bench::GenerationData(v.Size, 0)) != EFI_SUCCESS) {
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
        result.StartupCpuUs.push_back(ThreadCpuUs() - start - clockUs);
        if (EFI_ERROR(status)) {
            return Fail("the driver does not start", n);
        }
    }

    host::Board board(flashFile);
    if (EFI_ERROR(board.BootToOs())) {
        return Fail("the board does not boot", n);
    }
    board.Platform().Bus().Trace().SetKeeping(false);
    host::VariableSmiClient& client = board.Client();
    host::SpiFlash& flash = board.Flash();
    Meter meter(board, clockUs);

    // One random update; true when it went through.
    uint64_t recordBytes = 0;
    auto update = [&](Samples* samples) {
        const size_t index = random() % n;
        const Variable& v = variables[index];
        client.Load(host::varsmi::SetVariableRequest(v.Name, kVendor, kNvBsRt,
                                                     bench::GenerationData(v.Size, ++generation[index])));
        EFI_STATUS status = EFI_SUCCESS;
        if (samples != nullptr) {
            meter.Time(*samples, 1, [&] { status = ReplyStatus(client, client.Raise()); });
        } else {
            status = ReplyStatus(client, client.Raise());
        }
        recordBytes += 10 + v.Size;
        return status == EFI_SUCCESS;
    };

    // Steady state: both copies have been rebuilt into at least once.
    size_t rebuilds = 0;
    while (rebuilds < kSteadyRebuilds && result.WarmupUpdates < settings.MaxWarmup) {
        const uint64_t erases = flash.Counters().EraseOps;
        if (!update(nullptr)) {
            return Fail("an update failed", n);
        }
        rebuilds += flash.Counters().EraseOps > erases ? 1 : 0;
        ++result.WarmupUpdates;
    }
    flash.ResetCounters();
    recordBytes = 0;

    Samples& set = result.Operations["setvariable"];
    rebuilds = 0;
    for (size_t u = 0; u < settings.Updates; ++u) {
        const uint64_t erases = flash.Counters().EraseOps;
        if (!update(&set)) {
            return Fail("an update failed", n);
        }
        if (flash.Counters().EraseOps > erases) {
            ++rebuilds;
        } else {
            result.WorstAppendCpuUs = std::max(result.WorstAppendCpuUs, set.CpuUs.back());
        }
    }
    const host::SpiFlashCounters& counters = flash.Counters();
    const double per1000 = 1000.0 / double(settings.Updates);
    result.ProgrammedPerRecordByte = double(counters.BytesProgrammed) / double(recordBytes);
    result.RebuildsPer1000 = double(rebuilds) * per1000;
    result.EraseCommandsPer1000 = double(counters.EraseOps) * per1000;
    result.EraseCommandsPerRebuild = rebuilds != 0 ? double(counters.EraseOps) / double(rebuilds) : 0;
    result.SectorsErasedPer1000 = double(counters.BlocksErased) * per1000;
    const uint64_t firstSector = (host::kNvramRegion.Base - flash.Base()) / host::SpiFlash::kBlockSize;
    const uint64_t sectors = host::kNvramRegion.Size / host::SpiFlash::kBlockSize;
    auto wear = flash.Wear().subspan(firstSector, sectors);
    result.WearMin = *std::min_element(wear.begin(), wear.end());
    result.WearMax = *std::max_element(wear.begin(), wear.end());

    Samples& get = result.Operations["getvariable"];
    std::vector<host::varsmi::Bytes> reads;
    for (size_t r = 0; r < settings.Reads; ++r) {
        const Variable& v = variables[random() % n];
        reads.push_back(host::varsmi::GetVariableRequest(v.Name, kVendor, v.Size));
    }
    for (size_t r = 0; r + kBatch <= reads.size(); r += kBatch) {
        bool ok = true;
        meter.Time(get, kBatch, [&] {
            for (size_t k = r; k < r + kBatch; ++k) {
                client.Load(reads[k]);
                ok = ReplyStatus(client, client.Raise()) == EFI_SUCCESS && ok;
            }
        });
        if (!ok) {
            return Fail("a read failed", n);
        }
    }

    // The enumeration runs in place: each reply leaves the name and GUID the
    // next request starts from; the function code (under the reply's status)
    // and NameSize (the returned name's size) are put back.
    Samples& next = result.Operations["getnextvariablename"];
    const host::varsmi::Bytes first = host::varsmi::GetNextVariableNameRequest(u"", EFI_GUID{}, kNameRoom);
    const uint64_t function = host::varsmi::kGetNextVariableName;
    const uint64_t room = kNameRoom;
    client.Load(first);
    size_t seen = 0;
    size_t rounds = 0;
    bool ok = true;
    for (size_t c = 0; c + kBatch <= settings.Names; c += kBatch) {
        meter.Time(next, kBatch, [&] {
            for (size_t k = 0; k < kBatch; ++k) {
                const EFI_STATUS status = ReplyStatus(client, client.Raise());
                if (status == EFI_SUCCESS) {
                    ++seen;
                    std::memcpy(client.Message(), &function, sizeof(function));
                    std::memcpy(client.Message() + host::varsmi::kNameMessageNameSize, &room, sizeof(room));
                } else if (status == EFI_NOT_FOUND) {
                    ok = seen >= n && ok;
                    seen = 0;
                    ++rounds;
                    client.Load(first);
                } else {
                    ok = false;
                }
            }
        });
        if (!ok) {
            return Fail("the enumeration failed", n);
        }
    }
    if (rounds == 0 && settings.Names >= n + kBatch) {
        return Fail("the enumeration did not end", n);
    }

    Samples& query = result.Operations["queryvariableinfo"];
    const host::varsmi::Bytes queryRequest = host::varsmi::QueryVariableInfoRequest(kNvBsRt);
    for (size_t q = 0; q < settings.Queries; ++q) {
        client.Load(queryRequest);
        EFI_STATUS status = EFI_SUCCESS;
        meter.Time(query, 1, [&] { status = ReplyStatus(client, client.Raise()); });
        if (status != EFI_SUCCESS) {
            return Fail("QueryVariableInfo failed", n);
        }
    }

    Samples roundTrip;
    const host::varsmi::Bytes notice = host::varsmi::FunctionOnlyRequest(host::varsmi::kRuntimeNotice);
    for (size_t r = 0; r < 40; ++r) {
        meter.Time(roundTrip, kBatch, [&] {
            for (size_t k = 0; k < kBatch; ++k) {
                client.Load(notice);
                ok = ReplyStatus(client, client.Raise()) == EFI_SUCCESS && ok;
            }
        });
    }
    if (!ok) {
        return Fail("RuntimeNotice failed", n);
    }
    result.RoundTripCpuUs = Median(roundTrip.CpuUs);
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

// One figure for every size, then its growth exponent.
template <typename Figure>
void PrintAcrossSizes(const std::string& name, const std::vector<size_t>& sizes, const char* unit, int decimals,
                      bool growth, Figure&& figure)
{
    std::vector<double> figures;
    for (size_t i = 0; i < sizes.size(); ++i) {
        figures.push_back(figure(i));
        bench::PrintFigure(name + "_" + std::to_string(sizes[i]), figures.back(), unit, decimals);
    }
    if (growth && (figures.front() > 0 || figures.back() > 0)) {
        bench::PrintFigure(name + "_growth", Growth(sizes, figures), "exponent", 2);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            settings = {300, 3000, 500, 500, 20, 2};
        } else {
            std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
            return 2;
        }
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("smi_bench." + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(dir);

    const double clockUs = ClockReadUs();
    const std::vector<size_t> sizes = {10, 100, 1000};
    std::vector<Result> results(sizes.size());
    bool ok = true;
    for (size_t i = 0; i < sizes.size() && ok; ++i) {
        ok = Run(sizes[i], settings, clockUs, dir / "flash.bin", results[i]);
    }
    ok = ok && bench::PrintReclaimBusy(dir / "reclaim.bin", 600);
    std::filesystem::remove_all(dir);
    if (!ok) {
        return 1;
    }

    const host::SpiFlashTiming& timing = host::kW25Q128JVTiming;
    const double copyErase = double(host::kMainStore.Size / (64 * 1024) * timing.Block64EraseTypicalUs);
    const double halfPages = double(host::kMainStore.Size / 2 / 256 * timing.PageProgramTypicalUs);
    bench::PrintFigure("store_size", double(host::kMainStore.Size), "bytes", 0);
    bench::PrintFigure("store_fill", 50, "percent", 0);
    bench::PrintFigure("measured_updates", double(settings.Updates), "count", 0);
    PrintAcrossSizes("warmup_updates", sizes, "count", 0, false, [&](size_t i) { return double(results[i].WarmupUpdates); });
    bench::PrintFigure("floor_clock_read_cpu", clockUs, "us", 3);
    PrintAcrossSizes("floor_smi_roundtrip_cpu", sizes, "us", 2, false, [&](size_t i) { return results[i].RoundTripCpuUs; });
    bench::PrintFigure("floor_copy_block_erase_flash_busy", copyErase, "us", 0);
    bench::PrintFigure("floor_rebuild_flash_busy", copyErase + halfPages, "us", 0);
    struct Column {
        const char* Name;
        std::vector<double> Samples::*Values;
        const char* Unit;
        int Decimals;
    };
    const Column columns[] = {{"cpu", &Samples::CpuUs, "us", 2},
                              {"flash_busy", &Samples::FlashUs, "us", 0},
                              {"port_accesses", &Samples::PortAccesses, "accesses", 1},
                              {"residency", &Samples::ResidencyUs, "us", 2}};
    for (const char* op : {"setvariable", "getvariable", "getnextvariablename", "queryvariableinfo"}) {
        for (const Column& column : columns) {
            for (const bool worst : {false, true}) {
                const std::string name = std::string(op) + "_" + column.Name + (worst ? "_worst" : "_median");
                PrintAcrossSizes(name, sizes, column.Unit, column.Decimals, true, [&](size_t i) {
                    const std::vector<double>& v = results[i].Operations[op].*column.Values;
                    return worst ? Worst(v) : Median(v);
                });
            }
        }
    }
    PrintAcrossSizes("setvariable_cpu_worst_without_rebuild", sizes, "us", 2, true,
                     [&](size_t i) { return results[i].WorstAppendCpuUs; });
    PrintAcrossSizes("startup_cpu", sizes, "us", 0, true, [&](size_t i) { return Median(results[i].StartupCpuUs); });
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string n = std::to_string(sizes[i]);
        const Result& r = results[i];
        bench::PrintFigure("flash_bytes_programmed_per_record_byte_" + n, r.ProgrammedPerRecordByte, "ratio", 3);
        bench::PrintFigure("flash_rebuilds_per_1000_updates_" + n, r.RebuildsPer1000, "rebuilds", 2);
        bench::PrintFigure("flash_erase_commands_per_1000_updates_" + n, r.EraseCommandsPer1000, "commands", 1);
        bench::PrintFigure("flash_erase_commands_per_rebuild_" + n, r.EraseCommandsPerRebuild, "commands", 2);
        bench::PrintFigure("flash_sectors_erased_per_1000_updates_" + n, r.SectorsErasedPer1000, "sectors", 1);
        bench::PrintFigure("flash_wear_min_" + n, r.WearMin, "erases", 0);
        bench::PrintFigure("flash_wear_max_" + n, r.WearMax, "erases", 0);
    }
    return 0;
}
