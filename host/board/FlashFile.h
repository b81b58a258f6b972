// The file that holds a board's flash part, handled the way a person who
// trusts a tool with a firmware image expects:
//  * a file that holds no store the board would recognise is never formatted
//    silently: opening it fails with what was found, unless a factory-fresh
//    part is asked for on purpose;
//  * the file is written back only when the part changed, never when it is
//    opened read-only, and then in place: a temporary file beside it with the
//    same mode and owner, fsynced, renamed over it, the directory fsynced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/flash/SpiFlash.h"

namespace host {

struct FlashFileOptions {
    bool ReadOnly = false; // never write the file; changes stay in memory
    bool Format = false;   // make a factory-fresh part whatever the file holds
};

// The file holds no recognisable store: what stands at the store addresses.
class UnrecognisedFlashFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's mode lets nobody write it, and the part changed.
class WriteProtectedFlashFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the store copies at the reference board's addresses hold: empty when
// at least one copy starts with a firmware volume header the driver accepts,
// else a sentence naming what was found instead.
std::string DescribeUnrecognisedStores(std::span<const uint8_t> part);

// Notes on a part whose store is recognised but damaged: a copy whose
// firmware-volume signature is there but whose header the driver refuses.
std::vector<std::string> StoreHeaderFindings(const SpiFlash& flash);

// Replaces path with bytes as described above. Throws std::runtime_error
// naming the step that failed; the old file is untouched then.
void ReplaceFileContents(const std::filesystem::path& path, std::span<const uint8_t> bytes);

class FlashFile {
public:
    // Loads the part from path, or builds a factory-fresh one when the file
    // does not exist (saved at once unless read-only) or when options.Format
    // asks for it. Throws UnrecognisedFlashFile for a file without a store,
    // std::runtime_error for a file that cannot be read or has the wrong size.
    FlashFile(std::filesystem::path path, FlashFileOptions options);

    SpiFlash& Flash() { return *flash_; }
    const std::filesystem::path& Path() const { return path_; }
    bool FactoryFresh() const { return factoryFresh_; }
    // True when the part differs from the file (or no file exists yet).
    bool Changed() const;
    // Writes the part back when it changed (and the file is not opened
    // read-only). Returns true when it wrote. Throws std::runtime_error when
    // the write fails or the file's mode lets nobody write it.
    bool Save();

private:
    std::filesystem::path path_;
    FlashFileOptions options_;
    std::unique_ptr<SpiFlash> flash_;
    std::vector<uint8_t> onDisk_; // the file's bytes as last read or written; empty: no file yet
    bool factoryFresh_ = false;
};

} // namespace host
