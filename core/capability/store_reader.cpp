// core/capability/store_reader.cpp: the capability store reader of the record lookup.
#include "core/capability/store_reader.h"

#include "core/capability/cache_file.h"
#include "core/capability/validate.h"

namespace quarnel::core {

ai::capability::CapabilityStoreReader capability_store_reader()
{
    return {
        [](std::string_view directory) -> Result<ai::capability::CapabilityCache> {
            CapabilityCacheRead read = QUARNEL_TRY(capability_cache_read(std::filesystem::path(directory)));
            ai::capability::CapabilityCache cache;
            cache.present = read.status == CacheLoadStatus::Loaded;
            cache.records = std::move(read.store.records);
            return cache;
        },
        [](const ai::capability::CapabilityRecord& record) -> Result<void> {
            return capability_source_declaration_check(record);
        },
    };
}

} // namespace quarnel::core
