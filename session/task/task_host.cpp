/*
 * Serves the `task` tool for one session by passing host calls on to functions over one shared
 * TaskToolContext. session_task_host_install builds that context from the set-up, gives it a
 * source for the session's current model and effort, connects the asker, the inbox and the crew,
 * and publishes the host last. A single run goes from JSON arguments to a plan, then to a child
 * run whose events pass through a filter on their way to the caller's sink. Advisor state travels
 * through the caller as text between subagent_settings_get and subagent_result_finish.
 */
#include "session/task/task_host.h"

#include "session/task/advisor.h"
#include "session/task/council.h"
#include "session/task/task_batch.h"
#include "session/task/task_driver.h"
#include "session/task/task_plan.h"
#include "agent/agent_session.h"
#include "agent/permissions/model_slots.h"
#include "agent/permissions/session.h"
#include "platform/env.h"
#include "session/run/setup/run_session.h"
#include "turn/agent_tools.h"
#include "state/lang/lang.h"

namespace quarnel::session {

namespace {

// The advisor state as the host's settings text: the state is taken before a call and handed
// back with its answer.
std::string advisor_state_text(const AdvisorState& state)
{
    switch (state.kind) {
    case AdvisorState::Kind::Primary:
        return "primary";
    case AdvisorState::Kind::SpareInUse:
        return "spare";
    case AdvisorState::Kind::Unavailable:
        // The note follows the line feed unescaped, which is enough because the reader cuts off
        // just the fixed lead: a note with line feeds of its own comes back whole.
        return "unavailable\n" + state.note;
    }
    // Reached only by a kind outside the three enumerators.
    return "primary";
}

// The inverse of advisor_state_text: "unavailable\nlimit reached" gives Unavailable with the note
// "limit reached". Missing or unknown text gives the same default state as "primary", so this
// never fails. The words and the line feed must stay in step with the writer above.
AdvisorState advisor_state_read(const std::optional<std::string>& text)
{
    if (!text || *text == "primary")
        return {};
    if (*text == "spare")
        return {AdvisorState::Kind::SpareInUse, {}};
    constexpr std::string_view lead = "unavailable\n";
    if (text->starts_with(lead))
        return {AdvisorState::Kind::Unavailable, text->substr(lead.size())};
    return {};
}

// Holds no task state besides the shared context and one pointer per thread; the work is done by
// the free functions.
class SessionTaskHost final : public agent::TaskToolHost {
public:
    explicit SessionTaskHost(std::shared_ptr<TaskToolContext> context) : m_context(std::move(context)) {}

    void session_follow(const agent::AgentState& agent) override { task_session_follow(*m_context, agent); }

    // The callbacks capture the sink and the context by reference, so they must not be kept past
    // this call. The English-only scope is a local, so it covers the whole council and ends on
    // every way out.
    std::expected<std::string, std::string> council_run(std::string_view arguments, agent::TaskProgressSink& progress,
                                                        agent::TaskQueryHandle&) override
    {
        const state::LangEnglishOnlyScope english;
        TaskToolContext& context = *m_context;
        return task_council_report(
            context, arguments, [&] { return progress.stop_requested(); },
            [&](const agent::TaskEvent& event) { progress.on_event(event); },
            [&](const std::string& model, const std::string& prompt, const TaskStopProbe& stop,
                const TaskRunSink& sink) { return council_member_run(context, model, prompt, stop, sink); });
    }

    // Without a crew no call counts as stopped.
    bool call_stopped(std::string_view call_id) override
    {
        return m_context->crew && crew_is_stopped(*m_context->crew, call_id);
    }

    std::optional<std::string> subagent_settings_get() override
    {
        return advisor_state_text(advisor_state_get(*m_context));
    }

    // Remembers the sink for subagent_result_finish, which gets no sink of its own and so has to
    // follow on the same thread while the sink still exists. Passing the call id is what lets the
    // crew's messages reach this child.
    agent::TaskOutcome subagent_task_run(std::string_view arguments, agent::TaskProgressSink& progress,
                                         agent::TaskQueryHandle&) override
    {
        m_last_progress = &progress;
        return task_single_run(
            *m_context, arguments, [&] { return progress.stop_requested(); },
            [&](const agent::TaskEvent& event) { progress.on_event(event); }, progress.call_id());
    }

    // Hands the first answer, with the advisor state from before the call, to
    // advisor_failure_handle along with a callback that runs the same arguments again. The second
    // run plans afresh, so it takes the spare model if the context's state says so by then. It
    // passes no call id: no letters are fetched for it and its model is not noted in the crew.
    agent::TaskToolResult subagent_result_finish(const std::optional<std::string>& settings, std::string_view arguments,
                                                 const agent::TaskOutcome& outcome) override
    {
        // Null on a thread that has run no subagent; the second run then sees no stop request and
        // drops its events.
        agent::TaskProgressSink* progress = m_last_progress;
        const std::string args(arguments);
        return advisor_failure_handle(*m_context, advisor_state_read(settings), arguments,
                                      agent::task_outcome_render(outcome), [&]() -> agent::TaskToolResult {
                                          agent::TaskOutcome again = task_single_run(
                                              *m_context, args,
                                              [&] { return progress && progress->stop_requested(); },
                                              [&](const agent::TaskEvent& event) {
                                                  if (progress)
                                                      progress->on_event(event);
                                              });
                                          return agent::task_outcome_render(again);
                                      });
    }

    void file_read(std::string_view path, std::optional<std::pair<uint64_t, uint64_t>> lines) override
    {
        if (!m_context->read_files)
            return;
        // Without a line range the span keeps its default kind.
        ReadSpan span;
        if (lines) {
            span.kind = ReadSpan::Kind::Lines;
            span.first = uint32_t(std::min<uint64_t>(lines->first, UINT32_MAX));
            span.last = uint32_t(std::min<uint64_t>(lines->second, UINT32_MAX));
        }
        read_file_log_record(*m_context->read_files, std::string(path), std::move(span));
    }

    // Arguments and ids are matched by position, so calls[i] belongs to ids[i]. The seat runner is
    // passed along because a batch may contain council calls, which need a way to run each member.
    std::vector<agent::TaskToolResult> task_batch_run(const std::vector<std::string>& ids,
                                                      const std::vector<std::string>& arguments,
                                                      const std::function<bool(size_t)>& stopped,
                                                      const std::function<void(size_t, const agent::TaskEvent&)>& sink) override
    {
        const state::LangEnglishOnlyScope english;
        TaskToolContext& context = *m_context;
        std::vector<TaskCall> calls;
        for (const std::string& text : arguments)
            calls.emplace_back("task", text);
        const CouncilSeatRunner runner = [&](const std::string& model, const std::string& prompt,
                                             const TaskStopProbe& stop, const TaskRunSink& seat_sink) {
            return council_member_run(context, model, prompt, stop, seat_sink);
        };
        // The qualifier is needed: inside the class the plain name finds this member function, not
        // the free one.
        return session::task_batch_run(context, ids, calls, stopped, sink, runner);
    }

private:
    // Shared with whoever else took the context, such as the caller of session_task_host_install,
    // and kept alive as long as the host.
    std::shared_ptr<TaskToolContext> m_context;
    // The sink of the call whose answer comes next (the calls of a host run one after another
    // on the tool call's thread).
    thread_local static agent::TaskProgressSink* m_last_progress;
};

// Each thread has its own pointer, starting at null, so calls on different threads do not
// overwrite each other's sink.
thread_local agent::TaskProgressSink* SessionTaskHost::m_last_progress = nullptr;

} // namespace

// Copies the set-up into a new context. `inputs.runner` must be set, as it is read without a test;
// `settings` and `council` may be null, which leaves the crew without configured limits and the
// council unavailable.
std::shared_ptr<TaskToolContext> task_tool_context_new(const TaskHostInputs& inputs)
{
    auto context = std::make_shared<TaskToolContext>();
    const TaskRunnerConfig& runner = *inputs.runner;
    context->agents = runner.types;
    context->session_model = runner.model;
    context->description = runner.description;
    context->working_dir = runner.cwd.string();
    context->advisor_spare = runner.advisor_fallback;
    context->spare_effort = runner.advisor_effort;
    // The advisor runs on the session's model unless it has one of its own.
    context->advisor_model = runner.advisor_model.empty() ? runner.model : runner.advisor_model;
    context->session_effort = inputs.session_effort;
    // An empty account name means none was chosen and is kept as an absent value.
    context->current_account = runner.account.empty() ? std::nullopt : std::optional(runner.account);
    const state::Settings* settings = inputs.settings;
    context->crew = crew_new(settings ? settings->task_lanes : std::nullopt,
                             settings ? settings->task_minutes : std::nullopt);
    if (settings)
        crew_subagent_effort_set(*context->crew, settings->ultra_task_effort);
    TaskLaunchSpec& launch = context->launch;
    launch.program = runner.program.string();
    launch.working_dir = runner.cwd.string();
    if (runner.api_url)
        launch.parent_connection = std::pair{*runner.api_url, runner.account};
    launch.replay = runner.replay;
    // The process's own QUARNEL_TASK_IDLE_MS, when it is a number, sets its children's idle
    // timeout; else the settings' value.
    const std::optional<std::string> idle_env = platform::env_var("QUARNEL_TASK_IDLE_MS");
    const std::optional<uint64_t> idle_ms = idle_env ? task_env_number(*idle_env) : std::nullopt;
    // The minimum keeps a huge number from turning negative in the signed millisecond count.
    // "90000" in the environment gives 90 seconds; without a readable number, 300 in the settings
    // becomes 300000. Widening before the multiplication keeps the product in 64 bits.
    launch.idle_timeout = std::chrono::milliseconds(
        idle_ms ? std::min<uint64_t>(*idle_ms, uint64_t(INT64_MAX)) : uint64_t(runner.idle_timeout_s) * 1000);
    launch.permission = runner.permission;
    // Children sit one level below this process: at depth 0 it starts them at depth 1.
    launch.depth = inputs.own_depth + 1;
    // `available` is what task_plan_build looks at before it seats a council, so it is set only
    // when a council configuration exists.
    if (inputs.council && inputs.council->config) {
        CouncilHost& host = context->council;
        host.available = true;
        host.council_list = inputs.council->council;
        // A single configured advisor becomes a list of one, which also supplies the members when
        // the council list is empty.
        if (inputs.council->advisor && !inputs.council->advisor->empty())
            host.advisor_list = {*inputs.council->advisor};
        host.synthesis_spare = runner.advisor_fallback;
        if (settings && settings->checker_effort)
            host.effort = std::string(ai::effort_word(*settings->checker_effort));
    }
    return context;
}

// Plans the call, then runs the child until it ends. A plan that cannot be built and a council
// plan both come back as a "failed" error outcome before any child starts, and neither sends an
// event.
agent::TaskOutcome task_single_run(TaskToolContext& context, std::string_view arguments, const TaskStopProbe& stop,
                                   const TaskRunSink& sink, std::string_view call_id)
{
    std::expected<TaskPlan, std::string> plan = task_plan_build(context, arguments);
    agent::TaskOutcome refused;
    refused.kind = agent::TaskOutcome::Kind::Error;
    refused.status = "failed";
    if (!plan) {
        refused.text = std::move(plan.error());
        return refused;
    }
    // The plan holds either a child or a council seating; only the first can be run here.
    auto* child = std::get_if<TaskChildPlan>(&*plan);
    if (!child) {
        refused.text = std::string(TEXT_COUNCIL_IN_SESSION);
        return refused;
    }
    // Has to come before the run below, which moves the command out of the plan this reads the
    // model from.
    task_plan_model_note(context, call_id, *child);
    // The outcome is the run's own value; its event stops here.
    const TaskRunSink capture = [&](const agent::TaskEvent& event) {
        if (const auto* progress = std::get_if<agent::ProgressEvent>(&event))
            if (progress->is<agent::ProgressOutcome>())
                return;
        if (sink)
            sink(event);
    };
    const std::shared_ptr<Crew> crew = context.crew;
    // The crew's limit as it stands at each look: a change made while the subagent runs applies.
    TaskTimeLimit limit;
    // The callback holds its own share of the crew, so the limit can still be read if the context
    // lets go of it. Without a crew the limit stays an empty function.
    if (crew)
        limit = [crew] { return crew->time_limit_secs.load(); };
    // An owned copy, as the view's characters may not last as long as the callback that uses them.
    const std::string id(call_id);
    std::function<std::vector<std::string>()> letters;
    // Letters are fetched by call id, so a run without one gets no source.
    if (crew && !id.empty())
        letters = [crew, id] { return crew_take_messages(*crew, id); };
    return task_run_to_end(std::move(child->command), std::move(child->stdin_text), stop, capture, limit, letters);
}

std::shared_ptr<agent::TaskToolHost> task_tool_host_new(std::shared_ptr<TaskToolContext> context)
{
    return std::make_shared<SessionTaskHost>(std::move(context));
}

// Takes a snapshot of the agent's fields on the calling thread and installs a closure over it, so
// later reads never touch the agent itself. Only the pending model settings are shared, and they
// are looked up at each read. It must be called again when the model, account or effort changes.
void task_session_follow(TaskToolContext& context, const agent::AgentState& agent)
{
    TaskSessionNow now;
    now.model = agent.model;
    if (!agent.account_text.empty())
        now.account = agent.account_text;
    // The state keeps two effort levels; the flag selects the one in force.
    now.effort = agent.effort_slots[agent.second_effort_slot ? 1 : 0];
    now.council_effort = context.council.effort;
    // The seats' effort is the checker's, which the front end hands the session while it runs;
    // the latest handed over counts, taken over by the session's thread yet or not.
    std::shared_ptr<agent::PendingModelSettings> handed = agent.permit ? agent.permit->pending_models : nullptr;
    task_session_source_set(context, [now = std::move(now), handed = std::move(handed)] {
        // Starts from a fresh copy each time, so an earlier answer leaves no trace. A checker slot
        // that is present but names no effort clears the council's effort; only when there is no
        // slot does the snapshot's value stand.
        TaskSessionNow out = now;
        if (handed)
            if (const std::optional<agent::PendingModelSlot> checker =
                    agent::model_settings_latest(*handed, agent::ModelRole::Checker))
                out.council_effort =
                    checker->effort ? std::optional(std::string(ai::effort_word(*checker->effort))) : std::nullopt;
        return out;
    });
}

// Builds the context, then attaches everything to it, and installs the host last, so the first
// call through the host finds the asker and the crew in place.
std::shared_ptr<Crew> session_task_host_install(RunSession& session, uint32_t own_depth,
                                                std::shared_ptr<TaskToolContext>* context)
{
    if (!session.task_runner)
        return nullptr;
    // These pointers refer into the session and are used only while the context is being built.
    TaskHostInputs inputs;
    inputs.runner = &*session.task_runner;
    inputs.council = &session.council;
    inputs.settings = &session.settings;
    inputs.own_depth = own_depth;
    inputs.session_effort = session.agent.effort_slots[session.agent.second_effort_slot ? 1 : 0];
    std::shared_ptr<TaskToolContext> tasks = task_tool_context_new(inputs);
    // A front end whose session changes its model or effort tells the context again
    // (`task_session_follow`); until then the set-up's stand.
    task_session_follow(*tasks, session.agent);
    // The children's questions go to the session's asker slot, whichever asker the front end
    // installs into it later (the UI's card, the RPC client, a parent above this process).
    if (agent::PermitSession* permit = session.agent.permit.get()) {
        // An existing slot is reused, since others may already hold it. The children share the
        // slot itself, not the asker in it, which is why a later installation reaches them too.
        if (!permit->shared_asker)
            permit->shared_asker = std::make_shared<agent::SharedAskerSlot>();
        // The session's own asker moves into the slot only when that is still empty, so an asker
        // already installed there is not replaced.
        if (permit->own_asker && !permit->shared_asker->installed())
            agent::permit_install_asker(*permit->shared_asker, std::move(permit->own_asker));
        tasks->launch.asker = permit->shared_asker;
    }
    // Taken now because `tasks` is moved into the host below. The clear callback keeps a share
    // too, so the crew lives as long as the agent can call it.
    std::shared_ptr<Crew> crew = tasks->crew;
    agent::agent_turn_scratch(session.agent).inbox->pull = crew_notes_source(crew);
    session.agent.crew_clear = [crew] { crew_clear(*crew); };
    // Must precede the move below, which leaves `tasks` empty.
    if (context)
        *context = tasks;
    turn::TASK_TOOL_HOST.set(task_tool_host_new(std::move(tasks)));
    return crew;
}

} // namespace quarnel::session
