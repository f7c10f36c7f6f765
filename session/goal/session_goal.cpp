/*
 * Carries a standing goal through its life: words and settings become a goal state, turns are
 * started and settled against it, and it is rebuilt from a journal record or written out as status
 * JSON. A turn driven from outside the engine is a pair of calls on the same state: the start
 * forms the message and numbers the turn, and the settle adds its time and applies the outcome.
 * Check commands pass through one trimming helper, so text of white space alone counts as not
 * given. What a missing value then means differs between a new goal, which falls back to the
 * settings, and a resumed one, which keeps what it has.
 */
#include "session/goal/session_goal.h"

#include "agent/goals/goal_settle.h"
#include "agent/goals/goal_text_rule.h"
#include "agent/goals/goal_texts.h"
#include "agent/journal/records/goal_record.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

// Trims the ends and turns blank text into none: "  make test " becomes "make test", while "   "
// gives no value.
std::optional<std::string> goal_word_or_none(const std::optional<std::string>& text)
{
    if (!text || text::trim_unicode_white_space(*text).empty())
        return std::nullopt;
    return std::string(text::trim_unicode_white_space(*text));
}

void goal_changes_apply(agent::GoalRequest& request, const GoalChanges& changes)
{
    // The outer optional says whether a change was given, the inner one what it is. Left unset,
    // the request keeps its command; given as none or as blank text, the command is cleared.
    if (changes.final_check)
        request.final_check = goal_word_or_none(*changes.final_check);
    if (changes.audit)
        request.audit = *changes.audit;
}

void summary_u64(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

void summary_text(json::JsonWriter& w, std::string_view key, std::string_view value)
{
    json::jsonw_key(w, key);
    json::jsonw_string_bytes(w, value);
}

void summary_texts(json::JsonWriter& w, std::string_view key, const std::vector<std::string>& values)
{
    json::jsonw_key(w, key);
    json::jsonw_begin_array(w);
    for (const std::string& value : values)
        json::jsonw_string_bytes(w, value);
    json::jsonw_end_array(w);
}

// Members without a value are left out, not written as null, so a reader has to take a missing key
// as "none". The plain counters are written even when they are 0.
void goal_snapshot_write(json::JsonWriter& w, const agent::GoalSummary& summary)
{
    json::jsonw_begin_object(w);
    summary_text(w, "status", summary.status);
    summary_u64(w, "turns", summary.turns_done);
    summary_u64(w, "of", summary.turns);
    summary_u64(w, "ran_ms", summary.ran_ms);
    summary_u64(w, "queued_ms", summary.queued_ms);
    summary_u64(w, "judge_ms", summary.judge_ms);
    summary_u64(w, "judge_tokens", summary.judge_tokens);
    summary_u64(w, "vetoes", summary.vetoes);
    summary_u64(w, "idle", summary.idle);
    summary_u64(w, "repeats", summary.repeats);
    if (summary.push)
        summary_text(w, "push", *summary.push);
    if (summary.waiting_peer)
        summary_text(w, "waiting_peer", *summary.waiting_peer);
    agent::goal_criteria_write_json(summary.criteria, w);
    if (!summary.answers.empty())
        summary_texts(w, "answers", summary.answers);
    if (summary.last_reason && !summary.last_reason->empty())
        summary_text(w, "last_reason", *summary.last_reason);
    if (summary.next_idea)
        summary_text(w, "next_idea", *summary.next_idea);
    if (!summary.gaps.empty())
        summary_text(w, "gaps", summary.gaps);
    if (!summary.claims.empty())
        summary_texts(w, "claims", summary.claims);
    json::jsonw_end_object(w);
}

} // namespace

Result<agent::GoalState> session_goal_new(std::string_view text, const GoalChanges& changes,
                                          const state::Settings& settings)
{
    agent::GoalRequest request;
    request.text = QUARNEL_TRY(agent::validate_goal_text(text));
    request.check = goal_word_or_none(changes.check);
    // A blank check falls back to the settings too, so a default check cannot be cleared with
    // empty text, unlike the final check.
    if (!request.check)
        request.check = goal_word_or_none(settings.goal_default_check);
    // The test is for presence, not for value: a given 0 still wins over the setting.
    request.turns = changes.turns ? changes.turns : settings.goal_turns;
    request.minutes = changes.minutes ? changes.minutes : settings.goal_minutes;
    if (settings.goal_dollars)
        request.dollars_cents = *settings.goal_dollars;
    // The settings go in first and the changes over them. In the other order a configured final
    // check or audit would overwrite what the person just asked for.
    request.final_check = goal_word_or_none(settings.goal_final_check);
    request.audit = settings.goal_audit == state::SettingToggle::On;
    goal_changes_apply(request, changes);
    return agent::goal_state_new(std::move(request));
}

Result<void> session_goal_resume(agent::GoalState& goal, const GoalChanges& changes)
{
    if (changes.turns)
        goal.request.turns = changes.turns;
    if (changes.minutes)
        goal.request.minutes = changes.minutes;
    // Blank text is no change here: the goal keeps the check it already has.
    if (const std::optional<std::string> check = goal_word_or_none(changes.check))
        goal.request.check = check;
    goal_changes_apply(goal.request, changes);
    // Asked after the changes are in, so a raised ceiling counts: a goal with 10 turns done and a
    // limit moved from 10 to 20 is judged against 20. The call also readies the goal. On a refusal
    // the changes stay in the request.
    if (std::optional<std::string> refused = agent::goal_stop_reason_text(goal))
        return std::unexpected(Error::invalid(std::move(*refused)));
    return {};
}

void session_goal_run(turn::GoalSession& session, agent::GoalState& goal, std::string_view person, uint32_t turns,
                      const turn::GoalEngineHooks& hooks)
{
    turn::GoalFirstMessage first{std::string(person), {}};
    turn::goal_engine_run(session, goal, std::move(first), turns == 0 ? 1 : turns, hooks);
}

GoalTurnStart session_goal_turn_start(agent::GoalState& goal, std::string_view person, bool todo_offered)
{
    // Formed before `started` is set, while the state still shows whether this is the goal's first
    // turn.
    turn::GoalTurnMessage formed = turn::goal_turn_message(goal, person, todo_offered, false);
    goal.started = true;
    GoalTurnStart out;
    out.message = std::move(formed.message);
    out.context.objective = goal.request.text;
    out.context.check_command = goal.request.check;
    // `turns_done` counts settled turns, so with 3 done this is turn 4.
    out.context.turn = goal.turns_done + 1;
    out.context.plan = agent::goal_turn_plan_build(goal, std::move(formed.note), goal.request.pr != 0);
    return out;
}

agent::GoalTurnOutcome session_goal_turn_settle(agent::GoalState& goal, const agent::GoalTurnReport* report,
                                                bool interrupted, uint64_t ran_ms,
                                                std::optional<std::string> failure,
                                                std::optional<std::string> hook_reason)
{
    // Added before settling and whatever the turn's end, so failed, interrupted and refused turns
    // count toward the goal's running time as well.
    goal.ran_ms += ran_ms;
    agent::GoalTurnRun run;
    // A failure or a hook's refusal outranks an interruption: a turn that was interrupted and also
    // has a failure text is settled as failed.
    run.interrupted = interrupted && !failure && !hook_reason;
    run.error_text = std::move(failure);
    run.refused = hook_reason.has_value();
    run.hook_reason = std::move(hook_reason);
    const agent::GoalTurnOutcome outcome = agent::goal_turn_settle(goal, run, report);
    turn::goal_outcome_apply(goal, outcome);
    return outcome;
}

Result<SessionGoal> session_goal_from_record(std::string_view goal_record)
{
    json::JsonReader reader(goal_record);
    json::JsonResult<std::optional<agent::GoalView>> view = agent::goal_state_read_json(reader);
    if (!view)
        return std::unexpected(
            Error::invalid("the session's goal record does not read: " + json::json_error_text(view.error())));
    // The record can read well and still hold no goal, which is a different refusal from one that
    // does not parse.
    if (!*view)
        return std::unexpected(Error::invalid(std::string(TEXT_GOAL_RESUME_NONE)));
    auto state = std::make_shared<agent::GoalState>(agent::goal_state_from_view(std::move(**view)));
    SessionGoal out;
    out.goal.request = state->request;
    out.goal.final_check = state->request.final_check;
    out.goal.audit = state->request.audit;
    // The reason is asked of a copy: asking readies the goal to run, which the run does itself.
    agent::GoalState probe = *state;
    out.stop_reason = agent::goal_stop_reason_text(probe);
    // Moved last, because the lines above still read the goal through this pointer.
    out.goal.state = std::move(state);
    return out;
}

std::string session_goal_status_json(const agent::GoalState* goal)
{
    if (!goal)
        return R"({"state":"none"})";
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    // Called inside the object opened above, so the status members, "text" and "snapshot" end up
    // side by side in one object.
    agent::goal_status_write_json(*goal, w);
    summary_text(w, "text", goal->request.text);
    json::jsonw_key(w, "snapshot");
    goal_snapshot_write(w, agent::goal_summary_from_state(*goal, goal->ran_ms, 0, 0));
    json::jsonw_end_object(w);
    return std::string(w.text());
}

} // namespace quarnel::session
