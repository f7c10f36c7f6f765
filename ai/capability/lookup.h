// ai/capability/lookup.h: finds the stored capability record of one scope through the store's
// reader, remembering the last answer; one thread at a time (the one resolving capabilities).
// The records it gives are shared read-only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/capability/record.h"
#include "platform/error.h"

namespace quarnel::ai::capability {

// The records of one capabilities.bin and whether the file was there and read.
struct CapabilityCache {
    std::vector<CapabilityRecord> records;
    bool present = false;
};

// The two services of the capability store that the lookup needs. The store lives above the
// transport and hands its own in (accounts::capability_store_reader) when the run sets up.
struct CapabilityStoreReader {
    std::function<Result<CapabilityCache>(std::string_view directory)> cache_read;
    std::function<Result<void>(const CapabilityRecord& record)> declaration_check;
};

using SharedCapabilityRecord = std::shared_ptr<const CapabilityRecord>;

// Never fails: a cache that cannot be read, is missing, has no record of the scope, or whose
// record does not pass the declaration check gives none.
class CapabilityRecordLookup {
public:
    CapabilityRecordLookup(std::string directory, CapabilityStoreReader reader, uint8_t tag = 0,
                           std::shared_ptr<const void> carried = nullptr);

    std::optional<SharedCapabilityRecord> operator()(const CapabilityScope& key);
    // Drops the remembered answer: the cache file was replaced, so the next key is read afresh.
    void forget() { m_memo.reset(); }

    const std::string& directory() const { return m_directory; }
    // Carried for the run set-up, never used here.
    uint8_t tag() const { return m_tag; }
    const std::shared_ptr<const void>& carried() const { return m_carried; }

private:
    struct Memo {
        CapabilityScope key;
        std::optional<SharedCapabilityRecord> result;
    };

    std::string m_directory;
    CapabilityStoreReader m_reader;
    uint8_t m_tag;
    std::shared_ptr<const void> m_carried;
    std::optional<Memo> m_memo;
};

// The one-call form the binding's `lookup` names.
inline std::optional<SharedCapabilityRecord> capability_record_lookup(CapabilityRecordLookup& lookup,
                                                                      const CapabilityScope& key)
{
    return lookup(key);
}

} // namespace quarnel::ai::capability
