/*
 * Keeps the record of which accounts are out of use and which notices were already given, and
 * publishes the running turn's status. The WorkerShared functions take no lock themselves: the
 * caller holds `shared.lock` across the call, and across any check that belongs with it.
 * SessionStatus works the other way round, locking its own mutex in each method and handing out
 * copies.
 */
#include "turn/run/worker_shared.h"

#include <algorithm>

namespace quarnel::turn {

namespace {

// Dropping the old entry first keeps at most one per account in a list, and the new time wins even
// when it is earlier. Expired entries stay until their account is added again; worker_exclusions
// filters them out.
void excluded_add(std::vector<ExcludedAccount>& list, std::string_view account, uint64_t until_s)
{
    std::erase_if(list, [&](const ExcludedAccount& entry) { return entry.account == account; });
    list.push_back({std::string(account), until_s});
}

} // namespace

uint64_t worker_now_seconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// An account counts as excluded while either list still holds a later time for it, and is named
// once even when both do. The comparison is strict: with `until_s` 100 the account is free again
// at second 100.
std::vector<std::string> worker_exclusions(const WorkerShared& shared, uint64_t now_s)
{
    std::vector<std::string> names;
    for (const std::vector<ExcludedAccount>* list : {&shared.snoozed, &shared.silent})
        for (const ExcludedAccount& entry : *list)
            if (entry.until_s > now_s && std::ranges::find(names, entry.account) == names.end())
                names.push_back(entry.account);
    return names;
}

void limits_snooze_add(WorkerShared& shared, std::string_view account, uint64_t until_s)
{
    excluded_add(shared.snoozed, account, until_s);
}

void limits_silent_add(WorkerShared& shared, std::string_view account, uint64_t until_s)
{
    excluded_add(shared.silent, account, until_s);
}

bool limit_status_store(WorkerShared& shared, LimitStatusRecord status)
{
    // The notice text is not compared, so a status that differs only in its wording is dropped and
    // the older notice stays.
    if (shared.last_status && shared.last_status->same_as(status))
        return false;
    shared.last_status = std::move(status);
    return true;
}

void worker_current_label_set(WorkerShared& shared, std::optional<std::string> label)
{
    shared.current_label = std::move(label);
    // With the record empty, the next limit_status_store answers true even for a status equal to
    // the one told before.
    shared.last_status.reset();
}

std::optional<std::string> composite_membership_note(WorkerShared& shared, std::string_view model,
                                                     std::string_view account)
{
    const std::optional<std::string> composite = composite_pair_missing(shared.switching.accounts_config, model, account);
    if (!composite)
        return std::nullopt;
    std::pair<std::string, std::string> pair{*composite, model_at_account(model, account)};
    // Only the latest pair is remembered: pairs noted in the order A, B, A give a note all three
    // times, while A, A gives one.
    if (shared.composite_noted == pair)
        return std::nullopt;
    shared.composite_noted = std::move(pair);
    return composite;
}

void SessionStatus::turn_started(std::string model_label, std::string account_label, std::vector<std::string> texts)
{
    const std::lock_guard hold(m_lock);
    m_state.running = true;
    m_state.model_label = std::move(model_label);
    m_state.account_label = std::move(account_label);
    m_state.texts = std::move(texts);
    // The count rises at both start and end, so a reader comparing two snapshots sees a change
    // even when the labels are equal. `last_state` still holds the previous turn's text while this
    // one runs.
    ++m_state.generation;
}

void SessionStatus::turn_ended(std::string last_state)
{
    const std::lock_guard hold(m_lock);
    m_state.running = false;
    m_state.last_state = std::move(last_state);
    ++m_state.generation;
}

SessionStatus::Snapshot SessionStatus::snapshot() const
{
    const std::lock_guard hold(m_lock);
    return m_state;
}

} // namespace quarnel::turn
