// agent/swarm/swarm_hub.h: the session's swarm hub, shared by the terminal UI, the session
// worker and the swarm's threads: the swarm record under the hub lock, its board (`board.jsonl`,
// one JSON object a line) and the two listeners; and the worktree steps that stopping and
// cleaning a swarm take. Any thread; the hub lock guards `swarm` and `swarm_root`, each listener
// has a lock of its own, and listeners are called with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace quarnel::agent {

enum class MemberState : uint8_t { Working = 0, Waiting = 1, Paused = 2, Killed = 3 };

// A member's own worktree and the commit it was made from.
struct MemberWorktree {
    std::filesystem::path dir;
    std::string base;
    bool operator==(const MemberWorktree&) const = default;
};

// A member of a run as the hub keeps it (the member session itself is `SwarmMember`).
struct SwarmMemberRecord {
    std::string name;
    // Members of the same name that joined before this one: tells a rejoined name apart.
    uint32_t incarnation = 0;
    MemberState state = MemberState::Working;
    bool verifier = false;
    bool in_turn = false; // its turn runs
    bool held = false;    // handed to a turn that has not begun yet
    std::optional<MemberWorktree> worktree;
};

struct SwarmPost {
    uint64_t seq = 0;
    std::string from;
    std::vector<std::string> to;
    std::string text;
    uint64_t at = 0; // ms since 1970
};

// One swarm run: its board, task, run directory, members and posts.
struct SwarmState {
    std::optional<platform::Fd> board;
    std::optional<std::filesystem::path> board_path;
    std::optional<std::string> board_error; // set when the board could not be opened or written
    std::string task;
    std::filesystem::path run_dir;
    std::string run_name;
    std::vector<SwarmMemberRecord> members;
    std::vector<SwarmPost> posts;
    std::vector<uint64_t> lead_inbox; // posts to the lead it has not read
    bool finished = false;            // a DONE claim stood, or the swarm was stopped
    bool read_marks = false;
};

class SwarmHub {
public:
    using Listener = std::function<void(std::string_view model, std::string_view account)>;
    // The connection listener: the session's model and account, for the members' runner.
    void set_listener(Listener listener);
    void emit(std::string_view model, std::string_view account) const;
    // The change listener, so that views redraw (`swarm_hub_notify`).
    void set_change_listener(std::function<void()> listener);
    void notify() const;

    // Where git runs for the swarm and where members without a worktree work.
    std::filesystem::path session_dir;
    // The hub lock, over the two fields below.
    std::mutex lock;
    std::optional<SwarmState> swarm;
    // The directory of this session's run directories; none when the session keeps no journal.
    std::optional<std::filesystem::path> swarm_root;
    // Raised after every change views should show, and for every run started or stopped.
    std::atomic<uint64_t> change_count{0};
    std::atomic<uint64_t> generation{0};

private:
    mutable std::mutex m_mutex;
    Listener m_listener;
    mutable std::mutex m_change_mutex;
    std::function<void()> m_change_listener;
};

// Calls the change listener, if any; callers hold no hub lock.
void swarm_hub_notify(const SwarmHub& hub);

// The board of a run: the directory made with its parents, `board.jsonl` opened for appending
// (made 0600 when missing); on failure only the system's error text.
struct SwarmBoard {
    std::optional<platform::Fd> file;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> error;
};
SwarmBoard swarm_board_open(const std::filesystem::path& run_dir);

// Board lines (compact JSON and a line feed, keys in their fixed order).
std::string board_line_start(std::string_view task, uint64_t at_ms, bool reads);
std::string board_line_post(const SwarmPost& post);
std::string board_line_read(std::string_view name, const std::vector<uint64_t>& seqs);
std::string board_line_done();

// Appends one line to the state's board (the caller holds the hub lock, or owns the state
// alone). A failed write keeps its error, closes the board, and drops every later line.
void swarm_board_write(SwarmState& swarm, std::string_view line);

// A post from `sender` to nobody in particular (the "monitor"'s notes), numbered after the last.
void swarm_post_as(SwarmState& swarm, std::string_view sender, std::string_view text, uint64_t at_ms);

// Ends the run: every member not killed is killed (its turn mark cleared), the lead's unread
// posts are marked read by "lead", and the end is recorded the first time only.
void swarm_stop(SwarmState& swarm);

// Files changed between a worktree's base commit and a snapshot of it (the person's index left
// alone), with the lines added and removed; none when the snapshot or the diff fails.
struct WorktreeDiffstat {
    uint64_t files = 0;
    uint64_t added = 0;
    uint64_t removed = 0;
    bool operator==(const WorktreeDiffstat&) const = default;
};
std::optional<WorktreeDiffstat> swarm_worktree_diffstat(const std::filesystem::path& worktree, std::string_view base);

// `git worktree remove --force PATH` in the repository; a directory still standing is deleted
// with its contents; then `git worktree prune`. Reports nothing.
void swarm_worktree_remove(const std::filesystem::path& repo, const std::filesystem::path& worktree);

} // namespace quarnel::agent
