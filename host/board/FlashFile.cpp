/*
 * Loads a flash image from a file into a SpiFlash, reports on the variable store copies in it, and
 * writes the part back by replacing the file. The constructor settles which part is used: the
 * file's bytes, or the reference board's image when there is no file or formatting was asked for.
 * onDisk_ remembers the file's bytes as last read or written, and Changed compares the part with
 * it, so Save can skip an unneeded write. Save leaves the replacement itself to
 * ReplaceFileContents, which reports failures by exception.
 */
#include "host/board/FlashFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/board/ReferenceBoard.h"
#include "host/board/StoreCopies.h"

namespace host {

namespace {

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// "erased (all 0xFF)", "all 0x00", or the first bytes as they stand.
std::string WhatIsThere(std::span<const uint8_t> copy)
{
    if (std::all_of(copy.begin(), copy.end(), [](uint8_t b) { return b == 0xFF; })) {
        return "erased (all 0xFF)";
    }
    // An empty copy already passes the test above, so copy[0] exists here.
    if (std::all_of(copy.begin(), copy.end(), [&](uint8_t b) { return b == copy[0]; })) {
        char text[32];
        std::snprintf(text, sizeof text, "all 0x%02x", copy[0]);
        return text;
    }
    std::string text = "no firmware volume (starts";
    for (size_t i = 0; i < 8 && i < copy.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", copy[i]);
        text += byte;
    }
    return text + ")";
}

// Takes its message from errno, so it must be called before anything else can change errno.
[[noreturn]] void Fail(const std::string& step, const std::filesystem::path& path)
{
    throw std::runtime_error(step + " " + path.string() + ": " + std::strerror(errno));
}

void WriteAll(int fd, std::span<const uint8_t> bytes, const std::filesystem::path& path)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the data, or be interrupted by a signal before taking any;
        // the loop goes on from done in both cases.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Fail("cannot write", path);
        }
        done += size_t(n);
    }
}

std::vector<uint8_t> ReadWhole(const std::filesystem::path& path, uint64_t size)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    if (!in || uint64_t(in.gcount()) != size) {
        throw std::runtime_error("cannot read flash file " + path.string());
    }
    return bytes;
}

} // namespace

std::string DescribeUnrecognisedStores(std::span<const uint8_t> part)
{
    StoreCopies copies = InspectStoreCopies(part);
    // One accepted header is enough; a HeaderSize of 0 marks a copy whose header was not accepted.
    if (copies.Main.HeaderSize != 0 || copies.Backup.HeaderSize != 0) {
        return "";
    }
    std::string text = "no variable store at the board's store addresses:";
    for (const StoreCopyView* copy : {&copies.Main, &copies.Backup}) {
        text += std::string(copy == &copies.Main ? " the " : ", the ") + copy->Name + " copy at " +
                Hex(copy->Address) + " is " +
                (copy->Signature ? "a firmware volume with a damaged header" : WhatIsThere(copy->Bytes));
    }
    return text;
}

std::vector<std::string> StoreHeaderFindings(const SpiFlash& flash)
{
    StoreCopies copies = InspectStoreCopies(flash.Array());
    std::vector<std::string> findings;
    for (const StoreCopyView* copy : {&copies.Main, &copies.Backup}) {
        if (copy->Signature && copy->HeaderSize == 0) {
            findings.push_back(std::string("the ") + copy->Name + " store copy at " + Hex(copy->Address) +
                               " has a firmware-volume signature but a header the firmware refuses");
        }
    }
    return findings;
}

void ReplaceFileContents(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    struct stat old {};
    const bool existed = ::stat(path.c_str(), &old) == 0;
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems. A bare file name has an empty parent, so "." stands in for it.
    std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
    std::string temporary = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp writes the chosen name over the X's, so temporary names the real file from here on.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        Fail("cannot create a temporary file beside", path);
    }
    try {
        if (existed) {
            // The rewritten file keeps who may read and change it.
            if (::fchmod(fd, old.st_mode & 07777) != 0) {
                Fail("cannot keep the mode of", path);
            }
            if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
                Fail("cannot keep the owner of", path);
            }
        } else {
            // umask returns the old mask only by setting a new one, hence the set and restore.
            // mkstemp makes the file private to its owner; with a umask of 022 it gets 0644
            // instead, like an ordinary new file.
            mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
        WriteAll(fd, bytes, temporary);
        // Flushed before the rename, so that a crash does not leave the final name on contents
        // that never reached the disk.
        if (::fsync(fd) != 0) {
            Fail("cannot flush", temporary);
        }
        if (::close(fd) != 0) {
            // The descriptor is given up even when close fails; -1 keeps the handler below from
            // closing it again.
            fd = -1;
            Fail("cannot close", temporary);
        }
        fd = -1;
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            Fail("cannot rename the new contents over", path);
        }
    } catch (...) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        throw;
    }
    // The new contents are in place by now, so a directory that cannot be opened or flushed is not
    // reported as a failure.
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir); // the rename itself reaches the disk
        ::close(dir);
    }
}

FlashFile::FlashFile(std::filesystem::path path, FlashFileOptions options)
    : path_(std::move(path)), options_(options)
{
    std::error_code error;
    const bool exists = std::filesystem::exists(path_, error);
    if (error) {
        throw std::runtime_error("cannot look at flash file " + path_.string() + ": " + error.message());
    }
    if (exists) {
        if (!std::filesystem::is_regular_file(path_, error)) {
            throw std::runtime_error("flash file " + path_.string() + " is not a regular file");
        }
        const uint64_t size = std::filesystem::file_size(path_, error);
        if (error || size != SpiFlash::kDefaultSize) {
            throw std::runtime_error("flash file " + path_.string() + " is " + std::to_string(size) +
                                     " bytes; the board's part holds " + std::to_string(SpiFlash::kDefaultSize));
        }
        // Kept as the baseline for Changed, also when formatting: the factory image is then
        // compared with the old file.
        onDisk_ = ReadWhole(path_, size);
    }
    if (!exists || options_.Format) {
        // Straight from the factory: every byte of the part as the reference
        // layout has it, so nothing of an old image survives in the stores.
        flash_ = BuildReferenceBoardFlash();
        factoryFresh_ = true;
        // Only a missing file is created here. An existing one that is being formatted keeps its
        // old contents until Save is called.
        if (!exists && !options_.ReadOnly) {
            Save();
        }
        return;
    }
    flash_ = std::make_unique<SpiFlash>();
    flash_->WriteDirect(flash_->Base(), onDisk_);
    if (std::string finding = DescribeUnrecognisedStores(flash_->Array()); !finding.empty()) {
        throw UnrecognisedFlashFile(path_.string() + ": " + finding);
    }
}

bool FlashFile::Changed() const
{
    std::span<const uint8_t> now = flash_->Array();
    return onDisk_.empty() || !std::equal(now.begin(), now.end(), onDisk_.begin(), onDisk_.end());
}

bool FlashFile::Save()
{
    if (options_.ReadOnly || !Changed()) {
        return false;
    }
    struct stat mode {};
    // Replacing a file needs write permission on its directory, not on the file, so the mode has
    // to be checked here: 0444 & 0222 is 0 and throws, 0644 leaves 0200 and goes on.
    if (!onDisk_.empty() && ::stat(path_.c_str(), &mode) == 0 && (mode.st_mode & 0222) == 0) {
        // Nobody may write it: a person made it read-only; even root leaves it so.
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", unsigned(mode.st_mode & 07777));
        throw WriteProtectedFlashFile("flash file " + path_.string() + " is read-only (mode " + octal +
                                 "); the changes were not written (--read-only works on it in memory)");
    }
    std::span<const uint8_t> now = flash_->Array();
    ReplaceFileContents(path_, now);
    // Updated only after the replacement succeeded; if it threw, the baseline still differs and a
    // later Save tries again.
    onDisk_.assign(now.begin(), now.end());
    return true;
}

} // namespace host
