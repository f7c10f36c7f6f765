/*
 * Settles a finished goal turn in stages: turn_tally adds the turn to the goal's totals and gives
 * a first outcome, and goal_turn_settle turns that into the final one using counters kept in
 * goal.trail and goal.streaks. A turn without a report takes the shorter path through
 * settle_without_report. Note and Undecided are internal outcomes: note_why turns a Note into a
 * wait, a pause or a GoalPush for the next turn. The counters carry over from call to call, so a
 * goal's turns must be settled one at a time and in order. goal_stop_reason_text clears the held
 * status when the goal may run again.
 */
#include "agent/goals/goal_settle.h"

#include "agent/context/overflow_words.h"
#include "agent/goals/check_output.h"
#include "agent/goals/failure_class.h"
#include "agent/goals/goal_texts.h"
#include "agent/goals/goal_trail.h"
#include "agent/journal/records/goal_text.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

using Kind = GoalTurnOutcome::Kind;
using Why = GoalStopReason::Kind;

constexpr size_t SETTLE_LOG_TEXT_MAX = 120;

GoalTurnOutcome outcome(Kind kind, Why why = Why::Resumed, std::string text = {})
{
    return {kind, GoalStopReason{why, std::move(text)}, std::chrono::milliseconds(0)};
}

// Saturates at 255 instead of wrapping to 0, which would make a long streak look like none.
void raise(uint8_t& counter) { counter = counter == 255 ? counter : static_cast<uint8_t>(counter + 1); }

// Stops at 3, which is enough for the tests against 2 and for the indexes 0 to 2 that retry_delay
// tells apart.
void raise_waits(GoalTrail& trail) { trail.waits = std::min<uint8_t>(3, static_cast<uint8_t>(trail.waits + 1)); }

std::chrono::milliseconds retry_delay(const GoalState& goal, size_t index)
{
    // Must come before the clamp below, where size() - 1 would wrap for an empty list.
    if (goal.retry_delays.empty())
        return std::chrono::milliseconds(0);
    // Only the first three delays are used, and a shorter list repeats its last one: with two
    // delays, index 5 gives entry 1.
    return goal.retry_delays[std::min<size_t>({index, 2, goal.retry_delays.size() - 1})];
}

// goal_why_text picks its language when called, so the scope has to be alive around the call.
std::string english_why(const GoalStopReason& why)
{
    state::LangEnglishOnlyScope english;
    return goal_why_text(why);
}

// The ceiling that the goal has reached, if any.
std::optional<GoalTurnOutcome> ceiling_reached(const GoalState& goal, const GoalTurnRun& run)
{
    // A ceiling of 0 means no limit. When several are reached at once, turns are named before
    // minutes and minutes before money.
    const GoalCeilings ceilings = goal_ceilings_of(goal.request);
    if (ceilings.turns != 0 && goal.turns_done >= ceilings.turns)
        return outcome(Kind::Stop, Why::Turns);
    // Widened to 64 bits before multiplying, since a large minute count times 60000 would overflow
    // 32 bits.
    if (ceilings.minutes != 0 && goal.ran_ms >= uint64_t{ceilings.minutes} * 60000)
        return outcome(Kind::Stop, Why::Minutes);
    if (run.priced && ceilings.cents != 0 && run.spent_cents >= ceilings.cents)
        return outcome(Kind::Stop, Why::Dollars);
    return std::nullopt;
}

// Lets a reached ceiling replace a decision that would have kept the goal going.
GoalTurnOutcome ceiling_or(const GoalState& goal, const GoalTurnRun& run, GoalTurnOutcome otherwise)
{
    if (std::optional<GoalTurnOutcome> stop = ceiling_reached(goal, run))
        return *stop;
    return otherwise;
}

// Needs a check that failed and whose output window_held_in_output recognises; callers do not
// count such a failure against the model.
bool window_held(const GoalTurnReport& report)
{
    return report.check_run && !command_run_passed(*report.check_run) && window_held_in_output(report.check_run->text);
}

// Updates the streaks of a turn judged not yet met and returns a finding once one of them reaches
// its limit. The order matters: the judge's silence is tested first, then the early return keeps
// turns that prove nothing from touching the talking and failure streaks.
std::optional<GoalStopReason> not_met_streaks(GoalState& goal, const GoalTurnReport& report)
{
    GoalStreaks& streaks = goal.streaks;
    if (report.veto)
        raise(goal.vetoes);
    if (report.judge_unreached) {
        raise(streaks.unreached);
        // Counts silent-judge turns that edited nothing; an edit restarts this count but not
        // streaks.unreached.
        if (!report.changed)
            raise(streaks.unreached_unedited);
        else
            streaks.unreached_unedited = 0;
    } else {
        streaks.unreached = 0;
        streaks.unreached_unedited = 0;
    }
    if (streaks.unreached >= 3 || streaks.unreached_unedited >= 9)
        return GoalStopReason{Why::Judge, report.reason};
    // These turns leave streaks.talking and streaks.same_failure as they were, neither raised nor
    // reset.
    if (window_held(report) || report.reason == TEXT_FINAL_VERIFY_QUEUED || report.judge_unreached || report.intermediate)
        return std::nullopt;
    // A turn is only talk when it made no call and also carried no marker.
    if (report.calls == 0 && report.marker.kind == GoalMarker::Kind::Absent)
        raise(streaks.talking);
    else
        streaks.talking = 0;
    if (streaks.talking >= 2)
        return GoalStopReason{Why::Talking, {}};
    if (report.check_run && !command_run_passed(*report.check_run)) {
        const uint64_t hash = report.check_run->fingerprint;
        // An edit in between makes the same failure count as new. Three turns failing with one
        // fingerprint and no edits give 1, 2, 3 and stall; an edit in the third turn gives 1, 2,
        // 1.
        const bool same = hash == goal.last_fail_hash && !report.changed;
        if (same)
            raise(streaks.same_failure);
        else
            streaks.same_failure = 1;
        goal.last_fail_hash = hash;
        if (streaks.same_failure >= 3)
            return GoalStopReason{Why::Stalled, {}};
    }
    return std::nullopt;
}

// Adds the turn to the goal before any ceiling is tested, so the turn just finished counts: with a
// ceiling of 5 and turns_done at 4, an unmet turn raises it to 5 and stops the goal. Interruption
// is tested before refusal, and refusal before an error.
GoalTurnOutcome turn_tally(GoalState& goal, const GoalTurnRun& run, const GoalTurnReport* report)
{
    // A turn the judge could not weigh is not counted here; goal_turn_settle adds
    // streaks.unreached separately. The count stays at UINT32_MAX rather than wrapping.
    if (!(report && report->judge_unreached) && goal.turns_done != UINT32_MAX)
        ++goal.turns_done;
    if (run.interrupted)
        return outcome(Kind::Pause, Why::Interrupted);
    if (run.refused) {
        if (run.hook_reason)
            return outcome(Kind::Pause, Why::RefusedWith, *run.hook_reason);
        return outcome(Kind::Pause, Why::Refused);
    }
    if (run.error_text) {
        if (turn_error_is_retry_worthy(*run.error_text))
            return ceiling_or(goal, run, outcome(Kind::Continue));
        GoalTurnOutcome wait = outcome(Kind::Wait, Why::Error, *run.error_text);
        wait.delay = std::chrono::seconds(30);
        return ceiling_or(goal, run, wait);
    }
    if (!report)
        return outcome(Kind::Pause, Why::Interrupted);
    if (report->check_run)
        goal.queued_ms += report->check_run->waited_ms;
    if (report->judged != 0)
        goal.judge_ms += report->judge_ms;
    goal.judge_tokens += report->judge_usage.input + report->judge_usage.output;
    switch (report->verdict) {
    // Returned without a ceiling test, so a goal met on its last allowed turn is met, not stopped.
    case JudgeVerdict::Met: return outcome(Kind::Met);
    case JudgeVerdict::Impossible: return outcome(Kind::Note, Why::Blocked, report->reason);
    case JudgeVerdict::NotYet: break;
    }
    // A finding goes back without a ceiling test too; goal_turn_settle makes that test for each
    // Note.
    if (std::optional<GoalStopReason> finding = not_met_streaks(goal, *report))
        return outcome(Kind::Note, finding->kind, finding->text);
    return ceiling_or(goal, run, outcome(Kind::Continue));
}

// Progress is a newly proven requirement, a check that passed without being overruled, or a
// failure whose fingerprint is not in trail.seen. A different failure counts because it shows the
// work has changed something.
bool turn_moved(const GoalState& goal, const GoalTurnReport& report)
{
    if (report.judge_unreached || report.intermediate)
        return false;
    for (const ProvenPair& item : report.proven) {
        const bool marked = std::any_of(goal.progress_marks.begin(), goal.progress_marks.end(),
                                        [&item](const ProvenPair& mark) { return text_same_norm_key(mark.req, item.req); });
        if (marked)
            continue;
        // A criterion already verified or waived cannot be proven again for credit.
        const bool settled = std::any_of(goal.trail.criteria.begin(), goal.trail.criteria.end(), [&item](const GoalCriterion& c) {
            const bool done = c.state.kind == CriterionState::Kind::Verified || c.state.kind == CriterionState::Kind::Waived;
            return done && goal_criterion_matches(c, item.req);
        });
        if (!settled)
            return true;
    }
    if (report.check_run) {
        if (command_run_passed(*report.check_run))
            return !report.veto && report.reason != TEXT_FINAL_VERIFY_FAILED && report.reason != TEXT_CLAIMS_OVERSTATED;
        if (window_held(report))
            return false;
        const std::vector<uint64_t>& seen = goal.trail.seen;
        return std::find(seen.begin(), seen.end(), report.check_run->fingerprint) == seen.end();
    }
    return false;
}

// Handles a blocked note before the escalation rules do. A pending peer wins over pause_on_block,
// and Undecided tells goal_turn_settle to go on with its own rules.
GoalTurnOutcome wait_or_block(GoalState& goal, const GoalTurnOutcome& first, const GoalTurnReport& report, bool pause_on_block)
{
    const bool blocked_note = first.kind == Kind::Note && first.why.kind == Why::Blocked;
    if (report.pending_peer && blocked_note) {
        goal.trail.push.reset();
        GoalTurnOutcome wait = outcome(Kind::Wait, Why::WaitingExternal, "waiting for peer " + *report.pending_peer);
        wait.delay = retry_delay(goal, goal.trail.waits);
        raise_waits(goal.trail);
        return wait;
    }
    if (pause_on_block && blocked_note)
        return outcome(Kind::Pause, Why::Blocked, report.reason);
    return outcome(Kind::Undecided);
}

// Walks a ladder of seven steps, one for each call, and starts again after the last. The first lap
// only continues; finishing it sets rounds to 1, so the eighth call is step 0 again and waits for
// the first delay. The lap after that waits for the second delay, and so on up to the third.
GoalTurnOutcome push_escalate(GoalState& goal, std::string_view reason)
{
    GoalTrail& trail = goal.trail;
    const uint8_t step = static_cast<uint8_t>(trail.press % 7);
    trail.press = step == 6 ? 0 : static_cast<uint8_t>(step + 1);
    trail.idle = 0;
    // Depends on GoalPush::Kind having seven consecutive values from Change onwards; reordering
    // them would change the ladder.
    trail.push = GoalPush{static_cast<GoalPush::Kind>(static_cast<uint8_t>(GoalPush::Kind::Change) + step), false,
                          std::string(reason)};
    if (step == 6) {
        raise(trail.rounds);
        return outcome(Kind::Continue);
    }
    if (step == 0 && trail.rounds != 0) {
        GoalTurnOutcome wait = outcome(Kind::Wait, Why::Exhausted);
        wait.delay = retry_delay(goal, trail.rounds - 1u);
        return wait;
    }
    return outcome(Kind::Continue);
}

// Tells whether the turn tried a way that the log already holds as unsuccessful.
bool repeats_hypothesis(const GoalState& goal, const GoalTurnReport& report)
{
    if (!report.hypothesis || window_held(report) || report.reason == TEXT_FINAL_VERIFY_QUEUED)
        return false;
    const std::string h = text_collapse_clip(*report.hypothesis, SETTLE_LOG_TEXT_MAX);
    const std::vector<GoalLogEntry>& log = goal.trail.log;
    if (log.empty())
        return false;
    const GoalLogEntry& last = log.back();
    // Staying on the latest way is fine if it moved, waited or was blocked, and this entry alone
    // decides. Going back to an older way counts as a repeat even if it once moved: with A then B
    // logged, trying A again is a repeat.
    if (text_same_norm_key(last.h, h))
        return last.o != "met" && !last.o.starts_with("blocked:") && !last.moved && !last.waited;
    return std::any_of(log.begin(), log.end(), [&h](const GoalLogEntry& entry) {
        return entry.o != "met" && !entry.waited && text_same_norm_key(entry.h, h);
    });
}

bool advisor_answered(const GoalTurnReport& report)
{
    return std::any_of(report.call_summaries.begin(), report.call_summaries.end(), [](const std::string& line) {
        return line.starts_with("- task [advisor]") && line.find("  \u2192 ") != std::string::npos;
    });
}

// Clears the record of blocks, so that a goal resumed later gets its full number of tries again.
GoalTurnOutcome pause_for_block(GoalState& goal, const GoalTurnReport& report)
{
    goal.trail.blocked.clear();
    goal.trail.advisor_consulted = false;
    goal.trail.unedited_blocks = 0;
    goal.trail.push.reset();
    return outcome(Kind::Pause, Why::Blocked, report.reason);
}

// Counts distinct blocked ways in trail.blocked and pauses at the third, after giving a configured
// advisor a chance. Being blocked again on a known way, or with no key, pauses after two such
// turns without edits or progress.
GoalTurnOutcome block_rules(GoalState& goal, const GoalTurnReport& report, bool moved)
{
    GoalTrail& trail = goal.trail;
    std::string key;
    // Without a stated hypothesis the last way tried stands in for it; if there is none, the key
    // stays empty and no way is recorded.
    if (report.hypothesis)
        key = text_norm_key(*report.hypothesis);
    else if (!trail.tried.empty())
        key = text_norm_key(trail.tried.back().way);
    bool third = false;
    if (!key.empty() && std::find(trail.blocked.begin(), trail.blocked.end(), key) == trail.blocked.end()) {
        trail.unedited_blocks = 0;
        third = trail.blocked.size() >= 2;
        trail.blocked.push_back(key);
    } else if (!moved && !report.changed) {
        raise(trail.unedited_blocks);
    }
    if (report.changed)
        trail.unedited_blocks = 0;
    if (!trail.advisor_consulted && third) {
        if (goal.advisor && !advisor_answered(report)) {
            // Drops the key just added, so the next new way counts as the third again. With A and
            // B stored, C asks for the advisor and leaves A and B; a later block on C or D is
            // again a third.
            trail.blocked.resize(2);
            trail.push = GoalPush{GoalPush::Kind::Advisor, false, english_why({Why::Blocked, report.reason})};
            return outcome(Kind::Continue);
        }
        return pause_for_block(goal, report);
    }
    if (third || trail.unedited_blocks >= 2)
        return pause_for_block(goal, report);
    // The flag is true when the verdict was blocked but the turn's own marker did not say so.
    trail.push = GoalPush{GoalPush::Kind::Judged, report.marker.kind != GoalMarker::Kind::Blocked, report.reason};
    return outcome(Kind::Continue);
}

GoalTurnOutcome note_why(GoalState& goal, const GoalTurnOutcome& note, const GoalTurnReport& report, bool moved)
{
    GoalStreaks& streaks = goal.streaks;
    switch (note.why.kind) {
    case Why::Stalled:
    // The streaks restart because the push is the answer to them; left at their limits, they would
    // raise the same finding on the next such turn.
    case Why::Talking:
        streaks.talking = 0;
        streaks.unreached = 0;
        streaks.same_failure = 0;
        return push_escalate(goal, english_why(note.why));
    case Why::Judge: {
        // The unreachable streak is kept: a judge still unreachable after the wait waits longer,
        // then pauses the goal, instead of starting its count of three again.
        streaks.talking = 0;
        streaks.same_failure = 0;
        // With waits starting at 0 and no ceiling reached, the third and fourth silent turns wait
        // and the fifth pauses.
        if (goal.trail.waits < 2 && streaks.unreached_unedited < 9) {
            GoalTurnOutcome wait = outcome(Kind::Wait, Why::Judge, note.why.text);
            wait.delay = retry_delay(goal, goal.trail.waits);
            raise_waits(goal.trail);
            return wait;
        }
        goal.trail.waits = 0;
        streaks.unreached_unedited = 0;
        return outcome(Kind::Pause, Why::Judge, note.why.text);
    }
    case Why::Blocked: return block_rules(goal, report, moved);
    default: return push_escalate(goal, english_why(note.why));
    }
}

// Repeatable failures raise trail.idle and escalate at 3; other errors wait twice and then pause.
// The idle counter is shared with goal_turn_settle, so two turns without progress followed by one
// failed turn already reach 3.
GoalTurnOutcome settle_without_report(GoalState& goal, const GoalTurnRun& run, GoalTurnOutcome first)
{
    GoalTrail& trail = goal.trail;
    GoalTurnOutcome result = first;
    if (run.error_text && first.kind == Kind::Continue) {
        raise(trail.idle);
        if (trail.idle >= 3)
            result = push_escalate(goal, run.error_text->starts_with(TEXT_STEP_LIMIT_LEAD)
                                             ? "step limit spent repeatedly without finishing"
                                             : "turns failed repeatedly without finishing");
    } else if (first.kind == Kind::Wait && first.why.kind == Why::Error) {
        if (trail.waits < 2) {
            result.delay = retry_delay(goal, trail.waits);
            raise_waits(trail);
        } else {
            trail.waits = 0;
            result = outcome(Kind::Pause, Why::Error, first.why.text);
        }
    } else if (first.kind == Kind::Continue || first.kind == Kind::Met) {
        trail.waits = 0;
    } else if (first.kind == Kind::Wait) {
        result.delay = retry_delay(goal, trail.waits);
        raise_waits(trail);
    }
    goal_record_turn_without_report(goal, run);
    return result;
}

} // namespace

std::string goal_hook_reason(std::string_view said)
{
    const std::string_view reason = text::trim_unicode_white_space(said);
    return reason.empty() ? std::string("the hook gave no reason") : std::string(reason);
}

bool turn_error_is_retry_worthy(std::string_view text)
{
    // Tested on the raw text first, so a spent step limit skips the provider classification.
    if (text.starts_with(TEXT_STEP_LIMIT_LEAD))
        return true;
    const TurnError error = turn_error_from_text(text);
    if (error.kind == TurnErrorKind::Refusal)
        return false;
    if (provider_error_rate_or_overflow(error.text))
        return false;
    return failure_class_is_transient(classify_provider_failure(error).kind);
}

GoalTurnOutcome goal_turn_settle(GoalState& goal, const GoalTurnRun& run, const GoalTurnReport* report)
{
    // Only the first reported base is taken; later reports do not replace it.
    if (goal.request.proof && !goal.request.proof->base && report && report->base)
        goal.request.proof->base = report->base;
    const GoalTurnOutcome first = turn_tally(goal, run, report);
    if (!report)
        return settle_without_report(goal, run, first);

    GoalTrail& trail = goal.trail;
    GoalTurnFacts facts;
    // The facts are worked out before goal_record_turn, which takes them along with the goal.
    facts.held = window_held(*report);
    facts.repeat = repeats_hypothesis(goal, *report);
    facts.moved = turn_moved(goal, *report);
    // The previous push has served its turn. The return above comes first, so this line does not
    // drop a push when the turn brought no report.
    trail.push.reset();

    GoalTurnOutcome result = first;
    bool go_on = false;
    switch (first.kind) {
    case Kind::Note:
        if (std::optional<GoalTurnOutcome> stop = ceiling_reached(goal, run))
            result = *stop;
        else
            go_on = true;
        break;
    case Kind::Continue: go_on = true; break;
    case Kind::Wait:
        result.delay = retry_delay(goal, trail.waits);
        raise_waits(trail);
        break;
    case Kind::Met: trail.waits = 0; break;
    default: break;
    }
    if (go_on) {
        const bool judge_note = first.kind == Kind::Note && first.why.kind == Why::Judge;
        // Waits survive silent-judge turns, otherwise note_why would never get from its second
        // wait to the pause.
        if (!report->judge_unreached && !judge_note)
            trail.waits = 0;
        // Progress brings the ladder back to its first step and forgets idle turns, repeats and
        // laps.
        if (facts.moved) {
            trail.rounds = 0;
            trail.unedited_blocks = 0;
            trail.advisor_consulted = false;
            trail.press = 0;
            trail.idle = 0;
            trail.repeats = 0;
        }
        // The branches below run in order of weight: a peer wait or block pause, then progress,
        // repeats, other findings, and last the idle count.
        const GoalTurnOutcome decided = wait_or_block(goal, first, *report, run.pause_on_block);
        if (decided.kind == Kind::Wait || decided.kind == Kind::Pause) {
            result = decided;
        } else if (facts.moved) {
            result = first.kind == Kind::Note ? note_why(goal, first, *report, facts.moved) : outcome(Kind::Continue);
        } else if (facts.repeat && (raise(trail.repeats), trail.repeats >= 3)) {
            trail.repeats = 0;
            result = push_escalate(goal, english_why({Why::Looping, {}}));
        } else if (first.kind == Kind::Note) {
            result = note_why(goal, first, *report, facts.moved);
        } else if (!facts.held && report->reason != TEXT_FINAL_VERIFY_QUEUED && !report->judge_unreached &&
                   !report->intermediate && goal.request.pr == 0) {
            raise(trail.idle);
            result = trail.idle >= 6 ? push_escalate(goal, "6 turns made no progress") : outcome(Kind::Continue);
        } else {
            result = outcome(Kind::Continue);
        }
    }
    goal_record_turn(goal, *report, facts);
    // Turns the judge never weighed count for nothing, but they ran: once they fill the goal's
    // turn ceiling the goal pauses on the silent judge instead of running or waiting on.
    const uint32_t ceiling = goal_ceilings_of(goal.request).turns;
    // With a ceiling of 10, eight counted turns and two silent ones give 10 and pause. The sum is
    // 64-bit so that it cannot wrap.
    if (report->judge_unreached && ceiling != 0 && result.kind != Kind::Met && result.kind != Kind::Stop &&
        uint64_t{goal.turns_done} + goal.streaks.unreached >= ceiling) {
        goal.trail.waits = 0;
        result = outcome(Kind::Pause, Why::Judge, report->reason);
    }
    return result;
}

std::optional<std::string> goal_stop_reason_text(GoalState& goal)
{
    switch (goal.status.kind) {
    case GoalStatus::Kind::Running: return std::nullopt;
    case GoalStatus::Kind::Met: return std::string("the goal is met already");
    case GoalStatus::Kind::Stopped: {
        const GoalStopReason why = goal.status.reason.value_or(GoalStopReason{});
        const GoalCeilings ceilings = goal_ceilings_of(goal.request);
        const bool turns = ceilings.turns != 0 && goal.turns_done >= ceilings.turns;
        const bool minutes = ceilings.minutes != 0 && goal.ran_ms >= uint64_t{ceilings.minutes} * 60000;
        // Read from the current request, so raising the limit is enough to let the goal run. Money
        // is not tested here because the spending arrives only with a GoalTurnRun.
        if (turns || minutes)
            return "the goal stopped: " + english_why(why) + " \u2014 raise the limit first";
        goal.status = {};
        return std::nullopt;
    }
    case GoalStatus::Kind::Paused: {
        const Why why = goal.status.reason.value_or(GoalStopReason{}).kind;
        // These pauses come from the trail's own counters or waits, so they start afresh;
        // otherwise the goal could be held again at once. Other reasons leave the trail alone, and
        // trail.push is kept in both cases.
        if (why == Why::Blocked || why == Why::Stalled || why == Why::Talking || why == Why::Exhausted ||
            why == Why::Looping || why == Why::Error || why == Why::WaitingExternal) {
            GoalTrail& trail = goal.trail;
            trail.press = 0;
            trail.idle = 0;
            trail.repeats = 0;
            trail.waits = 0;
            trail.rounds = 0;
            trail.unedited_blocks = 0;
            trail.advisor_consulted = false;
            trail.blocked.clear();
        }
        goal.status = {};
        return std::nullopt;
    }
    }
    return std::nullopt;
}

} // namespace quarnel::agent
