#include "host/store/StoreSession.h"

#include <algorithm>

#include "varstore/auth/CertScratchPool.h"
#include "varstore/flash/FlashStore.h"
#include "varstore/flash/ScratchPool.h"
#include "varstore/store/FlashStoreHeader.h"
#include "varstore/store/NameCache.h"
#include "varstore/store/StoreTable.h"
#include "varstore/write/StoreUpdate.h"

namespace host {

namespace {
constexpr size_t VolatileStoreSize = 64 * 1024;
constexpr size_t ScratchSlotMinimum = 64 * 1024;
}

UINT32 StoreHeaderSize(const std::vector<uint8_t>& image)
{
    UINT32 offset = FirstFileOffset(image.data(), image.size());
    // A file header that does not fit in the image counts as no header.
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
      cache_(options.Cache),
      backing_(options.Backing)
{
    InitVarStoreModule(module_.get());
    Activate();
    module_->Store.Stores.NvramModeFlags = options.ModeFlags;
    // Slots that each hold a whole store image, as start-up sizes them.
    size_t slot = std::max<size_t>({mainImage_.size(), volatileImage_.size(), ScratchSlotMinimum});
    scratchPool_.assign(SCRATCH_SLOTS * slot, 0);
    InitScratchPool(module_->Flash.Scratch, scratchPool_.data(), scratchPool_.size());
    // The certificate parser's block, as the library constructors reserve it.
    certPool_ = std::make_unique<uint64_t[]>(CERT_SCRATCH_POOL_SIZE / sizeof(uint64_t));
    InitCertScratchPool(certPool_.get());
    module_->Auth.CertScratchPool = certPool_.get();
    if (backing_ == MainBacking::Flash) {
        InitFlashStoreInterface(&module_->Flash.Interface, &module_->Flash.Scratch, &module_->Startup.Phase,
                                &module_->Platform, options.Flash, options.ActiveCopy, options.BackupCopy);
        const StoreInterface* flash = &module_->Flash.Interface.Ops;
        headerSize_ = 0;
        loadStatus_ = flash->Reload(flash, mainImage_.data(), mainImage_.size(), FALSE, &headerSize_);
    } else {
        headerSize_ = StoreHeaderSize(mainImage_);
    }
    if (cache_) {
        // Sized as start-up sizes it, from the main and the volatile store.
        cachePoolSize_ = CachePoolSizeFor(mainImage_.size() + volatileImage_.size());
        cachePool_ = std::make_unique<uint64_t[]>(cachePoolSize_ / sizeof(uint64_t) + 1);
    }
    Reload();
}

StoreSession::~StoreSession()
{
    // Another session may have been activated since; its pointer must survive this destructor.
    if (gVarStore == module_.get()) {
        gVarStore = nullptr;
    }
}

void StoreSession::Activate() { gVarStore = module_.get(); }

void StoreSession::Reload()
{
    NvramStore main{};
    main.Base = mainImage_.data();
    main.Size = mainImage_.size();
    main.HeaderSize = headerSize_;
    main.Flags = NVRAM_STORE_NON_VOLATILE;
    if (backing_ == MainBacking::Memory) {
        main.Interface = &module_->Flash.Memory.Ops;
    } else if (backing_ == MainBacking::Flash) {
        main.Interface = &module_->Flash.Interface.Ops;
    }
    ResetStore(&main);
    RegisterStores(module_->Store.Stores, &main);

    NvramStore volatileStore{};
    volatileStore.Base = volatileImage_.data();
    volatileStore.Size = volatileImage_.size();
    volatileStore.Interface = &module_->Flash.Memory.Ops;
    ResetStore(&volatileStore);
    ScanStore(&volatileStore);
    VerifyStoreRecords(&volatileStore);
    module_->Store.Stores.VolatileStore = AppendStore(module_->Store.Stores, &volatileStore);

    if (cache_) {
        CacheStart(module_->Store, reinterpret_cast<UINT8*>(cachePool_.get()), cachePoolSize_);
    } else {
        CacheStop(module_->Store.Cache);
    }
    // What the driver derives from the images, as start-up does: the usage
    // figures QueryVariableInfo answers from, and no remembered lookup.
    RecountStoreUsage(module_->Store, module_->Flash, module_->Write, Main());
    RecountStoreUsage(module_->Store, module_->Flash, module_->Write, Volatile());
    ForgetSetupLookup(&module_->Policy.Mailbox);
}

} // namespace host
