// Fuzzes the variable services against a model: a plain map of what every
// variable should hold. The input is a program of SetVariable writes
// (create, update, append, delete; non-volatile and volatile), GetVariable
// reads, full GetNextVariableName enumerations, QueryVariableInfo calls and
// reboots, run on a small flash store (16 KiB, one or two copies on a
// simulated SPI part) and a 4 KiB volatile store, so that full stores,
// rebuilds and both rebuild passes come up often. Sixteen names (eight
// names under two vendor GUIDs, one of them the pre-memory namespace whose
// variables a rebuild's second pass keeps) make writes collide, and two of
// the boot manager ("Boot0001" and "BootOrder" under the global GUID, always
// written NV,BS,RT as its name rules ask) are kept by the second pass too.
//
// The model predicts the exact status of every call (one case has two
// outcomes, see Predict) and the exact space a store has after compaction;
// a mismatch, a read or an enumeration that
// differs from the model, or a driver fault on the flash part (a 0
// programmed back to 1, a command without write enable) traps.
//
// How the model decides a write that needs room. A store that is compacted
// holds each variable once, as one header record: 10 bytes of header, a
// one-byte GUID index, the name (one byte per character and a NUL when every
// character is below 0x100, else UCS-2) and the data; its GUID table holds
// each vendor GUID once, and one spare entry plus 10 bytes always stay free.
// A write succeeds when the store compacted without the variable's old
// version can take the new record. Otherwise the driver gives up with
// EFI_OUT_OF_RESOURCES for an ordinary variable and for an update, and for a
// new variable of the pre-memory namespace (which the firmware needs to work) rebuilds once more
// keeping only the variables a second pass keeps (here: those of the
// pre-memory namespace and the boot manager's) - the others of that store are dropped - and
// succeeds if the new record fits then. A
// failed write leaves the store as it was. In place, without a rebuild, a
// write can only succeed when the compacted store would also take it, so
// the rule does not depend on how much garbage the store holds.
//
// Input: byte 0 chooses the board (bit 0: one flash copy, bit 1: name cache
// off). Then operations, each an opcode byte and its arguments:
//   0 set    key, attributes, size, fill    SetVariable
//   1 append key, attributes, size, fill    SetVariable with EFI_VARIABLE_APPEND_WRITE
//   2 delete key, attributes                SetVariable without data
//   3 get    key                            GetVariable, also with a zero-size buffer
//   4 enumerate                             GetNextVariableName from the start to the end
//   5 query  attributes                     QueryVariableInfo
//   6 reboot                                a new instance over the same flash
//   7 set    key, attributes, fill          SetVariable of a large variable (1 to 4 KiB)
// key: bits 0-2 name, bit 3 GUID; with bit 4 the boot manager's "BootOrder"
// (bit 0 set) or "Boot0001" under the global GUID instead.
// attributes: bit 0 NV, bit 1 BS, bit 2 RT.
// size: below 0xC0 the size itself, else ((size - 0xC0) << 8) + the next byte.
// VARIABLE_MODEL_TRACE=1 prints every operation and its status.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/flash/FlashAccessService.h"
#include "host/flash/SpiFlash.h"
#include "host/flash/StoreCopyFormat.h"
#include "host/store/StoreSession.h"
#include "platform/VariableAttributes.h"
#include "varstore/ReadServices.h"
#include "varstore/WriteServices.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kCopySize = 16 * 1024;
constexpr uint64_t kPartSize = 64 * 1024;
constexpr uint64_t kPartBase = 0x100000000ull - kPartSize;
constexpr uint64_t kMainCopy = kPartBase;
constexpr uint64_t kBackupCopy = kPartBase + kCopySize;
constexpr uint64_t kMainHeaderSize = host::kStoreCopyHeaderSize;
constexpr uint64_t kVolatileSize = 4 * 1024;

const bool gTrace = std::getenv("VARIABLE_MODEL_TRACE") != nullptr;

// A plain vendor GUID, the pre-memory phase's namespace, whose variables the
// second pass of a rebuild keeps, and the global namespace of the boot manager.
const EFI_GUID kGuids[3] = {
    {0x3D9A1C57, 0x6B2E, 0x4F08, {0x91, 0xC4, 0x5A, 0x7E, 0x2B, 0x6D, 0x80, 0x13}},
    {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}},
    {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}},
};
constexpr size_t kPeiGuid = 1;
constexpr size_t kGlobalGuid = 2;

const std::u16string kNames[9] = {
    u"A", u"B", u"Ab", u"Boot0001", u"\u00E9t\u00E9", u"Setup\u0416", u"LongerVariableName", u"a", u"BootOrder",
};
constexpr size_t kBootOption = 3;
constexpr size_t kBootOrder = 8;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct Key {
    size_t Name;
    size_t Guid;
    auto operator<=>(const Key&) const = default;
};

struct Value {
    bool NonVolatile;
    bool Runtime;
    Bytes Data;
};

using Model = std::map<Key, Value>;

[[noreturn]] void Fail(const char* what, const Key* key = nullptr)
{
    std::fprintf(stderr, "variable model: %s", what);
    if (key != nullptr) {
        std::fprintf(stderr, " (name %zu, guid %zu)", key->Name, key->Guid);
    }
    std::fprintf(stderr, "\n");
    __builtin_trap();
}

#define MODEL_CHECK(cond, ...)                                                                                    \
    do {                                                                                                          \
        if (!(cond)) {                                                                                            \
            Fail(__VA_ARGS__);                                                                                    \
        }                                                                                                         \
    } while (0)

uint64_t NameBytes(const std::u16string& name)
{
    for (char16_t c : name) {
        if (c >= 0x100) {
            return 2 * (name.size() + 1);
        }
    }
    return name.size() + 1;
}

uint64_t RecordSize(const Key& key, uint64_t dataSize) { return 10 + 1 + NameBytes(kNames[key.Name]) + dataSize; }

struct StoreShape {
    uint64_t Size;
    uint64_t HeaderSize;
};

StoreShape ShapeOf(bool nonVolatile)
{
    return nonVolatile ? StoreShape{kCopySize, kMainHeaderSize} : StoreShape{kVolatileSize, 0};
}

// The bytes a compacted store's records take and its GUIDs, over the
// variables of one store that pass `keep` (the written variable left out).
struct Compacted {
    uint64_t Records = 0;
    std::set<size_t> Guids;
};

template <typename Keep> Compacted Compact(const Model& model, bool nonVolatile, const Key* leaveOut, Keep keep)
{
    Compacted c;
    for (const auto& [key, value] : model) {
        if (value.NonVolatile != nonVolatile || (leaveOut != nullptr && key == *leaveOut) || !keep(key)) {
            continue;
        }
        c.Records += RecordSize(key, value.Data.size());
        c.Guids.insert(key.Guid);
    }
    return c;
}

// Whether a compacted store takes one more record (the space rule: the
// record, and a new GUID entry when needed, must leave one spare GUID slot
// and 10 bytes free).
bool Takes(const Compacted& c, StoreShape shape, const Key& key, uint64_t recordSize)
{
    uint64_t needed = shape.HeaderSize + c.Records + recordSize + (c.Guids.count(key.Guid) ? 0 : 16);
    uint64_t limit = shape.Size - 16 * (c.Guids.size() + 1) - 10;
    return needed <= limit;
}

// What SetVariable must answer, and the model afterwards. An update whose
// runtime attribute differs from the variable's is refused in place
// (EFI_INVALID_PARAMETER), but a store whose tail is not clean is rebuilt
// around the write without that check, which then succeeds (space
// permitting) and changes the attribute. Which one happens depends on the
// tail, which the model does not track: with inPlace false it predicts the
// rebuild.
EFI_STATUS Predict(Model& model, const Key& key, UINT32 attributes, const Bytes& data, bool inPlace = true)
{
    const bool bootService = (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0;
    const bool nonVolatile = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    const bool runtime = (attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0;
    const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
    if (runtime && !bootService) {
        return EFI_INVALID_PARAMETER;
    }
    auto existing = model.find(key);
    if (existing != model.end() && bootService && existing->second.NonVolatile != nonVolatile) {
        return EFI_INVALID_PARAMETER; // a variable never changes volatility
    }
    const bool realWrite = (append || !data.empty()) && bootService;
    if (realWrite && key.Guid == kGlobalGuid && (attributes & ~UINT32(EFI_VARIABLE_APPEND_WRITE)) != kNvBsRt) {
        return EFI_INVALID_PARAMETER; // the global namespace's attributes for these names
    }
    if (!realWrite) {
        if (existing == model.end()) {
            return EFI_NOT_FOUND;
        }
        model.erase(existing);
        return EFI_SUCCESS;
    }
    Bytes newData = data;
    if (existing != model.end()) {
        const bool sameAttributes = existing->second.Runtime == runtime;
        if (inPlace && !sameAttributes) {
            return EFI_INVALID_PARAMETER; // an update keeps the variable's attributes
        }
        if (sameAttributes && !append && existing->second.Data == data) {
            return EFI_SUCCESS; // nothing to write
        }
        if (append) {
            newData = existing->second.Data;
            newData.insert(newData.end(), data.begin(), data.end());
        }
    }
    const StoreShape shape = ShapeOf(nonVolatile);
    const uint64_t record = RecordSize(key, newData.size());
    const Value written{nonVolatile, runtime, newData};
    if (Takes(Compact(model, nonVolatile, &key, [](const Key&) { return true; }), shape, key, record)) {
        model[key] = written;
        return EFI_SUCCESS;
    }
    // Only the creation of a variable the firmware needs may make room by
    // dropping others; an update keeps its old value.
    if (key.Guid != kPeiGuid || existing != model.end()) {
        return EFI_OUT_OF_RESOURCES;
    }
    auto kept = [](const Key& k) { return k.Guid == kPeiGuid || k.Guid == kGlobalGuid; };
    if (!Takes(Compact(model, nonVolatile, &key, kept), shape, key, record)) {
        return EFI_OUT_OF_RESOURCES;
    }
    for (auto it = model.begin(); it != model.end();) {
        it = it->second.NonVolatile == nonVolatile && !kept(it->first) ? model.erase(it) : std::next(it);
    }
    model[key] = written;
    return EFI_SUCCESS;
}

// The board: the flash part and the running instance.
class Board {
public:
    Board(bool oneCopy, bool cache) : oneCopy_(oneCopy), cache_(cache)
    {
        flash_.WriteDirect(kMainCopy, host::FreshStoreCopy(kCopySize));
        Boot();
    }

    void Boot()
    {
        session_.reset();
        flash_.PowerOn();
        host::StoreSessionOptions options;
        options.Cache = cache_;
        options.VolatileImage.assign(kVolatileSize, 0xFF);
        options.Backing = host::MainBacking::Flash;
        options.Flash = host::FlashAccessService();
        options.ActiveCopy = kMainCopy;
        options.BackupCopy = oneCopy_ ? 0 : kBackupCopy;
        session_ = std::make_unique<host::StoreSession>(Bytes(kCopySize, 0xFF), std::move(options));
        MODEL_CHECK(!EFI_ERROR(session_->LoadStatus()), "the store does not load");
    }

    void CheckFaults()
    {
        MODEL_CHECK(flash_.Counters().RaisedBitBytes == 0, "the driver programmed a 0 back to 1");
        MODEL_CHECK(flash_.Counters().WriteProtectFaults == 0, "a flash command without write enable");
    }

private:
    host::SpiFlash flash_{kPartSize, kPartBase};
    host::ScopedCurrentFlash current_{flash_};
    std::unique_ptr<host::StoreSession> session_;
    bool oneCopy_;
    bool cache_;
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    size_t Size()
    {
        uint8_t b = Byte();
        return b < 0xC0 ? b : (size_t(b - 0xC0) << 8) + Byte();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

Key KeyFrom(uint8_t b)
{
    if ((b & 0x10) != 0) {
        return Key{(b & 1) != 0 ? kBootOrder : kBootOption, kGlobalGuid};
    }
    return Key{size_t(b & 7), size_t((b >> 3) & 1)};
}

UINT32 AttributesFrom(uint8_t b)
{
    return (b & 1 ? EFI_VARIABLE_NON_VOLATILE : 0) | (b & 2 ? EFI_VARIABLE_BOOTSERVICE_ACCESS : 0) |
           (b & 4 ? EFI_VARIABLE_RUNTIME_ACCESS : 0);
}

Bytes Fill(size_t size, uint8_t seed)
{
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = uint8_t(seed + i * (seed | 1) + (i >> 7));
    }
    return data;
}

const char* StatusText(EFI_STATUS status)
{
    const CHAR8* name = StatusName(status);
    return name != nullptr ? name : "(other status)";
}

void Trace(const char* what, const Key* key, UINT32 attributes, size_t size, EFI_STATUS status)
{
    if (!gTrace) {
        return;
    }
    std::fprintf(stderr, "%-9s", what);
    if (key != nullptr) {
        std::fprintf(stderr, " name %zu guid %zu", key->Name, key->Guid);
    }
    std::fprintf(stderr, " attributes %#x size %zu -> %s\n", attributes, size, StatusText(status));
}

void CheckRead(const Model& model, const Key& key)
{
    std::u16string name = kNames[key.Name];
    EFI_GUID guid = kGuids[key.Guid];
    auto it = model.find(key);
    Bytes buffer(0x10000);
    UINTN size = buffer.size();
    UINT32 attributes = 0;
    EFI_STATUS status = GetVariable(name.data(), &guid, &attributes, &size, buffer.data());
    if (it == model.end()) {
        MODEL_CHECK(status == EFI_NOT_FOUND, "a variable the model does not hold reads", &key);
        return;
    }
    MODEL_CHECK(status == EFI_SUCCESS, "a variable of the model does not read", &key);
    buffer.resize(size);
    MODEL_CHECK(buffer == it->second.Data, "a variable reads other data than the model's", &key);
    UINT32 expected = EFI_VARIABLE_BOOTSERVICE_ACCESS | (it->second.NonVolatile ? EFI_VARIABLE_NON_VOLATILE : 0) |
                      (it->second.Runtime ? EFI_VARIABLE_RUNTIME_ACCESS : 0);
    MODEL_CHECK(attributes == expected, "a variable reads other attributes than the model's", &key);

    // Asking for the size first: too small, unless the variable is empty.
    UINTN probe = 0;
    EFI_STATUS sized = GetVariable(name.data(), &guid, nullptr, &probe, nullptr);
    MODEL_CHECK(sized == (it->second.Data.empty() ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL),
                "a zero-size read answers wrongly", &key);
    MODEL_CHECK(probe == it->second.Data.size(), "a zero-size read reports another size", &key);
}

std::optional<Key> KeyOf(const CHAR16* name, const EFI_GUID& guid)
{
    for (size_t g = 0; g < std::size(kGuids); ++g) {
        if (!CompareGuid(&guid, &kGuids[g])) {
            continue;
        }
        for (size_t n = 0; n < std::size(kNames); ++n) {
            if (std::u16string(name) == kNames[n]) {
                return Key{n, g};
            }
        }
    }
    return std::nullopt;
}

void CheckEnumeration(const Model& model)
{
    std::set<Key> seen;
    std::vector<CHAR16> name(64, 0);
    EFI_GUID guid{};
    for (size_t guard = 0;; ++guard) {
        MODEL_CHECK(guard <= model.size(), "the enumeration does not end");
        UINTN size = name.size() * sizeof(CHAR16);
        EFI_STATUS status = GetNextVariableName(&size, name.data(), &guid);
        if (status == EFI_NOT_FOUND) {
            break;
        }
        MODEL_CHECK(status == EFI_SUCCESS, "the enumeration fails");
        std::optional<Key> key = KeyOf(name.data(), guid);
        MODEL_CHECK(key.has_value(), "the enumeration returns a name nobody wrote");
        MODEL_CHECK(seen.insert(*key).second, "the enumeration returns a variable twice", &*key);
        MODEL_CHECK(model.count(*key) == 1, "the enumeration returns a variable the model does not hold", &*key);
    }
    for (const auto& [key, value] : model) {
        MODEL_CHECK(seen.count(key) == 1, "the enumeration misses a variable of the model", &key);
    }
    for (const auto& [key, value] : model) {
        CheckRead(model, key);
    }
}

void CheckQuery(const Model& model, uint8_t b)
{
    UINT32 attributes = AttributesFrom(b) | (b & 8 ? EFI_VARIABLE_APPEND_WRITE : 0);
    UINT64 maximum = 0;
    UINT64 remaining = 0;
    UINT64 largest = 0;
    EFI_STATUS status = QueryVariableInfo(attributes, &maximum, &remaining, &largest);
    Trace("query", nullptr, attributes, 0, status);
    const bool invalid = attributes == 0 || attributes == EFI_VARIABLE_NON_VOLATILE ||
                         ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
                          (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0);
    if (invalid) {
        MODEL_CHECK(status == EFI_INVALID_PARAMETER, "QueryVariableInfo accepts invalid attributes");
        return;
    }
    MODEL_CHECK(status == EFI_SUCCESS, "QueryVariableInfo fails");
    const bool nonVolatile = (attributes & EFI_VARIABLE_NON_VOLATILE) != 0;
    const StoreShape shape = ShapeOf(nonVolatile);
    const Compacted c = Compact(model, nonVolatile, nullptr, [](const Key&) { return true; });
    const uint64_t expected = shape.Size - 16 * (c.Guids.size() + 1) - shape.HeaderSize - c.Records;
    MODEL_CHECK(maximum == shape.Size, "QueryVariableInfo reports another store size");
    MODEL_CHECK(remaining == expected, "QueryVariableInfo reports other remaining space than the model");
    const uint64_t capped = remaining < 0xFFFF ? remaining : 0xFFFF;
    MODEL_CHECK(largest == (capped > 26 ? capped - 26 : 0), "QueryVariableInfo reports another largest size");
}

void RunWrite(Board& board, Model& model, const Key& key, UINT32 attributes, const Bytes& data)
{
    std::u16string name = kNames[key.Name];
    EFI_GUID guid = kGuids[key.Guid];
    Model rebuilt = model;
    EFI_STATUS expected = Predict(model, key, attributes, data);
    EFI_STATUS expectedRebuilt = Predict(rebuilt, key, attributes, data, false);
    Bytes copy = data; // the driver may read the buffer only
    EFI_STATUS status = SetVariable(name.data(), &guid, attributes, copy.size(), copy.empty() ? nullptr : copy.data());
    Trace("set", &key, attributes, data.size(), status);
    if (status != expected && status == expectedRebuilt) {
        model = std::move(rebuilt);
    } else if (status != expected) {
        std::fprintf(stderr, "variable model: SetVariable answered %s, the model expects %s\n", StatusText(status),
                     StatusText(expected));
        Fail("SetVariable answers otherwise than the model", &key);
    }
    board.CheckFaults();
    CheckRead(model, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const uint8_t config = in.Byte();
    Board board((config & 1) != 0, (config & 2) == 0);
    Model model;
    size_t operations = 0;
    while (!in.Empty() && operations++ < 200) {
        const uint8_t op = in.Byte() % 8;
        switch (op) {
        case 0:
        case 1: {
            Key key = KeyFrom(in.Byte());
            UINT32 attributes = AttributesFrom(in.Byte()) | (op == 1 ? EFI_VARIABLE_APPEND_WRITE : 0);
            size_t length = in.Size();
            RunWrite(board, model, key, attributes, Fill(length, in.Byte()));
            break;
        }
        case 2: {
            Key key = KeyFrom(in.Byte());
            uint8_t b = in.Byte();
            UINT32 attributes = AttributesFrom(b);
            // Without boot-service access a call with data deletes too.
            size_t length = (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0 ? 0 : size_t(b >> 3);
            RunWrite(board, model, key, attributes, Fill(length, b));
            break;
        }
        case 3: {
            Key key = KeyFrom(in.Byte());
            Trace("get", &key, 0, 0, EFI_SUCCESS);
            CheckRead(model, key);
            break;
        }
        case 4:
            Trace("enumerate", nullptr, 0, model.size(), EFI_SUCCESS);
            CheckEnumeration(model);
            break;
        case 5:
            CheckQuery(model, in.Byte());
            break;
        case 6:
            Trace("reboot", nullptr, 0, 0, EFI_SUCCESS);
            board.Boot();
            for (auto it = model.begin(); it != model.end();) {
                it = it->second.NonVolatile ? std::next(it) : model.erase(it); // memory only: gone
            }
            CheckEnumeration(model);
            break;
        case 7: {
            Key key = KeyFrom(in.Byte());
            UINT32 attributes = AttributesFrom(in.Byte());
            uint8_t b = in.Byte();
            RunWrite(board, model, key, attributes, Fill(1024 + size_t(b) * 12, b));
            break;
        }
        }
        board.CheckFaults();
    }
    CheckEnumeration(model);
    board.Boot();
    for (auto it = model.begin(); it != model.end();) {
        it = it->second.NonVolatile ? std::next(it) : model.erase(it);
    }
    CheckEnumeration(model);
    board.CheckFaults();
    return 0;
}
