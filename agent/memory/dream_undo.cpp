/*
 * Reverts a dream pass by appending new revisions to the project memory, not by rewriting old
 * ones. The pass number is mapped to a slot, that slot's change journal is parsed, and its records
 * are replayed backwards against a freshly reloaded store. Revision numbers decide whether a fact
 * is still as the pass left it; if not, it is skipped. Each successful append is remembered, so
 * that the activity counters can be updated and listeners told once the store's locks are
 * released.
 */
#include "agent/memory/dream_undo.h"

#include "agent/memory/dream_files.h"
#include "agent/memory/dream_notices.h"
#include "agent/memory/dream_state.h"
#include "agent/memory/records.h"
#include "state/fs/text_file.h"
#include "state/lang/ui_text.h"

#include <algorithm>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

namespace {

bool undo_line_blank(std::string_view line)
{
    return line.find_first_not_of(" \t\r\n\f") == std::string_view::npos;
}

// Keeps the records in file order, which the caller relies on when it walks them backwards. Blank
// and malformed lines are dropped without failing the undo.
std::vector<DreamChange> undo_records(std::string_view text)
{
    std::vector<DreamChange> records;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (undo_line_blank(line))
            continue;
        if (std::optional<DreamChange> change = dream_change_parse(line))
            records.push_back(std::move(*change));
    }
    return records;
}

// A fact changed several times by one pass has several records, yet must count as one key.
void add_once(std::vector<std::string>& keys, const std::string& key)
{
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
        keys.push_back(key);
}

uint32_t saturating_count(size_t count)
{
    return count > UINT32_MAX ? UINT32_MAX : uint32_t(count);
}

// One write of the undo: whether the fact was live before and after it, and its revisions.
struct UndoWrite {
    bool live_before = false;
    uint32_t old_revision = 0;
    bool live_after = false;
    uint32_t new_revision = 0;
};

} // namespace

std::expected<DreamUndoCounts, std::string> dream_pass_undo(SessionMemory& memory, const std::filesystem::path& dir,
                                                            uint64_t pass)
{
    // Held until the function returns, so no pass can start and change the state file or reuse the
    // slot while its journal is being replayed.
    const std::optional<state::FileLock> dream_lock = auto_dream_lock(dir);
    if (!dream_lock)
        return std::unexpected(
            state::ui_text("auto-dream: a pass is running; `/memory dream stop` first"));
    const DreamState dream = dream_state_read(dir);
    // The number is capped at 255 before narrowing, so asking for pass 256 does not produce a
    // notice about pass 0.
    if (pass < 1 || pass > DREAM_SLOTS || dream.last == 0 || dream.last > DREAM_SLOTS)
        return std::unexpected(auto_dream_no_pass_notice(uint8_t(std::min<uint64_t>(pass, 255))));
    // Counts back from the last slot around the ring; adding DREAM_SLOTS first keeps the unsigned
    // subtraction from going below zero. With `last` 3, pass 1 gives 16 % 14 + 1 = 3, and pass 4
    // gives 13 % 14 + 1 = 14.
    const uint8_t slot = uint8_t((dream.last + DREAM_SLOTS - pass) % DREAM_SLOTS + 1);
    if (!memory_store_path_locked(memory.stores, MemoryScope::Project))
        return std::unexpected(std::string("this memory is off"));
    const std::filesystem::path journal = dream_pass_files(dir, slot).first;
    const Result<std::string> text = state::read_text_file(journal.string(), MEMORY_FILE_MAX_BYTES);
    if (!text)
        return std::unexpected(dream_journal_missing_text(journal, text.error()));
    const std::vector<DreamChange> records = undo_records(*text);

    Result<state::FileLock> memory_lock = memory_store_lock(memory.stores, MemoryScope::Project);
    if (!memory_lock)
        return std::unexpected(memory_lock.error().message());
    std::vector<std::string> restored;
    std::vector<std::string> skipped;
    std::vector<UndoWrite> writes;
    std::optional<std::string> failure;
    {
        const std::lock_guard hold(memory.stores.mutex);
        MemoryStore& store = memory.stores.at(MemoryScope::Project);
        // Done under both locks, so the revisions compared below include what other processes
        // wrote to the file.
        memory_store_reload(store, MemoryScope::Project);
        // key -> (revision this undo wrote, revision the next older record expects)
        std::map<std::string, std::pair<uint32_t, uint32_t>> written;
        // Newest first, because each record holds the fact as it was just before that one change;
        // the oldest record must be applied last to end at the state before the pass.
        for (auto record = records.rbegin(); record != records.rend(); ++record) {
            const auto found = store.key_index.find(record->key);
            uint32_t base = 0;
            UndoWrite change;
            if (found != store.key_index.end()) {
                const MemoryFact& fact = store.facts[found->second];
                uint32_t compared = fact.revision;
                // An earlier step of this undo raised the revision itself, so the older record is
                // compared with the revision it expects. Say the pass took a fact from 3 to 4,
                // then to 5: undoing the second change writes 6 and notes 4, and the first record,
                // whose `after_rev` is 4, then matches and writes 7.
                if (const auto mine = written.find(record->key);
                    mine != written.end() && fact.revision == mine->second.first)
                    compared = mine->second.second;
                if (compared != record->after_rev) {
                    add_once(skipped, record->key);
                    continue;
                }
                base = std::max(fact.revision, record->after_rev);
                change.live_before = !fact.deleted;
                change.old_revision = fact.revision;
            } else if (record->deleted) {
                base = record->after_rev;
            } else {
                add_once(skipped, record->key);
                continue;
            }
            MemoryLine line;
            if (record->before) {
                line = *record->before;
                line.key = record->key;
            } else {
                // The pass made the fact: taking it back deletes it.
                line.key = record->key;
                line.deleted = true;
            }
            line.at = memory_now_seconds();
            // Always above both the current and the recorded revision, so the restored text counts
            // as a newer change even though its content is older.
            line.revision = base + 1;
            if (Result<void> appended = memory_store_append(store, MemoryScope::Project, std::span(&line, 1));
                !appended) {
                // Stops at the first refused write, but falls through to the counting and the
                // notification, because the earlier writes stay in the store.
                failure = appended.error().message();
                break;
            }
            // A verification or a new source alone keeps the revision: the record before this one
            // left what this one found.
            const uint32_t older = record->before ? record->before->revision
                                                  : (record->after_rev == 0 ? 0 : record->after_rev - 1);
            written[record->key] = {base + 1, older};
            add_once(restored, record->key);
            change.live_after = !line.deleted;
            change.new_revision = base + 1;
            writes.push_back(change);
        }
    }
    memory_lock->release();
    {
        const std::lock_guard hold(memory.activity_mutex);
        // Counts by liveness before and after each write: bringing back a deleted fact is an
        // addition, and removing one the pass created is a forgetting. A key written twice is
        // counted for both writes.
        for (const UndoWrite& change : writes) {
            if (change.live_before && change.live_after && change.old_revision != change.new_revision)
                ++memory.facts_changed;
            else if (change.live_before && !change.live_after)
                ++memory.facts_forgotten;
            else if (!change.live_before && change.live_after)
                ++memory.facts_added;
        }
    }
    if (!restored.empty())
        memory_store_notify(memory);
    if (failure)
        return std::unexpected(std::move(*failure));
    // A key may be restored by a newer record and then skipped at an older one; it is reported
    // only as restored.
    std::erase_if(skipped, [&](const std::string& key) {
        return std::find(restored.begin(), restored.end(), key) != restored.end();
    });
    return DreamUndoCounts{saturating_count(restored.size()), saturating_count(skipped.size()), slot};
}

} // namespace quarnel::agent
