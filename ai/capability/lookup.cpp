/*
 * Answers a scope from a one-entry memo, or else reads the whole cache through the store's reader
 * and moves the matching record into shared read-only storage.
 */
#include "ai/capability/lookup.h"

namespace quarnel::ai::capability {

CapabilityRecordLookup::CapabilityRecordLookup(std::string directory, CapabilityStoreReader reader, uint8_t tag,
                                               std::shared_ptr<const void> carried)
    : m_directory(std::move(directory)), m_reader(std::move(reader)), m_tag(tag), m_carried(std::move(carried))
{
}

std::optional<SharedCapabilityRecord> CapabilityRecordLookup::operator()(const CapabilityScope& key)
{
    if (m_memo && m_memo->key == key)
        return m_memo->result;

    auto find = [&]() -> std::optional<SharedCapabilityRecord> {
        if (!m_reader.cache_read || !m_reader.declaration_check)
            return std::nullopt;
        auto cache = m_reader.cache_read(m_directory);
        if (!cache || !cache->present)
            return std::nullopt;
        for (auto& record : cache->records) {
            if (record.scope != key)
                continue;
            // The first record of the scope decides: if it fails the check, no later record is
            // tried.
            if (!m_reader.declaration_check(record))
                return std::nullopt;
            return std::make_shared<const CapabilityRecord>(std::move(record));
        }
        return std::nullopt;
    };

    std::optional<SharedCapabilityRecord> result = find();
    // A miss is remembered too, so the same key is not read again until forget() or a different
    // key replaces it.
    m_memo = Memo{key, result};
    return result;
}

} // namespace quarnel::ai::capability
