// accounts/capability/store_reader.cpp: the capability store reader of the record lookup.
#include "accounts/capability/store_reader.h"

#include "accounts/capability/cache_file.h"
#include "accounts/capability/validate.h"

namespace quarnel::accounts {

// Pairs two captureless lambdas that adapt this store's file reader and record check to the
// lookup's interface; a failed read is passed on as the error.
ai::capability::CapabilityStoreReader capability_store_reader()
{
    return {
        [](std::string_view directory) -> Result<ai::capability::CapabilityCache> {
            CapabilityCacheRead read = QUARNEL_TRY(capability_cache_read(std::filesystem::path(directory)));
            ai::capability::CapabilityCache cache;
            // Only a Loaded status marks the cache present; the records are handed over whatever
            // the status is.
            cache.present = read.status == CacheLoadStatus::Loaded;
            cache.records = std::move(read.store.records);
            return cache;
        },
        [](const ai::capability::CapabilityRecord& record) -> Result<void> {
            return capability_source_declaration_check(record);
        },
    };
}

} // namespace quarnel::accounts
