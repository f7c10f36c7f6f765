// session/swarm/member_runner.cpp: member turns as subagent children, the check runner and the
// hub's installation.
#include "session/swarm/member_runner.h"

#include <array>
#include <atomic>
#include <chrono>
#include <span>
#include <thread>

#include "accounts/usage/active_account.h"
#include "agent/agent_session.h"
#include "agent/permissions/decide.h"
#include "agent/permissions/gate.h"
#include "agent/permissions/rules/rules_file.h"
#include "agent/permissions/session.h"
#include "agent/swarm/swarm_tools.h"
#include "agent/swarm/task_progress.h"
#include "json/writer.h"
#include "text/ascii.h"
#include "session/run/setup/agent_tool_services.h"
#include "session/run/setup/run_session.h"
#include "session/task/task_context.h"
#include "session/task/task_host.h"
#include "turn/agent_tools.h"
#include "turn/goal/check_step.h"

namespace quarnel::session {

namespace {

// Runs a swarm's member turns as subagent children, runs its check commands, and hooks both onto a
// hub. session_swarm_install composes the launch data and calls swarm_hub_install, which gives the
// hub closures that share one LeadConnection: the listener writes the model and account under its
// lock, and the member runner reads them as a turn starts. A turn goes from a composed command
// through the child's run to a classified result. A check goes to the goals' runner, passing a
// permission gate first when the session has permission state.
constexpr std::array<std::string_view, 7> QUOTA_WORDS = {"429",         "quota",         "rate limit",        "rate_limit",
                                                         "usage limit", "limit reached", "resource_exhausted"};

// The swarm tools over the one hub of the session.
class HubSwarmTools final : public turn::SwarmToolHost {
public:
    explicit HubSwarmTools(std::shared_ptr<agent::SwarmHub> hub) : m_hub(std::move(hub)) {}
    tools::ToolOutcome run(tools::ToolContext&, std::string_view name, std::string_view arguments) override
    {
        // A failed call comes back as an error value and becomes a tool error, so both ends reach
        // the caller as an ordinary tool outcome.
        agent::SwarmToolAnswer answer = agent::swarm_tool_call(*m_hub, name, arguments);
        if (!answer)
            return tools::tool_error(std::move(answer.error()));
        return tools::tool_text(std::move(*answer));
    }

private:
    std::shared_ptr<agent::SwarmHub> m_hub;
};

} // namespace

void lead_connection_listener(LeadConnection& lead, std::string_view model, std::string_view account)
{
    const std::lock_guard guard(lead.lock);
    if (!model.empty())
        lead.model = std::string(model);
    lead.account = account.empty() ? std::nullopt : std::optional(std::string(account));
}

bool quota_words_hit(std::string_view failure)
{
    // The listed words are all lower case, so the text must be lowered before the search:
    // "RESOURCE_EXHAUSTED" then matches as a substring.
    const std::string lower = text::ascii_lower(failure);
    for (std::string_view word : QUOTA_WORDS)
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

TaskCommand member_child_command(const TaskLaunchSpec& launch, LeadConnection& lead, const agent::MemberTurn& turn)
{
    std::string lead_model;
    std::optional<std::string> lead_account;
    {
        // The lock is held only for the two copies, so the listener is not kept waiting while the
        // command is composed.
        const std::lock_guard guard(lead.lock);
        lead_model = lead.model;
        lead_account = lead.account;
    }
    const std::optional<std::string> selected = accounts::active_account_get();
    AgentType type;
    type.name = "general";
    type.model = turn.model;
    ChildModelChoice choice;
    // Only a turn that names no model of its own takes the lead's model and the selected account;
    // a turn with a model passes it through type.model instead.
    if (turn.model.empty()) {
        choice.current_model = lead_model;
        choice.selected_account = selected;
    }
    choice.current_account = lead_account;
    // The prompt is not part of the command: PromptDelivery stays at its default here, and
    // tui_member_runner hands the prompt to the run as stdin text.
    TaskCommand command = task_child_command(launch, type, choice, PromptDelivery{}, turn.journal.string());
    // Without a worktree the working directory stays as task_child_command left it.
    if (turn.worktree)
        command.working_dir = turn.worktree->string();
    return command;
}

agent::MemberTurnResult tui_member_runner(const TaskLaunchSpec& launch, LeadConnection& lead, const MemberChildRun& run,
                                          const agent::MemberTurn& turn, const agent::SwarmStopProbe& stop,
                                          const agent::MemberProgressSink& progress)
{
    TaskCommand command = member_child_command(launch, lead, turn);
    agent::MemberPricing pricing;
    {
        // Copied under the lock so that the sink can price events during the whole child run
        // without taking it again.
        const std::lock_guard guard(lead.lock);
        pricing.model_reference = turn.model.empty() ? lead.model : turn.model;
        pricing.account = lead.account;
    }
    // Captures locals and parameters by reference, so the run may call it only until it returns.
    // Events that yield no progress item are dropped, as are all items when no progress sink was
    // given.
    const TaskRunSink sink = [&progress, &pricing](const agent::TaskEvent& event) {
        if (std::optional<agent::MemberProgress> item = agent::member_progress_from_event(event, &pricing); item && progress)
            progress(*item);
    };
    // An empty probe means the turn is not stopped from here.
    const TaskStopProbe task_stop = [&stop] { return stop && stop(); };
    const agent::TaskOutcome outcome = run(std::move(command), turn.prompt, task_stop, sink);
    agent::MemberTurnResult result;
    result.text = outcome.text;
    // Asked first, so a turn counts as stopped even if the child still managed to answer. Quota
    // words are searched only in text that is not an answer: an answer that mentions "quota" stays
    // Answered.
    if (stop && stop())
        result.outcome = agent::MemberTurnOutcome::Stopped;
    else if (outcome.kind == agent::TaskOutcome::Kind::Answer)
        result.outcome = agent::MemberTurnOutcome::Answered;
    else
        result.outcome = quota_words_hit(outcome.text) ? agent::MemberTurnOutcome::QuotaHit : agent::MemberTurnOutcome::Failed;
    return result;
}

agent::CommandRun swarm_check_command_run(std::string_view command, const std::filesystem::path& dir, uint64_t timeout_s,
                                          const agent::SwarmStopProbe& stop)
{
    // The goals' runner stops on a flag; the probe is asked for it while the command runs.
    const ai::http::SharedFlag flag = std::make_shared<std::atomic<bool>>(false);
    // Tells the watcher that the command has ended; atomic because the two threads share it
    // without a lock.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        // Asks the probe about every 200 ms, so a stop can reach the flag that much late, and the
        // join below can wait as long after the command ends.
        while (!done.load()) {
            if (stop && stop()) {
                flag->store(true);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    agent::CommandRun run = turn::run_check_step(command, dir, std::chrono::seconds(timeout_s), flag);
    // Must come before the join: without it the watcher would loop until the probe reported a
    // stop.
    done.store(true);
    watcher.join();
    return run;
}

// Copies what a check needs out of the session's permission state, so the returned closure keeps
// no reference to permit. The shared pointers still lead to the session's live objects, which is
// how a later change of mode or asker is seen.
SwarmCheckGate swarm_check_gate(const agent::PermitSession& permit)
{
    struct Places {
        std::filesystem::path working_dir;
        std::optional<std::filesystem::path> config_dir, home_dir, temp_dir, listing_root;
        std::shared_ptr<agent::PermitSharedState> shared;
        std::shared_ptr<agent::SharedAskerSlot> asker;
        std::shared_ptr<agent::KnownWebAddresses> addresses;
        agent::PermitShellKind shell_kind;
        bool at_terminal;
    };
    // Const and shared: copies of the closure use the same block, and no run can alter it for
    // another.
    auto places = std::make_shared<const Places>(Places{permit.working_dir, permit.config_dir, permit.home_dir,
                                                        permit.temp_dir, permit.listing_root, permit.shared,
                                                        permit.shared_asker, permit.known_web_addresses,
                                                        permit.shell_kind, permit.at_terminal});
    return [places](std::string_view command, const agent::SwarmStopProbe& stop) -> std::optional<std::string> {
        // The session's own permission state belongs to its thread: each run is judged by a state
        // of its own, with the rules as they are on disk now, the session's mode of the moment
        // and its person to ask.
        agent::PermitSession session;
        session.working_dir = places->working_dir;
        session.config_dir = places->config_dir;
        session.home_dir = places->home_dir;
        session.temp_dir = places->temp_dir;
        session.listing_root = places->listing_root;
        session.shared = places->shared;
        session.shared_asker = places->asker;
        session.known_web_addresses = places->addresses;
        session.shell_kind = places->shell_kind;
        session.at_terminal = places->at_terminal;
        // Both rule files are loaded into this one set, the configuration directory's first when
        // there is one, then the working directory's. It starts empty on each run.
        agent::RuleSet rules;
        if (session.config_dir)
            agent::rules_file_load(*session.config_dir / agent::RULES_FILE_NAME, false, session.working_dir, rules);
        agent::rules_file_load(session.working_dir / ".quarnel" / agent::RULES_FILE_NAME, true, session.working_dir,
                               rules);
        session.rules = std::move(rules);
        // The gate judges tool calls, so the command is wrapped as the arguments of one: "make
        // test" becomes {"command":"make test"}.
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "command");
        json::jsonw_string_bytes(w, command);
        json::jsonw_end_object(w);
        const std::string arguments(w.text());
        const agent::ToolCall call{"swarm-check", "bash", arguments};
        agent::GateVerdict verdict = agent::permit_gate_call(session, call);
        // The checking model weighs a model's calls inside its turn; a check between turns is the
        // person's to allow.
        if (verdict.kind == agent::GateVerdict::Kind::Check)
            verdict = agent::GateVerdict::ask("the swarm's check");
        agent::DecideHooks hooks;
        // Lets a swarm stop end the wait for a decision too, not only a running command.
        hooks.interrupted = [&stop] { return stop && stop(); };
        const agent::DecideResult decided = agent::permit_decide_calls(
            session, std::span<const agent::ToolCall>(&call, 1), std::span<const agent::GateVerdict>(&verdict, 1), {}, hooks);
        // Only an explicit permission lets the command run; an empty decision list counts as a
        // refusal.
        if (!decided.decisions.empty() && decided.decisions.front().allowed)
            return std::nullopt;
        return decided.decisions.empty() ? std::string("refused") : decided.decisions.front().display;
    };
}

agent::CommandRun swarm_gated_check_run(const SwarmCheckGate& gate, std::string_view command,
                                        const std::filesystem::path& dir, uint64_t timeout_s,
                                        const agent::SwarmStopProbe& stop)
{
    // An empty gate lets the command through unasked. On a refusal no process is started, and the
    // reason goes into the run's text where the command's output would be.
    if (gate)
        if (std::optional<std::string> refused = gate(command, stop)) {
            agent::CommandRun run;
            run.text = "the check was not run: the permission check refused it: " + *refused;
            return run;
        }
    return swarm_check_command_run(command, dir, timeout_s, stop);
}

void swarm_hub_install(const std::shared_ptr<agent::SwarmHub>& hub, TaskLaunchSpec launch, std::string model,
                       std::optional<std::string> account)
{
    // Shared by the runner and the listener, so a model the lead switches to is used by the next
    // member turn that names none. The closures stored on the hub hold this and the launch data
    // but not the hub itself, which avoids an ownership cycle.
    auto lead = std::make_shared<LeadConnection>();
    lead->model = std::move(model);
    lead->account = std::move(account);
    auto spec = std::make_shared<const TaskLaunchSpec>(std::move(launch));
    hub->runner = std::make_shared<const agent::MemberRunner>(
        [spec, lead](const agent::MemberTurn& turn, const agent::SwarmStopProbe& stop,
                     const agent::MemberProgressSink& progress) {
            const MemberChildRun run = [](TaskCommand command, std::string stdin_text, const TaskStopProbe& probe,
                                          const TaskRunSink& sink) {
                return task_run_to_end(std::move(command), std::move(stdin_text), probe, sink);
            };
            return tui_member_runner(*spec, *lead, run, turn, stop, progress);
        });
    hub->check_runner = std::make_shared<const agent::SwarmCheckRunner>(&swarm_check_command_run);
    hub->set_listener([lead](std::string_view model_text, std::string_view account_text) {
        lead_connection_listener(*lead, model_text, account_text);
    });
    turn::SWARM_TOOL_HOST.set(std::make_shared<HubSwarmTools>(hub));
}

void session_swarm_install(RunSession& session, uint32_t own_depth)
{
    agent::AgentState& agent = session.agent;
    // Checked before anything is dereferenced: the hub and the runner are both needed below.
    if (!agent.swarm_hub || !session.task_runner)
        return;
    TaskHostInputs inputs;
    inputs.runner = &*session.task_runner;
    inputs.council = &session.council;
    inputs.settings = &session.settings;
    inputs.own_depth = own_depth;
    const std::shared_ptr<TaskToolContext> context = task_tool_context_new(inputs);
    // Must come before the gated check runner is set, because it installs the ungated one and
    // would overwrite the other.
    swarm_hub_install(agent.swarm_hub, context->launch, context->session_model, context->current_account);
    // The check's command is the model's: every run of it passes the session's permission gate.
    if (agent.permit)
        agent.swarm_hub->check_runner = std::make_shared<const agent::SwarmCheckRunner>(
            [gate = swarm_check_gate(*agent.permit)](std::string_view command, const std::filesystem::path& dir,
                                                     uint64_t timeout_s, const agent::SwarmStopProbe& stop) {
                return swarm_gated_check_run(gate, command, dir, timeout_s, stop);
            });
    agent::AgentToolState& table = agent::agent_turn_scratch(agent).assembly.tools;
    // Creates the services only when the table has none, so existing ones are kept.
    if (!table.services)
        table.services = std::make_shared<SessionAgentToolServices>(nullptr);
    // Services of another type are left as they are and do not receive the hub.
    if (auto* services = dynamic_cast<SessionAgentToolServices*>(table.services.get()))
        services->swarm_hub_set(agent.swarm_hub);
}

} // namespace quarnel::session
