/*
 * Serves the memory tools from one shared SessionMemory holding a project and a global store. A
 * write is checked, then applied under the scope's file lock and the stores' mutex, and is counted
 * and announced after both are released. Reads of facts reload both scopes and hand out a copy, so
 * the reader's code runs without the mutex. The other methods mostly adapt types between this
 * interface and the agent's recall functions, taking the mutex where they touch the stores.
 */
#include "tools/fronts/session_memory_service.h"

#include "agent/memory/activity.h"
#include "agent/memory/admission.h"
#include "agent/memory/archive_read.h"
#include "agent/memory/recall/fact_score.h"
#include "agent/memory/recall/prompt_clean.h"
#include "agent/memory/recall/recall.h"
#include "agent/memory/recall/recall_words.h"
#include "agent/memory/records.h"
#include "text/white_space.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

namespace {

// Flattens the optional fields for the agent's write path. An absent text or source becomes an
// empty string, while the pin keeps three states: 0 for unpinned, 1 for pinned and 2 when the
// request says nothing about it.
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

// What a write may change of a live fact.
struct FactSeen {
    // The defaulted comparison covers exactly these fields, so a field of the stored fact that is
    // not copied here can change without counting as a change.
    uint32_t revision = 0;
    std::string text;
    std::string source;
    bool pinned = false;
    uint8_t kind = 0;
    bool operator==(const FactSeen&) const = default;
};

// The live fact of a key in a store; the caller holds the stores' mutex.
std::optional<FactSeen> live_fact(const agent::MemoryStore& store, std::string_view key)
{
    // An index entry pointing past the end of the facts is treated like a missing key, and so is a
    // fact marked deleted; the caller sees only live facts. The result is a copy, which stays
    // valid when the store is modified afterwards.
    const auto found = store.key_index.find(std::string(key));
    if (found == store.key_index.end() || found->second >= store.facts.size())
        return std::nullopt;
    const agent::MemoryFact& fact = store.facts[found->second];
    if (fact.deleted)
        return std::nullopt;
    return FactSeen{fact.revision, fact.text, fact.source, fact.pinned, fact.kind};
}

// What a write did to what the memory holds: a new stamp alone, or a text it already held, is no
// change.
std::optional<agent::MemoryChangeKind> change_kind(const std::optional<FactSeen>& before,
                                                   const std::optional<FactSeen>& after)
{
    // Nothing before and something after is an addition, also when a deleted key is written again.
    // Nothing on either side, such as forgetting a key that was not live, is no change.
    if (!before)
        return after ? std::optional(agent::MemoryChangeKind::Added) : std::nullopt;
    if (!after)
        return agent::MemoryChangeKind::Forgotten;
    if (*before != *after)
        return agent::MemoryChangeKind::Changed;
    return std::nullopt;
}

} // namespace

SessionMemoryService::SessionMemoryService(const SessionMemoryPlaces& places)
    : m_memory(std::make_shared<agent::SessionMemory>()), m_dream_journal(places.dream_journal)
{
    project_root = places.working_dir;
    m_memory->project_root = places.working_dir;
    m_memory->recall_count = places.recall_count;
    m_memory->byte_budget = places.byte_budget;
    agent::memory_stores_init(m_memory->stores, places.state_dir.value_or(""), places.working_dir, places.global_file,
                              places.config_dir);
    // This has to follow the initialisation, which is given a substitute for the missing
    // directory; switching the path off afterwards is what disables the project store.
    if (!places.state_dir)
        m_memory->stores.at(agent::MemoryScope::Project).path = agent::MemoryPathOff{};
    if (places.dream_journal)
        mode = MemoryWriteMode::ProjectOnlyJournalled;
}

Result<MemoryWriteAnswer> SessionMemoryService::write(const MemoryWriteRequest& request)
{
    // Everything below uses the normalised key, including the lookups before and after the write
    // and the answer, so they all speak of the same fact.
    const std::expected<std::string, std::string> key = agent::memory_key_normalize(request.key);
    if (!key)
        return std::unexpected(Error::invalid(key.error()));
    // Admission looks at the new text and source, so deletions and verifications skip it. It runs
    // before any lock is taken, and a refusal leaves the stores untouched.
    if (!request.deleted && !request.verify)
        if (std::optional<std::string> refused = agent::memory_fact_admission_check(
                *key, request.text.value_or(""), request.source.value_or(""), m_memory->stores.config_dir))
            return std::unexpected(Error::invalid(std::move(*refused)));

    agent::MemoryStores& stores = m_memory->stores;
    // Adopting other memory files takes the file lock itself: it runs before the lock is taken.
    (void)agent::memory_stores_refresh_both(stores);
    // The file lock is taken before the mutex and kept from the reload through the apply.
    // Otherwise another process using the same lock could write in between, and the change would
    // be based on outdated facts.
    Result<state::FileLock> lock = agent::memory_store_lock(stores, request.scope);
    if (!lock)
        return std::unexpected(lock.error());
    agent::MemoryApplyOutcome outcome;
    std::optional<agent::MemoryChangeKind> change;
    {
        const std::lock_guard guard(stores.mutex);
        // Both scopes are reloaded although only one is written, because the pin limit check below
        // is handed both stores.
        agent::memory_store_reload(stores.at(agent::MemoryScope::Project), agent::MemoryScope::Project);
        agent::memory_store_reload(stores.at(agent::MemoryScope::Global), agent::MemoryScope::Global);
        if (request.pinned == true && !request.deleted)
            if (std::optional<std::string> refused =
                    agent::memory_pin_limit_check(stores, request.scope, *key, std::nullopt))
                return std::unexpected(Error::invalid(std::move(*refused)));
        // The journal path is passed on only in the journalled mode; in any other mode the write
        // goes without one, even if a path was given at construction.
        const std::optional<std::filesystem::path> journal =
            mode == MemoryWriteMode::ProjectOnlyJournalled ? m_dream_journal : std::nullopt;
        agent::MemoryStore& store = stores.at(request.scope);
        // Taken as a copy before the apply, which modifies the store, and compared with a second
        // look afterwards to find out what really changed.
        const std::optional<FactSeen> before = live_fact(store, *key);
        outcome = agent::memory_fact_apply(store, request.scope, service_request(request), *key,
                                           m_memory->project_root, journal, true);
        if (outcome.ok)
            change = change_kind(before, live_fact(store, *key));
    }
    // Given up explicitly here, after the mutex scope has ended, so that the counting and the
    // listeners' callback below do not run while other processes wait for the file.
    lock->release();
    if (change)
        agent::memory_model_change_count(*m_memory, *change);
    // Listeners are told before the outcome is examined, so a refused apply notifies too; the
    // reload above may have brought in facts written elsewhere.
    agent::memory_store_notify(*m_memory);
    if (!outcome.ok)
        return std::unexpected(Error::invalid(std::move(outcome.text)));
    MemoryWriteAnswer answer{std::move(outcome.text), std::nullopt};
    // Key, scope and revision are returned only when the outcome reports a live fact; otherwise
    // the answer carries text alone.
    if (outcome.live)
        answer.change = MemoryChange{*key, request.scope, outcome.revision};
    return answer;
}

Result<bool> SessionMemoryService::with_facts(const std::function<void(std::span<const MemoryFact>)>& read)
{
    agent::MemoryStores& stores = m_memory->stores;
    // The two reloads are kept in separate variables on purpose: written as one `||` expression, a
    // change in the project scope would skip the reload of the global one.
    const bool project = agent::memory_stores_reload(stores, agent::MemoryScope::Project);
    const bool global = agent::memory_stores_reload(stores, agent::MemoryScope::Global);
    std::vector<MemoryFact> facts;
    {
        // The facts of both stores are copied under the mutex and `read` is called after it is
        // released, so the callback may call back into this service without locking twice. The
        // span it gets is valid only during the call.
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

void SessionMemoryService::change_callback_set(std::function<void()> callback)
{
    const std::lock_guard guard(m_memory->callback_mutex);
    m_memory->memory_change_callback = std::move(callback);
}

uint8_t SessionMemoryService::anchors_state(const MemoryFact& fact, const std::filesystem::path& root)
{
    // The cache lives for this one call, so each check looks at the files afresh instead of
    // reusing an earlier result.
    agent::MemoryFileCache cache;
    return uint8_t(agent::memory_anchors_check(fact, root, cache));
}

std::vector<std::string> SessionMemoryService::word_set(std::string_view text)
{
    return agent::word_list_sorted(text);
}

Result<MemoryRecallSettings> SessionMemoryService::recall_settings()
{
    // Either setting at zero turns recall off, and the reported byte budget is then 0 as well: a
    // count of 0 with a budget of 2000 yields off and 0.
    const bool on = m_memory->recall_count != 0 && m_memory->byte_budget != 0;
    return MemoryRecallSettings{on, on ? m_memory->byte_budget : 0};
}

std::string SessionMemoryService::prompt_strip_wrappers(std::string_view text)
{
    return agent::memory_prompt_strip_wrappers(text);
}

std::vector<std::string> SessionMemoryService::recall_tokenize(std::string_view text)
{
    return agent::recall_tokenize(text);
}

std::vector<uint64_t> SessionMemoryService::recall_term_fact_counts(std::span<const std::string> words)
{
    agent::MemoryStores& stores = m_memory->stores;
    const std::lock_guard guard(stores.mutex);
    // Counts are kept by word position and added up over the stores: a word found in two project
    // facts and one global fact gets 3. The order of `words` therefore fixes the order of the
    // result.
    std::vector<uint64_t> counts(words.size(), 0);
    for (const agent::MemoryStore& store : stores.stores) {
        const std::vector<uint64_t> part = agent::recall_term_fact_counts(store.facts, words);
        for (size_t i = 0; i < counts.size(); ++i)
            counts[i] += part[i];
    }
    return counts;
}

std::array<uint32_t, 3> SessionMemoryService::recall_fact_score(const MemoryFact& fact, std::span<const std::string> words,
                                                                std::span<const uint32_t> weights,
                                                                uint64_t average_length)
{
    const agent::FactScore score = agent::memory_fact_score(fact, words, weights, average_length);
    return {score.key, score.source, score.text};
}

bool SessionMemoryService::fact_already_shown(const MemoryFact& fact, std::span<const FactMark> marks,
                                              std::vector<FactMark>& notes)
{
    // The marks are converted to the agent's type before the mutex is taken, and the raised ones
    // converted back after it is released, so only the check itself runs under the lock. Raised
    // marks are appended to `notes`; what the caller already had there stays.
    std::vector<agent::ShownFact> shown;
    shown.reserve(marks.size());
    for (const FactMark& mark : marks)
        shown.push_back({mark.key, mark.scope, mark.revision});
    std::vector<agent::ShownFact> raised;
    bool told = false;
    {
        const std::lock_guard guard(m_memory->stores.mutex);
        told = agent::memory_fact_already_told(m_memory->stores, fact, shown, &raised);
    }
    for (agent::ShownFact& entry : raised)
        notes.push_back({std::move(entry.key), entry.scope, entry.revision});
    return told;
}

std::string SessionMemoryService::fact_render_line(const MemoryFact& fact, bool source_changed, int64_t now)
{
    std::string line;
    // A negative time is clamped to 0, since the cast to unsigned would turn -1 into the largest
    // 64-bit value, a moment far in the future.
    agent::memory_fact_render_line(fact, source_changed ? agent::MemorySourceState::Changed : agent::MemorySourceState::Unchanged,
                                   now < 0 ? 0 : uint64_t(now), line);
    return line;
}

std::string SessionMemoryService::list_prefix(std::span<const MemoryFact> facts, std::string_view prefix)
{
    return agent::memory_list_prefix(facts, prefix, m_memory->project_root);
}

std::vector<std::pair<uint32_t, size_t>> SessionMemoryService::recall_scored_facts(std::span<const std::string> words,
                                                                                   std::span<const uint32_t> weights,
                                                                                   uint64_t average_length,
                                                                                   std::span<const MemoryFact> facts)
{
    // Works only on the facts the caller passes in, so no lock is needed here.
    return agent::memory_facts_scored(facts, words, weights, average_length);
}

Result<std::optional<std::string>> SessionMemoryService::archive_search(std::string_view query,
                                                                        std::optional<std::string_view> key,
                                                                        bool fallback)
{
    // The current time is read here, whereas recall_for_message takes it from its caller.
    return agent::memory_archive_listing(m_memory->stores, query, key, fallback, agent::memory_now_seconds());
}

std::optional<std::string> SessionMemoryService::recall_for_message(std::string_view message,
                                                                    const agent::RecallLists& lists, uint64_t now)
{
    return agent::memory_recall_for_message(*m_memory, message, {}, lists, now);
}

} // namespace quarnel::tools
