// A second processor rewriting the message while the handler serves it.
//
// The racer keeps switching the sizes, the name and the data of the message
// between two well-formed requests and a handful of hostile size values.
// Besides running freely, it is handed the message at the handler's most
// exposed moments: every time the handler takes SMRAM pool for a copy (after
// it copied the fixed part, before it copies the name or the data), the pool
// call waits until the racer has rewritten the message a few more times.
//
// Whatever it manages to interleave, the handler must not crash, read or
// write outside the communication buffer (guard bytes, and AddressSanitizer
// on the SMRAM copies), leak an SMRAM copy, or act on a request it did not
// validate: each write it performs is one whose name size and data size
// add up to the message, read once from its own copy.
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "host/smm/SmmCommunication.h"
#include "tests/smi/SmiTestSupport.h"

namespace smitest {
namespace {

constexpr EFI_GUID kRaceGuid = {0x6C0FFEE1, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};

// Both requests are 80 bytes: 0x30 + 12 + 20 and 0x30 + 14 + 18.
const Bytes kRequestA = SetVariableRequest(u"RaceA", kRaceGuid, kNvBsRt, Bytes(20, 'A'));
const Bytes kRequestB = SetVariableRequest(u"RaceBB", kRaceGuid, kNvBsRt, Bytes(18, 'B'));
constexpr uint64_t kHostileSizes[] = {0, 1, 2, 3, 12, 14, 18, 20, 31, 32, 33, 0x8000000000000000ull,
                                      ~uint64_t{0}, ~uint64_t{1}, ~uint64_t{19}};
constexpr int kRequests = 1000;

// Byte-wise atomic stores into the shared buffer, so that the racer's side
// of the race is well defined; the handler reads it like any memory.
void StoreBytes(uint8_t* at, const uint8_t* from, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        std::atomic_ref<uint8_t>(at[i]).store(from[i], std::memory_order_relaxed);
}
void Store64Relaxed(uint8_t* at, uint64_t value)
{
    uint8_t bytes[8];
    std::memcpy(bytes, &value, 8);
    StoreBytes(at, bytes, 8);
}

class Racer {
public:
    // Rewrites the message behind its function field (which the handler
    // overwrites with its status) until destroyed.
    Racer(uint8_t* message, std::vector<Bytes> variants, std::vector<size_t> sizeFields)
        : message_(message), variants_(std::move(variants)), sizeFields_(std::move(sizeFields)),
          thread_([this] { Run(); })
    {
        WaitForRewrites(1);
    }
    ~Racer()
    {
        stop_ = true;
        thread_.join();
    }
    uint64_t Rewrites() const { return rewrites_; }

    // Lets the racer rewrite the message `count` more times. Bounded in time,
    // so that a machine that does not schedule the racer cannot hang a test.
    void WaitForRewrites(uint64_t count) const
    {
        const uint64_t target = rewrites_ + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (rewrites_ < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

private:
    void Run()
    {
        std::mt19937_64 random(1234);
        while (!stop_) {
            const Bytes& v = variants_[random() % variants_.size()];
            switch (random() % 4) {
            case 0: // a whole other request, field by field
                StoreBytes(message_ + 8, v.data() + 8, v.size() - 8);
                break;
            case 1: // one size field to a hostile value
                Store64Relaxed(message_ + sizeFields_[random() % sizeFields_.size()],
                               kHostileSizes[random() % std::size(kHostileSizes)]);
                break;
            case 2: { // a run of name or data bytes from another request
                size_t at = 8 + random() % (v.size() - 8);
                size_t n = std::min<size_t>(1 + random() % 16, v.size() - at);
                StoreBytes(message_ + at, v.data() + at, n);
                break;
            }
            default: // the size fields of another request only
                for (size_t field : sizeFields_)
                    StoreBytes(message_ + field, v.data() + field, 8);
                break;
            }
            ++rewrites_;
        }
    }

    uint8_t* message_;
    std::vector<Bytes> variants_;
    std::vector<size_t> sizeFields_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> rewrites_{0};
    std::thread thread_;
};

// The racer that SMM pool allocations wait for, while a test runs one.
std::atomic<const Racer*> PausingFor{nullptr};
decltype(EFI_SMM_SYSTEM_TABLE2::SmmAllocatePool) RealAllocatePool = nullptr;

EFI_STATUS EFIAPI AllocatePoolLettingTheRacerIn(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer)
{
    if (const Racer* racer = PausingFor.load())
        racer->WaitForRewrites(3);
    return RealAllocatePool(type, size, buffer);
}

class VariableSmiRace : public SmiFixture {
protected:
    // A client whose buffer holds exactly the header and an 80-byte message,
    // so that the guard starts right behind the message.
    void SetUp() override
    {
        SmiFixture::SetUp();
        tight_ = std::make_unique<VariableSmiClient>(Platform(), host::SmmCommunicateHeaderSize + kRequestA.size());
        RealAllocatePool = Platform().Smst()->SmmAllocatePool;
        Platform().Smst()->SmmAllocatePool = AllocatePoolLettingTheRacerIn;
    }
    void TearDown() override
    {
        PausingFor = nullptr;
        Platform().Smst()->SmmAllocatePool = RealAllocatePool;
        EXPECT_TRUE(tight_->Buffer().GuardsIntact()) << "the handler wrote outside the communication buffer";
        tight_.reset();
        SmiFixture::TearDown();
    }

    // Places the request, then raises the SMI without touching the message
    // again: the racer owns it while the handler runs.
    EFI_STATUS Raise(const Bytes& request)
    {
        uint8_t* base = tight_->Buffer().Data();
        std::memcpy(base, &NVRAM_MAILBOX_GUID, 16);
        UINT64 length = request.size();
        std::memcpy(base + host::SmmCommunicateMessageLengthOffset, &length, 8);
        StoreBytes(tight_->Message(), request.data(), request.size());
        host::SmmCommunication mm(Platform());
        UINTN size = host::SmmCommunicateHeaderSize + request.size();
        EXPECT_STATUS(mm.Communicate(base, &size), EFI_SUCCESS);
        return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(tight_->Message())).load();
    }

    // kRequests requests, alternating between two, under a racer.
    std::multiset<EFI_STATUS> RaceRequests(const Bytes& first, const Bytes& second, std::vector<size_t> sizeFields)
    {
        std::multiset<EFI_STATUS> statuses;
        Racer racer(tight_->Message(), {first, second}, std::move(sizeFields));
        PausingFor = &racer;
        for (int i = 0; i < kRequests; ++i)
            statuses.insert(Raise(i % 2 ? first : second));
        PausingFor = nullptr;
        return statuses;
    }

    std::unique_ptr<VariableSmiClient> tight_;
};

// Names the handler could have validated: 12 bytes ending in 0x0000 or 14
// bytes ending in 0x0000, their characters taken from either request.
const std::set<std::u16string> kPossibleNames = {u"RaceA", u"RaceB", u"RaceAB", u"RaceBB"};

TEST_F(VariableSmiRace, SetVariableUnderARewritingRacer)
{
    const size_t pool = Platform().Smram().BytesInUse();
    std::multiset<EFI_STATUS> statuses = RaceRequests(kRequestA, kRequestB, {kAccessNameSize, kAccessDataSize});
    EXPECT_EQ(Platform().Smram().BytesInUse(), pool);
    for (EFI_STATUS s : statuses)
        EXPECT_TRUE(s == EFI_SUCCESS || s == EFI_INVALID_PARAMETER) << StatusText(s);
    EXPECT_GT(statuses.count(EFI_SUCCESS), 0u);

    // Every variable written is one consistent request. The handler can only
    // have validated a 12-byte name (0x0000 at bytes 10-11, from the first
    // request) or a 14-byte one (0x0000 at bytes 12-13, from the second), each
    // with the rest of the 32 bytes as data; the name given to the service is
    // the copy up to its first 0x0000, so a 14-byte copy may hold a 5-character
    // name. Names of 6 characters therefore always carry 18 bytes of data.
    for (const VariableName& v : EnumerateAll()) {
        if (!SameGuid(v.Guid, kRaceGuid))
            continue;
        ReadResult r = Read(v.Name, kRaceGuid);
        ASSERT_STATUS(r.Status, EFI_SUCCESS);
        EXPECT_TRUE(kPossibleNames.count(v.Name)) << "unexpected name";
        if (v.Name.size() == 6)
            EXPECT_EQ(r.Data.size(), 18u);
        else
            EXPECT_TRUE(r.Data.size() == 20 || r.Data.size() == 18) << r.Data.size();
        for (uint8_t b : r.Data)
            EXPECT_TRUE(b == 'A' || b == 'B' || b == 0) << int(b);
    }
}

TEST_F(VariableSmiRace, ReadsUnderARewritingRacer)
{
    ASSERT_STATUS(Client().SetVariable(u"RaceA", kRaceGuid, kNvBsRt, Bytes(20, 'r')), EFI_SUCCESS);
    ASSERT_STATUS(Client().SetVariable(u"RaceBB", kRaceGuid, kNvBsRt, Bytes(18, 's')), EFI_SUCCESS);
    // Reads of 80 bytes each: 0x30 + 12 + 20 and 0x30 + 14 + 18; enumerations
    // whose name areas are 48 bytes.
    const Bytes getA = GetVariableRequest(u"RaceA", kRaceGuid, 20);
    const Bytes getB = GetVariableRequest(u"RaceBB", kRaceGuid, 18);
    const Bytes nextA = GetNextVariableNameRequest(u"RaceA", kRaceGuid, 48);
    const Bytes nextB = GetNextVariableNameRequest(u"Alpha", kVendorA, 48);
    ASSERT_EQ(getA.size(), 80u);
    ASSERT_EQ(nextA.size(), 80u);

    const size_t pool = Platform().Smram().BytesInUse();
    for (EFI_STATUS s : RaceRequests(getA, getB, {kAccessNameSize, kAccessDataSize}))
        EXPECT_TRUE(s == EFI_SUCCESS || s == EFI_INVALID_PARAMETER || s == EFI_BUFFER_TOO_SMALL ||
                    s == EFI_NOT_FOUND)
            << StatusText(s);
    for (EFI_STATUS s : RaceRequests(nextA, nextB, {kNameMessageNameSize}))
        EXPECT_TRUE(s == EFI_SUCCESS || s == EFI_INVALID_PARAMETER || s == EFI_NOT_FOUND) << StatusText(s);
    EXPECT_EQ(Platform().Smram().BytesInUse(), pool);
    EXPECT_EQ(Read(u"RaceA", kRaceGuid).Data, Bytes(20, 'r')) << "reads change nothing";
}

} // namespace
} // namespace smitest
