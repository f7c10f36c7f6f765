// turn/run/turn_checks.cpp: the attempt of an interactive turn around one run of the agent loop.
#include "turn/run/turn_checks.h"
#include "agent/tool_families.h"

#include "agent/agent_session.h"
#include "agent/goals/failure_class.h"
#include "agent/prompt_sections.h"
#include "agent/request_prepare.h"
#include "agent/run/run_wrappers.h"
#include "agent/tool_families.h"
#include "state/git/git_snapshot.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "turn/call_finish.h"

#include <utility>

namespace quarnel::turn {

namespace {

AttemptOutcome attempt_failed(std::string text, agent::FailureClass kind = agent::FailureClass::Blocked,
                              uint16_t status = 0)
{
    AttemptOutcome outcome;
    outcome.error = std::move(text);
    outcome.kind = kind;
    outcome.status = status;
    return outcome;
}

// The attachments in order, each checked with the list so far; the first error ends the message.
Result<std::vector<ai::ContentBlock>> attachments_read(const std::vector<std::string>& specs,
                                                       TurnCheckServices& services)
{
    std::vector<ai::ContentBlock> read;
    for (const std::string& spec : specs) {
        Result<ai::ContentBlock> block = services.attachment_read(spec);
        if (!block)
            return std::unexpected(block.error());
        read.push_back(std::move(*block));
        if (std::optional<std::string> over = attachment_limits_check(read))
            return std::unexpected(Error::invalid(*over));
    }
    return read;
}

// Takes the goal's base when it is wanted on its first turn; true when it was taken here.
bool goal_base_take(agent::AgentState& agent, GoalTurnContext& goal, TurnCheckServices& services)
{
    if (goal.base != GoalTurnContext::Base::Wanted || goal.turn > 1)
        return false;
    const std::shared_ptr<agent::SessionServices>& session = agent::agent_turn_scratch(agent).run.services;
    Result<std::string> commit = services.goal_base_commit(session ? session->working_dir : std::filesystem::path());
    if (!commit || commit->empty())
        return false;
    goal.base = GoalTurnContext::Base::Commit;
    goal.base_commit = std::move(*commit);
    return true;
}

void goal_mode_enter(agent::AgentState& agent, const GoalTurnContext& goal)
{
    if (!agent.goal_mode) {
        agent.goal_mode = true;
        agent.goal_start_marks = {agent.history.size(), agent.history.size()};
        agent.goal_notes.clear();
    }
    // The turn's calls are kept for its weighing from its first attempt on; the weighing ends it.
    agent::GoalTrailCapture& trail = agent::agent_turn_scratch(agent).assembly.goal_trail;
    if (!trail.tracking)
        agent::goal_trail_start(trail, agent.history.size());
    agent.goal_text = std::string(text::trim_unicode_white_space(goal.objective));
    agent.goal_has_check = goal.check_command.has_value();
}

bool cache_clock_running(agent::AgentState& agent)
{
    return agent::agent_turn_scratch(agent).assembly.cache.last_request_at.has_value();
}

} // namespace

Result<std::string> goal_base_commit_take(const std::filesystem::path& dir)
{
    const std::optional<state::GitSnapshot> snapshot = state::git_snapshot_take(dir);
    if (!snapshot)
        return std::unexpected(Error::invalid("no snapshot of the working tree in " + dir.string()));
    std::vector<std::string> args = {"commit-tree", snapshot->tree};
    if (snapshot->head)
        args.insert(args.end(), {"-p", *snapshot->head});
    args.insert(args.end(), {"-m", std::string(TEXT_GOAL_BASE_COMMIT)});
    std::optional<std::string> commit = state::git_snapshot_run(snapshot->top, args);
    if (!commit || commit->empty())
        return std::unexpected(Error::invalid("the goal's base commit was not made in " + snapshot->top));
    return *std::move(commit);
}

bool follow_ups_switch(agent::AgentState& agent, bool on)
{
    agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    const bool before = assembly.follow_ups_on;
    if (before == on)
        return before;
    assembly.follow_ups_on = on;
    if (on) {
        // A prompt that kept the instruction (a warm prefix did) is unchanged: its cache stays.
        if (!agent::prompt_sections_has(agent.model_record.prompt_sections, agent::FOLLOW_UPS_SECTION)) {
            agent::follow_ups_instruction_append(agent.model_record.system_prompt, agent.model_record.prompt_sections);
            if (cache_clock_running(agent))
                assembly.cache.prefix_changed = true;
        }
    } else if (!cache_clock_running(agent)) {
        agent::follow_ups_instruction_remove(agent.model_record.system_prompt, agent.model_record.prompt_sections);
    }
    return before;
}

void turn_tools_refresh(agent::AgentState& agent)
{
    agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    const auto now = std::chrono::system_clock::now();
    const bool warm = agent::prompt_cache_warm(assembly.cache, assembly.cache_lifetime, now);
    const int64_t unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    agent::history_growers_rebind(agent);
    agent::request_collect_tools_and_skills(assembly, agent.model_record, agent.account_text, !warm, unix_seconds);
}

std::string turn_model_label(const agent::AgentState& agent)
{
    if (agent.account_text.empty())
        return agent.model;
    return agent.model + "@" + agent.account_text;
}

AttemptOutcome turn_run_with_checks(agent::AgentState& agent, agent::ProviderConnection& connection,
                                    agent::SessionJournal* journal, TurnRequest& request, AppChannel& app,
                                    TurnCheckServices& services)
{
    // 1: the attachments; an error sends nothing.
    Result<std::vector<ai::ContentBlock>> attachments = attachments_read(request.attachments, services);
    request.attachments.clear();
    if (!attachments)
        return attempt_failed(state::translate_filled(TEXT_NOT_SENT, {attachments.error().message()}));
    // The preface goes after the attachments and before the person's words.
    if (!request.preface.empty())
        attachments->push_back(ai::TextBlock{std::exchange(request.preface, {})});

    // 2: the skill block goes to the model at the loop's next step.
    if (request.skill && !text::trim_unicode_white_space(*request.skill).empty())
        agent.pending_inserts.push_back(*std::move(request.skill));
    request.skill.reset();

    // 3, 4: the goal's base and goal mode; the follow-ups instruction follows the goal.
    std::optional<GoalTurnContext> goal = std::move(request.goal);
    request.goal.reset();
    bool follow_ups_before = false;
    if (goal) {
        if (goal_base_take(agent, *goal, services))
            (void)services.post_goal_update(GOAL_UPDATE_BASE, goal->base_commit);
        goal_mode_enter(agent, *goal);
        // The goal's opening instructions (its markers, how it is met, a proof's evidence) go
        // to the model beside the goal's own words, as the goal engine sends them.
        if (goal->plan && goal->plan->harness_note && !text::trim_unicode_white_space(*goal->plan->harness_note).empty())
            agent.pending_inserts.push_back(*goal->plan->harness_note);
        follow_ups_before = follow_ups_switch(agent, true);
        // The turn's further attempts go on from this base instead of committing the tree again
        // after this attempt changed it.
        request.goal = goal;
    } else {
        agent::agent_goal_mode_leave(agent);
        agent::agent_turn_scratch(agent).assembly.goal_trail = {};
        agent.goal_start_marks = {};
        agent.goal_notes.clear();
        agent.goal_has_check = false;
    }

    // 5, 6: the goal's progress baseline, the model recorded, the tools and skills gathered again,
    // the context gauge shown.
    const size_t baseline_messages = agent.history.size();
    if (journal)
        services.journal_model(*journal, turn_model_label(agent));
    turn_tools_refresh(agent);
    (void)services.post_context_items();

    // 7-9: the run; the wrapper refuses the agy delegate, keeps the todo clocks, and undoes the
    // traces of a cancelled attempt that produced nothing or of a refusal.
    agent::TurnResult result = agent::agent_run_wrapper_turn(agent, connection, request.message,
                                                             std::move(*attachments), services.stream());

    // 10: the gauge again, the notices gathered during the turn, the usage.
    (void)services.post_context_items();
    agent::LoopRunState& run = agent::agent_turn_scratch(agent).run;
    std::vector<std::string> notices = std::exchange(run.pending_notices, {});
    for (const std::string& notice : notices)
        (void)app.notice(notice);
    (void)services.post_usage(run.run_stats);
    run.run_stats = agent::RunStats{};

    const bool cancelled = agent.stop->load();
    std::optional<std::string> failure;
    AttemptOutcome outcome;
    if (!result) {
        // 11: the failure classed and shown; a stopped exchange is no provider's failure.
        if (!cancelled && !agent.exchange_stopped) {
            const agent::FailureClassed classed = agent::classify_provider_failure(result.error().error);
            outcome.kind = classed.kind;
            outcome.status = classed.status;
        }
        failure = services.failure_display(result.error());
        if (journal)
            (void)services.journal_text(*journal, *failure);
    } else if (goal) {
        // 12: a blocked or refused goal turn takes no goal step.
        const auto reason = static_cast<ai::StopReason>(result->stop_reason);
        if (reason == ai::StopReason::Blocked)
            (void)services.post_goal_update(GOAL_UPDATE_BLOCKED, result->answer);
        else if (reason == ai::StopReason::Refusal)
            outcome.refused_in_goal = true;
    }

    // 13: the journal; its error fails a clean turn only.
    if (journal) {
        Result<void> recorded = services.journal_turn_end(*journal);
        if (!recorded && !failure)
            failure = state::translate_filled(TEXT_SESSION_NOT_RECORDED, {recorded.error().message()});
    }

    // 14: the goal's step after a clean turn that no switch or compaction interrupts.
    const bool switch_pending =
        agent::agent_turn_scratch(agent).run.stopped_by_check || agent.pending_compaction.has_value();
    if (goal && result && !failure && !switch_pending && !cancelled) {
        const auto reason = static_cast<ai::StopReason>(result->stop_reason);
        if (reason != ai::StopReason::Blocked && reason != ai::StopReason::Refusal)
            services.goal_step(*goal, baseline_messages, result->follow_ups.value_or(std::vector<std::string>{}));
    }

    // 15: the follow-ups instruction as it was before the turn.
    (void)follow_ups_switch(agent, follow_ups_before);

    // 16: the outcome.
    if (failure) {
        outcome.event = AttemptOutcome::Event::Ended;
        outcome.error = std::move(failure);
        outcome.refused_in_goal = false;
        return outcome;
    }
    outcome.kind = agent::FailureClass::Blocked;
    outcome.status = 0;
    if (result->follow_ups && !cancelled && !switch_pending) {
        outcome.event = AttemptOutcome::Event::FollowUps;
        outcome.follow_ups = *result->follow_ups;
    }
    return outcome;
}

AttemptOutcome turn_rerun_plain(agent::AgentState& agent, agent::ProviderConnection* connection,
                                agent::SessionJournal* journal, std::optional<GoalTurnContext>& goal,
                                AppChannel& app, TurnCheckServices& services)
{
    if (!connection)
        return AttemptOutcome{};
    TurnRequest plain;
    plain.goal = goal;
    AttemptOutcome outcome = turn_run_with_checks(agent, *connection, journal, plain, app, services);
    if (plain.goal)
        goal = std::move(plain.goal);
    return outcome;
}

} // namespace quarnel::turn
