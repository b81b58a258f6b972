/*
 * Reads the headers of both store copies in a flash image and works out which copy would be
 * loaded. View judges each copy by itself, then InspectStoreCopies hands the two states to
 * PreferCopy and records the choice. Nothing is written to the image.
 */
#include "host/board/StoreCopies.h"

#include <cstdio>

#include "host/flash/FlashLayout.h"
#include "host/flash/SpiFlash.h"
#include "platform/Memory.h"
#include "varstore/flash/FlashStore.h"
#include "varstore/store/FlashStoreHeader.h"
#include "varstore/store/NvarRecord.h"

namespace host {

namespace {

StoreCopyView View(std::span<const uint8_t> part, const FlashRegion& region, const char* name)
{
    StoreCopyView copy;
    copy.Name = name;
    copy.Address = region.Base;
    const uint64_t offset = region.Base - SpiFlash::kDefaultBase;
    // An image too short to hold the region yields a copy with no bytes and no header, so nothing
    // below reads past its end.
    if (offset + region.Size > part.size()) {
        copy.State = COPY_STATE_NO_HEADER;
        return copy;
    }
    copy.Bytes = part.subspan(offset, region.Size);
    copy.Signature = Load32(copy.Bytes.data() + FV_OFFSET_SIGNATURE) == FV_SIGNATURE;
    const UINT32 file = FirstFileOffset(copy.Bytes.data(), copy.Bytes.size());
    copy.HeaderSize = file == 0 ? 0 : file + UINT32(FFS_FILE_HEADER_SIZE);
    // The state byte as Reload reads it: complemented, 0x20 when there is no header or it is erased.
    const uint8_t raw = file == 0 ? 0xFF : copy.Bytes[file + FFS_OFFSET_STATE];
    // A raw 0xF8 becomes 0x07. An erased 0xFF would become 0x00, so it is mapped to the no-header
    // state instead.
    copy.State = raw == 0xFF ? COPY_STATE_NO_HEADER : uint8_t(~raw);
    // A copy whose volume length is not the copy's size cannot be loaded.
    if (file != 0 && Load64(copy.Bytes.data() + FV_OFFSET_LENGTH) != region.Size) {
        copy.State = COPY_STATE_NO_HEADER;
    }
    return copy;
}

} // namespace

StoreCopies InspectStoreCopies(std::span<const uint8_t> part)
{
    StoreCopies copies{View(part, kMainStore, "main"), View(part, kBackupStore, "backup")};
    BOOLEAN backupUsable = FALSE;
    const bool keepMain = PreferCopy(copies.Main.State, copies.Backup.State, &backupUsable);
    BOOLEAN ignored = FALSE;
    // Setting the main copy against a missing backup makes the answer depend on the main copy's
    // state alone; keepMain also depends on the backup's.
    copies.Main.Usable = PreferCopy(copies.Main.State, COPY_STATE_NO_HEADER, &ignored);
    copies.Backup.Usable = backupUsable;
    if (keepMain) {
        copies.Chosen = StoreCopies::Choice::Main;
    } else if (backupUsable) {
        // If neither branch is taken, Chosen stays None and Current returns null.
        copies.Chosen = StoreCopies::Choice::Backup;
    }
    return copies;
}

std::string CopyStateName(uint8_t state)
{
    switch (state) {
    case 0x0F: return "current";
    case 0x07: return "valid, not yet marked";
    case 0x03: return "new, data not yet valid";
    case 0x1F: return "retired";
    case COPY_STATE_NO_HEADER: return "no header";
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "0x%02x", state);
        return text;
    }
    }
}

} // namespace host
