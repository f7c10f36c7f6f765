// agent/swarm/swarm_hub.h: the session's swarm hub, shared by the terminal UI, the session
// worker and the swarm's threads: the swarm record under the hub lock, its board (`board.jsonl`,
// one JSON object a line), the two listeners, and the records the scheduler and the runner of
// member turns share. Any thread; the hub lock guards `swarm`, `swarm_root`, `pause_watch` and
// `in_flight`, each listener has a lock of its own, and listeners are called with no lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/goals/goal_turn_report.h"
#include "platform/file.h"

namespace quarnel::agent {

enum class MemberState : uint8_t { Working = 0, Waiting = 1, Paused = 2, Killed = 3 };

// The board's word of a state: "working", "waiting", "paused", "killed".
std::string_view member_state_word(MemberState state);

// A member's own worktree and the commit it was made from.
struct MemberWorktree {
    std::filesystem::path dir;
    std::string base;
    bool operator==(const MemberWorktree&) const = default;
};

// A member of a run as the hub keeps it (the member session itself is `SwarmMember`).
struct SwarmMemberRecord {
    std::string name;
    std::string brief;
    std::string role;  // one line, empty for none
    std::string model; // empty: the lead's model
    std::vector<uint64_t> inbox;        // posts that woke it, for its next turn
    std::vector<uint64_t> reading;      // posts handed to its current turn
    std::vector<uint64_t> lead_replies; // the lead's quiet answers
    std::string until_text;             // `until` as local HH:MM
    std::optional<MemberWorktree> worktree;
    uint64_t board_cursor = 0; // the last post when it joined
    uint64_t roster_seen = 0;
    uint64_t roster_seen_before = 0;
    uint64_t until = 0; // ms since 1970 at which a paused member goes on; 0 for none
    uint32_t turns = 0;
    // Members of the same name that joined before this one: tells a rejoined name apart.
    uint32_t incarnation = 0;
    bool verifier = false;
    bool in_turn = false;     // its turn runs
    bool held = false;        // a tool action checks and merges its worktree
    bool owes_answer = false; // the session ended while it worked
    bool by_itself = false;   // the pause watcher woke it
    MemberState state = MemberState::Working;
};

struct SwarmPost {
    uint64_t seq = 0;
    std::string from;
    std::vector<std::string> to;
    std::string text;
    uint64_t at = 0; // ms since 1970
    bool quiet = false;
    bool operator==(const SwarmPost&) const = default;
};

// A join or a leave, as members are told of them.
struct RosterEvent {
    std::string name;
    std::string role;
    bool verifier = false;
    bool joined = true;
    bool operator==(const RosterEvent&) const = default;
};

// What the swarm shows of a member, per name and incarnation.
struct DiffStat {
    uint32_t files = 0;
    uint32_t added = 0;
    uint32_t deleted = 0;
    bool operator==(const DiffStat&) const = default;
};

enum class CheckActivity : uint8_t { None = 0, Checking = 1, Merging = 2 };

// The last check of a member's work, as its vitals keep it.
enum class MemberCheckOutcome : uint8_t {
    FailedNoCode = 0,
    FailedWithCode = 1,
    Nothing = 2,
    Passed = 3,
    FailedNoCodeAlso = 4,
    NoChanges = 5,
    WorktreeGone = 6,
};

struct MergeOutcome {
    enum class Kind : uint8_t { None = 0, Merged = 1, NotMerged = 2, Gone = 3 };
    Kind kind = Kind::None;
    uint32_t files = 0; // Merged: 0 means removed without changes
    bool operator==(const MergeOutcome&) const = default;
};

inline constexpr size_t VITALS_LOG_LINES = 400;

struct MemberVitals {
    std::string name;
    uint32_t incarnation = 0;
    CheckActivity activity_kind = CheckActivity::None;
    uint64_t activity_since = 0;
    MergeOutcome merge;
    MemberCheckOutcome check = MemberCheckOutcome::Nothing;
    int32_t exit_code = 0;
    std::string activity; // one line of what it does
    std::string message;  // shown beside the member
    std::optional<DiffStat> diff;
    uint64_t run_started = 0; // 0 when no turn runs
    uint64_t run_ended = 0;
    uint64_t tokens = 0;
    uint64_t cost = 0;
    bool cost_unknown = false;
    std::deque<std::string> log; // oldest first, at most VITALS_LOG_LINES
    uint64_t log_total = 0;
};

// The site the swarm's check runs on now.
struct CheckProgress {
    std::optional<std::string> owner;
    uint64_t started = 0;
    uint64_t position = 0;
    uint64_t sites = 0;
};

// One swarm run: its board, task, run directory, members and posts.
struct SwarmState {
    std::optional<platform::Fd> board;
    std::optional<std::filesystem::path> board_path;
    std::optional<std::string> board_error; // set when the board could not be opened or written
    bool board_line_open = false;           // the board's last line was cut short: the next write closes it
    std::optional<uint64_t> pending_claim;  // a DONE post waiting for the check command
    std::string task;
    std::filesystem::path run_dir;
    std::string run_name;
    std::vector<SwarmMemberRecord> members;
    std::vector<SwarmPost> posts;
    std::vector<uint64_t> lead_inbox; // posts to the lead it has not read
    std::vector<std::pair<std::string, uint32_t>> runs_tally;
    std::vector<RosterEvent> roster_log;
    std::vector<std::string> lead_correspondents; // members whose posts the lead read since its last answer
    std::vector<MemberVitals> vitals;
    std::optional<CheckProgress> check_progress;
    std::optional<std::string> check_command;
    bool lead_busy = false;
    bool finished = false; // a DONE claim stood, or the swarm was stopped
    bool quiet_notice_sent = false;
    bool read_marks = false;
    bool check_running = false;
};

// The live member of a name (the most recently joined one that is not killed), or none.
SwarmMemberRecord* live_member(SwarmState& swarm, std::string_view name);
// The most recently joined member of a name, whatever its state.
SwarmMemberRecord* newest_member(SwarmState& swarm, std::string_view name);

// One member turn, as the runner gets it.
struct MemberTurn {
    std::string name;
    std::string model; // empty: the lead's model
    std::filesystem::path journal;
    std::string prompt;
    std::optional<std::filesystem::path> worktree;
};

enum class MemberTurnOutcome : uint8_t { Answered = 0, QuotaHit = 1, Failed = 2, Stopped = 3 };

struct MemberTurnResult {
    MemberTurnOutcome outcome = MemberTurnOutcome::Failed;
    std::string text;
};

// What a running turn reports.
struct MemberProgress {
    enum class Kind : uint8_t { Activity = 0, Usage = 1, Error = 2, Retry = 3 };
    Kind kind = Kind::Activity;
    std::string text;
    uint64_t tokens = 0;
    std::optional<uint64_t> cost;
    bool operator==(const MemberProgress&) const = default;
};

using SwarmStopProbe = std::function<bool()>;
using MemberProgressSink = std::function<void(const MemberProgress&)>;
// Runs one member turn to its end on the calling thread (a member's own thread). Stopped when it
// stopped on the probe's word, QuotaHit for quota and rate refusals, Failed for other errors.
using MemberRunner = std::function<MemberTurnResult(const MemberTurn&, const SwarmStopProbe&, const MemberProgressSink&)>;
// Runs the swarm's check command in a directory to its end (the goals' check runner), with the
// time-out in seconds; the output kept is the command's last lines.
using SwarmCheckRunner = std::function<CommandRun(std::string_view command, const std::filesystem::path& dir,
                                                  uint64_t timeout_s, const SwarmStopProbe& stop)>;

// Made with `std::make_shared`: the swarm's threads each hold a reference.
class SwarmHub : public std::enable_shared_from_this<SwarmHub> {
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
    // What runs a member's turn and the check command; set by the front end before a run starts
    // and not changed afterwards. Without them a turn fails as "not available yet".
    std::shared_ptr<const MemberRunner> runner;
    std::shared_ptr<const SwarmCheckRunner> check_runner;
    // The hub lock, over the fields below.
    std::mutex lock;
    std::optional<uint64_t> pause_watch; // the generation a pause watcher runs for
    std::optional<SwarmState> swarm;
    // The directory of this session's run directories; none when the session keeps no journal.
    std::optional<std::filesystem::path> swarm_root;
    // Member turns and check runs started and not yet taken back.
    uint64_t in_flight = 0;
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

// The session leaves its swarm (it ends, or another session takes its place): the swarm is let
// go and a new generation begins, so the turns and checks still running stop and their results
// are dropped. Nothing is written: the board keeps what each member was doing, and a later
// replay settles it (a member cut off in its turn owes its answer).
void swarm_session_leave(SwarmHub& hub);

// Waits, up to `most`, until the turns and checks started are taken back (a stopped member's
// child has recorded its cut turn in its journal by then); true when they are.
bool swarm_wind_down(SwarmHub& hub, std::chrono::milliseconds most);

// The board of a run: the directory made with its parents, `board.jsonl` opened for appending
// (made 0600 when missing); on failure only the system's error text. `line_open` tells that the
// board's last line has no line feed (a crash or a full disk cut it short).
struct SwarmBoard {
    std::optional<platform::Fd> file;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> error;
    bool line_open = false;
};
SwarmBoard swarm_board_open(const std::filesystem::path& run_dir);

// Board lines (compact JSON and a line feed, keys in their fixed order).
std::string board_line_start(std::string_view task, uint64_t at_ms, bool reads);
std::string board_line_join(const SwarmMemberRecord& member);
std::string board_line_post(const SwarmPost& post);
std::string board_line_state(std::string_view name, std::string_view state, uint64_t until, bool by_itself);
std::string board_line_read(std::string_view name, const std::vector<uint64_t>& seqs);
std::string board_line_leave(std::string_view name, std::string_view merged);
std::string board_line_check(std::string_view command);
std::string board_line_checked(uint64_t seq, bool ok, int64_t exit);
std::string board_line_done();

// Appends one line to the state's board (the caller holds the hub lock, or owns the state
// alone), on a line of its own after a last line left open. A failed write keeps its error,
// closes the board, and drops every later line.
void swarm_board_write(SwarmState& swarm, std::string_view line);

// Ends the run: every member not killed is killed (its posts dropped, its turn mark cleared),
// the lead's unread posts are marked read by "lead", a pending claim and a check are let go,
// and the end is recorded the first time only.
void swarm_stop(SwarmState& swarm);

// Milliseconds since 1970 now.
uint64_t swarm_now_ms();

} // namespace quarnel::agent
