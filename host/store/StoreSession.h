// A VarStoreSmm instance over store images held in host memory: the main
// store (bare, or with its flash header), the volatile store and the name
// cache, registered in the StoreTable the way start-up does it. Tests, the
// fuzzer, the benchmarks and varsim's image commands read stores through it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/FlashAccess.h"
#include "varstore/VarStoreModule.h"

namespace host {

// Where the main store's changes go.
enum class MainBacking {
    None,   // read-only: no store interface (image inspection)
    Memory, // the memory interface: changes stay in the image
    Flash,  // the flash interface over a flash-access service, two copies or one
};

struct StoreSessionOptions {
    UINT32 ModeFlags = 0;                 // NVRAM_MODE_* bits of the store-location HOB
    bool Cache = true;                    // start the name cache
    std::vector<uint8_t> VolatileImage;   // empty: a 64 KiB erased volatile store
    MainBacking Backing = MainBacking::None;
    // With MainBacking::Flash: the service and the copies' flash addresses
    // (BackupCopy 0: one copy). The main image is loaded from flash.
    FLASH_ACCESS_SERVICE* Flash = nullptr;
    UINT64 ActiveCopy = 0;
    UINT64 BackupCopy = 0;
};

class StoreSession {
public:
    // The main image: a flash store (firmware volume header first) or a bare
    // record image (header size 0). With MainBacking::Flash only its size
    // counts: the content is loaded from flash.
    explicit StoreSession(std::vector<uint8_t> mainImage, StoreSessionOptions options = {});
    ~StoreSession();
    StoreSession(const StoreSession&) = delete;
    StoreSession& operator=(const StoreSession&) = delete;

    // Makes this instance the running one (gVarStore); the constructor does it too.
    void Activate();

    VarStoreModule& Module() { return *module_; }
    NvramStore* Main() { return module_->Store.Stores.MainNvStore; }
    NvramStore* Volatile() { return module_->Store.Stores.VolatileStore; }
    std::vector<uint8_t>& MainImage() { return mainImage_; }
    std::vector<uint8_t>& VolatileImage() { return volatileImage_; }
    UINT32 MainHeaderSize() const { return headerSize_; }
    // The status of loading the main store from flash (EFI_SUCCESS otherwise).
    EFI_STATUS LoadStatus() const { return loadStatus_; }

    // After the images' bytes were changed behind the driver's back: reset,
    // rescan, reopen the defaults and rebuild the cache, as start-up would.
    void Reload();

private:
    std::vector<uint8_t> mainImage_;
    std::vector<uint8_t> volatileImage_;
    std::unique_ptr<VarStoreModule> module_;
    std::unique_ptr<uint64_t[]> cachePool_; // 8-byte aligned
    size_t cachePoolSize_ = 0;
    std::vector<uint8_t> scratchPool_;
    std::unique_ptr<uint64_t[]> certPool_; // 8-byte aligned, for the pool header
    UINT32 headerSize_ = 0;
    bool cache_ = true;
    MainBacking backing_ = MainBacking::None;
    EFI_STATUS loadStatus_ = EFI_SUCCESS;
};

// Header size of a main store image: file header offset + 24 when the image
// starts with a valid firmware volume header, else 0.
UINT32 StoreHeaderSize(const std::vector<uint8_t>& image);

} // namespace host
