// agent/swarm/swarm_scheduler.h: the swarm's scheduler: which members run a turn now, each turn
// on a "quarnel-swarm" thread of its own through the hub's runner, the turn's outcome taken back
// (the answer becomes the member's post, a quota refusal pauses it, a failure makes it wait),
// the quiet notice to the lead, the check run of a pending DONE claim on "quarnel-swarm-check",
// and the pause watcher ("quarnel-swarm-pause") that resumes members at their provider's retry
// time. No loop of its own: every entry plans under the hub lock and starts the planned work
// after releasing it; work of an older generation is dropped when it comes back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/swarm/swarm_hub.h"

namespace quarnel::agent {

// One place the check command runs in: a member's own worktree (its owner) or the session's
// directory, with the members whose work lies there.
struct CheckSite {
    std::filesystem::path dir;
    std::optional<std::string> owner;
    std::vector<std::string> names;
    bool operator==(const CheckSite&) const = default;
};

struct CheckJob {
    std::string command;
    uint64_t claim = 0;
    std::vector<CheckSite> sites;
    uint64_t generation = 0;
};

struct CheckFailure {
    std::vector<std::string> names;
    std::string output;
    std::optional<std::string> owner;
    std::optional<int32_t> exit_code;
};

struct SwarmPlan {
    std::vector<MemberTurn> turns;
    std::optional<CheckJob> check;
    uint64_t generation = 0;
};

// Plans under the lock, releases it, launches.
void swarm_kick(SwarmHub& hub);
// Lock held; none when no swarm runs.
std::optional<SwarmPlan> swarm_plan_next(SwarmHub& hub);
// Lock not held: starts the plan's threads, then notifies.
void swarm_launch(SwarmHub& hub, std::optional<SwarmPlan> plan);
// A member's turn came back; takes the lock itself.
void swarm_member_finished(SwarmHub& hub, const std::string& name, const MemberTurnResult& result, uint64_t generation);
// One progress event of a running turn.
void member_progress_sink(SwarmHub& hub, std::string_view name, uint64_t generation, const MemberProgress& progress);

// The places a check runs in, from the live members that are no verifiers (lock held).
std::vector<CheckSite> check_sites_build(const SwarmState& swarm, const std::filesystem::path& session_dir);
// The check thread's body.
void check_thread_main(SwarmHub& hub, const CheckJob& job);
void swarm_check_finished(SwarmHub& hub, uint64_t claim, const std::vector<CheckFailure>& failures, uint64_t generation);

// The `until` a quota refusal names (a Retry-After of at most an hour), 0 for none.
uint64_t quota_retry_until(std::string_view error, uint64_t now_ms);
std::vector<std::pair<std::string, uint64_t>> paused_with_until(const std::vector<SwarmMemberRecord>& members);
void pause_watch_ensure(SwarmHub& hub);

// The agent loop's mark of the lead's own turn; clearing it kicks the scheduler.
void swarm_lead_busy_set(SwarmHub& hub, bool busy);

} // namespace quarnel::agent
