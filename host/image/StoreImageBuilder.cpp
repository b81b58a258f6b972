/*
 * Builds an NVAR store image in a memory buffer that starts out as all 0xFF. Each variable or
 * update is composed in its own byte vector, completed by FinishRecord and copied to end_, which
 * moves up while the GUID table grows down from the end of the image. Room is the gap between the
 * two and is checked before either grows. The offset returned for a record is what later updates
 * and deletions take, and patches write straight into the image without moving end_ or the table.
 */
#include "host/image/StoreImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/image/ByteIo.h"
#include "host/image/GuidText.h"
#include "host/image/NvarLayout.h"

namespace host {

using namespace layout;

namespace {

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return GuidBytes(a) == GuidBytes(b); }

// A record header with the signature erased and no update linked yet; Size
// and Flags are filled in by FinishRecord once the body is known.
Bytes EmptyRecordHeader()
{
    Bytes r(kHeaderSize, 0xFF);
    return r;
}

} // namespace

Bytes EncodeAsciiName(const std::u16string& name)
{
    Bytes out;
    for (char16_t ch : name) {
        if (ch >= 0x100)
            throw std::invalid_argument("character does not fit a one-byte name");
        out.push_back(static_cast<uint8_t>(ch));
    }
    out.push_back(0);
    return out;
}

// The low byte comes first: "A" becomes 41 00, followed by the terminator 00 00.
Bytes EncodeUcs2Name(const std::u16string& name)
{
    Bytes out;
    for (char16_t ch : name) {
        out.push_back(static_cast<uint8_t>(ch));
        out.push_back(static_cast<uint8_t>(ch >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

uint8_t NvarChecksum(std::span<const uint8_t> record)
{
    if (record.size() < kHeaderSize)
        throw std::invalid_argument("record shorter than its header");
    // Signature and Next are left out so that linking an update later does
    // not break the sum.
    uint8_t sum = static_cast<uint8_t>(record[kOffsetSize] + record[kOffsetSize + 1] + record[kOffsetFlags]);
    for (size_t i = kHeaderSize; i < record.size(); ++i)
        sum = static_cast<uint8_t>(sum + record[i]);
    // A sum of 0x2D gives 0xD3, and both together make 0x100, which is 0 in eight bits. A sum of 0
    // gives 0x100, which the cast turns into 0.
    return static_cast<uint8_t>(0x100 - sum);
}

StoreImageBuilder::StoreImageBuilder(size_t imageSize, size_t headerSize)
    : image_(imageSize, 0xFF), headerSize_(headerSize), end_(headerSize)
{
    if (headerSize > imageSize)
        throw std::invalid_argument("store header larger than the image");
}

StoreImageBuilder StoreImageBuilder::MainStore(size_t imageSize, const FlashStoreHeader& header)
{
    // The default header takes 0x48 + 24 bytes, so the first record starts at 0x60. The
    // constructor rejects an image too small for the header before WriteTo touches it.
    StoreImageBuilder b(imageSize, header.HeaderSize());
    header.WriteTo(b.image_);
    return b;
}

size_t StoreImageBuilder::Room() const
{
    const size_t table = kGuidSize * guids_.size();
    // Compared before subtracting because the sizes are unsigned and would wrap. A 0x1000-byte
    // image with end_ at 0x100 and two GUIDs has 0x1000 - 0x20 - 0x100 = 0xEE0 bytes left.
    return image_.size() >= end_ + table ? image_.size() - table - end_ : 0;
}

size_t StoreImageBuilder::AddGuid(const EFI_GUID& guid)
{
    for (size_t i = 0; i < guids_.size(); ++i)
        if (SameGuid(guids_[i], guid))
            return i;
    if (guids_.size() == kMaxGuids)
        throw std::length_error("GUID table full");
    if (Room() < kGuidSize)
        throw std::length_error("no room for another GUID entry");
    guids_.push_back(guid);
    // The count already includes the new entry, so in a 0x1000-byte image entry 0 lands at 0xFF0
    // and entry 1 at 0xFE0. Earlier entries do not move, which keeps the indexes stored in records
    // valid.
    PutGuid(image_.data() + image_.size() - kGuidSize * guids_.size(), guid);
    return guids_.size() - 1;
}

Bytes StoreImageBuilder::ExtendedHeader(uint8_t extAttributes, bool auth, uint64_t counter, const uint8_t* digest,
                                        bool checksum) const
{
    Bytes ext;
    ext.reserve(kAuthHeaderExtSize + 1);
    ext.push_back(static_cast<uint8_t>(extAttributes | (checksum ? kExtChecksum : 0)));
    if (auth) {
        for (int i = 0; i < 8; ++i)
            ext.push_back(static_cast<uint8_t>(counter >> (8 * i)));
        if (digest != nullptr)
            for (size_t i = 0; i < kAuthDigestSize; ++i)
                ext.push_back(digest[i]);
    }
    // The checksum byte sits just before ExtSize; FinishRecord fills it in.
    if (checksum)
        ext.push_back(0);
    // ExtSize counts the whole extended header with its own two bytes: 4 for a checksum alone, 43
    // for an authenticated variable and 11 for its update, the last two growing by one with a
    // checksum.
    const size_t extSize = ext.size() + 2;
    ext.push_back(static_cast<uint8_t>(extSize));
    ext.push_back(static_cast<uint8_t>(extSize >> 8));
    return ext;
}

void StoreImageBuilder::FinishRecord(Bytes& record, uint8_t flags, bool checksum)
{
    // Size has 16 bits, and 0xFFFF is what an erased Size field reads as, so the limit stops one
    // below it.
    if (record.size() > kMaxRecordSize)
        throw std::length_error("record larger than 0xFFFE bytes");
    Put16(record.data() + kOffsetSize, static_cast<uint16_t>(record.size()));
    Put24(record.data() + kOffsetNext, kNoNext);
    record[kOffsetFlags] = flags;
    // ExtendedHeader left a 0 here, just before the two ExtSize bytes, so the place adds nothing
    // to the sum. Size and Flags must already be set because the sum covers them.
    if (checksum)
        record[record.size() - 3] = NvarChecksum(record);
    Put32(record.data(), kSignature);
}

size_t StoreImageBuilder::Append(const Bytes& record)
{
    if (record.size() > Room())
        throw std::length_error("record does not fit below the GUID table");
    std::copy(record.begin(), record.end(), image_.begin() + static_cast<std::ptrdiff_t>(end_));
    const size_t offset = end_;
    end_ += record.size();
    return offset;
}

size_t StoreImageBuilder::AddVariable(const VariableSpec& spec)
{
    uint8_t flags = kValid;
    if (spec.Attributes & kAttrRuntime)
        flags |= kRuntime;
    if (spec.Attributes & kAttrHwErrorRecord)
        flags |= kHwErrorRecord;
    const uint8_t authBits = static_cast<uint8_t>(spec.Attributes & kAttrAuthMask);
    if (authBits != 0)
        flags |= kAuthWrite | kExtHeader;
    if (spec.Checksum)
        flags |= kExtHeader;

    Bytes record = EmptyRecordHeader();

    // GUID: an index into the table, or the whole GUID when asked for or
    // when a new GUID finds the table full.
    size_t index = guids_.size();
    bool known = false;
    for (size_t i = 0; i < guids_.size(); ++i)
        if (SameGuid(guids_[i], spec.Guid)) {
            index = i;
            known = true;
            break;
        }
    const bool full = spec.FullGuid || (!known && guids_.size() >= kMaxGuids);
    if (full) {
        flags |= kFullGuid;
        const auto g = GuidBytes(spec.Guid);
        record.insert(record.end(), g.begin(), g.end());
    } else {
        // For a new GUID this is the slot that AddGuid fills further down, so no other GUID may
        // enter the table in between. The index fits a byte because a new GUID takes the full form
        // once 256 entries exist.
        record.push_back(static_cast<uint8_t>(index));
    }

    // Name: one byte per character when every character is below 0x100.
    const bool ascii = !spec.ForceUcs2 && std::all_of(spec.Name.begin(), spec.Name.end(),
                                                      [](char16_t ch) { return ch < 0x100; });
    const Bytes name = ascii ? EncodeAsciiName(spec.Name) : EncodeUcs2Name(spec.Name);
    if (ascii)
        flags |= kAsciiName;
    record.insert(record.end(), name.begin(), name.end());
    record.insert(record.end(), spec.Data.begin(), spec.Data.end());

    if ((flags & kExtHeader) != 0) {
        const Bytes ext = ExtendedHeader(authBits, authBits != 0, spec.AuthCounter, spec.AuthKeyDigest.data(),
                                         spec.Checksum);
        record.insert(record.end(), ext.begin(), ext.end());
    }
    FinishRecord(record, flags, spec.Checksum);
    if (spec.Torn)
        Put32(record.data(), 0xFFFFFFFF);

    // The table entry is written before the record, as the driver's writer
    // does; check that both fit first.
    const bool newEntry = !full && !known;
    // Without this test AddGuid could take its 16 bytes and Append then throw, leaving a table
    // entry without its record. When it throws here, the image is still unchanged.
    if (record.size() + (newEntry ? kGuidSize : 0) > Room())
        throw std::length_error("record does not fit below the GUID table");
    if (newEntry)
        AddGuid(spec.Guid);
    const size_t offset = Append(record);
    if (spec.Deleted)
        Delete(offset);
    return offset;
}

size_t StoreImageBuilder::AddUpdate(size_t headerOffset, const Bytes& data, const UpdateSpec& spec)
{
    if (headerOffset + kHeaderSize > end_)
        throw std::out_of_range("no record at that offset");
    const bool auth = (image_[headerOffset + kOffsetFlags] & kAuthWrite) != 0;

    uint8_t flags = kValid | kDataOnly;
    if (auth)
        flags |= kAuthWrite | kExtHeader;
    if (spec.Checksum)
        flags |= kExtHeader;

    Bytes record = EmptyRecordHeader();
    record.insert(record.end(), data.begin(), data.end());
    if ((flags & kExtHeader) != 0) {
        // No digest is passed, so an authenticated update holds only the counter, followed
        // directly by the checksum byte or ExtSize.
        const Bytes ext = ExtendedHeader(0, auth, spec.AuthCounter, nullptr, spec.Checksum);
        record.insert(record.end(), ext.begin(), ext.end());
    }
    FinishRecord(record, flags, spec.Checksum);
    if (spec.Torn)
        Put32(record.data(), 0xFFFFFFFF);

    // The chain's last record, as far as Next has been programmed.
    size_t last = headerOffset;
    for (;;) {
        const uint32_t next = Get24(image_.data() + last + kOffsetNext);
        // Next is relative to the record that holds it. A zero would loop forever and a link past
        // end_ would lead outside the records, so either one ends the walk at the current record.
        if (next == kNoNext || next == 0 || last + next + kHeaderSize > end_)
            break;
        last += next;
    }

    const size_t offset = Append(record);
    if (spec.Link) {
        // 0xFFFFFF means that no record follows, which leaves 0xFFFFFE as the largest distance.
        // With a variable at 0x60 and its first update at 0xA0, the variable's Next becomes 0x40.
        if (offset - last >= kNoNext)
            throw std::length_error("update too far from the record it follows");
        Put24(image_.data() + last + kOffsetNext, static_cast<uint32_t>(offset - last));
    }
    return offset;
}

size_t StoreImageBuilder::AppendRaw(std::span<const uint8_t> bytes)
{
    return Append(Bytes(bytes.begin(), bytes.end()));
}

size_t StoreImageBuilder::AppendTorn(uint16_t size)
{
    if (size > Room())
        throw std::length_error("torn record does not fit below the GUID table");
    const size_t offset = end_;
    // Size occupies bytes 4 and 5, so a torn record shorter than six bytes has no place for it and
    // only moves end_.
    if (size >= kOffsetSize + 2)
        Put16(image_.data() + offset + kOffsetSize, size);
    end_ += size;
    return offset;
}

void StoreImageBuilder::Delete(size_t offset)
{
    Patch8(offset + kOffsetFlags, static_cast<uint8_t>(image_.at(offset + kOffsetFlags) & ~kValid));
}

void StoreImageBuilder::Patch(size_t offset, std::span<const uint8_t> bytes)
{
    // Testing offset first keeps the subtraction from wrapping, and subtracting avoids a sum of
    // offset and length that could overflow.
    if (offset > image_.size() || bytes.size() > image_.size() - offset)
        throw std::out_of_range("patch outside the image");
    std::copy(bytes.begin(), bytes.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void StoreImageBuilder::Patch8(size_t offset, uint8_t value) { Patch(offset, std::span(&value, 1)); }

void StoreImageBuilder::Patch16(size_t offset, uint16_t value)
{
    uint8_t b[2];
    Put16(b, value);
    Patch(offset, b);
}

void StoreImageBuilder::Patch24(size_t offset, uint32_t value)
{
    uint8_t b[3];
    Put24(b, value);
    Patch(offset, b);
}

void StoreImageBuilder::Patch32(size_t offset, uint32_t value)
{
    uint8_t b[4];
    Put32(b, value);
    Patch(offset, b);
}

} // namespace host
