// The loader on a small image written here byte by byte from the PE/COFF
// layout: headers at 0, .text at RVA 0x1000, .data at RVA 0x2000 holding a
// pointer to .text and the one base-relocation block that fixes it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/pe/PeImage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v)
{
    Put32(b, at, v & 0xFFFFFFFF);
    Put32(b, at + 4, v >> 32);
}

constexpr std::size_t kPe = 0x40;          // e_lfanew
constexpr std::size_t kOpt = kPe + 4 + 20; // optional header
constexpr std::size_t kDirs = kOpt + 112;  // data directories
constexpr std::size_t kSections = kOpt + 240;
constexpr std::uint64_t kImageBase = 0x140000000;

void Section(Bytes& b, int index, const char* name, std::uint32_t rva, std::uint32_t rawOffset, std::uint32_t flags)
{
    const std::size_t at = kSections + 40 * index;
    std::memcpy(&b[at], name, std::strlen(name));
    Put32(b, at + 8, 0x20);       // VirtualSize
    Put32(b, at + 12, rva);       // VirtualAddress
    Put32(b, at + 16, 0x200);     // SizeOfRawData
    Put32(b, at + 20, rawOffset); // PointerToRawData
    Put32(b, at + 36, flags);
}

Bytes SmallImage()
{
    Bytes b(0x600, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, kPe);
    std::memcpy(&b[kPe], "PE\0\0", 4);
    Put16(b, kPe + 4, 0x8664); // Machine
    Put16(b, kPe + 6, 2);      // NumberOfSections
    Put16(b, kPe + 20, 240);   // SizeOfOptionalHeader
    Put16(b, kPe + 22, 0x22);  // executable, large-address aware
    Put16(b, kOpt + 0, 0x20B);
    Put32(b, kOpt + 16, 0x1000); // AddressOfEntryPoint
    Put64(b, kOpt + 24, kImageBase);
    Put32(b, kOpt + 32, 0x1000); // SectionAlignment
    Put32(b, kOpt + 36, 0x200);  // FileAlignment
    Put32(b, kOpt + 56, 0x3000); // SizeOfImage
    Put32(b, kOpt + 60, 0x200);  // SizeOfHeaders
    Put16(b, kOpt + 68, 11);     // Subsystem
    Put32(b, kOpt + 108, 16);    // NumberOfRvaAndSizes
    Put32(b, kDirs + 5 * 8, 0x2010); // base relocations at .data + 0x10
    Put32(b, kDirs + 5 * 8 + 4, 12);
    Section(b, 0, ".text", 0x1000, 0x200, 0x60000020);
    Section(b, 1, ".data", 0x2000, 0x400, 0xC0000040);
    b[0x200] = 0xC3;                       // ret
    Put64(b, 0x400, kImageBase + 0x1000);  // a pointer to .text
    Put32(b, 0x410, 0x2000);               // block: page 0x2000
    Put32(b, 0x414, 12);                   // block size
    Put16(b, 0x418, (10 << 12) | 0x000);   // DIR64 at +0
    Put16(b, 0x41A, 0);                    // ABSOLUTE: padding
    return b;
}

TEST(PeLoader, MapsSectionsZeroesTheRestAndRelocatesPointers)
{
    const Bytes file = SmallImage();
    host::pe::LoadedImage image(file);
    EXPECT_EQ(image.Relocations(), 1u);
    EXPECT_EQ(image.Entry(), image.Base() + 0x1000);
    EXPECT_EQ(image.Base()[0x1000], 0xC3);
    std::uint64_t pointer = 0;
    std::memcpy(&pointer, image.Base() + 0x2000, 8);
    EXPECT_EQ(pointer, reinterpret_cast<std::uint64_t>(image.Base()) + 0x1000);
    // Past the section's 0x20 bytes, up to the page end: zero, not file bytes.
    EXPECT_EQ(image.Base()[0x2010 + 0x10], 0);
}

struct Refusal {
    const char* Name;
    void (*Damage)(Bytes&);
    const char* Reason;
};

const Refusal kRefusals[] = {
    {"Imports", [](Bytes& b) { Put32(b, kDirs + 1 * 8, 0x2000); Put32(b, kDirs + 1 * 8 + 4, 0x14); }, "imports"},
    {"DelayImports", [](Bytes& b) { Put32(b, kDirs + 13 * 8, 0x2000); Put32(b, kDirs + 13 * 8 + 4, 0x20); }, "imports"},
    {"Tls", [](Bytes& b) { Put32(b, kDirs + 9 * 8, 0x2000); Put32(b, kDirs + 9 * 8 + 4, 0x28); }, "TLS"},
    {"Pe32", [](Bytes& b) { Put16(b, kOpt, 0x10B); }, "PE32+"},
    {"OtherMachine", [](Bytes& b) { Put16(b, kPe + 4, 0xAA64); }, "x86-64"},
    {"SectionPastTheFile", [](Bytes& b) { Put32(b, kSections + 40 + 20, 0x500); }, "past the end"},
    {"SectionPastTheImage", [](Bytes& b) { Put32(b, kSections + 40 + 12, 0x2F00); }, "outside the image"},
    {"HighLowRelocation", [](Bytes& b) { Put16(b, 0x418, (3 << 12) | 0x000); }, "cannot apply"},
    {"RelocationBlockTooLong", [](Bytes& b) { Put32(b, 0x414, 0x40); }, "bad size"},
    {"NoPeSignature", [](Bytes& b) { b[kPe] = 'X'; }, "PE signature"},
};

class PeLoaderRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(PeLoaderRefuses, SaysWhy)
{
    Bytes file = SmallImage();
    GetParam().Damage(file);
    try {
        host::pe::LoadedImage image(file);
        FAIL() << "loaded";
    } catch (const host::pe::PeError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().Reason), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, PeLoaderRefuses, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
