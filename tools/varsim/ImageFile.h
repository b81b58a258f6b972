// The store image a command works on: an NVRAM image file (a main store with
// its flash header, or a bare store image) or the built-in sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varsim {

// Larger than any board's NVRAM region; a bigger file is not a store image.
inline constexpr uint64_t kMaxImageSize = 64ull * 1024 * 1024;

struct StoreImage {
    std::vector<uint8_t> Bytes;
    std::string Source; // the file name, or "(sample)"
};

// Reads the file, or builds the sample when no file is given. Throws
// CommandFailure when the file cannot be read or cannot be a store image.
StoreImage LoadStoreImage(const std::optional<std::string>& path);

// Writes bytes to a file; throws CommandFailure on failure.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace varsim
