// session/worker/session_rewind_job.cpp: the rewind's list, the checkpoint split, the files
// brought back and the account of what was done.
#include "session/worker/session_rewind_job.h"

#include "agent/agent_session.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "agent/attachment_rules.h"
#include "agent/journal/session_rewind.h"
#include "agent/request_prepare.h"
#include "agent/run/harness_reads.h"
#include "platform/file.h"
#include "platform/thread_start.h"
#include "session/app_event.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "state/hash/xxh64.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "tools/dispatch/tool_context.h"
#include "tools/files/checkpoints.h"
#include "tools/files/read_set.h"
#include "tools/index/service.h"
#include "session/worker/session_replace.h"
#include "session/worker/transcript_tail.h"
#include "turn/tool_batch.h"

namespace quarnel::session {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view FOLD_NOTE_HEAD =
    "<note from=\"quarnel\">Old tool calls folded away (run a tool again if needed): ";
// A file the model wrote is at most what a checkpoint could hold, many times over; a larger one
// is someone else's.
constexpr size_t REWIND_READ_LIMIT = 256u << 20;
constexpr size_t CHECK_THREADS_MAX = 8;
constexpr size_t CHECK_THREAD_STACK = 256u << 10;

struct Groups {
    std::vector<fs::path> restored, removed, left, lost;
};

uint64_t held_bytes(const tools::CheckpointContent& content)
{
    if (const auto* full = std::get_if<tools::CheckpointFull>(&content))
        return full->bytes.size();
    if (const auto* delta = std::get_if<tools::CheckpointDelta>(&content))
        return delta->middle.size();
    return 0;
}

// The entries of each path, by index, oldest first; the paths in the order they first appear.
struct EntriesByPath {
    std::vector<const fs::path*> order;
    std::unordered_map<std::string, std::vector<size_t>> of;
};

EntriesByPath entries_by_path(const std::vector<tools::CheckpointEntry>& entries)
{
    EntriesByPath by;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::vector<size_t>& list = by.of[entries[i].path.native()];
        if (list.empty())
            by.order.push_back(&entries[i].path);
        list.push_back(i);
    }
    return by;
}

// Splits the store at the sequence number: the later entries come out, the kept ones no longer
// lean on them. Under the store's lock; no file is touched.
std::vector<tools::CheckpointEntry> checkpoints_split(tools::CheckpointStore& store, uint64_t sequence)
{
    const std::lock_guard hold(store.lock);
    std::vector<tools::CheckpointEntry> kept, taken;
    for (tools::CheckpointEntry& entry : store.entries)
        (entry.step < sequence ? kept : taken).push_back(std::move(entry));
    const EntriesByPath taken_by = entries_by_path(taken);
    std::unordered_set<std::string> seen;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!seen.insert(it->path.native()).second)
            continue;
        const auto* delta = std::get_if<tools::CheckpointDelta>(&it->content);
        if (!delta)
            continue;
        // The delta was against the next newer entry, which is gone: rebuild it whole.
        const auto found = taken_by.of.find(it->path.native());
        const tools::CheckpointContent base =
            found == taken_by.of.end() ? tools::CheckpointContent(tools::CheckpointNotKept{})
                                       : tools::checkpoint_content_of(taken, found->second);
        std::optional<std::string> whole;
        if (const auto* full = std::get_if<tools::CheckpointFull>(&base))
            whole = tools::delta_apply(full->bytes, delta->prefix, delta->suffix, delta->middle);
        it->content = whole ? tools::CheckpointContent(tools::CheckpointFull{std::move(*whole)})
                            : tools::CheckpointContent(tools::CheckpointNotKept{});
    }
    store.entries = std::move(kept);
    store.current_step = sequence;
    store.stored_bytes = 0;
    for (const tools::CheckpointEntry& entry : store.entries)
        store.stored_bytes += held_bytes(entry.content);
    return taken;
}

// The newest entry of a path whose change succeeded. A later change that failed (an edit whose
// old text was not found) left the file as that write made it, so the write is what is judged
// and undone; none when no change of the path succeeded.
const tools::CheckpointEntry* newest_written(const std::vector<tools::CheckpointEntry>& taken,
                                             const std::vector<size_t>& of_path)
{
    for (auto at = of_path.rbegin(); at != of_path.rend(); ++at)
        if (taken[*at].after_hash)
            return &taken[*at];
    return nullptr;
}

// Each file the model wrote since the point goes back to what it was, unless someone changed it
// since. The files to restore are written as one batch (one device flush for all of them, each
// file whole or untouched), the removals' directories flushed once each.
void files_bring_back(const std::vector<tools::CheckpointEntry>& taken, Groups& groups)
{
    const EntriesByPath by = entries_by_path(taken);
    // The file each write reached: the tools wrote through a link to the file it names, and the
    // write back follows it too, so the check and a removal look there; the link itself is
    // never read as the file nor removed.
    std::vector<fs::path> targets(by.order.size());
    for (size_t i = 0; i < by.order.size(); ++i)
        targets[i] = state::resolve_symlink_target(*by.order[i]).value_or(*by.order[i]);
    // What each file holds now, several read at once (a rewind may look at a thousand), each
    // hashed as it is read rather than held whole.
    std::vector<std::optional<uint64_t>> now_hashes(by.order.size());
    platform::run_spread(by.order.size(), CHECK_THREADS_MAX, CHECK_THREAD_STACK, [&](size_t i) {
        if (!newest_written(taken, by.of.at(by.order[i]->native())))
            return;
        state::Xxh64State hash = state::xxh64_start();
        if (state::regular_file_read_pieces_no_follow(targets[i], REWIND_READ_LIMIT,
                                                      [&](std::string_view piece) { state::xxh64_update(hash, piece); }))
            now_hashes[i] = state::xxh64_digest(hash);
    });
    std::vector<fs::path> to_write;
    std::vector<std::string> contents;
    std::vector<std::pair<fs::path, fs::path>> to_remove; // as recorded, and the file to remove
    for (size_t i = 0; i < by.order.size(); ++i) {
        const fs::path* path = by.order[i];
        const std::vector<size_t>& of_path = by.of.at(path->native());
        const tools::CheckpointEntry* newest = newest_written(taken, of_path);
        if (!newest)
            continue;
        if (now_hashes[i] != newest->after_hash) {
            groups.left.push_back(*path);
            continue;
        }
        tools::CheckpointContent before = tools::checkpoint_content_of(taken, of_path);
        if (std::holds_alternative<tools::CheckpointAbsent>(before)) {
            to_remove.emplace_back(*path, targets[i]);
        } else if (auto* full = std::get_if<tools::CheckpointFull>(&before)) {
            to_write.push_back(*path);
            contents.push_back(std::move(full->bytes));
        } else {
            groups.lost.push_back(*path);
        }
    }
    std::vector<state::AtomicWrite> batch;
    batch.reserve(to_write.size());
    for (size_t i = 0; i < to_write.size(); ++i)
        batch.push_back({to_write[i], contents[i]});
    const std::vector<Result<void>> written = state::write_files_atomic(batch);
    for (size_t i = 0; i < to_write.size(); ++i)
        (written[i] ? groups.restored : groups.lost).push_back(to_write[i]);
    std::set<fs::path> removed_dirs;
    for (const auto& [path, target] : to_remove) {
        if (platform::remove_file(target)) {
            groups.removed.push_back(path);
            removed_dirs.insert(target.has_parent_path() ? target.parent_path() : fs::path("."));
        } else {
            groups.lost.push_back(path);
        }
    }
    for (const fs::path& dir : removed_dirs)
        (void)platform::sync_directory(dir);
}

std::string account_text(const Groups& groups)
{
    std::vector<std::string> parts;
    if (!groups.restored.empty())
        parts.push_back(state::translate_filled("restored {}", {tools::paths_joined(groups.restored)}));
    if (!groups.removed.empty())
        parts.push_back(state::translate_filled("removed {}", {tools::paths_joined(groups.removed)}));
    if (!groups.left.empty())
        parts.push_back(state::translate_filled("left {} \xE2\x80\x94 changed since the model wrote them",
                                                {tools::paths_joined(groups.left)}));
    if (!groups.lost.empty())
        parts.push_back(state::translate_filled("could not bring back {} \xE2\x80\x94 too large to keep",
                                                {tools::paths_joined(groups.lost)}));
    if (parts.empty())
        return state::ui_text("no file the model wrote since then");
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i ? "; " : "") + parts[i];
    return text;
}

std::string short_hash(const std::string& sha)
{
    return sha.size() <= 7 ? sha : sha.substr(0, 7);
}

std::string commits_sentence(const std::vector<agent::AnchoredCommit>& commits)
{
    const bool one = commits.size() == 1;
    std::string hashes;
    for (size_t i = 0; i < commits.size(); ++i)
        hashes += (i ? ", " : "") + short_hash(commits[i].sha);
    return state::translate_filled(one ? "commit {} stays; `git reset --soft {}~1` brings it back"
                                       : "commits {} stay; `git reset --soft {}~1` brings them back",
                                   {hashes, short_hash(commits.front().sha)});
}

bool carries_fold_note(const ai::ChatMessage& message)
{
    for (const ai::ContentBlock& block : message.blocks)
        if (const auto* text = std::get_if<ai::TextBlock>(&block); text && text->text.find(FOLD_NOTE_HEAD) != std::string::npos)
            return true;
    return false;
}

// The history cut before index T, with what the agent derives from it made to match.
void history_cut(agent::AgentState& agent, size_t t)
{
    agent.history.resize(std::min(t, agent.history.size()));
    agent::agent_history_readings_forget(agent);
    agent.pending_inserts.clear();
    agent.pending_compaction.reset();
    agent.exchange_stopped = false;
    agent.goal_text = agent::history_goal_text_find(agent.history);
    // The fold goes on from after the last fold note that is left; positions past the end go.
    agent::RequestFoldBook& fold = agent::agent_turn_scratch(agent).assembly.fold;
    fold.keep_index = 0;
    for (size_t i = agent.history.size(); i > 0; --i)
        if (carries_fold_note(agent.history[i - 1])) {
            fold.keep_index = i;
            break;
        }
    fold.previous_keep = std::min(fold.previous_keep, agent.history.size());
    std::erase_if(fold.marks, [&](size_t mark) { return mark > agent.history.size(); });
    fold.history_changed = true;
    agent::agent_agy_history_rewritten(agent);
}

} // namespace

std::vector<PersonMessage> person_messages(const std::vector<ai::ChatMessage>& history, uint64_t before, size_t from)
{
    std::vector<PersonMessage> found;
    for (size_t i = from; i < history.size(); ++i)
        if (const std::optional<std::string_view> words = agent::person_words_of(history[i]))
            found.push_back({i, before + found.size(), std::string(*words)});
    return found;
}

namespace {

// The person's messages a compaction summarised away: the writes made while answering them keep
// their numbers, and the messages after them are numbered on from there.
uint64_t persons_compacted_away(agent::AgentState& agent)
{
    return agent::agent_turn_scratch(agent).assembly.fold.persons_folded_away;
}

// A history that opens with a compaction's summary: that message is the program's account of
// what went before, never a message of the person's to go back to, and it is not counted.
size_t first_person_place(agent::AgentState& agent)
{
    return agent::agent_turn_scratch(agent).assembly.history_installed && !agent.history.empty() ? 1 : 0;
}

} // namespace

uint64_t next_person_sequence(agent::AgentState& agent)
{
    return persons_compacted_away(agent) + person_messages(agent.history, 0, first_person_place(agent)).size();
}

AppEvent session_rewind_job(agent::AgentState& agent, agent::LiveSession* journal, uint64_t mode, uint64_t n)
{
    const std::vector<PersonMessage> messages =
        person_messages(agent.history, persons_compacted_away(agent), first_person_place(agent));
    const std::shared_ptr<tools::ToolContext> tools = turn::agent_tool_context(agent);
    tools::CheckpointStore* store = tools ? tools->checkpoints.get() : nullptr;
    if (mode != REWIND_GO_BACK) {
        AppEventRewindPoints list;
        for (const PersonMessage& message : messages) {
            const uint64_t files = store ? tools::checkpoint_files_changed_since(*store, message.sequence) : 0;
            list.points.push_back({message.text, uint32_t(std::min<uint64_t>(files, UINT32_MAX))});
        }
        return list;
    }
    if (n < 1 || n > messages.size())
        return AppEventNotice{
            state::translate_filled("rewind: there is no message {} of yours; `/rewind` \xE2\x80\x94 the list", {std::to_string(n)})};
    const PersonMessage& chosen = messages[n - 1];
    // The message is checked before anything moves, the journal's head included.
    const std::optional<std::string_view> still = chosen.index < agent.history.size()
                                                      ? agent::person_words_of(agent.history[chosen.index])
                                                      : std::nullopt;
    if (!still)
        return AppEventNotice{state::translate_filled("rewind: there is no message {} of yours", {std::to_string(n)})};
    const std::string message_text(*still);

    std::vector<agent::AnchoredCommit> commits;
    if (journal) {
        Result<agent::RewindResult> moved = agent::session_rewind(*journal, chosen.index);
        if (!moved)
            return AppEventNotice{"rewind: the session's journal would not go back: " + moved.error().message()};
        commits = std::move(moved->commits_to_undo);
    }

    Groups groups;
    if (store) {
        const std::vector<tools::CheckpointEntry> taken = checkpoints_split(*store, chosen.sequence);
        files_bring_back(taken, groups);
    }
    if (tools && tools->code_index)
        tools::service_hook_invoke(*tools->code_index);
    if (tools && tools->read_set) {
        for (const fs::path& path : groups.restored)
            tools::readset_forget(*tools->read_set, path);
        for (const fs::path& path : groups.removed)
            tools::readset_forget(*tools->read_set, path);
    }

    history_cut(agent, chosen.index);
    // The todo list goes back with the conversation: to the journal's list at that point, and
    // to none before the first message.
    if (journal)
        todo_replace(agent, journal->recorded_todo.value_or(std::vector<agent::TodoStep>{}));
    else if (n == 1)
        todo_replace(agent, {});
    std::string text = state::translate_filled("back to before your message {}: {} \xC2\xB7 what bash changed stays as it is",
                                               {std::to_string(n), account_text(groups)});
    if (!commits.empty())
        text += " \xC2\xB7 " + commits_sentence(commits);

    const size_t start = history_tail_start(agent.history);
    SessionHistory shown;
    if (start < agent.history.size())
        shown.groups.emplace_back(agent.history.begin() + static_cast<std::ptrdiff_t>(start), agent.history.end());
    // The follow-up lists offered among the messages that stay, their turns' signatures, and the
    // commits and proof results made in them are drawn again with them.
    if (journal) {
        shown.offers = replayed_offers(*journal, start, agent.history.size());
        shown.signatures = replayed_signatures(*journal, start, agent.history.size());
        shown.commits = replayed_commits(*journal, start, agent.history.size());
        shown.lean_results = replayed_lean_results(*journal, start, agent.history.size());
    }
    return AppEventSessionRewound{std::move(shown), std::move(text), message_text};
}

} // namespace quarnel::session
