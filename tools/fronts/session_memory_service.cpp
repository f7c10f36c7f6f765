#include "tools/fronts/session_memory_service.h"

#include "agent/memory/admission.h"
#include "agent/memory/records.h"
#include "text/white_space.h"

namespace quarnel::tools {

namespace {

agent::MemoryWriteRequest service_request(const MemoryWriteRequest& request)
{
    agent::MemoryWriteRequest made;
    made.text = request.text.value_or("");
    made.source = request.source.value_or("");
    made.kind = request.fact_kind;
    made.pinned = request.pinned ? uint8_t(*request.pinned) : 2;
    made.remove = request.deleted;
    made.verify = request.verify;
    return made;
}

} // namespace

SessionMemoryService::SessionMemoryService(const SessionMemoryPlaces& places)
    : m_memory(std::make_shared<agent::SessionMemory>()), m_dream_journal(places.dream_journal)
{
    project_root = places.working_dir;
    m_memory->project_root = places.working_dir;
    agent::memory_stores_init(m_memory->stores, places.state_dir.value_or(""), places.working_dir, places.global_file,
                              places.config_dir);
    if (!places.state_dir)
        m_memory->stores.at(agent::MemoryScope::Project).path = agent::MemoryPathOff{};
    if (places.dream_journal)
        mode = MemoryWriteMode::ProjectOnlyJournalled;
}

Result<MemoryWriteAnswer> SessionMemoryService::write(const MemoryWriteRequest& request)
{
    const std::expected<std::string, std::string> key = agent::memory_key_normalize(request.key);
    if (!key)
        return std::unexpected(Error::invalid(key.error()));
    if (!request.deleted && !request.verify)
        if (std::optional<std::string> refused = agent::memory_fact_admission_check(
                *key, request.text.value_or(""), request.source.value_or(""), m_memory->stores.config_dir))
            return std::unexpected(Error::invalid(std::move(*refused)));

    agent::MemoryStores& stores = m_memory->stores;
    // Adopting other memory files takes the file lock itself: it runs before the lock is taken.
    (void)agent::memory_stores_refresh_both(stores);
    Result<state::FileLock> lock = agent::memory_store_lock(stores, request.scope);
    if (!lock)
        return std::unexpected(lock.error());
    agent::MemoryApplyOutcome outcome;
    {
        const std::lock_guard guard(stores.mutex);
        agent::memory_store_reload(stores.at(agent::MemoryScope::Project), agent::MemoryScope::Project);
        agent::memory_store_reload(stores.at(agent::MemoryScope::Global), agent::MemoryScope::Global);
        if (request.pinned == true && !request.deleted)
            if (std::optional<std::string> refused =
                    agent::memory_pin_limit_check(stores, request.scope, *key, std::nullopt))
                return std::unexpected(Error::invalid(std::move(*refused)));
        const std::optional<std::filesystem::path> journal =
            mode == MemoryWriteMode::ProjectOnlyJournalled ? m_dream_journal : std::nullopt;
        outcome = agent::memory_fact_apply(stores.at(request.scope), request.scope, service_request(request), *key,
                                           m_memory->project_root, journal, true);
    }
    lock->release();
    agent::memory_store_notify(*m_memory);
    if (!outcome.ok)
        return std::unexpected(Error::invalid(std::move(outcome.text)));
    MemoryWriteAnswer answer{std::move(outcome.text), std::nullopt};
    if (outcome.live)
        answer.change = MemoryChange{*key, request.scope, outcome.revision};
    return answer;
}

Result<bool> SessionMemoryService::with_facts(const std::function<void(std::span<const MemoryFact>)>& read)
{
    agent::MemoryStores& stores = m_memory->stores;
    const bool project = agent::memory_stores_reload(stores, agent::MemoryScope::Project);
    const bool global = agent::memory_stores_reload(stores, agent::MemoryScope::Global);
    std::vector<MemoryFact> facts;
    {
        const std::lock_guard guard(stores.mutex);
        for (const agent::MemoryStore& store : stores.stores)
            facts.insert(facts.end(), store.facts.begin(), store.facts.end());
    }
    read(facts);
    return project || global;
}

void SessionMemoryService::notify()
{
    agent::memory_store_notify(*m_memory);
}

uint8_t SessionMemoryService::anchors_state(const MemoryFact& fact, const std::filesystem::path& root)
{
    agent::MemoryFileCache cache;
    return uint8_t(agent::memory_anchors_check(fact, root, cache));
}

std::vector<std::string> SessionMemoryService::word_set(std::string_view text)
{
    return agent::word_list_sorted(text);
}

} // namespace quarnel::tools
