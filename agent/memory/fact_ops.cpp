/*
 * Carries out the person's saves, renames, moves and forgets on the two memory stores.
 * `memory_fact_save` checks the request and then picks `scope_save` for a write inside one scope
 * or `memory_fact_move` for a change of scope; forgetting goes through
 * `memory_fact_forget_in_scope`. Each write takes the file lock, then the stores' mutex, reloads,
 * and only then compares revisions, so the comparison is made on what the file holds now. The
 * session's counters and pending changes have mutexes of their own, taken after the stores' mutex
 * is released.
 */
#include "agent/memory/fact_ops.h"

#include "agent/memory/admission.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

// Compared whole with the refusal of `memory_fact_admission_check`; if the two wordings drift
// apart, the person gets the general refusal in place of the longer one below.
constexpr std::string_view BUILDER_CREDENTIAL_TEXT = "not remembered: it contains what looks like a credential";
constexpr std::string_view CREDENTIAL_SAVE_REFUSAL =
    "not saved: it looks like a credential (a key, a token, a password=…) — secrets never go into the memory, not even "
    "yours; keep them in auth.json or the environment";

MemoryWriteError message(std::string text) { return MemoryWriteError{std::move(text)}; }

std::string key_folded(std::string_view key) { return text::ascii_lower(text::trim_unicode_white_space(key)); }

// Answers deleted facts too, so callers test `deleted` themselves. The pointer leads into the
// store's own list: use it under the stores' mutex and look the key up again after a reload or a
// write.
const MemoryFact* first_with_key(const MemoryStore& store, std::string_view key)
{
    const auto it = store.key_index.find(std::string(key));
    return it == store.key_index.end() ? nullptr : &store.facts[it->second];
}

// The caller holds the stores' mutex.
void reload_both(MemoryStores& stores)
{
    memory_store_reload(stores.at(MemoryScope::Project), MemoryScope::Project);
    memory_store_reload(stores.at(MemoryScope::Global), MemoryScope::Global);
}

// The scope's file lock, after the stores adopted other memory files (which takes the lock
// itself).
Result<state::FileLock> scope_lock(SessionMemory& memory, MemoryScope scope)
{
    (void)memory_stores_reload(memory.stores, scope);
    return memory_store_lock(memory.stores, scope);
}

MemoryWriteRequest write_request(std::string text, std::string source, uint8_t pin, uint8_t kind)
{
    MemoryWriteRequest request;
    request.text = std::move(text);
    request.source = std::move(source);
    request.pinned = pin;
    request.kind = kind;
    return request;
}

// Saves into one scope, renaming the prior key inside it when it differs.
MemoryWriteResult scope_save(SessionMemory& memory, MemoryScope scope, const std::string& key, const std::string& text,
                             const std::string& source, uint8_t pin, uint8_t kind,
                             const std::optional<std::pair<std::string, uint32_t>>& prior, bool guard,
                             uint32_t guard_revision)
{
    // Held to the end of the function, so the save and the removal that make up a rename happen
    // under one lock. Being declared before the mutex guard, it is also released after it.
    Result<state::FileLock> lock = scope_lock(memory, scope);
    if (!lock)
        return std::unexpected(message(lock.error().message()));
    const std::lock_guard hold(memory.stores.mutex);
    // Both scopes are refreshed, not just the one written, because the pin limit check is handed
    // both stores.
    reload_both(memory.stores);
    MemoryStore& store = memory.stores.at(scope);
    const bool rename = prior && prior->first != key;
    if (prior) {
        // The prior fact is named as the one being replaced, since its pin goes away with this
        // write. Only an explicit pin request (1) is checked here.
        if (pin == 1)
            if (std::optional<std::string> refused =
                    memory_pin_limit_check(memory.stores, scope, key, ReplacedFact{scope, prior->first}))
                return std::unexpected(message(std::move(*refused)));
        if (auto checked = memory_expect_revision(store, scope, prior->first, prior->second); !checked)
            return std::unexpected(checked.error());
    } else if (pin == 1) {
        if (std::optional<std::string> refused = memory_pin_limit_check(memory.stores, scope, key, std::nullopt))
            return std::unexpected(message(std::move(*refused)));
    }
    // An edit of the key itself was checked against the prior revision already.
    if (!prior || rename)
        if (auto guarded = memory_create_guard(store, scope, key, guard, guard_revision); !guarded)
            return std::unexpected(guarded.error());
    // A new key starts empty: the pin and class the request leaves alone come from the old one.
    if (rename)
        if (const MemoryFact* old = first_with_key(store, prior->first); old && !old->deleted) {
            // Example: renaming a pinned rule with pin 2 and kind 3 writes the new key with pin 1
            // and kind 0. Values the request does set are kept.
            if (pin == 2)
                pin = old->pinned ? 1 : 0;
            if (kind == FACT_KIND_NONE)
                kind = old->kind;
        }
    const MemoryApplyOutcome saved =
        memory_fact_apply(store, scope, write_request(text, source, pin, kind), key, memory.project_root, std::nullopt, false);
    if (!saved.ok)
        return std::unexpected(message(saved.text));
    // A save that changed nothing is recognised only by the wording of the answer from
    // `memory_fact_apply`. If that wording changes, repeated saves count as changes in the
    // session's counters.
    if (saved.text.ends_with(")") && saved.text.find("` already says that (revision ") != std::string::npos && !rename)
        return MemoryWriteOutcome{saved.text, false};
    if (rename) {
        // The old key is removed only after the new one is written, so a failure in between leaves
        // the fact under both keys and never under none. It is looked up afresh because the save
        // has changed the store.
        if (const MemoryFact* old = first_with_key(store, prior->first); old && !old->deleted) {
            MemoryWriteRequest removal;
            removal.remove = true;
            // The last argument is the archive flag; it is false because the content lives on
            // under the new key.
            const MemoryApplyOutcome removed =
                memory_fact_apply(store, scope, removal, prior->first, memory.project_root, std::nullopt, false);
            if (!removed.ok)
                return std::unexpected(message(removed.text));
        }
        return MemoryWriteOutcome{"renamed `" + prior->first + "` to `" + key + "` (" + memory_scope_word(scope)
                                      + ", revision " + std::to_string(saved.revision) + ")",
                                  true};
    }
    return MemoryWriteOutcome{saved.text, true};
}

} // namespace

// Works in three steps, each with its own locking: check the prior fact and pick up its pin and
// class, save into the target, forget the original.
MemoryWriteResult memory_fact_move(SessionMemory& memory, const MemoryPriorIdentity& prior, MemoryScope target,
                            const std::string& key, const std::string& text, const std::string& source, uint8_t pin,
                            uint8_t kind, bool guard, uint32_t guard_revision)
{
    const MemoryScope from = prior.scope;
    {
        // This lock ends with the block, before the target's is taken. Two scopes' file locks are
        // thus never held together, and moves in opposite directions cannot wait on each other.
        Result<state::FileLock> lock = scope_lock(memory, from);
        if (!lock)
            return std::unexpected(message(lock.error().message()));
        const std::lock_guard hold(memory.stores.mutex);
        memory_store_reload(memory.stores.at(from), from);
        if (auto checked = memory_expect_revision(memory.stores.at(from), from, prior.key, prior.revision); !checked)
            return std::unexpected(checked.error());
        // What the request leaves as it is goes with the fact: its pin and its class.
        if (const MemoryFact* old = first_with_key(memory.stores.at(from), prior.key); old && !old->deleted) {
            // An unpinned original leaves the request at 2 (leave) and does not turn it into an
            // explicit unpin.
            if (pin == 2 && old->pinned)
                pin = 1;
            if (kind == FACT_KIND_NONE)
                kind = old->kind;
        }
    }
    // No prior is passed, since the original is in another scope. A live fact already under `key`
    // in the target therefore stops the move, unless the guard names its current revision.
    MemoryWriteResult saved = scope_save(memory, target, key, text, source, pin, kind, std::nullopt, guard, guard_revision);
    if (!saved)
        return saved;
    // The revision is checked again because the original was unlocked during the save. If it was
    // edited meanwhile, the forget is refused and the edit survives; the error then tells the
    // person that both copies exist.
    MemoryWriteResult forgot = memory_fact_forget_in_scope(memory, from, prior.key, true, prior.revision, false);
    if (!forgot)
        return std::unexpected(message(saved->text + ", but `" + prior.key + "` stays in the " + memory_scope_word(from)
                                       + " memory: " + memory_write_error_display(forgot.error())));
    return MemoryWriteOutcome{"moved `" + prior.key + "` from the " + memory_scope_word(from) + " memory to the "
                                  + memory_scope_word(target) + " one as `" + key + "`",
                              true};
}

// A deleted fact whose revision matches passes, so callers that need a live one must test that
// themselves. On a mismatch the conflict carries the current state: a caller who saw revision 3
// while the store is at 4 gets back 4 and the present text, or no text if the fact is deleted.
std::expected<void, MemoryWriteError> memory_expect_revision(const MemoryStore& store, MemoryScope scope,
                                                            std::string_view key, uint32_t revision)
{
    const MemoryFact* fact = first_with_key(store, key);
    if (!fact)
        return std::unexpected(message("no fact `" + std::string(key) + "` in the " + memory_scope_word(scope) + " memory"));
    if (fact->revision == revision)
        return {};
    std::optional<std::string> text;
    if (!fact->deleted)
        text = fact->text;
    return std::unexpected(MemoryWriteError{MemoryWriteConflict{std::string(key), scope, fact->revision, text, false}});
}

// Protects a live fact from being overwritten by a save that meant to create one. With a live fact
// at revision 5, guard and revision 5 pass, while no guard or revision 4 gives a conflict. A
// missing or deleted key is free to use.
std::expected<void, MemoryWriteError> memory_create_guard(const MemoryStore& store, MemoryScope scope,
                                                         std::string_view key, bool guard, uint32_t revision)
{
    const MemoryFact* fact = first_with_key(store, key);
    if (!fact || fact->deleted || (guard && fact->revision == revision))
        return {};
    return std::unexpected(MemoryWriteError{MemoryWriteConflict{std::string(key), scope, fact->revision, fact->text, true}});
}

// Returns a copy, so it stays valid once the mutex is released, but the store may move on. A
// caller that writes afterwards must let the write check the revision or look the key up again.
std::optional<MemoryFact> memory_fact_find(SessionMemory& memory, uint8_t scope, std::string_view key)
{
    const std::string wanted = key_folded(key);
    (void)memory_stores_reload(memory.stores, MemoryScope::Project);
    (void)memory_stores_reload(memory.stores, MemoryScope::Global);
    // Taken only after the two reloads above, which take the file locks themselves; the order is
    // file lock first, mutex second.
    const std::lock_guard hold(memory.stores.mutex);
    reload_both(memory.stores);
    for (const MemoryScope each : {MemoryScope::Project, MemoryScope::Global}) {
        // A scope value other than 0, 1 or 2 matches neither store and finds nothing.
        if (scope != MEMORY_SCOPE_EITHER && scope != uint8_t(each))
            continue;
        if (const MemoryFact* fact = first_with_key(memory.stores.at(each), wanted); fact && !fact->deleted)
            return *fact;
    }
    return std::nullopt;
}

// An empty `after` stands for a forgotten fact; an edit in place has the same identity on both
// sides.
void memory_change_log_push(SessionMemory& memory, MemoryFactIdentity before, std::optional<MemoryFactIdentity> after)
{
    const std::lock_guard hold(memory.pending_mutex);
    memory.pending_changes.push_back({std::move(before), std::move(after)});
}

MemoryWriteResult memory_fact_save(SessionMemory& memory, const MemorySaveRequest& request)
{
    const std::expected<std::string, std::string> key = memory_key_normalize(request.key);
    if (!key)
        return std::unexpected(message(key.error()));
    std::string source(text::trim_unicode_white_space(request.source));
    if (source.empty())
        source = "person";
    // Runs before any lock is taken, so a refused text never reaches the stores.
    if (std::optional<std::string> refused =
            memory_fact_admission_check(*key, request.text, source, memory.stores.config_dir))
        return std::unexpected(message(*refused == BUILDER_CREDENTIAL_TEXT ? std::string(CREDENTIAL_SAVE_REFUSAL) : *refused));
    const std::string text(text::trim_unicode_white_space(request.text));
    MemoryWriteResult outcome;
    std::optional<MemoryPriorIdentity> prior = request.prior;
    // Lookups compare keys exactly, so the prior key is folded before it is used as an index key.
    if (prior)
        prior->key = key_folded(prior->key);
    if (!prior)
        outcome = scope_save(memory, request.target, *key, text, source, request.pin, request.kind, std::nullopt,
                             request.guard != 0, request.guard_revision);
    else if (prior->scope != request.target)
        outcome = memory_fact_move(memory, *prior, request.target, *key, text, source, request.pin, request.kind,
                            request.guard != 0, request.guard_revision);
    else
        outcome = scope_save(memory, request.target, *key, text, source, request.pin, request.kind,
                             std::pair{prior->key, prior->revision}, request.guard != 0, request.guard_revision);
    if (!outcome)
        return outcome;
    if (outcome->changed) {
        const std::lock_guard hold(memory.activity_mutex);
        // The conditional picks which counter to increment. Only a save with neither prior nor
        // guard counts as added; a guarded save without a prior overwrites a fact the caller saw,
        // so it counts as changed.
        ++(!prior && request.guard == 0 ? memory.facts_added : memory.facts_changed);
    }
    // A save without a prior has no earlier identity to record, so nothing is pushed for it.
    if (prior)
        memory_change_log_push(memory, {prior->scope, prior->key}, MemoryFactIdentity{request.target, *key});
    return outcome;
}

// Expects a key already trimmed and lowered. It touches neither the counters nor the change log;
// that is left to `memory_fact_forget`, so the second half of a move is not counted as a forget.
MemoryWriteResult memory_fact_forget_in_scope(SessionMemory& memory, MemoryScope scope, std::string_view key,
                                              bool guard, uint32_t guard_revision, bool archive)
{
    Result<state::FileLock> lock = scope_lock(memory, scope);
    if (!lock)
        return std::unexpected(message(lock.error().message()));
    const std::lock_guard hold(memory.stores.mutex);
    MemoryStore& store = memory.stores.at(scope);
    memory_store_reload(store, scope);
    if (guard)
        if (auto checked = memory_expect_revision(store, scope, key, guard_revision); !checked)
            return std::unexpected(checked.error());
    MemoryWriteRequest removal;
    removal.remove = true;
    const MemoryApplyOutcome removed =
        memory_fact_apply(store, scope, removal, key, memory.project_root, std::nullopt, archive);
    if (!removed.ok)
        return std::unexpected(message(removed.text));
    return MemoryWriteOutcome{removed.text, true};
}

MemoryWriteResult memory_fact_forget(SessionMemory& memory, uint8_t scope, std::string_view key, bool guard,
                                     uint32_t guard_revision)
{
    const std::string wanted = key_folded(key);
    // Any value but 1 starts as project; only "either" goes on to look for the scope that has the
    // fact.
    MemoryScope target = scope == uint8_t(MemoryScope::Global) ? MemoryScope::Global : MemoryScope::Project;
    if (scope == MEMORY_SCOPE_EITHER) {
        // The locks of this lookup are gone when it returns, so the forget below reloads and, if
        // asked to guard, checks the revision again.
        const std::optional<MemoryFact> found = memory_fact_find(memory, scope, wanted);
        if (!found)
            return std::unexpected(message("no fact `" + wanted + "` in the memory"));
        target = found->scope;
    }
    MemoryWriteResult outcome = memory_fact_forget_in_scope(memory, target, wanted, guard, guard_revision, true);
    if (!outcome)
        return outcome;
    {
        const std::lock_guard hold(memory.activity_mutex);
        ++memory.facts_forgotten;
    }
    memory_change_log_push(memory, {target, wanted}, std::nullopt);
    return outcome;
}

} // namespace quarnel::agent
