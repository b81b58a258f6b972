// Fuzzes the store read path with arbitrary bytes as the main store image:
// the walks, the record accessors, name enumeration, GetVariable and
// FindVariable, with the name cache on and off and with the defaults images
// that the image itself may carry.
//
// Input layout. A first byte of the form 101xxxxx is a control prefix:
//   bits 0..3  NVRAM_MODE_* flags (manufacturing, rebuild, defaults first, memory only)
//   bit 4      wrap the rest in a valid flash store header, so that the fuzzer
//              spends its time on the records rather than on the volume header
// and the second byte, when not 0, moves the last 64 * n bytes of the rest into
// the volatile store. Any other input is the main store image as it stands,
// with the default mode. Every input is walked twice, cache on and cache off.
//
// Images are copied into exactly-sized heap buffers so that AddressSanitizer
// reports any read past their end. STORE_WALK_TRACE=1 prints what a run
// walked, for looking at a crash input by hand.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/image/FlashStoreHeader.h"
#include "host/store/StoreSession.h"
#include "platform/Guids.h"
#include "varstore/ReadServices.h"
#include "fuzz/FuzzCheck.h"


namespace {

constexpr uint8_t CONTROL_MASK = 0xE0;
constexpr uint8_t CONTROL_MARK = 0xA0;
constexpr uint8_t CONTROL_MODE_BITS = 0x0F;
constexpr uint8_t CONTROL_WRAP_HEADER = 0x10;
constexpr size_t LARGE_BUFFER = 64 * 1024;

const bool gTrace = std::getenv("STORE_WALK_TRACE") != nullptr;

void TraceName(const StoreTable& stores, const char* what, const CHAR16* name, EFI_STATUS status, UINTN size)
{
    if (!gTrace) {
        return;
    }
    const NvramStore& at = stores.Entries[stores.EnumStoreIndex];
    std::fprintf(stderr, "%s [store %u, cursor %td] \"", what, stores.EnumStoreIndex,
                 at.EnumCursor != nullptr ? RecordBytes(at.EnumCursor) - at.Base : -1);
    for (; *name != 0; name++) {
        std::fputc(*name < 0x80 && *name >= 0x20 ? char(*name) : '?', stderr);
    }
    std::fprintf(stderr, "\" status=%#llx size=%llu\n", (unsigned long long)status, (unsigned long long)size);
}

// A valid flash store header (firmware volume and the raw file that holds
// the records) in front of the given records, sized to the whole image.
std::vector<uint8_t> WrapInFlashHeader(const uint8_t* records, size_t size)
{
    const host::FlashStoreHeader header;
    std::vector<uint8_t> image = header.Encode(header.HeaderSize() + size);
    image.insert(image.end(), records, records + size);
    image.shrink_to_fit(); // exactly sized, so that ASan sees reads past the end
    return image;
}

struct FuzzInput {
    std::vector<uint8_t> Main;
    std::vector<uint8_t> Volatile; // empty: the session's erased volatile store
    UINT32 ModeFlags = 0;
};

FuzzInput SplitInput(const uint8_t* data, size_t size)
{
    FuzzInput input;
    if (size >= 2 && (data[0] & CONTROL_MASK) == CONTROL_MARK) {
        const uint8_t control = data[0];
        const size_t volatileWanted = size_t(data[1]) * 64;
        data += 2;
        size -= 2;
        input.ModeFlags = control & CONTROL_MODE_BITS;
        const size_t volatileSize = volatileWanted < size ? volatileWanted : size;
        if (volatileSize != 0) {
            input.Volatile.assign(data + size - volatileSize, data + size);
            size -= volatileSize;
        }
        if ((control & CONTROL_WRAP_HEADER) != 0) {
            input.Main = WrapInFlashHeader(data, size);
            return input;
        }
    }
    input.Main.assign(data, data + size);
    return input;
}

size_t Ucs2Length(const CHAR16* name, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && name[n] != 0) {
        n++;
    }
    return n;
}

// The header record's name, widened to UCS-2, or false when its terminator
// does not lie inside the record.
bool RecordName(const NvarRecord* record, std::vector<CHAR16>* name, UINTN* nameSize)
{
    const size_t offset = RecordNameOffset(record);
    const size_t size = RecordSize(record);
    if (offset >= size) {
        return false;
    }
    const uint8_t* bytes = RecordBytes(record) + offset;
    const size_t left = size - offset;
    name->clear();
    if ((RecordFlags(record) & NVAR_ASCII_NAME) != 0) {
        for (size_t i = 0; i < left; i++) {
            name->push_back(bytes[i]);
            if (bytes[i] == 0) {
                *nameSize = i + 1;
                return true;
            }
        }
        return false;
    }
    for (size_t i = 0; i + 1 < left; i += 2) {
        const CHAR16 c = Load16(bytes + i);
        name->push_back(c);
        if (c == 0) {
            *nameSize = i + 2;
            return true;
        }
    }
    return false;
}

// Reads one variable three ways: size query, exactly-sized buffer, large
// buffer. The answers must agree with each other.
void ReadThreeWays(const StoreContext& context, std::vector<CHAR16> name, EFI_GUID guid)
{
    UINT32 attributes = 0;
    UINTN needed = 0;
    const EFI_STATUS first = GetVariable(name.data(), &guid, &attributes, &needed, nullptr);
    TraceName(context.Stores, "  get", name.data(), first, needed);
    if (first != EFI_BUFFER_TOO_SMALL && first != EFI_SUCCESS) {
        return;
    }
    FUZZ_CHECK(first == EFI_SUCCESS ? needed == 0 : needed != 0);

    std::vector<uint8_t> exact(needed);
    UINTN exactSize = needed;
    UINT32 exactAttributes = 0;
    FUZZ_CHECK(GetVariable(name.data(), &guid, &exactAttributes, &exactSize, exact.data()) == EFI_SUCCESS);
    FUZZ_CHECK(exactSize == needed && exactAttributes == attributes);

    if (needed <= LARGE_BUFFER) {
        std::vector<uint8_t> large(LARGE_BUFFER);
        UINTN largeSize = large.size();
        FUZZ_CHECK(GetVariable(name.data(), &guid, nullptr, &largeSize, large.data()) == EFI_SUCCESS);
        FUZZ_CHECK(largeSize == needed);
        FUZZ_CHECK(needed == 0 || std::memcmp(large.data(), exact.data(), needed) == 0);
    }
}

void FindWithEveryOutput(StoreContext& context, const CHAR16* name, const EFI_GUID* guid)
{
    const VariableLookup found = FindVariable(context, name, guid, LookupScope::WithWritableCopy);
    if (found.Found) {
        FUZZ_CHECK(found.Value.Record != nullptr && found.Value.Store != nullptr);
        UINTN dataSize = 0;
        const uint8_t* data = RecordDataPointer(found.Value.Record, found.NameSize, found.Value.Store, &dataSize);
        if (data != nullptr) {
            volatile uint8_t sink = 0;
            for (UINTN i = 0; i < dataSize; i++) {
                sink = sink ^ data[i];
            }
        }
    }
    (void)FindVariable(context, name, guid); // the value's copy alone: a shorter walk
}

// Every well-formed record of one store through the record accessors; every
// live header record also through the lookups by its own name.
void WalkStore(StoreContext& context, NvramStore* store)
{
    if (store->Base == nullptr || store->Size == 0) {
        return;
    }
    ScanStore(store);
    NvarRecord* record = store->FirstRecord;
    if (!IsRecordWellFormed(record, store)) {
        record = NextWellFormedRecord(record, store);
    }
    const size_t maxRecords = store->Size / NVAR_MIN_SIZE + 1;
    size_t steps = 0;
    std::vector<CHAR16> name;
    for (; record != nullptr; record = NextWellFormedRecord(record, store)) {
        FUZZ_CHECK(++steps <= maxRecords);
        RecordChecksum(record);
        RecordExtSize(record);
        RecordExtAttributes(record);
        NewestRecord(record, store);
        if ((RecordFlags(record) & NVAR_DATA_ONLY) != 0) {
            UINT32 attributes = 0;
            FUZZ_CHECK(RecordAttributes(record, store, &attributes) == EFI_INVALID_PARAMETER);
            continue;
        }
        UINT32 attributes = 0;
        (void)RecordAttributes(record, store, &attributes); // any answer will do: only the walk is checked
        const UINT8* guidBytes = RecordGuid(record, store);
        UINTN nameSize = 0;
        if (!RecordName(record, &name, &nameSize)) {
            continue;
        }
        UINTN dataSize = 0;
        const UINT8* data = RecordDataPointer(record, nameSize, store, &dataSize);
        if (data != nullptr) {
            volatile uint8_t sink = 0;
            for (UINTN i = 0; i < dataSize; i++) {
                sink = sink ^ data[i];
            }
        }
        if (guidBytes == nullptr || !IsLiveHeaderRecord(record, store)) {
            continue;
        }
        EFI_GUID guid;
        std::memcpy(&guid, guidBytes, sizeof(guid));
        UINTN matchedSize = 0;
        FUZZ_CHECK(MatchRecordName(record, name.data(), &guid, store, &matchedSize));
        FUZZ_CHECK(matchedSize == nameSize);
        FindInStore(name.data(), &guid, store, &matchedSize);
        FindWithEveryOutput(context, name.data(), &guid);
        ReadThreeWays(context, name, guid);
    }
}

size_t CountLiveRecords(const StoreTable& stores)
{
    size_t count = 0;
    for (UINT32 i = 0; i < stores.Count; i++) {
        const NvramStore* store = &stores.Entries[i];
        const size_t maxRecords = store->Size / NVAR_MIN_SIZE + 1;
        size_t steps = 0;
        for (NvarRecord* r = FirstLiveRecord(store); r != nullptr; r = NextLiveRecord(r, store)) {
            FUZZ_CHECK(++steps <= maxRecords);
            count++;
        }
    }
    return count;
}

// GetNextVariableName from the empty name to the end. Each step first offers
// exactly the bytes of the previous name, so a longer next name takes the
// buffer-too-small path and the retry; every name returned is read back.
void EnumerateAll(StoreContext& context)
{
    const StoreTable& stores = context.Stores;
    const size_t bound = 4 * CountLiveRecords(stores) + 16;
    std::vector<CHAR16> name(1, 0);
    EFI_GUID guid{};
    for (size_t step = 0;; step++) {
        // Enumeration must end, also over duplicate live copies of a name.
        FUZZ_CHECK(step <= bound);
        const size_t passedChars = Ucs2Length(name.data(), name.size()) + 1;
        const std::vector<CHAR16> passed(name.begin(), name.begin() + passedChars);
        const EFI_GUID passedGuid = guid;
        UINTN size = passedChars * sizeof(CHAR16);
        EFI_STATUS status = GetNextVariableName(&size, name.data(), &guid);
        if (status == EFI_BUFFER_TOO_SMALL) {
            // The caller's name and GUID stay as they were, so the retry continues from the same place.
            FUZZ_CHECK(size > passedChars * sizeof(CHAR16) && size % sizeof(CHAR16) == 0);
            FUZZ_CHECK(std::memcmp(name.data(), passed.data(), passedChars * sizeof(CHAR16)) == 0);
            FUZZ_CHECK(std::memcmp(&guid, &passedGuid, sizeof(guid)) == 0);
            name.resize(size / sizeof(CHAR16));
            status = GetNextVariableName(&size, name.data(), &guid);
        }
        TraceName(stores, "next", name.data(), status, size);
        if (status != EFI_SUCCESS) {
            return; // EFI_NOT_FOUND at the end; a malformed store may end it otherwise
        }
        FUZZ_CHECK(size >= sizeof(CHAR16) && size % sizeof(CHAR16) == 0 && size <= name.size() * sizeof(CHAR16));
        FUZZ_CHECK(Ucs2Length(name.data(), size / sizeof(CHAR16)) == size / sizeof(CHAR16) - 1);
        // An empty name handed back would mean "start over".
        FUZZ_CHECK(name[0] != 0);
        name.resize(size / sizeof(CHAR16)); // exactly the returned name, terminator included
        ReadThreeWays(context, name, guid);
        FindWithEveryOutput(context, name.data(), &guid);
    }
}

void WalkDefaults(StoreContext& context, const NvramStore* main)
{
    for (const CHAR16* defaults : {STD_DEFAULTS_NAME, MFG_DEFAULTS_NAME}) {
        NvramStore descriptor{};
        NvramStore* store = OpenDefaultsStore(defaults, main, &descriptor);
        if (store == nullptr) {
            continue;
        }
        WalkStore(context, store);
        UINT32 attributes = 0;
        UINTN size = 0;
        // Any status will do; the read must only stay inside the image.
        (void)ReadVariableFromStore(u"Setup", &SETUP_VARIABLE_GUID, &attributes, &size, nullptr, store);
    }
}

void WalkSession(const FuzzInput& input, bool cache)
{
    host::StoreSessionOptions options;
    options.ModeFlags = input.ModeFlags;
    options.Cache = cache;
    options.VolatileImage = input.Volatile;
    host::StoreSession session(input.Main, options);
    VarStoreModule& module = session.Module();
    if (gTrace) {
        std::fprintf(stderr, "main %zu bytes, header %u, mode %#x, cache %d, %u stores\n", input.Main.size(),
                     session.MainHeaderSize(), input.ModeFlags, cache, module.Store.Stores.Count);
        for (UINT32 i = 0; i < module.Store.Stores.Count; i++) {
            const NvramStore& s = module.Store.Stores.Entries[i];
            std::fprintf(stderr, "  store %u: %zu bytes at %p, flags %#x, records %td..%td\n", i, size_t(s.Size),
                         static_cast<void*>(s.Base), s.Flags, reinterpret_cast<UINT8*>(s.FirstRecord) - s.Base,
                         s.FreeSpace - s.Base);
        }
    }

    EnumerateAll(module.Store);
    for (UINT32 i = 0; i < module.Store.Stores.Count; i++) {
        NvramStore copy = module.Store.Stores.Entries[i];
        WalkStore(module.Store, &copy);
    }
    if (session.Main() != nullptr) {
        WalkDefaults(module.Store, session.Main());
    }
    // Names that no store holds, through the cache buckets and the full walk.
    EFI_GUID guid = NVRAM_DEFAULTS_GUID;
    for (const CHAR16* name : {u"", u"A", u"StdDefaults", u"Setup", u"_", u"zzzzzzzzzz"}) {
        std::vector<CHAR16> copy(name, name + Ucs2Length(name, 64) + 1);
        ReadThreeWays(module.Store, copy, guid);
        FindWithEveryOutput(module.Store, copy.data(), &guid);
    }
    // A second enumeration over the rebuilt state, as after a reload.
    session.Reload();
    EnumerateAll(module.Store);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzInput input = SplitInput(data, size);
    WalkSession(input, true);
    WalkSession(input, false);
    return 0;
}
