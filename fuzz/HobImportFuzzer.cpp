// Fuzzes what VarStoreSmm's start-up reads from the pre-memory phase's hand-off
// blocks: the store-location HOB (BuildStores), the variable-list HOBs and the
// pre-memory variable store in its plain and authenticated layouts
// (ImportPeiVariables). Each input becomes a raw HOB list over a fresh driver
// instance on the reference board (its flash part with the factory store
// copies, the flash-access protocol, the firmware volume with the defaults).
//
// Input layout:
//   byte 0     bit 0 leave out the phase hand-off HOB at the head of the list
//              bit 1 the store lives in flash: the store-location HOB keeps
//                    its mode flags as given, so the driver loads the main
//                    store from the part and chooses between its two copies
//              bit 2 the backup copy holds the main copy's bytes too (as
//                    after a rewrite), so that both copies have a header and
//                    their state bytes decide
//   then up to MaxHobs records, each
//     kind     bits 0..1 the HOB's name: 0 store location, 1 variable list,
//                        2 plain variable store, 3 authenticated store
//              bit 2     an unrelated name instead (the walk must skip it)
//              bit 3     a HOB type other than GUID extension
//              bit 4     HobLength padded to 4 only, not to 8
//              bit 5     HobLength too short for the GUID header (8, 12, 16, 20)
//              bit 6     no HOB: a patch of the flash part's two store copies
//                        (payload: a 3-byte offset into them, then the bytes
//                        written there), to damage a header or a state byte
//     length   2 bytes little-endian, payload bytes (clipped to what is left)
//     payload  the HOB's data as the pre-memory phase would have left it
// The list always ends with the end-of-list HOB, and every HobLength matches
// the bytes placed, so the walk stays inside the list; what lies is inside the
// payloads (entry sizes, store sizes, variable sizes, addresses).
//
// Unless byte 0 says the store lives in flash, the store-location HOB gets the
// memory-only bit, and a flash write is then itself a finding. Every run
// starts from the same factory part: the store copies are put back after a
// run that patched or wrote them. After the instance is torn down SMRAM use
// must be back at its level before the instance, with no bad frees.
//
// Bits 4 and 5 of a record give any length, down to single bytes, so later
// HOBs land at unaligned addresses as in a damaged list (corpus
// finding-misaligned-location-hob). HOB_IMPORT_ALIGNED_LENGTHS=1 keeps
// lengths at multiples of 4, to explore the payloads alone.
//
// Seeds: HOB_IMPORT_WRITE_SEEDS=<dir> ./hob_import writes the starting corpus
// (valid lists built with the board's own HOB encoders) to <dir> and exits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "host/board/PeiHobs.h"
#include "host/board/ReferenceBoard.h"
#include "host/flash/FlashAccessService.h"
#include "host/flash/FlashLayout.h"
#include "host/flash/SpiFlash.h"
#include "host/fv/FirmwareVolume.h"
#include "host/platform/HostPlatform.h"
#include "host/platform/PlatformContextSetup.h"
#include "platform/Guids.h"
#include "platform/Hob.h"
#include "varstore/InstanceContexts.h"
#include "varstore/VarStoreModule.h"
#include "varstore/policy/CheckRegistry.h"
#include "varstore/smi/WritePolicy.h"
#include "varstore/startup/DriverEntry.h"
#include "varstore/startup/StartupPhases.h"
#include "varstore/startup/StoreBuild.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t MaxHobs = 12;
constexpr size_t SmramSize = 4u << 20;
constexpr size_t GuidHobHeader = 24;
constexpr size_t MaxHobLength = 0xFFF8;
constexpr uint16_t OtherHobType = 0x0003; // memory allocation: not a GUID extension
constexpr size_t ModeFlagsOffset = 0x18;   // in the store-location data
constexpr uint8_t MemoryOnly = 0x08;

constexpr uint8_t NoHandoff = 0x01;
constexpr uint8_t FlashStore = 0x02;
constexpr uint8_t BothCopies = 0x04;
constexpr uint8_t KindName = 0x03;
constexpr uint8_t KindUnrelated = 0x04;
constexpr uint8_t KindOtherType = 0x08;
constexpr uint8_t KindUnpadded = 0x10;
constexpr uint8_t KindShort = 0x20;
constexpr uint8_t KindFlashPatch = 0x40;

constexpr EFI_GUID Unrelated = {0x6A1E4C2B, 0x8D3F, 0x4E70, {0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08}};
constexpr EFI_GUID Vendor = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};

bool OddLengths = false;

const EFI_GUID& NameOf(uint8_t kind)
{
    if ((kind & KindUnrelated) != 0) {
        return Unrelated;
    }
    switch (kind & KindName) {
    case 0:
        return host::kNvramHobGuid;
    case 1:
        return host::kPeiVariableListHobGuid;
    case 2:
        return host::kPeiVariableStoreGuid;
    default:
        return host::kPeiAuthVariableStoreGuid;
    }
}

void Put16(Bytes& out, size_t at, uint16_t value)
{
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

host::SpiFlash& BoardFlash()
{
    static std::unique_ptr<host::SpiFlash> flash = host::BuildReferenceBoardFlash({.DefaultsInMainStore = true});
    return *flash;
}

// The factory part's two store copies, to put back after a run that changed them.
const Bytes& FactoryCopies()
{
    static const Bytes copies = [] {
        std::span<const uint8_t> part = BoardFlash().Array();
        const size_t at = size_t(host::kNvramRegion.Base - BoardFlash().Base());
        return Bytes(part.begin() + at, part.begin() + at + host::kNvramRegion.Size);
    }();
    return copies;
}

struct FlashPatch {
    uint64_t Address;
    Bytes Data;
};

// What one input asks for: the HOB list, whether the store lives in flash,
// and the patches of the store copies.
struct Input {
    Bytes List;
    bool InFlash = false;
    std::vector<FlashPatch> Patches; // the first one, with bit 2, is the backup copy
};

// A patch payload: a 3-byte offset into the store copies, then the bytes,
// clipped to the end of the copies.
FlashPatch PatchOf(const Bytes& payload)
{
    if (payload.size() < 3) {
        return {host::kNvramRegion.Base, {}};
    }
    const uint64_t offset = (payload[0] | uint64_t(payload[1]) << 8 | uint64_t(payload[2]) << 16) %
                            host::kNvramRegion.Size;
    const size_t room = size_t(host::kNvramRegion.Size - offset);
    Bytes bytes(payload.begin() + 3, payload.begin() + 3 + std::min(room, payload.size() - 3));
    return {host::kNvramRegion.Base + offset, std::move(bytes)};
}

// Appends one HOB; HobLength always equals the bytes appended.
void AppendHob(Bytes& list, uint8_t kind, Bytes payload, bool inFlash)
{
    if (!inFlash && (kind & (KindName | KindUnrelated)) == 0 && payload.size() > ModeFlagsOffset) {
        payload[ModeFlagsOffset] |= MemoryOnly;
    }
    size_t length = GuidHobHeader + payload.size();
    if ((kind & KindShort) != 0) {
        length = 8 + (OddLengths ? payload.size() % 16 : 4 * (payload.size() % 4));
    } else if ((kind & KindUnpadded) == 0) {
        length = (length + 7) & ~size_t(7);
    } else if (!OddLengths) {
        length = (length + 3) & ~size_t(3);
    }
    if (length > MaxHobLength) {
        length = MaxHobLength;
    }
    Bytes hob(length, 0);
    Put16(hob, 0, (kind & KindOtherType) != 0 ? OtherHobType : EFI_HOB_TYPE_GUID_EXTENSION);
    Put16(hob, 2, uint16_t(length));
    // Name and payload as far as they fit.
    const EFI_GUID& name = NameOf(kind);
    Bytes tail(sizeof(EFI_GUID));
    std::memcpy(tail.data(), &name, sizeof(EFI_GUID));
    tail.insert(tail.end(), payload.begin(), payload.end());
    for (size_t i = 8; i < length && i - 8 < tail.size(); ++i) {
        hob[i] = tail[i - 8];
    }
    list.insert(list.end(), hob.begin(), hob.end());
}

Input BuildInput(const uint8_t* data, size_t size)
{
    Input input;
    input.InFlash = size != 0 && (data[0] & FlashStore) != 0;
    if (size != 0 && (data[0] & BothCopies) != 0) {
        const Bytes& factory = FactoryCopies();
        input.Patches.push_back({host::kBackupStore.Base, Bytes(factory.begin(), factory.begin() + host::kMainStore.Size)});
    }
    Bytes& list = input.List;
    if (size == 0 || (data[0] & NoHandoff) == 0) {
        // The builder's empty list is the hand-off HOB and the end HOB; its
        // addresses describe another place, which the driver never reads.
        Bytes empty = host::HobListBuilder().Build(0);
        list.assign(empty.begin(), empty.begin() + host::HobListBuilder::HandoffLength);
    }
    size_t at = 1;
    for (size_t n = 0; n < MaxHobs && at + 3 <= size; ++n) {
        const uint8_t kind = data[at];
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) {
            length = size - at;
        }
        Bytes payload(data + at, data + at + length);
        if ((kind & KindFlashPatch) != 0) {
            input.Patches.push_back(PatchOf(payload));
        } else {
            AppendHob(list, kind, std::move(payload), input.InFlash);
        }
        at += length;
    }
    const uint8_t end[8] = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
    list.insert(list.end(), end, end + sizeof(end));
    return input;
}

const Bytes& DefaultsImage()
{
    static const Bytes image = host::ReferenceFirmwareDefaultsImage();
    return image;
}

// ---- starting corpus -------------------------------------------------------

void AddRecord(Bytes& input, uint8_t kind, const Bytes& payload)
{
    input.push_back(kind);
    input.push_back(uint8_t(payload.size()));
    input.push_back(uint8_t(payload.size() >> 8));
    input.insert(input.end(), payload.begin(), payload.end());
}

Bytes Location(uint32_t modeFlags = host::kModeMemoryOnly)
{
    return host::EncodeStoreLocation(host::ReferenceStoreLocation(modeFlags));
}

// A patch record's payload: offset into the store copies, then the bytes.
Bytes Patch(uint64_t address, Bytes bytes)
{
    const uint64_t offset = address - host::kNvramRegion.Base;
    Bytes payload = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16)};
    payload.insert(payload.end(), bytes.begin(), bytes.end());
    return payload;
}

Bytes ListEntry(std::u16string name, const EFI_GUID& guid, Bytes extra = {})
{
    return host::EncodePeiVariableListEntry({guid, std::move(name), std::move(extra)});
}

Bytes PeiStore(host::PeiStoreLayout layout)
{
    host::PeiVariableStoreBuilder store(layout);
    store.Add({.Name = u"PeiCounter", .Guid = Vendor, .Attributes = 0x07, .Data = {1, 2, 3, 4, 5}});
    store.Add({.Name = u"PeiGone", .Guid = Vendor, .Attributes = 0x07, .Data = {9},
               .State = host::kPeiVariableDeleted});
    store.Add({.Name = u"PeiFlag", .Guid = Vendor, .Attributes = 0x03, .Data = {6}});
    if (layout == host::PeiStoreLayout::Authenticated) {
        store.Add({.Name = u"PeiAuth", .Guid = Vendor, .Attributes = 0x27, .Data = {0x30, 0x82}, .MonotonicCount = 3});
    }
    return store.Build();
}

void WriteSeed(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes)
{
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteSeeds(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    const Bytes setup = ListEntry(u"Setup", SETUP_VARIABLE_GUID);
    const Bytes timeout = ListEntry(u"Timeout", Vendor, {0xAB});

    Bytes full{0};
    AddRecord(full, 0, Location());
    AddRecord(full, 1, setup);
    AddRecord(full, 1, timeout);
    AddRecord(full, 1, setup);
    AddRecord(full, 2, PeiStore(host::PeiStoreLayout::Plain));
    WriteSeed(dir, "location-list-plain-store", full);

    Bytes auth{0};
    AddRecord(auth, 0, Location(host::kModeMemoryOnly | host::kModeManufacturing | host::kModeRebuildDefaults));
    AddRecord(auth, 1, timeout);
    AddRecord(auth, 3, PeiStore(host::PeiStoreLayout::Authenticated));
    AddRecord(auth, 2, PeiStore(host::PeiStoreLayout::Plain)); // the authenticated one wins
    WriteSeed(dir, "location-mfg-auth-store", auth);

    // No store-location HOB: a memory-only store; the walk skips other HOBs.
    Bytes memory{NoHandoff};
    AddRecord(memory, KindUnrelated, {1, 2, 3, 4});
    AddRecord(memory, KindOtherType | 1, timeout);
    AddRecord(memory, 1, setup);
    AddRecord(memory, KindUnpadded | 2, PeiStore(host::PeiStoreLayout::Plain));
    WriteSeed(dir, "memory-store-skipped-hobs", memory);

    Bytes defaultsFirst{0};
    AddRecord(defaultsFirst, 0, Location(host::kModeMemoryOnly | host::kModeDefaultsFirst));
    WriteSeed(dir, "location-defaults-first", defaultsFirst);

    // The store in flash: the factory part (a main copy, the backup erased),
    // two copies alike (the main one is kept), and two copies whose main
    // state byte is all zeros (its complement marks the header invalid: the
    // backup is taken).
    Bytes inFlash{FlashStore};
    AddRecord(inFlash, 0, Location(0));
    AddRecord(inFlash, 1, timeout);
    AddRecord(inFlash, 2, PeiStore(host::PeiStoreLayout::Plain));
    WriteSeed(dir, "flash-store-factory-copies", inFlash);
    Bytes twoCopies{FlashStore | BothCopies};
    AddRecord(twoCopies, 0, Location(0));
    WriteSeed(dir, "flash-store-two-copies", twoCopies);
    Bytes mainDamaged{FlashStore | BothCopies};
    AddRecord(mainDamaged, KindFlashPatch, Patch(host::kMainStore.Base + host::kStoreCopyStateOffset, {0x00}));
    AddRecord(mainDamaged, 0, Location(0));
    WriteSeed(dir, "flash-store-main-state-damaged", mainDamaged);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* dir = std::getenv("HOB_IMPORT_WRITE_SEEDS")) {
        WriteSeeds(dir);
        std::exit(0);
    }
    const char* aligned = std::getenv("HOB_IMPORT_ALIGNED_LENGTHS");
    OddLengths = aligned == nullptr || aligned[0] != '1';
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Input input = BuildInput(data, size);
    const Bytes& list = input.List;

    host::SpiFlash& flash = BoardFlash();
    const Bytes& factory = FactoryCopies();
    for (const FlashPatch& patch : input.Patches) {
        flash.WriteDirect(patch.Address, patch.Data);
    }
    host::ScopedCurrentFlash current(flash);
    const host::SpiFlashCounters flashBefore = flash.Counters();

    host::HostPlatformOptions options;
    options.SmramSize = SmramSize;
    host::HostPlatform platform(options);
    platform.MemorySpace().AddRegion(host::kFlashWindow.Base, host::kFlashWindow.Size);
    EFI_HANDLE handle = nullptr;
    FUZZ_CHECK(host::InstallFlashAccessProtocol(*platform.Smst(), &handle) == EFI_SUCCESS);
    host::FirmwareVolume volume(platform, host::kFirmwareDefaultsFileGuid, DefaultsImage());
    FUZZ_CHECK(volume.Install() != nullptr);
    platform.InstallHobList(list);

    const size_t smramBefore = platform.Smram().BytesInUse();
    {
        auto module = std::make_unique<VarStoreModule>();
        InitVarStoreModule(module.get());
        gVarStore = module.get();
        FUZZ_CHECK(platform.FillPlatformContext(&module->Platform) == EFI_SUCCESS);
        FUZZ_CHECK(InitWritePolicyService(module->Policy, module->Smi, &module->Platform) == EFI_SUCCESS);
        FUZZ_CHECK(InitCheckRegistry(module->Policy, &module->Platform) == EFI_SUCCESS);

        // The start-up stops when the stores cannot be built; so does this.
        DriverContexts driver = ContextsOf(*module);
        if (!EFI_ERROR(BuildStores(driver))) {
            FUZZ_CHECK(module->Store.Stores.MainNvStore != nullptr && module->Store.Stores.VolatileStore != nullptr);
            (void)ImportPeiVariables(driver); // refusals are fine; the pool check below is the point
        }

        ReleaseStartupResources(driver);
        host::ReleasePlatformContext(&module->Platform);
        gVarStore = nullptr;
    }
    FUZZ_CHECK(platform.Smram().BadFrees() == 0);
    FUZZ_CHECK(platform.Smram().BytesInUse() == smramBefore);
    const bool written = flash.Counters().Operations() != flashBefore.Operations();
    // Memory-only mode never writes the part.
    FUZZ_CHECK(input.InFlash || !written);
    if (written || !input.Patches.empty()) {
        flash.WriteDirect(host::kNvramRegion.Base, factory);
    }
    return 0;
}
