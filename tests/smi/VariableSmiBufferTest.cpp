// What the handler does before it reads a request: the buffer-validation
// service, buffers that reach into SMRAM or wrap around, the 8-byte
// rounding of the message start, buffers too short for a header, SMRAM
// pool exhaustion while it copies a request, and the caller's refusal of a
// request larger than its buffer.
#include <gmock/gmock.h>

#include <algorithm>
#include <limits>

#include "host/smm/BufferValidationService.h"
#include "tests/smi/SmiTestSupport.h"

namespace smitest {
namespace {

using host::SmmCommunication;

class VariableSmiBuffers : public SmiFixture {
protected:
    // Raises the variable SMI straight at a buffer, as a core that did not
    // check it would: the handler's own checks are all that stand.
    void RaiseAt(void* buffer, UINTN size)
    {
        SmmCommunication core(Platform());
        EXPECT_STATUS(core.RaiseUnchecked(NVRAM_MAILBOX_GUID, buffer, &size), EFI_SUCCESS);
    }
    void RaiseAt(uint64_t address, UINTN size) { RaiseAt(reinterpret_cast<void*>(address), size); }

    static void PutRuntimeNotice(uint8_t* at) { std::memcpy(at, FunctionOnlyRequest(kRuntimeNotice).data(), 8); }
};

TEST_F(VariableSmiBuffers, ValidationServiceRefusesEveryRangeThatTouchesSmram)
{
    VOID* found = nullptr;
    ASSERT_STATUS(Platform().Smst()->SmmLocateProtocol(&BUFFER_VALIDATION_PROTOCOL_GUID, nullptr, &found),
                  EFI_SUCCESS);
    auto* service = static_cast<BUFFER_VALIDATION_PROTOCOL*>(found);
    const uint64_t base = Platform().Smram().Base();
    const uint64_t end = base + Platform().Smram().Size();
    const uint64_t top = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* What;
        uint64_t Address;
        uint64_t Size;
        bool Outside;
    } cases[] = {
        {"ends right below SMRAM", base - 64, 64, true},
        {"last byte is SMRAM's first", base - 64, 65, false},
        {"starts at SMRAM's last byte", end - 1, 16, false},
        {"starts right behind SMRAM", end, 64, true},
        {"covers SMRAM", base - 1, Platform().Smram().Size() + 2, false},
        {"inside", base + 0x1000, 8, false},
        {"empty, inside", base + 0x1000, 0, false},
        {"empty, outside", end, 0, true},
        {"wraps past the top", top - 7, 16, false},
        {"wraps from below SMRAM round to it", base - 8, top, false},
        {"ends at the top", top - 7, 8, true},
        {"whole address space", 0, top, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(service->ValidateBuffer(c.Address, c.Size) == EFI_SUCCESS, c.Outside) << c.What;
        EXPECT_EQ(host::RangeOutsideSmram(Platform().Smram(), c.Address, c.Size), c.Outside) << c.What;
    }
}

TEST_F(VariableSmiBuffers, WithoutTheValidationServiceNothingIsServed)
{
    Boot(/*withBufferValidation=*/false);
    SmiExchange x = Send(FunctionOnlyRequest(kRuntimeNotice));
    EXPECT_EQ(Get64At(x.Reply, 0), kRuntimeNotice) << "no reply";
    EXPECT_FALSE(Phase().AtRuntime);
    EXPECT_EQ(Get64At(Send(GetVariableRequest(u"Alpha", kVendorA, 4)).Reply, 0), kGetVariable);
}

TEST_F(VariableSmiBuffers, BuffersInsideOrAcrossSmramGetNoReply)
{
    // A well-formed RuntimeNotice placed in SMRAM itself.
    VOID* inside = nullptr;
    ASSERT_STATUS(Platform().Smst()->SmmAllocatePool(EfiRuntimeServicesData, 16, &inside), EFI_SUCCESS);
    PutRuntimeNotice(static_cast<uint8_t*>(inside));
    RaiseAt(inside, 8);
    EXPECT_EQ(Load64(inside), kRuntimeNotice);
    Platform().Smst()->SmmFreePool(inside);

    // Starting in ordinary memory just below SMRAM and running into it.
    std::span<uint8_t> below = Platform().Smram().LowMargin();
    uint8_t* start = below.data() + below.size() - 16;
    PutRuntimeNotice(start);
    std::memset(start + 8, 0x3C, 8);
    const Bytes before(start, start + 16);
    RaiseAt(start, 64);
    EXPECT_EQ(Bytes(start, start + 16), before);

    // Starting in SMRAM's last bytes and running out of it; under
    // AddressSanitizer any touch of those free SMRAM bytes is reported.
    RaiseAt(Platform().Smram().Base() + Platform().Smram().Size() - 8, 64);
    EXPECT_FALSE(Phase().AtRuntime);

    // The bytes right next to SMRAM on either side are fine.
    PutRuntimeNotice(below.data() + below.size() - 8);
    RaiseAt(below.data() + below.size() - 8, 8);
    EXPECT_EQ(Load64(below.data() + below.size() - 8), EFI_SUCCESS);
    EXPECT_TRUE(Phase().AtRuntime);
    std::span<uint8_t> above = Platform().Smram().HighMargin();
    PutRuntimeNotice(above.data());
    RaiseAt(above.data(), 8);
    EXPECT_EQ(Load64(above.data()), EFI_SUCCESS);
}

TEST_F(VariableSmiBuffers, BuffersThatWrapAroundGetNoReply)
{
    // Nothing is mapped up there: a handler that touched it would crash.
    RaiseAt(std::numeric_limits<uint64_t>::max() - 7, 16);
    RaiseAt(std::numeric_limits<uint64_t>::max() - 0xFFF, 0x2000);

    // A real buffer with a size that runs past the end of the address space.
    uint8_t* message = Client().Message();
    PutRuntimeNotice(message);
    RaiseAt(message, std::numeric_limits<UINTN>::max());
    RaiseAt(message, std::numeric_limits<UINTN>::max() - reinterpret_cast<UINTN>(message) + 2);
    EXPECT_EQ(Load64(message), kRuntimeNotice);
    EXPECT_FALSE(Phase().AtRuntime);
}

TEST_F(VariableSmiBuffers, NullBufferOrSizeIsIgnored)
{
    UINTN size = 8;
    SmmCommunication core(Platform());
    EXPECT_STATUS(core.RaiseUnchecked(NVRAM_MAILBOX_GUID, nullptr, &size), EFI_SUCCESS);
    EXPECT_STATUS(core.RaiseUnchecked(NVRAM_MAILBOX_GUID, Client().Message(), nullptr), EFI_SUCCESS);
    EXPECT_FALSE(Phase().AtRuntime);
}

TEST_F(VariableSmiBuffers, MessagesShorterThanAHeaderGetNoReply)
{
    for (size_t size = 0; size < 8; ++size) {
        Bytes request = FunctionOnlyRequest(kRuntimeNotice);
        request.resize(size);
        SmiExchange x = Send(request);
        EXPECT_EQ(x.Reply, request) << size << " bytes";
    }
    EXPECT_FALSE(Phase().AtRuntime);
}

// A buffer starting at an address ending in 4: the message starts 4 bytes later.
class MisalignedVariableSmiBuffers : public VariableSmiBuffers {
protected:
    void SetUp() override { Boot(true, /*clientOffset=*/4); }
};

TEST_F(MisalignedVariableSmiBuffers, MessageStartsAtTheNextEightByteBoundary)
{
    ASSERT_EQ(reinterpret_cast<uintptr_t>(Client().Message()) % 8, 4u);

    // 52 bytes hold a 48-byte message: too short for a GetVariable.
    Bytes request(52, 0);
    std::fill_n(request.begin(), 4, 0x11);
    Put64At(request, 4, kGetVariable);
    SmiExchange x = Send(request);
    EXPECT_EQ(Get64At(x.Reply, 4), EFI_INVALID_PARAMETER);
    EXPECT_THAT(Bytes(x.Reply.begin(), x.Reply.begin() + 4), ::testing::Each(0x11)) << "skipped bytes untouched";

    // A whole GetVariable behind the four skipped bytes.
    Bytes padded(4, 0x22);
    Bytes get = GetVariableRequest(u"Alpha", kVendorA, 4);
    padded.insert(padded.end(), get.begin(), get.end());
    x = Send(padded);
    EXPECT_EQ(Get64At(x.Reply, 4), EFI_SUCCESS);
    EXPECT_THAT(Bytes(x.Reply.end() - 4, x.Reply.end()), ::testing::ElementsAre(0x11, 0x22, 0x33, 0x44));

    // 11 bytes leave 7 after the skip: no reply.
    Bytes shortOne(11, 0);
    Put64At(shortOne, 0, kRuntimeNotice);
    EXPECT_EQ(Send(shortOne).Reply, shortOne);
    // 12 bytes leave exactly a header; the function read there is served.
    Bytes notice(12, 0);
    Put64At(notice, 4, kRuntimeNotice);
    EXPECT_EQ(Get64At(Send(notice).Reply, 4), EFI_SUCCESS);
    EXPECT_TRUE(Phase().AtRuntime);
}

TEST_F(VariableSmiBuffers, CommunicateChecksTheBufferBeforeTheSmi)
{
    SmmCommunication mm(Platform());
    EXPECT_STATUS(mm.Communicate(nullptr, nullptr), EFI_INVALID_PARAMETER);

    // MessageLength beyond the buffer.
    uint8_t* buffer = Client().Buffer().Data();
    std::memcpy(buffer, &NVRAM_MAILBOX_GUID, 16);
    UINT64 length = 9;
    std::memcpy(buffer + host::SmmCommunicateMessageLengthOffset, &length, 8);
    UINTN size = host::SmmCommunicateHeaderSize + 8;
    EXPECT_STATUS(mm.Communicate(buffer, &size), EFI_BAD_BUFFER_SIZE);

    // A buffer reaching into SMRAM never gets to the handler.
    std::span<uint8_t> below = Platform().Smram().LowMargin();
    uint8_t* edge = below.data() + below.size() - host::SmmCommunicateHeaderSize - 8;
    std::memcpy(edge, &NVRAM_MAILBOX_GUID, 16);
    length = 16;
    std::memcpy(edge + host::SmmCommunicateMessageLengthOffset, &length, 8);
    EXPECT_STATUS(mm.Communicate(edge, nullptr), EFI_ACCESS_DENIED);

    // Another handler GUID finds nobody.
    std::memset(buffer, 0x5A, 16);
    length = 8;
    std::memcpy(buffer + host::SmmCommunicateMessageLengthOffset, &length, 8);
    size = host::SmmCommunicateHeaderSize + 8;
    EXPECT_STATUS(mm.Communicate(buffer, &size), EFI_NOT_FOUND);
}

// The caller's own rule: a SetVariable whose message (0x30 bytes, the name,
// the data) does not fit behind the 24-byte communicate header of the
// 0x12000-byte buffer is refused with EFI_OUT_OF_RESOURCES before a byte of
// it is written: the 120 KiB dbx append of an OS, and larger ones.
TEST_F(VariableSmiBuffers, AWriteLargerThanTheBufferIsRefusedBeforeAnyMessage)
{
    constexpr size_t kLargestData = 0x12000 - 24 - 0x30 - 8; // the name u"Big" takes 8 bytes
    std::span<uint8_t> buffer = Client().Buffer().Bytes();
    auto untouched = [&] { return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; }); };
    for (size_t dataSize : {kLargestData + 1, size_t(120 * 1024), size_t(190 * 1024), size_t(400 * 1024),
                            size_t(1024 * 1024)}) {
        std::fill(buffer.begin(), buffer.end(), 0xA5);
        EXPECT_STATUS(Client().SetVariable(u"Big", kVendorA, kNvBsRt, Bytes(dataSize, 1)), EFI_OUT_OF_RESOURCES)
            << dataSize << " bytes";
        EXPECT_TRUE(untouched()) << "a message was written for " << dataSize << " bytes";
    }
    // The largest message that fits goes to the driver, which answers for it.
    std::fill(buffer.begin(), buffer.end(), 0xA5);
    EXPECT_STATUS(Client().SetVariable(u"Big", kVendorA, kNvBsRt, Bytes(kLargestData, 1)), EFI_OUT_OF_RESOURCES);
    EXPECT_FALSE(untouched());
    EXPECT_EQ(Read(u"Big", kVendorA).Status, EFI_NOT_FOUND);
}

// Takes every byte of SMRAM pool that is left; gives it back when destroyed.
class PoolHog {
public:
    explicit PoolHog(EFI_SMM_SYSTEM_TABLE2* smst) : smst_(smst)
    {
        for (UINTN size = UINTN(1) << 22; size >= 16; size /= 2) {
            VOID* block = nullptr;
            while (smst_->SmmAllocatePool(EfiRuntimeServicesData, size, &block) == EFI_SUCCESS)
                blocks_.push_back(block);
        }
    }
    ~PoolHog()
    {
        for (VOID* block : blocks_)
            smst_->SmmFreePool(block);
    }

private:
    EFI_SMM_SYSTEM_TABLE2* smst_;
    std::vector<VOID*> blocks_;
};

TEST_F(VariableSmiBuffers, SmramExhaustionWhileCopying)
{
    // A 32-byte hole is left once everything else is taken: room for a short
    // name, not for the data that follows it.
    EFI_SMM_SYSTEM_TABLE2* smst = Platform().Smst();
    VOID* reserve = nullptr;
    ASSERT_STATUS(smst->SmmAllocatePool(EfiRuntimeServicesData, 32, &reserve), EFI_SUCCESS);
    {
        PoolHog hog(smst);
        smst->SmmFreePool(reserve);
        EXPECT_STATUS(StatusOf(SetVariableRequest(u"Delta", kVendorC, kNvBsRt, Bytes(64, 1))), EFI_OUT_OF_RESOURCES);
        EXPECT_STATUS(StatusOf(SetVariableRequest(u"Delta", kVendorC, kNvBsRt, Bytes(8, 1))), EFI_SUCCESS)
            << "name and data both fit";
        // A name that does not fit the hole.
        const std::u16string longName(40, u'N');
        for (const Bytes& request : {GetVariableRequest(longName, kVendorA, 4),
                                     GetNextVariableNameRequest(longName, kVendorA),
                                     SetVariableRequest(longName, kVendorA, kNvBsRt, Bytes{1}),
                                     LockVariableRequest(longName, kVendorA),
                                     SetVariablePropertyRequest(longName, kVendorA, {1, 0, 0, 0, 8}),
                                     GetVariablePropertyRequest(longName, kVendorA)})
            EXPECT_STATUS(StatusOf(request), EFI_OUT_OF_RESOURCES) << std::hex << Get64At(request, 0);
    }
    EXPECT_EQ(Read(u"Delta", kVendorC).Data, Bytes(8, 1));
}

} // namespace
} // namespace smitest
