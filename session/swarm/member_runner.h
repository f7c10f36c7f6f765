// session/swarm/member_runner.h: the session side of a swarm: each member turn run as a
// `general` subagent child of the program (its progress turned into the member's vitals, how
// it ended classified), the lead's connection kept for it, the check command run by the goals'
// check runner, and the hub's runners, listeners and swarm tools installed for a front end.
// The runner blocks its member's thread; the connection has its own lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/swarm/swarm_hub.h"
#include "session/task/task_command.h"
#include "session/task/task_run.h"

namespace quarnel::agent {
struct PermitSession;
}

namespace quarnel::session {

// The lead session's model reference and account, as the hub's connection listener last heard.
struct LeadConnection {
    std::mutex lock;
    std::string model;
    std::optional<std::string> account;
};

// A non-empty model replaces the kept one; the account is replaced, an empty one clears it.
void lead_connection_listener(LeadConnection& lead, std::string_view model, std::string_view account);

// "429", "quota", "rate limit"... in the lower-cased failure text.
bool quota_words_hit(std::string_view failure);

// How a member's child command is made and run; the run is the task runner's own, replaceable
// in tests.
using MemberChildRun = std::function<agent::TaskOutcome(TaskCommand, std::string stdin_text, const TaskStopProbe&,
                                                        const TaskRunSink&)>;

// The child command of one member turn.
TaskCommand member_child_command(const TaskLaunchSpec& launch, LeadConnection& lead, const agent::MemberTurn& turn);

// Runs one member turn as a child and classifies its end.
agent::MemberTurnResult tui_member_runner(const TaskLaunchSpec& launch, LeadConnection& lead, const MemberChildRun& run,
                                          const agent::MemberTurn& turn, const agent::SwarmStopProbe& stop,
                                          const agent::MemberProgressSink& progress);

// The check command through the goals' check runner, stopped when the probe says so.
agent::CommandRun swarm_check_command_run(std::string_view command, const std::filesystem::path& dir, uint64_t timeout_s,
                                          const agent::SwarmStopProbe& stop);

// Judges one run of the swarm's check command as the `bash` call it is, on any thread: the
// refusal's reason, none when it may run.
using SwarmCheckGate = std::function<std::optional<std::string>(std::string_view command, const agent::SwarmStopProbe&)>;
SwarmCheckGate swarm_check_gate(const agent::PermitSession& permit);

// The check through the gate first: a refusal is the check's failure, with no exit code.
agent::CommandRun swarm_gated_check_run(const SwarmCheckGate& gate, std::string_view command,
                                        const std::filesystem::path& dir, uint64_t timeout_s,
                                        const agent::SwarmStopProbe& stop);

// Gives the hub its member runner (children composed from `launch`), its check runner and its
// connection listener, and installs the swarm tools over it.
void swarm_hub_install(const std::shared_ptr<agent::SwarmHub>& hub, TaskLaunchSpec launch, std::string model,
                       std::optional<std::string> account);

struct RunSession;
// The same for the session's hub, the children composed as the session's `task` children are;
// the agent's tool table then offers the swarm tools while a swarm runs. Nothing without the
// session's subagent runner.
void session_swarm_install(RunSession& session, uint32_t own_depth);

} // namespace quarnel::session
