/*
 * Encodes the pre-memory hand-off data into bytes and adds it to a HOB list as GUID HOBs. Each
 * Add...Hob function pairs an encoder with the GUID that identifies its block. The variable store
 * is the one block built up in steps: PeiVariableStoreBuilder gathers padded variables in body_,
 * and Build puts the header in front once the total size is known.
 */
#include "host/board/PeiHobs.h"

#include <algorithm>
#include <stdexcept>

#include "host/image/ByteIo.h"
#include "host/image/GuidText.h"

namespace host {

namespace {

void AppendGuid(std::vector<uint8_t>& out, const EFI_GUID& guid)
{
    const auto bytes = GuidBytes(guid);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The name as UCS-2 little-endian bytes with its 0x0000 terminator.
std::vector<uint8_t> NameBytes(const std::u16string& name)
{
    std::vector<uint8_t> out;
    for (char16_t c : name) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

size_t RoundUp4(size_t n) { return (n + 3) & ~size_t{3}; }

} // namespace

std::vector<uint8_t> EncodeStoreLocation(const StoreLocation& location)
{
    // The buffer starts zeroed, so the unused word at 0x14 goes out as 0.
    std::vector<uint8_t> out(kStoreLocationSize, 0);
    Put64(&out[0x00], location.NvAddress);
    Put64(&out[0x08], location.BackupAddress);
    Put32(&out[0x10], location.NvSize);
    Put32(&out[0x18], location.ModeFlags);
    return out;
}

HobListBuilder& AddStoreLocationHob(HobListBuilder& hobs, const StoreLocation& location)
{
    return hobs.AddGuidHob(kNvramHobGuid, EncodeStoreLocation(location));
}

std::vector<uint8_t> EncodePeiVariableListEntry(const PeiVariableListEntry& entry)
{
    std::vector<uint8_t> tail = NameBytes(entry.Name);
    tail.insert(tail.end(), entry.Extra.begin(), entry.Extra.end());
    // The length must fit the 16-bit size field; a larger value would be cut off by the cast
    // below.
    if (tail.size() > 0xFFFF) {
        throw std::length_error("PEI variable list entry above 64 KiB");
    }
    std::vector<uint8_t> out(2);
    // The size counts the name and Extra, not itself or the GUID. For the name "AB" without Extra
    // it is 6, and the whole entry takes 2 + 16 + 6 = 24 bytes.
    Put16(out.data(), static_cast<uint16_t>(tail.size()));
    AppendGuid(out, entry.Guid);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

HobListBuilder& AddPeiVariableListHob(HobListBuilder& hobs, const PeiVariableListEntry& entry)
{
    return hobs.AddGuidHob(kPeiVariableListHobGuid, EncodePeiVariableListEntry(entry));
}

size_t PeiVariableStoreBuilder::Add(const PeiVariable& variable)
{
    // Offsets count from the start of the store, so the header that Build adds later is already
    // included.
    const size_t offset = kPeiStoreHeaderSize + body_.size();
    const std::vector<uint8_t> name = NameBytes(variable.Name);
    std::vector<uint8_t> header(PeiVariableHeaderSize(layout_), 0);
    Put16(&header[0], kPeiVariableStartMark);
    header[2] = variable.State;
    header[3] = 0;
    Put32(&header[4], variable.Attributes);
    // Position of the name size. In the plain layout the sizes are at 8 and 12 and the GUID at 16,
    // ending at 32; in the authenticated one they are at 36 and 40 with the GUID at 44, ending at
    // 60.
    size_t sizes = 8;
    if (layout_ == PeiStoreLayout::Authenticated) {
        Put64(&header[8], variable.MonotonicCount);
        std::copy(variable.TimeStamp.begin(), variable.TimeStamp.end(), header.begin() + 16);
        Put32(&header[32], variable.PublicKeyIndex);
        sizes = 36;
    }
    Put32(&header[sizes], static_cast<uint32_t>(name.size()));
    // The size excludes the padding after the data. A plain variable "A" with one data byte takes
    // 32 + 4 + 1 = 37 bytes, ending at 65 in an empty store; three 0xFF bytes follow and the next
    // variable starts at 68.
    Put32(&header[sizes + 4], static_cast<uint32_t>(variable.Data.size()));
    PutGuid(&header[sizes + 8], variable.Guid);

    body_.insert(body_.end(), header.begin(), header.end());
    body_.insert(body_.end(), name.begin(), name.end());
    body_.insert(body_.end(), variable.Data.begin(), variable.Data.end());
    // The next variable starts on a 4-byte boundary; the gap reads erased.
    body_.resize(RoundUp4(kPeiStoreHeaderSize + body_.size()) - kPeiStoreHeaderSize, 0xFF);
    return offset;
}

std::vector<uint8_t> PeiVariableStoreBuilder::Build() const
{
    std::vector<uint8_t> out;
    AppendGuid(out, PeiStoreGuid(layout_));
    // Extends the 16 GUID bytes to the full header, which also zeroes the six reserved bytes at
    // 22.
    out.resize(kPeiStoreHeaderSize, 0);
    Put32(&out[16], static_cast<uint32_t>(kPeiStoreHeaderSize + body_.size()));
    out[20] = kPeiStoreFormatted;
    out[21] = kPeiStoreHealthy;
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

HobListBuilder& AddPeiVariableStoreHob(HobListBuilder& hobs, const PeiVariableStoreBuilder& store)
{
    // Signature and HOB name both come from the layout, so they agree. Build returns a snapshot:
    // variables added to the builder afterwards do not reach this HOB.
    return hobs.AddGuidHob(PeiStoreGuid(store.Layout()), store.Build());
}

} // namespace host
