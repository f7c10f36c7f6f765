// agent/journal/branch_replay.h: one branch of a journal's record tree replayed into a session's
// history and state: its records read through a window that slides back through the file,
// applied oldest first (the newest record of each state kind wins), the persona carried over a
// compaction, orphaned results dropped and unanswered calls answered; the caller's thread.
#pragma once

#include "agent/history_facts.h"
#include "agent/journal/live_session.h"
#include "agent/journal/tree_index.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The records of a branch path, oldest first, as read.
struct BranchRecords {
    std::vector<SessionRecord> records; // from where the history begins (a meta record left out)
    uint32_t broken_links = 0;          // gaps in the chain and records that no longer parse
    uint64_t newest_time = 0;           // of the newest record read
    uint64_t last_answer_time = 0;      // of the newest assistant message
    uint64_t last_answer_input = 0;     // its usage's input tokens
    std::optional<MetaRecord> root_meta;
    bool summarized = false; // the walk stopped at a summary or a compaction
};
// Reads the records of `path` (leaf first, as session_tree_branch_path gives it). Lines of a
// class this version does not know are not read; a compaction that does not parse fails with
// "invalid compact snapshot: {error}; resume its parent {parent}". A persona carried just
// before the compaction or summary where the walk stopped comes first when the branch sets none.
Result<BranchRecords> branch_records_read(const std::vector<TreeIndexEntry>& entries,
                                          const std::vector<const TreeIndexEntry*>& path,
                                          const std::filesystem::path& journal);

// The history of a branch's records (oldest first), and the state beside it; a pick answers the
// nearest older offer unless a message lies between them.
std::vector<ai::ChatMessage> journal_branch_replay(const std::vector<SessionRecord>& records, ReplayedState& state);
// The same over records given up: their messages move into the history instead of being copied.
std::vector<ai::ChatMessage> journal_branch_replay(std::vector<SessionRecord>&& records, ReplayedState& state);

// A replayed branch.
struct BranchState {
    std::vector<ai::ChatMessage> messages;
    ReplayedState state;
    // What the results read as cleared (FoldClearedResults::Cleared) held beyond their cleared
    // text: the facts' counts, kept from the checkpoint, still count it.
    uint64_t cleared_bytes = 0;
    bool summarized = false;
    uint64_t newest_time = 0;
    uint64_t last_answer_time = 0;
    uint64_t last_answer_input = 0;
    uint32_t broken_links = 0;
    bool ends_with_tool_results = false;
    std::optional<MetaRecord> root_meta;
    // What the messages show a use of, when a checkpoint kept it; none when not read.
    std::optional<HistoryFacts> facts;
    // The checkpoint's bytes, made again at the head and not written yet.
    std::optional<std::string> checkpoint;
};
// The journal's checkpoint opened at the start of a resume, before the journal's lock is taken
// and its index repaired: a checkpoint is only ever replaced whole, so what is mapped stays as it
// was, and it is taken only once it is found to serve the branch as the journal holds it.
// `results` says how the checkpoint's results that its recorded folds clear are read
// (agent/journal/branch_checkpoint.h): already cleared only for a resume that replays those folds
// before anything reads the history, and put back wherever the branch would not clear them so.
class BranchCheckpointAhead;
std::shared_ptr<BranchCheckpointAhead>
branch_checkpoint_ahead_open(const std::filesystem::path& journal,
                             FoldClearedResults results = FoldClearedResults::AsRecorded);
// Calls `meanwhile` on the calling thread; a large checkpoint's messages are read on helper
// threads meanwhile, and kept when it says they are still wanted. A smaller one is read after it,
// when it says so and found where the checkpoint's head stands in the branch.
void branch_checkpoint_ahead_read(BranchCheckpointAhead& ahead, const std::function<bool()>& meanwhile);
// What the resume of the branch that ends at `id` reads of the journal besides the checkpoint's
// messages: the branch's path, where the checkpoint's head stands in it and the records after it
// (the whole branch's when it does not serve). Whether the checkpoint's messages are wanted.
bool session_branch_resume_prepare(const TreeIndex& index, uint32_t id, BranchCheckpointAhead& ahead);

// Reads and replays the branch, then drops tool results a broken chain orphaned and gives every
// call left without a result "the call was not run: the turn was interrupted".
Result<BranchState> session_branch_replay(const std::vector<TreeIndexEntry>& entries,
                                          const std::vector<const TreeIndexEntry*>& path,
                                          const std::filesystem::path& journal);
// The branch that ends at record `id`; an empty state for an unknown id.
Result<BranchState> session_branch_state_load(const TreeIndex& index, uint32_t id);
// The same for the session that goes on from it: a long branch starts from its checkpoint when the
// journal still holds what that was made from, replaying only the records after it. A checkpoint
// that was missing or far behind is made again and left in `checkpoint` for the caller to write
// (off the resume's own path) with branch_checkpoint_write while it still holds the journal's lock
// (agent/journal/branch_checkpoint.h).
// `ahead`, when given, is what was read for the resume before (above); else it is read now.
Result<BranchState> session_branch_state_resume_deferred(const TreeIndex& index, uint32_t id,
                                                          BranchCheckpointAhead* ahead = nullptr);
// Replaces the journal's checkpoint with `bytes`, never through a link; a failure only costs the
// next resume a longer replay.
void branch_checkpoint_write(const std::filesystem::path& journal, std::string_view bytes);

} // namespace quarnel::agent
