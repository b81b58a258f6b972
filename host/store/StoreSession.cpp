#include "host/store/StoreSession.h"

#include "varstore/store/FlashStoreHeader.h"

namespace host {

namespace {
constexpr size_t VolatileStoreSize = 64 * 1024;
}

UINT32 StoreHeaderSize(const std::vector<uint8_t>& image)
{
    UINT32 offset = FirstFileOffset(image.data(), image.size());
    if (offset == 0 || offset + FFS_FILE_HEADER_SIZE > image.size()) {
        return 0;
    }
    return offset + UINT32(FFS_FILE_HEADER_SIZE);
}

StoreSession::StoreSession(std::vector<uint8_t> mainImage, StoreSessionOptions options)
    : mainImage_(std::move(mainImage)),
      volatileImage_(options.VolatileImage.empty() ? std::vector<uint8_t>(VolatileStoreSize, 0xFF)
                                                   : std::move(options.VolatileImage)),
      module_(std::make_unique<VarStoreModule>()),
      cache_(options.Cache)
{
    InitVarStoreModule(module_.get());
    module_->Stores.NvramModeFlags = options.ModeFlags;
    headerSize_ = StoreHeaderSize(mainImage_);
    if (cache_) {
        cachePool_ = std::make_unique<uint8_t[]>(NAME_CACHE_POOL_SIZE);
    }
    Reload();
}

StoreSession::~StoreSession()
{
    if (gVarStore == module_.get()) {
        gVarStore = nullptr;
    }
}

void StoreSession::Activate() { gVarStore = module_.get(); }

void StoreSession::Reload()
{
    Activate();
    NvramStore main{};
    main.Base = mainImage_.data();
    main.Size = mainImage_.size();
    main.HeaderSize = headerSize_;
    main.Flags = NVRAM_STORE_NON_VOLATILE;
    ResetStore(&main);
    RegisterStores(&main);

    NvramStore volatileStore{};
    volatileStore.Base = volatileImage_.data();
    volatileStore.Size = volatileImage_.size();
    ResetStore(&volatileStore);
    ScanStore(&volatileStore);
    module_->Stores.VolatileStore = AppendStore(&volatileStore);

    if (cache_) {
        CacheStart(cachePool_.get());
    } else {
        CacheStop();
    }
}

} // namespace host
