// The cost of one authenticated db append on the reference board: a board
// taken to User mode (PK, KEK, db enrolled), then appends of one new SHA-256
// hash each, signed by the KEK, sent through the variable SMI as the OS
// sends them. Printed per append: CPU time in all (the driver, the SMI path
// and the signature service), in the signature service alone, the rest
// (driver and SMI path), the service calls it made, and the simulated flash
// busy time. The SMI alone is timed (the request is in the buffer first),
// with the bus trace off and the clock's own cost taken off.
//
// Beside them the floor the service is held to, measured in the same
// process with the same OpenSSL: one RSA-2048 PKCS#1 verification with a
// key already decoded (what `openssl speed rsa2048` times) plus the SHA-256
// of the signed payload, and the service's figure over that floor.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <vector>

#include "bench/BenchReport.h"
#include "host/board/Board.h"
#include "host/crypto/PayloadSigner.h"
#include "host/smm/VariableSmiWire.h"

#include <openssl/evp.h>
#include "platform/Guids.h"

namespace {

constexpr int kAppends = 200;
constexpr uint32_t kAuth = 0x27;
constexpr uint32_t kAppend = 0x67;

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// EFI_TIME of 2024-01-01 plus seconds (seconds below one day).
std::vector<uint8_t> Stamp(int seconds)
{
    std::vector<uint8_t> t(16, 0);
    t[0] = 0xE8;
    t[1] = 0x07;
    t[2] = 1;
    t[3] = 1;
    t[4] = uint8_t(seconds / 3600);
    t[5] = uint8_t(seconds / 60 % 60);
    t[6] = uint8_t(seconds % 60);
    return t;
}

// One EFI_CERT_SHA256_GUID list with one hash made from n.
std::vector<uint8_t> HashList(int n)
{
    std::vector<uint8_t> list = {0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40, 0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93,
                                 0x43, 0x28, 76, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0};
    list.insert(list.end(), 16, 0x11);
    for (int i = 0; i < 32; ++i)
        list.push_back(uint8_t(n >> (8 * (i % 4))) ^ uint8_t(i));
    return list;
}

// What one reading of the clock adds to an interval: the median of
// back-to-back readings.
double ClockReadSeconds()
{
    std::vector<double> gaps;
    for (int i = 0; i < 2001; ++i) {
        const double a = ThreadCpuSeconds();
        gaps.push_back(ThreadCpuSeconds() - a);
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

// CPU seconds per call of f, over enough calls to make the clock's own cost
// vanish.
template <typename F>
double PerCall(F&& f, int calls = 4000)
{
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < calls; ++i)
        f();
    return (ThreadCpuSeconds() - start) / calls;
}

// One RSA-2048 verification of a SHA-256 digest with the key decoded once.
double RsaVerifyFloor(const host::SigningKey& key)
{
    const uint8_t digest[32] = {1, 2, 3};
    uint8_t signature[256];
    size_t signatureSize = sizeof(signature);
    EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new(key.Key, nullptr);
    EVP_PKEY_sign_init(sign);
    EVP_PKEY_CTX_set_signature_md(sign, EVP_sha256());
    EVP_PKEY_sign(sign, signature, &signatureSize, digest, sizeof(digest));
    EVP_PKEY_CTX_free(sign);
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(key.Key, nullptr);
    EVP_PKEY_verify_init(verify);
    EVP_PKEY_CTX_set_signature_md(verify, EVP_sha256());
    int verified = 0;
    const double seconds = PerCall([&] { verified += EVP_PKEY_verify(verify, signature, signatureSize, digest, sizeof(digest)); });
    EVP_PKEY_CTX_free(verify);
    return verified > 0 ? seconds : 0;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("auth_bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    int result = 0;
    {
        host::SigningKey pk = host::MakeSigningKey("Bench PK");
        host::SigningKey kek = host::MakeSigningKey("Bench KEK");
        host::Board board(dir / "board.bin");
        if (board.BootToOs() != EFI_SUCCESS) {
            std::fprintf(stderr, "auth_bench: the board did not boot\n");
            return 1;
        }
        host::VariableSmiClient& os = board.Client();
        // Setup mode: enrolment needs no signatures.
        auto unsigned_ = [](const std::vector<uint8_t>& time, const std::vector<uint8_t>& data) {
            std::vector<uint8_t> p = time;
            const uint8_t header[] = {24, 0, 0, 0, 0x00, 0x02, 0xF1, 0x0E, 0x9D, 0xD2, 0xAF, 0x4A,
                                      0xDF, 0x68, 0xEE, 0x49, 0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7};
            p.insert(p.end(), header, header + sizeof(header));
            p.insert(p.end(), data.begin(), data.end());
            return p;
        };
        EFI_STATUS enrolled = os.SetVariable(u"KEK", EFI_GLOBAL_VARIABLE, kAuth, unsigned_(Stamp(0), host::X509SignatureList(kek)));
        if (!EFI_ERROR(enrolled))
            enrolled = os.SetVariable(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kAuth, unsigned_(Stamp(0), HashList(0)));
        if (!EFI_ERROR(enrolled))
            enrolled = os.SetVariable(u"PK", EFI_GLOBAL_VARIABLE, kAuth, unsigned_(Stamp(0), host::X509SignatureList(pk)));
        if (EFI_ERROR(enrolled)) {
            std::fprintf(stderr, "auth_bench: enrolment failed\n");
            return 1;
        }

        // Every payload is signed before the clock starts.
        std::vector<std::vector<uint8_t>> payloads;
        for (int i = 1; i <= kAppends; ++i) {
            std::vector<uint8_t> time = Stamp(i);
            std::vector<uint8_t> list = HashList(i);
            payloads.push_back(host::SignTimeBasedPayload(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kAppend,
                                                          time.data(), list.data(), list.size(), kek));
        }

        // The SMI alone is timed: each request is in the communication buffer
        // before its clock starts, and the bus trace keeps nothing.
        std::vector<host::varsmi::Bytes> requests;
        for (const std::vector<uint8_t>& payload : payloads)
            requests.push_back(host::varsmi::SetVariableRequest(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kAppend, payload));
        board.Platform().Bus().Trace().SetKeeping(false);
        const double clock = ClockReadSeconds();

        std::vector<double> busyUs;
        const host::SignatureService& service = board.Signatures();
        const uint64_t callsBefore = service.Calls();
        const uint64_t checksBefore = service.SignedDataChecks();
        const double serviceBefore = service.CpuSeconds();
        double cpu = 0;
        for (const host::varsmi::Bytes& request : requests) {
            os.Load(request);
            const uint64_t busy = board.Flash().Counters().BusyTypicalUs;
            const double start = ThreadCpuSeconds();
            const EFI_STATUS communicated = os.Raise();
            cpu += ThreadCpuSeconds() - start - clock;
            if (communicated != EFI_SUCCESS || host::varsmi::Get64At({os.Message(), 8}, 0) != EFI_SUCCESS) {
                std::fprintf(stderr, "auth_bench: an append failed\n");
                result = 1;
                break;
            }
            busyUs.push_back(double(board.Flash().Counters().BusyTypicalUs - busy));
        }
        // The service times itself with the same clock: one reading per call
        // falls inside its account and one outside it.
        const double calls = double(service.Calls() - callsBefore);
        const double serviceCpu = service.CpuSeconds() - serviceBefore - calls * clock;
        cpu -= calls * clock;
        if (result == 0) {
            // What the signer signed for the last append: name, GUID, attributes, time stamp, data.
            const std::vector<uint8_t> time = Stamp(kAppends);
            const std::vector<uint8_t> list = HashList(kAppends);
            const std::vector<uint8_t> bundle =
                host::SignedBundle(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, kAppend, time.data(), list.data(), list.size());
            uint8_t digest[32];
            const double sha256 =
                PerCall([&] { EVP_Digest(bundle.data(), bundle.size(), digest, nullptr, EVP_sha256(), nullptr); });
            const double rsa = RsaVerifyFloor(kek);
            const double floor = rsa + sha256;
            bench::PrintFigure("db_append_cpu_total", cpu / kAppends * 1e6, "us");
            bench::PrintFigure("db_append_cpu_signature_service", serviceCpu / kAppends * 1e6, "us");
            bench::PrintFigure("db_append_cpu_driver_and_smi", (cpu - serviceCpu) / kAppends * 1e6, "us");
            bench::PrintFigure("db_append_service_calls", calls / kAppends, "per append");
            bench::PrintFigure("db_append_signed_data_checks", double(service.SignedDataChecks() - checksBefore) / kAppends,
                               "per append");
            bench::PrintFigure("floor_rsa2048_verify", rsa * 1e6, "us", 2);
            bench::PrintFigure("floor_sha256_signed_payload", sha256 * 1e6, "us", 2);
            bench::PrintFigure("db_append_service_over_floor", serviceCpu / kAppends / floor, "ratio", 2);
            bench::PrintFigure("floor_clock_read_cpu", clock * 1e6, "us", 3);
            bench::PrintFigure("db_append_flash_busy_median", Median(busyUs), "us");
            bench::PrintFigure("db_append_flash_busy_mean",
                               std::accumulate(busyUs.begin(), busyUs.end(), 0.0) / double(busyUs.size()), "us");
        }
    }
    std::filesystem::remove_all(dir);
    return result;
}
