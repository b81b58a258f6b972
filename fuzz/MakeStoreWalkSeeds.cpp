// Writes the starting corpus of store_walk: a few small, valid store images that
// show the fuzzer each feature of the format once (index and full GUIDs,
// one-byte and UCS-2 names, update chains, deleted, torn and checksummed
// records, authenticated variables, defaults images, the control prefix).
//
//   make_store_walk_seeds fuzz/corpus/store_walk
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/image/StoreImageBuilder.h"

namespace {

using host::Bytes;
using host::StoreImageBuilder;
using host::VariableSpec;

constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kSetup = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kVendor = {0x12345678, 0x9ABC, 0xDEF0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};

// Control prefix of store_walk: 101 in the top bits, then the mode bits and
// the wrap-in-flash-header bit; the second byte moves 64 * n bytes to the
// volatile store.
constexpr uint8_t kControl = 0xA0;
constexpr uint8_t kManufacturing = 0x01;
constexpr uint8_t kDefaultsFirst = 0x04;
constexpr uint8_t kWrapHeader = 0x10;

void Fill(StoreImageBuilder& b)
{
    b.AddVariable({.Name = u"Boot0000", .Guid = kGlobal, .Data = {1, 0, 0, 0, 0x2A, 0}});
    const size_t order = b.AddVariable({.Name = u"BootOrder", .Guid = kGlobal, .Data = {0, 0}});
    b.AddUpdate(order, {0, 0, 1, 0});
    b.AddUpdate(order, {1, 0, 0, 0});
    b.AddVariable({.Name = u"Setup", .Guid = kSetup, .Data = Bytes(24, 0x5A), .Attributes = 0x03});
    b.AddVariable({.Name = u"Lang\u00e9", .Guid = kVendor, .Data = {'e', 'n'}, .FullGuid = true});
    b.AddVariable({.Name = u"Wide\u20ac", .Guid = kVendor, .Data = {7}});
    b.AddVariable({.Name = u"Gone", .Guid = kVendor, .Data = {9, 9}, .Deleted = true});
    b.AddVariable({.Name = u"Summed", .Guid = kVendor, .Data = {1, 2, 3}, .Checksum = true});
    b.AddVariable({.Name = u"db", .Guid = kVendor, .Data = {0x30, 0x82}, .Attributes = 0x27, .AuthCounter = 5});
    b.AddVariable({.Name = u"_9", .Guid = kVendor, .Data = {}, .Attributes = 0x03});
}

Bytes Defaults(uint8_t seed)
{
    StoreImageBuilder d(320);
    d.AddVariable({.Name = u"Setup", .Guid = kSetup, .Data = Bytes(24, seed)});
    d.AddVariable({.Name = u"DefaultOnly", .Guid = kSetup, .Data = {seed}});
    return d.Take();
}

Bytes Prefixed(uint8_t control, uint8_t volatileBlocks, const Bytes& rest)
{
    Bytes out{control, volatileBlocks};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

void Write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes)
{
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    StoreImageBuilder bare(1024);
    Fill(bare);
    Write(dir, "bare-records", bare.Image());

    StoreImageBuilder main = StoreImageBuilder::MainStore(2048);
    Fill(main);
    main.AddVariable({.Name = u"StdDefaults", .Guid = host::kNvramDefaultsGuid, .Data = Defaults(0x11)});
    main.AddVariable({.Name = u"MfgDefaults", .Guid = host::kNvramDefaultsGuid, .Data = Defaults(0x22)});
    Write(dir, "flash-store-defaults", main.Image());

    StoreImageBuilder damaged(512);
    const size_t head = damaged.AddVariable({.Name = u"Chain", .Guid = kVendor, .Data = {1}});
    damaged.AddUpdate(head, {2});
    damaged.AddUpdate(head, {3}, {.Link = false});
    damaged.AddUpdate(head, {4}, {.Torn = true});
    damaged.AddVariable({.Name = u"Half", .Guid = kVendor, .Data = {5}, .Torn = true});
    damaged.AppendTorn(40);
    Write(dir, "torn-and-unlinked", damaged.Image());

    Write(dir, "erased", StoreImageBuilder(256).Image());

    // The same records behind a generated flash header, in manufacturing and
    // defaults-first mode, with a small volatile store split off the end.
    StoreImageBuilder records(1536);
    Fill(records);
    records.AddVariable({.Name = u"StdDefaults", .Guid = host::kNvramDefaultsGuid, .Data = Defaults(0x33)});
    records.AddVariable({.Name = u"MfgDefaults", .Guid = host::kNvramDefaultsGuid, .Data = Defaults(0x44)});
    StoreImageBuilder volatileStore(256);
    volatileStore.AddVariable({.Name = u"Setup", .Guid = kSetup, .Data = {0x66}, .Attributes = 0x06});
    volatileStore.AddVariable({.Name = u"VolatileOnly", .Guid = kVendor, .Data = {0x77}, .Attributes = 0x06});
    Bytes withVolatile = records.Image();
    withVolatile.insert(withVolatile.end(), volatileStore.Image().begin(), volatileStore.Image().end());
    Write(dir, "prefix-mfg-defaults-first",
          Prefixed(kControl | kWrapHeader | kManufacturing | kDefaultsFirst, 256 / 64, withVolatile));
    Write(dir, "prefix-mfg", Prefixed(kControl | kWrapHeader | kManufacturing, 0, records.Image()));
    return 0;
}
