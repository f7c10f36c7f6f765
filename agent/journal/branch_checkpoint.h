// agent/journal/branch_checkpoint.h: a long branch's replayed history and state kept beside its
// journal ("S.jsonl.ckpt"), so that a resume replays only the records added since instead of every
// line. The journal stays the record: a checkpoint is taken only when the branch's entries behind
// its head are still the ones it was made from and its head's line holds the same bytes, and the
// file carries a hash of its own bytes, so a torn or stale one is passed over. Pure encoding; the
// replay reads and writes it (branch_replay.cpp). Any thread.
#pragma once

#include "agent/history_facts.h"
#include "agent/journal/live_session.h"
#include "agent/journal/tree_index.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// Branches shorter than this are replayed whole: reading them costs less than the checkpoint.
inline constexpr size_t BRANCH_CHECKPOINT_MIN_RECORDS = 1024;
// A checkpoint this many records behind the head is made again at the head.
inline constexpr size_t BRANCH_CHECKPOINT_STALE_RECORDS = 256;
// So is one whose recorded folds clear the results of this many messages fewer than the branch's.
inline constexpr size_t BRANCH_CHECKPOINT_STALE_FOLDS = 256;

// A checkpoint's messages are read in slices of this many, side by side once there are at least
// BRANCH_CHECKPOINT_SPREAD_FROM of them (fewer are read on the calling thread: starting threads
// would cost about what they save).
inline constexpr size_t BRANCH_CHECKPOINT_SLICE_MESSAGES = 1024;
inline constexpr size_t BRANCH_CHECKPOINT_SPREAD_FROM = 2048;

// "S.jsonl" -> "S.jsonl.ckpt".
std::filesystem::path branch_checkpoint_path(const std::filesystem::path& journal);

// A result read as cleared: where it is and its recorded text in the checkpoint's bytes.
struct ClearedResultAt {
    uint32_t message = 0;
    uint32_t block = 0;
    std::string_view text;
    bool operator==(const ClearedResultAt&) const = default;
};

// A branch as the replay left it, before calls left without results were answered.
struct ReplayedBranch {
    std::vector<ai::ChatMessage> messages;
    ReplayedState state;
    uint32_t broken_links = 0;
    uint64_t newest_time = 0;
    uint64_t last_answer_time = 0;
    uint64_t last_answer_input = 0;
    bool summarized = false;
    // What messages [0, facts_upto) show a use of; none when they were not read. Kept only for a
    // checkpoint the same build made: another one's facts are read again from the messages.
    std::optional<HistoryFacts> facts;
    uint32_t facts_upto = 0;
    // The results read as cleared, their texts held by `cleared_keeper`: put back by
    // branch_checkpoint_cleared_restore before anything that the recorded folds would not clear
    // the same way (a checkpoint made again, a record after the head that changes the folds).
    std::vector<ClearedResultAt> cleared;
    std::shared_ptr<const void> cleared_keeper;
    bool operator==(const ReplayedBranch&) const = default;
};

// The messages below which the branch's recorded folds clear results, its last message aside (a
// record after the head may continue it); 0 when it records none.
size_t branch_checkpoint_cleared_bound(const ReplayedBranch& branch);
// Puts the recorded texts of the results read as cleared back in their places.
void branch_checkpoint_cleared_restore(ReplayedBranch& branch);

// Where a checkpoint stands in its journal: its head record's entry, a hash of that record's line,
// and a hash of the branch's entries from the head back to the root.
struct BranchCheckpointMark {
    TreeIndexEntry head;
    uint64_t line_hash = 0;
    uint64_t path_hash = 0;
    uint32_t path_count = 0;
    bool operator==(const BranchCheckpointMark&) const = default;
};

// The hash of a line as the mark keeps it.
uint64_t branch_checkpoint_line_hash(std::string_view line);
// The hash of a branch path's entries (leaf first) as the mark keeps it.
uint64_t branch_checkpoint_path_hash(std::span<const TreeIndexEntry* const> path);

// The file's bytes; none when the branch holds something a checkpoint does not keep (attachment
// bytes, an anchored record that is not a signed one).
std::optional<std::string> branch_checkpoint_encode(const BranchCheckpointMark& mark, const ReplayedBranch& branch);
// The mark of a file whose bytes are whole (its own hash matches); none otherwise.
std::optional<BranchCheckpointMark> branch_checkpoint_mark_decode(std::string_view bytes);
// Whether the file's bytes are whole: its own hashes match.
bool branch_checkpoint_whole(std::string_view bytes);
// Whether the texts of the results its recorded folds clear are whole (a reader that read them as
// cleared checks them before it puts them back).
bool branch_checkpoint_cleared_whole(std::string_view bytes);
// The bytes a file's own hash covers and the hash it keeps of them; none when it has no header.
struct BranchCheckpointHashed {
    std::string_view bytes;
    uint64_t hash = 0;
    // The texts of the results its recorded folds clear, hashed apart, and their kept hash.
    std::string_view cleared;
    uint64_t cleared_hash = 0;
};
std::optional<BranchCheckpointHashed> branch_checkpoint_hashed(std::string_view bytes);
// The mark of a file as it reads, its hash not checked: for a reader that checks it alongside,
// with branch_checkpoint_whole, before it takes anything the file holds.
std::optional<BranchCheckpointMark> branch_checkpoint_mark_read(std::string_view bytes);
// The branch of a file whose mark decoded; none when a part does not read (a slice of its messages
// among them, or one that does not end where the next begins). Its signed records are
// read only when something looks at them: from `bytes` themselves while `keeper` holds them
// unchanged (a mapping of the file), from a copy when there is none. Its list of messages has
// room for `later_records` more (the records after its head, replayed onto it) and the turns
// that go on from it, so that neither moves a long history's list to a new one. `meanwhile`, when
// given, runs once on the calling thread while the messages are read (a long list's on others,
// a short one's after it): it says whether they are still wanted, and none is returned when not.
// With `results` Cleared and a `keeper`, the results the file marks as cleared by its recorded
// folds are read as cleared and listed in `cleared`.
std::optional<ReplayedBranch> branch_checkpoint_branch_decode(std::string_view bytes,
                                                              std::shared_ptr<const void> keeper = nullptr,
                                                              size_t later_records = 0,
                                                              const std::function<bool()>& meanwhile = {},
                                                              FoldClearedResults results = FoldClearedResults::AsRecorded);

} // namespace quarnel::agent
