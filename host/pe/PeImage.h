// PE32+ images (the PE/COFF format of UEFI driver images): the headers read
// and checked, and an image loaded the way an SMM core loads a driver.
//
// Every field comes from the file and is checked against it before use: a
// header, section or relocation that reaches past the file or the image is
// refused with a PeError naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace host::pe {

class PeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kMagicPe32Plus = 0x20B;
inline constexpr std::uint16_t kSubsystemEfiApplication = 10;
inline constexpr std::uint16_t kSubsystemEfiBootServiceDriver = 11;
inline constexpr std::uint16_t kSubsystemEfiRuntimeDriver = 12;
inline constexpr std::uint16_t kFileRelocsStripped = 0x0001;

inline constexpr std::uint32_t kSectionCode = 0x00000020;
inline constexpr std::uint32_t kSectionUninitialised = 0x00000080;
inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionRead = 0x40000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

// Indices of the optional header's data directories.
enum class Directory : std::size_t {
    Export = 0,
    Import = 1,
    Resource = 2,
    Exception = 3,
    Certificate = 4,
    BaseRelocation = 5,
    Debug = 6,
    Tls = 9,
    ImportAddress = 12,
    DelayImport = 13,
};

struct DataDirectory {
    std::uint32_t VirtualAddress = 0;
    std::uint32_t Size = 0;
};

struct Section {
    std::string Name;
    std::uint32_t VirtualAddress = 0;
    std::uint32_t VirtualSize = 0;
    std::uint32_t RawOffset = 0;
    std::uint32_t RawSize = 0;
    std::uint32_t Characteristics = 0;
};

struct PeHeaders {
    std::uint16_t Machine = 0;
    std::uint16_t Characteristics = 0;
    std::uint16_t Magic = 0;
    std::uint16_t Subsystem = 0;
    std::uint32_t EntryPoint = 0; // RVA
    std::uint64_t ImageBase = 0;
    std::uint32_t SectionAlignment = 0;
    std::uint32_t SizeOfImage = 0;
    std::uint32_t SizeOfHeaders = 0;
    std::vector<DataDirectory> Directories;
    std::vector<Section> Sections;

    // The directory, or an empty one when the header has fewer.
    DataDirectory Dir(Directory which) const;
};

// Reads and checks the DOS, COFF and PE32+ optional headers and the section
// table: an x86-64 PE32+ image whose sections lie inside the file and the
// image. Throws PeError.
PeHeaders ReadPeHeaders(std::span<const std::uint8_t> file);

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);

// An image mapped as a loader maps it: headers and sections at their RVAs,
// the rest of the image zeroed, 64-bit base relocations applied for the
// address it landed at, code read-only and executable, data writable. An
// image with an import or delay-import table (nothing in SMM resolves one)
// or a TLS directory (nothing runs its callbacks) is refused, as is one
// whose relocations are stripped or of a type other than DIR64.
class LoadedImage {
public:
    explicit LoadedImage(std::span<const std::uint8_t> file);
    ~LoadedImage();
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;

    const PeHeaders& Headers() const { return headers_; }
    std::uint8_t* Base() const { return base_; }
    std::size_t Size() const { return headers_.SizeOfImage; }
    // The entry point's address in the mapped image.
    void* Entry() const { return base_ + headers_.EntryPoint; }
    // How many relocations were applied.
    std::size_t Relocations() const { return relocations_; }

private:
    void ApplyRelocations();
    void Protect();

    PeHeaders headers_;
    std::uint8_t* base_ = nullptr;
    std::size_t relocations_ = 0;
};

} // namespace host::pe
