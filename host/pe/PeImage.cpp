#include "host/pe/PeImage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host::pe {

namespace {

// Offsets of the PE/COFF headers.
constexpr std::size_t kDosLfanew = 0x3C;
constexpr std::size_t kCoffSize = 20;
constexpr std::size_t kOptMagic = 0;
constexpr std::size_t kOptEntryPoint = 16;
constexpr std::size_t kOptImageBase = 24;
constexpr std::size_t kOptSectionAlignment = 32;
constexpr std::size_t kOptSizeOfImage = 56;
constexpr std::size_t kOptSizeOfHeaders = 60;
constexpr std::size_t kOptSubsystem = 68;
constexpr std::size_t kOptNumberOfRvaAndSizes = 108;
constexpr std::size_t kOptDataDirectory = 112;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint16_t kRelocationAbsolute = 0;
constexpr std::uint16_t kRelocationDir64 = 10;

std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(Read16(bytes, offset)) | static_cast<std::uint32_t>(Read16(bytes, offset + 2)) << 16;
}

std::uint64_t Read64(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint64_t>(Read32(bytes, offset)) | static_cast<std::uint64_t>(Read32(bytes, offset + 4)) << 32;
}

// The bytes [offset, offset + size) of the file, or a PeError naming what.
std::span<const std::uint8_t> Slice(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t size,
                                    const char* what)
{
    if (offset > file.size() || size > file.size() - offset) {
        throw PeError(std::string(what) + " lies past the end of the file");
    }
    return file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

bool InsideImage(std::uint64_t rva, std::uint64_t size, std::uint32_t sizeOfImage)
{
    return rva <= sizeOfImage && size <= sizeOfImage - rva;
}

} // namespace

DataDirectory PeHeaders::Dir(Directory which) const
{
    const auto index = static_cast<std::size_t>(which);
    return index < Directories.size() ? Directories[index] : DataDirectory{};
}

PeHeaders ReadPeHeaders(std::span<const std::uint8_t> file)
{
    auto dos = Slice(file, 0, 0x40, "the DOS header");
    if (dos[0] != 'M' || dos[1] != 'Z') {
        throw PeError("no DOS header (MZ)");
    }
    const std::uint32_t peOffset = Read32(dos, kDosLfanew);
    auto signature = Slice(file, peOffset, 4 + kCoffSize, "the PE header");
    if (std::memcmp(signature.data(), "PE\0\0", 4) != 0) {
        throw PeError("no PE signature");
    }
    auto coff = signature.subspan(4);
    PeHeaders headers;
    headers.Machine = Read16(coff, 0);
    const std::uint16_t sectionCount = Read16(coff, 2);
    const std::uint16_t optionalSize = Read16(coff, 16);
    headers.Characteristics = Read16(coff, 18);
    if (headers.Machine != kMachineAmd64) {
        throw PeError("not an x86-64 image");
    }
    if (optionalSize < kOptDataDirectory) {
        throw PeError("optional header too short for PE32+");
    }
    auto optional = Slice(file, peOffset + 4 + kCoffSize, optionalSize, "the optional header");
    headers.Magic = Read16(optional, kOptMagic);
    if (headers.Magic != kMagicPe32Plus) {
        throw PeError("not a PE32+ image");
    }
    headers.EntryPoint = Read32(optional, kOptEntryPoint);
    headers.ImageBase = Read64(optional, kOptImageBase);
    headers.SectionAlignment = Read32(optional, kOptSectionAlignment);
    headers.SizeOfImage = Read32(optional, kOptSizeOfImage);
    headers.SizeOfHeaders = Read32(optional, kOptSizeOfHeaders);
    headers.Subsystem = Read16(optional, kOptSubsystem);
    const std::uint32_t directoryCount = Read32(optional, kOptNumberOfRvaAndSizes);
    if (directoryCount > (optionalSize - kOptDataDirectory) / 8) {
        throw PeError("data directories run past the optional header");
    }
    for (std::uint32_t i = 0; i < directoryCount; ++i) {
        headers.Directories.push_back(
            {Read32(optional, kOptDataDirectory + 8 * i), Read32(optional, kOptDataDirectory + 8 * i + 4)});
    }
    if (headers.SizeOfHeaders > headers.SizeOfImage || headers.SizeOfHeaders > file.size()) {
        throw PeError("headers larger than the image or the file");
    }

    auto table = Slice(file, peOffset + 4 + kCoffSize + optionalSize, std::uint64_t{sectionCount} * kSectionHeaderSize,
                       "the section table");
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        auto raw = table.subspan(i * kSectionHeaderSize, kSectionHeaderSize);
        Section section;
        section.Name.assign(reinterpret_cast<const char*>(raw.data()), strnlen(reinterpret_cast<const char*>(raw.data()), 8));
        section.VirtualSize = Read32(raw, 8);
        section.VirtualAddress = Read32(raw, 12);
        section.RawSize = Read32(raw, 16);
        section.RawOffset = Read32(raw, 20);
        section.Characteristics = Read32(raw, 36);
        const std::uint32_t mapped = std::max(section.VirtualSize, section.RawSize);
        if (!InsideImage(section.VirtualAddress, mapped, headers.SizeOfImage) ||
            section.VirtualAddress < headers.SizeOfHeaders) {
            throw PeError("section " + section.Name + " lies outside the image");
        }
        (void)Slice(file, section.RawOffset, section.RawSize, ("section " + section.Name).c_str());
        headers.Sections.push_back(std::move(section));
    }
    for (const DataDirectory& directory : headers.Directories) {
        if (directory.Size != 0 && !InsideImage(directory.VirtualAddress, directory.Size, headers.SizeOfImage)) {
            throw PeError("a data directory lies outside the image");
        }
    }
    if (headers.EntryPoint == 0 || headers.EntryPoint >= headers.SizeOfImage) {
        throw PeError("entry point outside the image");
    }
    return headers;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw PeError("cannot open " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

LoadedImage::LoadedImage(std::span<const std::uint8_t> file) : headers_(ReadPeHeaders(file))
{
    if (headers_.Dir(Directory::Import).Size != 0 || headers_.Dir(Directory::DelayImport).Size != 0) {
        throw PeError("the image imports from other images");
    }
    if (headers_.Dir(Directory::Tls).Size != 0) {
        throw PeError("the image has a TLS directory");
    }
    const long page = sysconf(_SC_PAGESIZE);
    if (headers_.SectionAlignment % page != 0) {
        throw PeError("section alignment below the page size");
    }
    void* map = mmap(nullptr, headers_.SizeOfImage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        throw PeError("no memory for the image");
    }
    base_ = static_cast<std::uint8_t*>(map); // anonymous pages are zero: what sections leave is zeroed
    std::memcpy(base_, file.data(), headers_.SizeOfHeaders);
    for (const Section& section : headers_.Sections) {
        const std::uint32_t copied = std::min(section.RawSize, section.VirtualSize == 0 ? section.RawSize : section.VirtualSize);
        if ((section.Characteristics & kSectionUninitialised) == 0) {
            std::memcpy(base_ + section.VirtualAddress, file.data() + section.RawOffset, copied);
        }
    }
    try {
        ApplyRelocations();
        Protect();
    } catch (...) {
        munmap(base_, headers_.SizeOfImage);
        throw;
    }
}

LoadedImage::~LoadedImage() { munmap(base_, headers_.SizeOfImage); }

void LoadedImage::ApplyRelocations()
{
    const std::uint64_t delta = reinterpret_cast<std::uint64_t>(base_) - headers_.ImageBase;
    const DataDirectory directory = headers_.Dir(Directory::BaseRelocation);
    if (delta != 0 && directory.Size == 0 && (headers_.Characteristics & kFileRelocsStripped) != 0) {
        throw PeError("the image cannot move and its base is taken");
    }
    std::span<const std::uint8_t> blocks(base_ + directory.VirtualAddress, directory.Size);
    std::size_t offset = 0;
    while (offset + 8 <= blocks.size()) {
        const std::uint32_t page = Read32(blocks, offset);
        const std::uint32_t blockSize = Read32(blocks, offset + 4);
        if (blockSize < 8 || blockSize > blocks.size() - offset || blockSize % 2 != 0) {
            throw PeError("a base-relocation block of a bad size");
        }
        for (std::size_t entry = offset + 8; entry < offset + blockSize; entry += 2) {
            const std::uint16_t value = Read16(blocks, entry);
            const std::uint16_t type = value >> 12;
            if (type == kRelocationAbsolute) {
                continue;
            }
            const std::uint64_t target = std::uint64_t{page} + (value & 0x0FFF);
            if (type != kRelocationDir64 || !InsideImage(target, 8, headers_.SizeOfImage)) {
                throw PeError("a base relocation the loader cannot apply");
            }
            std::uint64_t pointer;
            std::memcpy(&pointer, base_ + target, 8);
            pointer += delta;
            std::memcpy(base_ + target, &pointer, 8);
            ++relocations_;
        }
        offset += blockSize;
    }
    if (offset != blocks.size()) {
        throw PeError("a truncated base-relocation block");
    }
}

void LoadedImage::Protect()
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mprotect(base_, (headers_.SizeOfHeaders + page - 1) / page * page, PROT_READ);
    for (const Section& section : headers_.Sections) {
        const std::size_t size = (std::max(section.VirtualSize, section.RawSize) + page - 1) / page * page;
        int protection = PROT_READ;
        if (section.Characteristics & kSectionExecute) {
            protection |= PROT_EXEC;
        }
        if (section.Characteristics & kSectionWrite) {
            protection |= PROT_WRITE;
        }
        if (size != 0 && mprotect(base_ + section.VirtualAddress, size, protection) != 0) {
            throw PeError("cannot protect section " + section.Name);
        }
    }
}

} // namespace host::pe
