// Fuzzes the policy SMI handler with arbitrary messages and message sizes,
// over a fresh driver instance per input: a writable store holding a few
// variables, the check registry, and a policy table with one entry of each
// lock type. Entries the input manages to register are then evaluated by
// CheckWritePolicy, so that their names and state variables reach the
// matcher and the read path too.
//
// Input layout:
//   byte 0     flags: bits 0..2 misalignment of the buffers (0..7 bytes past
//              an 8-byte boundary); bit 3 lock the policies first; bit 4 no
//              buffer-validation service; bit 5 stamp a correct signature and
//              revision over the first 8 bytes of every message
//   then up to 8 messages, each a u16 declared size (taken modulo 0x4100,
//   so that a few exceed the 0x4000 limit), a u16 count of message bytes
//   given, and those bytes (no more than the declared size and what is left
//   of the input); the rest of the message is zero. Dumps, which need large
//   messages, thus stay small inputs.
//
// Every message sits in a communication buffer of OS memory whose guard
// bytes on both sides are poisoned for AddressSanitizer, so any read or
// write outside the declared size is reported. After each message:
//   * a refused message left the buffer as it was;
//   * a served one changed only the bytes its command replies in;
//   * the table is well formed (entries back to back, each valid, sizes
//     adding up, capacity a multiple of 4096);
//   * SMRAM pool in use is the baseline plus the table's growth plus the
//     dump copy, if one is held: no request leaks memory.
// At the end everything is freed and the pool must be back to its level
// before start-up, without a bad free.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/image/StoreImageBuilder.h"
#include "host/platform/HostPlatform.h"
#include "host/platform/PlatformContextSetup.h"
#include "host/smm/BufferValidationService.h"
#include "host/smm/CommBuffer.h"
#include "host/store/StoreSession.h"
#include "platform/Guids.h"
#include "platform/VariableAttributes.h"
#include "varstore/SmiEntries.h"
#include "varstore/VarStoreModule.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/smi/WritePolicyEntry.h"
#include "varstore/smi/WritePolicySmi.h"
#include "fuzz/FuzzCheck.h"


namespace {

constexpr uint8_t FLAG_MISALIGN_MASK = 0x07;
constexpr uint8_t FLAG_LOCK_FIRST = 0x08;
constexpr uint8_t FLAG_NO_VALIDATION = 0x10;
constexpr uint8_t FLAG_STAMP_HEADER = 0x20;
constexpr size_t MAX_MESSAGES = 8;
constexpr size_t SIZE_MODULUS = 0x4100;
constexpr size_t POOL_ALIGNMENT = host::SmramArena::PoolAlignment;

constexpr EFI_GUID VENDOR_A = {0x3B8F1C2D, 0x4E5A, 0x4B6C, {0x9D, 0x7E, 0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4}};
constexpr EFI_GUID VENDOR_B = {0x5C6D7E8F, 0x9012, 0x4345, {0xA6, 0xB7, 0xC8, 0xD9, 0xEA, 0xFB, 0x0C, 0x1D}};

void Put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}
void PutBytes(std::vector<uint8_t>& b, const void* p, size_t n)
{
    const auto* bytes = static_cast<const uint8_t*>(p);
    b.insert(b.end(), bytes, bytes + n);
}
void PutName(std::vector<uint8_t>& b, const char16_t* name)
{
    for (; *name != 0; ++name)
        Put16(b, uint16_t(*name));
    Put16(b, 0);
}

std::vector<uint8_t> Entry(const EFI_GUID& ns, const char16_t* name, uint8_t lock, uint32_t maxSize = 0xFFFFFFFF,
                           const char16_t* stateName = nullptr, uint8_t stateValue = 0)
{
    std::vector<uint8_t> state;
    if (lock == WRITE_POLICY_LOCK_ON_STATE) {
        PutBytes(state, &VENDOR_B, sizeof(EFI_GUID));
        state.push_back(stateValue);
        state.push_back(0);
        PutName(state, stateName);
    }
    std::vector<uint8_t> nameBytes;
    if (name != nullptr)
        PutName(nameBytes, name);
    std::vector<uint8_t> e;
    Put32(e, 0x00010000);
    Put16(e, uint16_t(44 + state.size() + nameBytes.size()));
    Put16(e, uint16_t(44 + state.size()));
    PutBytes(e, &ns, sizeof(EFI_GUID));
    Put32(e, 0);
    Put32(e, maxSize);
    Put32(e, 0);
    Put32(e, 0);
    e.push_back(lock);
    e.insert(e.end(), 3, 0);
    e.insert(e.end(), state.begin(), state.end());
    e.insert(e.end(), nameBytes.begin(), nameBytes.end());
    return e;
}

const std::vector<uint8_t>& MainImage()
{
    static const std::vector<uint8_t> image = [] {
        const UINT32 nvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
        host::StoreImageBuilder builder(0x4000);
        builder.AddVariable({u"Gate", VENDOR_B, {1}, nvBsRt});
        builder.AddVariable({u"Wide", VENDOR_B, {1, 2}, nvBsRt});
        builder.AddVariable({u"Once", VENDOR_A, {7, 7, 7, 7}, nvBsRt});
        builder.AddVariable({u"Boot0001", EFI_GLOBAL_VARIABLE, {0, 1, 2, 3}, nvBsRt});
        return builder.Take();
    }();
    return image;
}

const std::vector<std::vector<uint8_t>>& StartingPolicies()
{
    static const std::vector<std::vector<uint8_t>> policies = {
        Entry(EFI_GLOBAL_VARIABLE, u"Boot####", WRITE_POLICY_LOCK_NOW),
        Entry(VENDOR_B, nullptr, WRITE_POLICY_LOCK_NONE, 16),
        Entry(VENDOR_A, u"Once", WRITE_POLICY_LOCK_ON_CREATE),
        Entry(VENDOR_A, u"Guarded", WRITE_POLICY_LOCK_ON_STATE, 0xFFFFFFFF, u"Gate", 1),
    };
    return policies;
}

size_t PoolSize(size_t bytes) { return (bytes + POOL_ALIGNMENT - 1) / POOL_ALIGNMENT * POOL_ALIGNMENT; }

void CheckTable(const WritePolicyState& state)
{
    FUZZ_CHECK(state.Used <= state.Capacity);
    FUZZ_CHECK(state.Capacity % 4096 == 0);
    FUZZ_CHECK((state.Capacity == 0) == (state.Table == nullptr));
    UINT32 offset = 0;
    UINT32 count = 0;
    while (offset < state.Used) {
        const UINT8* entry = state.Table + offset;
        FUZZ_CHECK(state.Used - offset >= WRITE_POLICY_HEADER_SIZE);
        FUZZ_CHECK(ValidateWritePolicy(entry));
        offset += WritePolicySize(entry);
        ++count;
    }
    FUZZ_CHECK(offset == state.Used);
    FUZZ_CHECK(count == state.Count);
}

// The bytes a served message may change, by command.
bool ReplyMayChange(UINT32 command, size_t offset, const uint8_t* reply)
{
    if (offset >= WRITE_POLICY_SMI_RESULT_OFFSET && offset < WRITE_POLICY_SMI_HEADER_SIZE)
        return true;
    if (command == WRITE_POLICY_COMMAND_IS_ENABLED)
        return offset == WRITE_POLICY_SMI_ENABLED_OFFSET;
    if (command == WRITE_POLICY_COMMAND_DUMP) {
        UINT32 pageSize = Load32(reply + WRITE_POLICY_SMI_PAGE_SIZE_OFFSET);
        return offset >= WRITE_POLICY_SMI_TOTAL_SIZE_OFFSET && offset < WRITE_POLICY_SMI_PAGE_DATA_OFFSET + pageSize;
    }
    return false;
}

void SendMessage(host::HostPlatform& platform, const uint8_t* bytes, size_t available, size_t declared,
                 size_t misalignment, bool stamp)
{
    host::CommBuffer buffer(platform.Os(), std::max<size_t>(declared, 1), misalignment);
    std::memcpy(buffer.Data(), bytes, std::min(available, declared));
    if (stamp && declared >= 8) {
        Store32(buffer.Data() + WRITE_POLICY_SMI_SIGNATURE_OFFSET, WRITE_POLICY_SMI_SIGNATURE);
        Store32(buffer.Data() + WRITE_POLICY_SMI_REVISION_OFFSET, WRITE_POLICY_SMI_REVISION);
    }
    std::vector<uint8_t> before(buffer.Data(), buffer.Data() + declared);

    uint8_t* low = buffer.Data() - host::CommBuffer::GuardSize;
    uint8_t* high = buffer.Data() + buffer.Size();
    ASAN_POISON_MEMORY_REGION(low, host::CommBuffer::GuardSize);
    ASAN_POISON_MEMORY_REGION(high, host::CommBuffer::GuardSize);
    UINTN size = declared;
    EFI_STATUS status = platform.Smst()->SmiManage(&WRITE_POLICY_SMI_GUID, nullptr, buffer.Data(), &size);
    ASAN_UNPOISON_MEMORY_REGION(low, host::CommBuffer::GuardSize);
    ASAN_UNPOISON_MEMORY_REGION(high, host::CommBuffer::GuardSize);

    FUZZ_CHECK(buffer.GuardsIntact());
    FUZZ_CHECK(size == declared);
    const uint8_t* reply = buffer.Data();
    if (status == EFI_INVALID_PARAMETER) {
        FUZZ_CHECK(std::equal(before.begin(), before.end(), reply));
        return;
    }
    FUZZ_CHECK(status == EFI_SUCCESS);
    UINT32 command = Load32(before.data() + WRITE_POLICY_SMI_COMMAND_OFFSET);
    for (size_t i = 0; i < declared; ++i) {
        if (reply[i] != before[i])
            FUZZ_CHECK(ReplyMayChange(command, i, reply));
    }
    if (command == WRITE_POLICY_COMMAND_DUMP && Load64(reply + WRITE_POLICY_SMI_RESULT_OFFSET) == EFI_SUCCESS) {
        FUZZ_CHECK(reply[WRITE_POLICY_SMI_HAS_MORE_OFFSET] <= 1);
        FUZZ_CHECK(Load32(reply + WRITE_POLICY_SMI_PAGE_SIZE_OFFSET) <= WRITE_POLICY_DUMP_PAGE_SIZE);
    }
}

// Every registered entry is checked against a write of its own name ('#'
// standing for '0') in its namespace, which runs the matcher and, for the
// lock kinds that read, GetVariable on whatever names the input supplied.
void CheckEveryEntry(const SmiContext& smi)
{
    const WritePolicyState& state = smi.WritePolicy;
    std::vector<CHAR16> name;
    for (UINT32 offset = 0; offset < state.Used; offset += WritePolicySize(state.Table + offset)) {
        const UINT8* entry = state.Table + offset;
        WritePolicyHeader header = ReadWritePolicyHeader(entry);
        name.clear();
        if (UINT16 nameOffset = WritePolicyNameOffset(entry); nameOffset != 0) {
            for (UINT16 at = nameOffset; at + 2 <= header.Size; at += 2) {
                CHAR16 c = Load16(entry + at);
                name.push_back(c == WRITE_POLICY_WILDCARD ? u'0' : c);
            }
        } else {
            name.push_back(u'X');
            name.push_back(0);
        }
        const UINT32 attributes = header.AttributesMustHave;
        EFI_STATUS status = CheckWritePolicy(name.data(), &header.Namespace, attributes, 4, "data");
        FUZZ_CHECK(status == EFI_SUCCESS || status == EFI_INVALID_PARAMETER || status == EFI_WRITE_PROTECTED ||
                   status == EFI_ABORTED);
        UINT8 score = 0;
        FUZZ_CHECK(FindWritePolicy(smi, name.data(), &header.Namespace, &score) != nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    ++data;
    --size;

    host::HostPlatformOptions platformOptions;
    platformOptions.SmramSize = size_t(1) << 20;
    host::HostPlatform platform(platformOptions);
    const size_t emptyPool = platform.Smram().BytesInUse();
    {
        host::StoreSessionOptions options;
        options.Backing = host::MainBacking::Memory;
        options.Cache = false;
        host::StoreSession session(MainImage(), options);
        VarStoreModule& module = session.Module();
        FUZZ_CHECK(host::FillPlatformContext(platform.ImageHandle(), platform.SystemTable(), &module.Platform) ==
                   EFI_SUCCESS);
        if ((flags & FLAG_NO_VALIDATION) == 0)
            module.Smi.BufferValidation = host::InstallBufferValidationService(platform);
        FUZZ_CHECK(InitWritePolicyService(module.Policy, module.Smi, &module.Platform) == EFI_SUCCESS);
        FUZZ_CHECK(InitCheckRegistry(module.Policy, &module.Platform) == EFI_SUCCESS);
        for (const std::vector<uint8_t>& entry : StartingPolicies())
            FUZZ_CHECK(RegisterWritePolicy(entry.data()) == EFI_SUCCESS);
        if (flags & FLAG_LOCK_FIRST)
            FUZZ_CHECK(LockWritePolicies() == EFI_SUCCESS);

        const WritePolicyState& state = module.Smi.WritePolicy;
        const size_t baseline = platform.Smram().BytesInUse();
        const UINT32 baselineCapacity = state.Capacity;

        for (size_t message = 0; message < MAX_MESSAGES && size >= 4; ++message) {
            size_t declared = size_t(data[0] | (data[1] << 8)) % SIZE_MODULUS;
            size_t given = std::min({size_t(data[2] | (data[3] << 8)), declared, size - 4});
            data += 4;
            size -= 4;
            SendMessage(platform, data, given, declared, flags & FLAG_MISALIGN_MASK, (flags & FLAG_STAMP_HEADER) != 0);
            data += given;
            size -= given;

            CheckTable(state);
            size_t expected = baseline - baselineCapacity + state.Capacity;
            if (state.DumpCopy != nullptr)
                expected += PoolSize(state.DumpSize);
            FUZZ_CHECK(platform.Smram().BytesInUse() == expected);
        }
        CheckEveryEntry(module.Smi);

        FreeWritePolicyService(module.Smi, &module.Platform);
        FreeCheckRegistry(module.Policy, &module.Platform);
        host::ReleasePlatformContext(&module.Platform);
        FUZZ_CHECK(platform.Smram().BytesInUse() == emptyPool);
        FUZZ_CHECK(platform.Smram().BadFrees() == 0);
    }
    return 0;
}
