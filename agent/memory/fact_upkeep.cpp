/*
 * Promotes, pins, classifies and restamps facts already stored, reads a key's history from the
 * file, and runs memory jobs on a detached thread. The changes to an existing fact start from a
 * copy of its whole line, alter some fields and append the result under the file lock and the
 * stores' mutex. A worker stores its result in the job slot before it sends the store
 * notification, so a listener that then looks at the slot finds it filled.
 */
#include "agent/memory/fact_upkeep.h"

#include "agent/memory/admission.h"
#include "agent/memory/records.h"
#include "json/writer.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/thread_start.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <fstream>

namespace quarnel::agent {

namespace {

// 1 << 20 is 1048576 bytes, 1 MiB, for the job thread's stack.
constexpr size_t JOB_STACK_BYTES = size_t(1) << 20;

MemoryWriteError upkeep_message(std::string text) { return MemoryWriteError{std::move(text)}; }

// Must fold keys just as `key_folded` in fact_ops.cpp does, or a fact saved there would not be
// found here.
std::string upkeep_key(std::string_view key) { return text::ascii_lower(text::trim_unicode_white_space(key)); }

// Rewrites the live fact of `key` in the fact's scope with one field changed, keeping its
// revision and time; `change` answers false when there is nothing to change.
template <class Change>
MemoryWriteResult fact_flag_write(SessionMemory& memory, MemoryScope scope, const std::string& key, bool pinning,
                                  Change&& change)
{
    (void)memory_stores_reload(memory.stores, scope);
    // File lock first, mutex second, as in fact_ops.cpp; the opposite order in one place could
    // deadlock two writers.
    Result<state::FileLock> lock = memory_store_lock(memory.stores, scope);
    if (!lock)
        return std::unexpected(upkeep_message(lock.error().message()));
    const std::lock_guard hold(memory.stores.mutex);
    memory_store_reload(memory.stores.at(MemoryScope::Project), MemoryScope::Project);
    memory_store_reload(memory.stores.at(MemoryScope::Global), MemoryScope::Global);
    // Only setting a pin can exceed the limit, so unpinning and class changes skip the check.
    if (pinning)
        if (std::optional<std::string> refused = memory_pin_limit_check(memory.stores, scope, key, std::nullopt))
            return std::unexpected(upkeep_message(std::move(*refused)));
    MemoryStore& store = memory.stores.at(scope);
    // The caller found the fact under an earlier lock, so it may have been deleted since and is
    // looked up again.
    const auto it = store.key_index.find(key);
    if (it == store.key_index.end() || store.facts[it->second].deleted)
        return std::unexpected(upkeep_message("no fact `" + key + "`"));
    // The copy carries the fields that do not change. Because the revision stays too, someone who
    // read the fact before a pin or class change can still save an edit with the revision they
    // saw.
    MemoryLine line = memory_line_from_fact(store.facts[it->second]);
    change(line);
    if (Result<void> appended = memory_store_append(store, scope, std::span(&line, 1)); !appended)
        return std::unexpected(upkeep_message(appended.error().message()));
    // The text is left empty for the caller, which knows what was changed.
    return MemoryWriteOutcome{"", true};
}

} // namespace

MemoryWriteResult memory_fact_promote(SessionMemory& memory, std::string_view key)
{
    if (text::trim_unicode_white_space(key).empty())
        return std::unexpected(upkeep_message(state::ui_text("promote needs a fact key")));
    const std::string wanted = upkeep_key(key);
    const std::optional<MemoryFact> fact = memory_fact_find(memory, uint8_t(MemoryScope::Project), wanted);
    if (!fact) {
        // Looked up only to tell a fact that is already global from a key that exists nowhere.
        if (memory_fact_find(memory, uint8_t(MemoryScope::Global), wanted))
            return std::unexpected(upkeep_message(state::translate_filled("`{}` is already in global memory", {wanted})));
        return std::unexpected(upkeep_message(state::translate_filled("no project fact `{}`", {wanted})));
    }
    // A pinned fact asks for a pin, which puts it through the limit check of the target; otherwise
    // 2 leaves the pin alone. With no guard, a live global fact under the same key stops the
    // promotion.
    return memory_fact_move(memory, {wanted, MemoryScope::Project, fact->revision}, MemoryScope::Global, wanted,
                            fact->text, fact->source, fact->pinned ? 1 : 2, fact->kind, false, 0);
}

MemoryWriteResult memory_fact_set_pinned(SessionMemory& memory, uint8_t scope, std::string_view key, bool pin)
{
    const std::string wanted = upkeep_key(key);
    const std::optional<MemoryFact> fact = memory_fact_find(memory, scope, wanted);
    if (!fact)
        return std::unexpected(upkeep_message("no fact `" + wanted + "`"));
    const char* word = pin ? "pinned" : "unpinned";
    // Nothing is written when the pin already stands as asked, so repeated calls do not grow the
    // file.
    if (fact->pinned == pin)
        return MemoryWriteOutcome{"`" + wanted + "` is already " + word, false};
    MemoryWriteResult written =
        fact_flag_write(memory, fact->scope, wanted, pin, [pin](MemoryLine& line) { line.pinned = pin; });
    if (written)
        written->text = std::string(word) + " `" + wanted + "` (" + memory_scope_word(fact->scope) + ")";
    return written;
}

MemoryWriteResult memory_fact_set_class(SessionMemory& memory, uint8_t scope, std::string_view key, uint8_t kind)
{
    const std::string wanted = upkeep_key(key);
    const std::optional<MemoryFact> fact = memory_fact_find(memory, scope, wanted);
    if (!fact)
        return std::unexpected(upkeep_message("no fact `" + wanted + "`"));
    const std::string name(fact_kind_name(kind));
    if (fact->kind == kind)
        return MemoryWriteOutcome{"`" + wanted + "` is already class `" + name + "`", false};
    MemoryWriteResult written = fact_flag_write(memory, fact->scope, wanted, false, [kind](MemoryLine& line) { line.kind = kind; });
    if (!written)
        return written;
    // `memory_job_run` has no job for class changes, so this method sends the notification that
    // jobs get there. The locks were released when `fact_flag_write` returned.
    memory_store_notify(memory);
    written->text = "set `" + wanted + "` (" + memory_scope_word(fact->scope) + ") to class `" + name + "`";
    return written;
}

// Refreshes what the fact recorded of its source files without touching its text or revision. The
// caller passes the revision it saw, so a fact edited since is not stamped as if its new text had
// been looked at.
MemoryWriteResult memory_fact_restamp(SessionMemory& memory, MemoryScope scope, std::string_view key,
                                      uint32_t expected_revision)
{
    const std::string wanted = upkeep_key(key);
    MemoryWriteResult outcome;
    {
        // Both locks end with this block, so the notification after it is sent without them.
        Result<state::FileLock> lock = memory_store_lock(memory.stores, scope);
        if (!lock)
            return std::unexpected(upkeep_message(lock.error().message()));
        const std::lock_guard hold(memory.stores.mutex);
        MemoryStore& store = memory.stores.at(scope);
        memory_store_reload(store, scope);
        if (auto checked = memory_expect_revision(store, scope, wanted, expected_revision); !checked)
            return std::unexpected(checked.error());
        const auto it = store.key_index.find(wanted);
        // Needed after the revision check, which lets a deleted fact with a matching revision
        // through.
        if (it == store.key_index.end() || store.facts[it->second].deleted)
            return std::unexpected(upkeep_message("no fact `" + wanted + "` in the " + memory_scope_word(scope) + " memory"));
        const MemoryFact& fact = store.facts[it->second];
        // Only project facts are tested for a source that is gone; for them the old stamps are
        // kept and the person is asked to act.
        if (scope == MemoryScope::Project) {
            MemoryFileCache cache;
            if (memory_anchors_check(fact, memory.project_root, cache) == MemorySourceState::Gone)
                return std::unexpected(
                    upkeep_message("source for `" + wanted + "` is gone: update `--source` or delete it"));
        }
        MemoryLine line = memory_line_from_fact(fact);
        memory_line_stamp_from_source(line, memory.project_root);
        // Made into text before the append, so `fact`, a reference into the store, is not read
        // after the store has changed.
        const std::string revision = std::to_string(fact.revision);
        // `line` began as a copy of the fact, so a difference here can only come from the new
        // stamps. Without one, nothing is appended and the verification time stays as it was.
        if (line.file_stamp == fact.file_stamp && line.ms == fact.ms && line.an == fact.an)
            return MemoryWriteOutcome{"`" + wanted + "` stamps are already current (revision " + revision + ")", false};
        line.va = memory_now_seconds();
        if (Result<void> appended = memory_store_append(store, scope, std::span(&line, 1)); !appended)
            return std::unexpected(upkeep_message(appended.error().message()));
        outcome = MemoryWriteOutcome{"refreshed `" + wanted + "` (" + memory_scope_word(scope) + ", revision " + revision + ")", true};
    }
    memory_store_notify(memory);
    return outcome;
}

// Reads the file itself and not the store, and returns the lines of the key in file order,
// deletions included. Pin, class and stamp changes append lines too, so one revision can appear
// several times. The result is empty when there is no path or the file cannot be opened.
std::vector<MemoryFact> memory_fact_history(SessionMemory& memory, MemoryScope scope, std::string_view key)
{
    std::vector<MemoryFact> states;
    const std::optional<std::filesystem::path> file = memory_store_path_locked(memory.stores, scope);
    if (!file)
        return states;
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return states;
    const std::string wanted = upkeep_key(key);
    std::string line;
    uint64_t bytes = 0;
    // The size is tested before the current line is counted, so the line that crosses the limit is
    // still read and the next one is not. The added 1 stands for the newline that `getline`
    // removes.
    while (std::getline(in, line) && bytes <= MEMORY_FILE_MAX_BYTES) {
        bytes += line.size() + 1;
        std::optional<MemoryLine> parsed = memory_line_parse(line);
        // A line that does not parse is skipped and does not end the history.
        if (!parsed || parsed->key != wanted)
            continue;
        states.push_back(memory_fact_from_line(std::move(*parsed), scope));
    }
    return states;
}

// Appends one line to the archive beside the memory, marking the key with x = 1 and the current
// time: for key `build` at second 1000 it is {"k":"build","x":1,"aa":1000}.
Result<void> memory_archive_release_append(const std::filesystem::path& memory_file, std::string_view key)
{
    const std::filesystem::path archive = memory_archive_path(memory_file);
    json::JsonWriter writer;
    json::jsonw_begin_object(writer);
    json::jsonw_key(writer, "k");
    json::jsonw_string(writer, key);
    json::jsonw_key(writer, "x");
    json::jsonw_u64(writer, 1);
    json::jsonw_key(writer, "aa");
    json::jsonw_u64(writer, memory_now_seconds());
    json::jsonw_end_object(writer);
    // The newline goes into the same buffer, so record and line end are handed over in one call.
    writer.buffer.push_back('\n');
    const auto failed = [&](const Error& error) {
        return std::unexpected(Error(ErrorKind::Io, "could not update archive " + archive.string() + ": " + error.message()));
    };
    Result<platform::Fd> file = platform::open_append_create(archive);
    if (!file)
        return failed(file.error());
    if (Result<void> written = platform::write_all(file->get(), writer.buffer); !written)
        return failed(written.error());
    return {};
}

// A restored fact counts as an added one.
void memory_restored_count_bump(SessionMemory& memory)
{
    const std::lock_guard hold(memory.activity_mutex);
    ++memory.facts_added;
}

void memory_stores_reload_notify(SessionMemory& memory)
{
    bool changed = memory_stores_reload(memory.stores, MemoryScope::Project);
    // The reload stands left of `||` on purpose: with `changed` first, a change in the project
    // store would skip reloading the global one.
    changed = memory_stores_reload(memory.stores, MemoryScope::Global) || changed;
    if (changed)
        memory_store_notify(memory);
}

std::optional<std::string> memory_recall_preview(SessionMemory& memory, std::string_view text,
                                                 std::vector<ShownFact>& told, uint64_t now)
{
    // Receives what recall puts in this list and is dropped on return; `told` belongs to the
    // caller and outlives the call.
    std::vector<ShownFact> pointers;
    return memory_recall_for_message(memory, text, {}, RecallLists{&told, {}, {}, &pointers}, now);
}

void memory_job_run(const std::shared_ptr<SessionMemory>& memory, MemoryJobSlot& slot, const MemoryJob& job)
{
    // A reload produces no result, so the slot is left untouched. It notifies even if nothing
    // changed, unlike `memory_stores_reload_notify`.
    if (std::holds_alternative<MemoryReloadJob>(job)) {
        (void)memory_stores_reload(memory->stores, MemoryScope::Project);
        (void)memory_stores_reload(memory->stores, MemoryScope::Global);
        memory_store_notify(*memory);
        return;
    }
    const MemoryWriteResult outcome = std::visit(
        [&](const auto& inputs) -> MemoryWriteResult {
            using T = std::decay_t<decltype(inputs)>;
            // A job type without a branch here ends in the last `else` and reports success with an
            // empty text, so a new type needs its own branch.
            if constexpr (std::is_same_v<T, MemorySaveJob>)
                return memory_fact_save(*memory, inputs.request);
            else if constexpr (std::is_same_v<T, MemoryForgetJob>)
                return memory_fact_forget(*memory, inputs.scope, inputs.key, inputs.guard, inputs.guard_revision);
            else if constexpr (std::is_same_v<T, MemoryPromoteJob>)
                return memory_fact_promote(*memory, inputs.key);
            else if constexpr (std::is_same_v<T, MemoryPinJob>)
                return memory_fact_set_pinned(*memory, inputs.scope, inputs.key, inputs.pin);
            else
                return MemoryWriteOutcome{};
        },
        job);
    {
        // Held only while the result is stored and released before the notification, so a listener
        // can take it at once.
        const std::lock_guard hold(slot.mutex);
        if (outcome)
            slot.outcome = outcome->text;
        else
            slot.outcome = outcome.error();
    }
    memory_store_notify(*memory);
}

bool memory_worker_spawn(std::shared_ptr<SessionMemory> memory, std::shared_ptr<MemoryJobSlot> slot, MemoryJob job)
{
    // `slot` is moved into the thread's function, so a second reference is kept for reporting a
    // failed start.
    const std::shared_ptr<MemoryJobSlot> kept = slot;
    // The function owns the session and the slot through shared pointers, which keeps both alive
    // until the detached job ends, even if the caller has let go of them.
    const Result<void> started = platform::thread_start_detached(
        "", JOB_STACK_BYTES, [memory = std::move(memory), slot = std::move(slot), job = std::move(job)] {
            memory_job_run(memory, *slot, job);
        });
    if (started)
        return true;
    // No job runs on this path and no notification is sent; the caller learns of the failure from
    // `false` and finds the reason in the slot.
    const std::lock_guard hold(kept->mutex);
    kept->outcome = MemoryWriteError{"could not start the memory job: " + started.error().message()};
    return false;
}

} // namespace quarnel::agent
