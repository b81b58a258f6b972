/*
 * Builds a store copy in memory, header first and 0xFF behind it, and puts it into the simulated
 * part by direct access.
 */
#include "host/flash/StoreCopyFormat.h"

#include <algorithm>

#include "host/image/FlashStoreHeader.h"

namespace host {

std::vector<uint8_t> FreshStoreCopy(uint64_t size, uint8_t fileState)
{
    FlashStoreHeader header;
    header.FileState = fileState;
    header.BlockSize = static_cast<uint32_t>(SpiFlash::kBlockSize);
    std::vector<uint8_t> copy(size, 0xFF);
    // WriteTo takes the volume length from the vector, so copy must already have its full size.
    header.WriteTo(copy);
    return copy;
}

void FormatStoreCopy(SpiFlash& flash, const FlashRegion& region, uint8_t fileState)
{
    flash.WriteDirect(region.Base, FreshStoreCopy(region.Size, fileState));
}

void FormatReferenceBoardStores(SpiFlash& flash)
{
    FormatStoreCopy(flash, kMainStore);
    const std::vector<uint8_t> erased(kBackupStore.Size, 0xFF);
    flash.WriteDirect(kBackupStore.Base, erased);
}

} // namespace host
