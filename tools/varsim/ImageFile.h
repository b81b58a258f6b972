// The store image a command works on: an NVRAM image file (a main store with
// its flash header, or a bare store image) or the built-in sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/varsim/Output.h"

namespace varsim {

// Larger than any board's NVRAM region; a bigger file is not a store image.
inline constexpr uint64_t kMaxImageSize = 64ull * 1024 * 1024;

// One store copy of a whole flash part.
struct FlashCopy {
    std::string Name;          // "main" or "backup", its place in the board's layout
    uint64_t Address = 0;      // flash address
    uint8_t State = 0;         // complemented file state byte (0x20: no header)
    bool HasHeader = false;    // a firmware-volume header the driver accepts
    bool Current = false;      // the copy the firmware loads
    std::vector<uint8_t> Bytes;
};

struct StoreImage {
    std::vector<uint8_t> Bytes; // the store to open: the image, or a whole part's current copy
    std::string Source;         // the file name, or "(sample)"
    std::vector<FlashCopy> Copies; // a whole flash part: both store copies
};

// Reads the file, or builds the sample when no file is given. A whole flash
// part of the board (16 MiB) is recognised: its current store copy is the
// image, and both copies are described. Throws CommandFailure when the file
// cannot be read or cannot be a store image.
// An image that holds no store (no record and no erased space where the
// records start) is refused with what stands there.
StoreImage LoadStoreImage(const std::optional<std::string>& path);
// The same for the --image option of a command: reading the built-in sample
// because no file was named is said as a warning.
StoreImage LoadImageOption(const std::optional<std::string>& path, Output& out);

// The bytes of a regular file ("-": standard input), at most limit of them:
// a larger file is refused before it is read, standard input after limit + 1
// bytes, with "N bytes: tooLarge". Throws CommandFailure.
std::vector<uint8_t> ReadBoundedFile(const std::string& path, uint64_t limit, const std::string& tooLarge);

// The bytes of an image file, bounded by kMaxImageSize; throws CommandFailure.
std::vector<uint8_t> ReadImageFile(const std::string& path);

// Writes bytes to a file; throws CommandFailure on failure.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace varsim
