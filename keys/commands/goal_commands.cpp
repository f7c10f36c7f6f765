// keys/commands/goal_commands.cpp: `/goal` and `/prove`.
#include "keys/commands/goal_commands.h"

#include <cmath>
#include <cstdlib>

#include "agent/goals/goal_texts.h"
#include "agent/goals/goal_trail.h"
#include "agent/journal/goal_log.h"
#include "app/goal_checks.h"
#include "app/linear_run_state.h"
#include "app/notices.h"
#include "app/sheet_state.h"
#include "keys/commands/goal_slot.h"
#include "keys/commands/linear_run.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/sheet_content.h"

namespace quarnel::keys {

namespace {

using GoalKind = agent::GoalStatus::Kind;

// The longest goal text an amendment may make.
constexpr size_t GOAL_TEXT_MAX = 4096;

// Shown when goal_limit_apply turns a limit down; it has to stay in step with the forms that
// function reads.
constexpr std::string_view LIMIT_HINT =
    "a limit is `40 turns`, `3h`, `90m`, `$5`, or `turns off`, `time off`, `$ off`";

// "goal: {}" around a refusal, in the UI language.
std::string goal_refusal(std::string_view text)
{
    // The refusal is translated before it goes into the frame, so callers pass the plain text. A
    // text with values filled in is framed by the callers themselves.
    return app::notice_text("goal: {}", {std::string(state::translate_ui_text(text))});
}

// A notice in the command-answer style, without the queued command's echo.
KeyOutcome goal_answer(app::AppState& state, std::string_view text)
{
    app::app_push_notice_plain(state, state::translate_ui_text(text));
    return goal_publish(state);
}

// The ceilings a limit changes: the goal's, or those held for the next goal (from the settings
// the first time).
agent::GoalCeilings& goal_ceilings_target(app::AppState& state, agent::GoalCeilings& scratch)
{
    // For an active goal the returned reference is to the caller's scratch copy, so writing
    // through it does not change the goal; goal_limit copies the three values over itself. Without
    // a goal the reference points into the held values, and a write takes effect at once.
    if (state.goal_state.active) {
        agent::GoalView& goal = *state.goal_state.active;
        scratch = {goal.turns, goal.minutes, goal.cents};
        return scratch;
    }
    app::GoalHeldValues& held = state.goal_state.held;
    // The settings are read once, to seed the held ceilings. Later limits build on those: after a
    // change of turns, a change of minutes keeps the new turns.
    if (!held.ceilings)
        held.ceilings = agent::GoalCeilings{state.settings.goal_turns.value_or(0), state.settings.goal_minutes.value_or(0),
                                            state.settings.goal_dollars.value_or(0)};
    return *held.ceilings;
}

// A decimal amount times a factor, rounded; none unless finite, above 0 and within 32 bits.
std::optional<uint32_t> limit_amount(std::string_view amount, uint32_t factor)
{
    if (amount.empty() || amount.size() > 32)
        return std::nullopt;
    // Letting only digits and dots through keeps strtod from accepting signs, exponents,
    // hexadecimal, "inf" or "nan".
    for (const char c : amount)
        if (!((c >= '0' && c <= '9') || c == '.'))
            return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
    const std::string copy(amount);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The end must be reached: "1.2.3" stops after "1.2" and a lone "." reads nothing, so both are
    // refused. An amount of 0 is refused too; a ceiling is taken away with the word off.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    const double scaled = std::round(value * factor);
    // Checked after rounding and before the cast, since converting a double outside the 32-bit
    // range is undefined. With a factor of 60, 1.5 gives 90; with a factor of 100, 0.001 rounds to
    // 0 and is refused.
    if (scaled < 1 || scaled > 4294967295.0)
        return std::nullopt;
    return uint32_t(scaled);
}

// Gives a reference, so goal_limit_apply can set or zero the field through it. The last return
// serves a value outside the enumerators.
uint32_t& ceiling_of(agent::GoalCeilings& ceilings, agent::GoalCeilingUnit unit)
{
    switch (unit) {
    case agent::GoalCeilingUnit::Turns: return ceilings.turns;
    case agent::GoalCeilingUnit::Minutes: return ceilings.minutes;
    case agent::GoalCeilingUnit::Cents: return ceilings.cents;
    }
    return ceilings.turns;
}

KeyOutcome goal_limit(app::AppState& state, std::string_view rest)
{
    agent::GoalCeilings scratch;
    agent::GoalCeilings& target = goal_ceilings_target(state, scratch);
    // The text is trimmed and lowered first because goal_limit_apply compares with lower-case
    // "off" and looks for a space to split at.
    const std::optional<agent::GoalCeilings> changed =
        goal_limit_apply(text::ascii_lower(text::trim_unicode_white_space(rest)), target);
    if (!changed)
        return goal_answer(state, goal_refusal(LIMIT_HINT));
    // This reaches the state when the ceilings are held for the next goal; for an active goal it
    // fills the scratch copy, and the assignments below do the work.
    target = *changed;
    std::string answer = app::notice_text("goal limits: {}", {agent::goal_ceilings_text(*changed, true)});
    if (std::optional<agent::GoalView>& goal = state.goal_state.active) {
        goal->turns = changed->turns;
        goal->minutes = changed->minutes;
        goal->cents = changed->cents;
        const std::optional<uint64_t> spend = goal_spend_cents(state);
        // A ceiling of 0 means no limit, and an unknown spend does not count against the goal. The
        // minutes are widened before being turned into milliseconds, so the product cannot
        // overflow: 180 minutes become 10800000. Reaching a ceiling is not below it, so 40 turns
        // done need a limit of at least 41.
        const bool below = (goal->turns == 0 || goal->done < goal->turns) &&
                           (goal->minutes == 0 || goal->ran < uint64_t(goal->minutes) * 60'000) &&
                           (!spend || goal->cents == 0 || *spend < goal->cents);
        // A stopped goal that now has room under all three ceilings becomes paused, not running:
        // the person still has to resume it. Raising 40 turns to 60 after 40 done does this, while
        // a limit that is still used up leaves the goal stopped.
        if (goal->status.kind == GoalKind::Stopped && below) {
            goal->status = {GoalKind::Paused, agent::GoalStopReason{agent::GoalStopReason::Kind::Asked, {}}};
            answer += state::translate_ui_text(" \xE2\x80\x94 `/goal resume` goes on");
        }
        goal_changed(state);
    }
    app::app_push_notice_plain(state, answer);
    return goal_publish(state);
}

KeyOutcome goal_amend(app::AppState& state, std::string_view delta)
{
    std::optional<agent::GoalView>& goal = state.goal_state.active;
    if (!goal)
        return goal_answer(state, goal_refusal("there is no goal"));
    delta = text::trim_unicode_white_space(delta);
    if (delta.empty())
        return goal_answer(state, goal_refusal("amendment text cannot be empty"));
    // Amendments pile up in the goal's text, so earlier ones count toward the size limit, which is
    // in bytes. The new text is built aside and measured first, so a refusal leaves the goal as it
    // was.
    std::string amended = goal->text + "\n\nAmendment: " + std::string(delta);
    if (amended.size() > GOAL_TEXT_MAX)
        return goal_answer(state, app::notice_text("goal: {}", {app::notice_text("amended goal exceeds {} KiB", {"4"})}));
    goal->text = std::move(amended);
    // The evidence and proofs were gathered for the old text, so they are dropped; the criteria
    // stay but have to be verified again.
    agent::goal_criteria_mark_stale(goal->trail.criteria);
    goal->trail.evidence.clear();
    goal->trail.proven.clear();
    goal_changed(state);
    return goal_answer(state, "goal amended (criteria marked stale for re-verification)");
}

KeyOutcome goal_steer(app::AppState& state, std::string_view note)
{
    std::optional<agent::GoalView>& goal = state.goal_state.active;
    if (!goal)
        return goal_answer(state, goal_refusal("there is no goal"));
    note = text::trim_unicode_white_space(note);
    if (note.empty())
        return goal_answer(state, goal_refusal("steering note cannot be empty"));
    // The note is stored in the trail in the shape of an answered question. Unlike an amendment it
    // leaves the goal's text, criteria and evidence alone.
    agent::goal_answer_record(goal->trail, "- question steering note\n  \xE2\x86\x92 The person answered: " + std::string(note));
    goal_changed(state);
    return goal_answer(state, "goal steering note pinned (survives compaction and restarts)");
}

// `N` of `/goal waive N`: leading `c`/`C` skipped, an optional `+`, digits, 1 to 255.
std::optional<uint8_t> criterion_number(std::string_view word)
{
    // The prefix is skipped however often it is repeated, so "3", "C3", "cc3" and "C+3" all give
    // 3.
    while (!word.empty() && (word.front() == 'c' || word.front() == 'C'))
        word.remove_prefix(1);
    if (word.starts_with('+'))
        word.remove_prefix(1);
    // Three characters at most keep the sum at 999 or below, and leading zeros count among them:
    // "003" gives 3 and "0003" is refused.
    if (word.empty() || word.size() > 3)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    // Criteria are counted from 1, and 255 is the largest number that fits the returned type, so
    // 256 is refused instead of wrapping to 0.
    if (value == 0 || value > 255)
        return std::nullopt;
    return uint8_t(value);
}

KeyOutcome goal_waive(app::AppState& state, std::string_view rest)
{
    const text::FirstWord words = text::split_first_unicode_word(rest);
    // The number is read before the goal is looked up, so a malformed one gets the usage line even
    // when there is no goal.
    const std::optional<uint8_t> number = criterion_number(words.word);
    if (!number)
        return slash_reply(state, goal_usage_line());
    std::optional<agent::GoalView>& goal = state.goal_state.active;
    if (!goal)
        return goal_answer(state, goal_refusal("there is no goal"));
    const std::string reason =
        words.rest.empty() ? std::string(state::translate_ui_text("waived by the person")) : std::string(words.rest);
    // The waiving works on a GoalState while the view has just the trail, so the trail is lent to
    // a temporary state without copying it.
    agent::GoalState working;
    working.trail = std::move(goal->trail);
    const bool waived = agent::goal_criterion_waive(working, *number, reason);
    // The trail must go back before the result is looked at, or an unknown criterion would leave
    // the goal with a moved-from trail.
    goal->trail = std::move(working.trail);
    if (!waived)
        return goal_answer(state, app::notice_text("goal: {}", {app::notice_text("no criterion C{} in this goal",
                                                                                 {std::to_string(*number)})}));
    goal_changed(state);
    return goal_answer(state, app::notice_text("criterion C{} waived: {}", {std::to_string(*number), reason}));
}

// `check CMD|off|none` and `final CMD|off|none`: the goal's, or the one held for the next goal.
KeyOutcome goal_command_word(app::AppState& state, bool final_check, std::string_view rest)
{
    // No value means the command is removed. The comparison is exact, so "OFF" would be kept as a
    // command to run.
    std::optional<std::string> command;
    if (rest != "off" && rest != "none")
        command = std::string(rest);
    if (std::optional<agent::GoalView>& goal = state.goal_state.active) {
        (final_check ? goal->final_check : goal->check) = command;
        goal_changed(state);
    } else {
        (final_check ? state.goal_state.held.final_check : state.goal_state.held.check) = command;
    }
    // The answer for a final check says that it is hidden and leaves the command out; the answer
    // for the ordinary check repeats it.
    if (final_check)
        return goal_answer(state, command ? "goal: a hidden final check runs before the goal counts as met"
                                          : "goal: no final check");
    if (command)
        return goal_answer(state, app::notice_text("goal: done when `{}` exits 0", {*command}));
    return goal_answer(state, "goal: no check command \xE2\x80\x94 the judge decides");
}

KeyOutcome goal_audit(app::AppState& state, bool on)
{
    if (std::optional<agent::GoalView>& goal = state.goal_state.active) {
        goal->audit = on;
        goal_changed(state);
    } else {
        state.goal_state.held.audit = on;
    }
    return goal_answer(state, on ? "goal: the audit checks a met report's claims against the turn" : "goal: no audit");
}

KeyOutcome goal_resume(app::AppState& state)
{
    // A goal waiting on its pull request's checks looks at them again instead of taking a turn.
    if (state.goal_state.checks_wait && app::goal_checks_relook(state))
        return slash_reply(state, state.goal_state.status_line);
    // A refused resume returns before the auto turns are touched, so they stay off if they were.
    if (const std::optional<std::string> refused = goal_try_resume(state, goal_spend_cents(state)))
        return slash_reply(state, app::notice_text("goal: {}", {*refused}));
    app::app_push_notice_translated(state, "goal resumed");
    // Resuming the goal also lifts a general stop of auto turns, and the mark that this stop had
    // paused the goal is cleared with it.
    if (state.auto_turns.off) {
        state.auto_turns.off = false;
        state.goal_state.paused_by_auto_off = false;
        app::app_push_notice_translated(state, "auto turns on again, for the goal");
    }
    // A goal tied to a pull request resumes by looking at its checks: they decide what comes next.
    if (app::goal_checks_relook(state))
        app::app_push_notice_plain(state, state.goal_state.status_line);
    return goal_publish(state);
}

KeyOutcome goal_off(app::AppState& state)
{
    // With nothing to clear, the command still answers, empties the snapshot and publishes; the
    // Linear run is not told, since no goal of its own ended.
    if (!goal_clear(state)) {
        app::app_push_notice_plain(state, state::translate_ui_text("goal: there is no goal"));
        state.goal_state.snapshot = std::optional<agent::GoalView>();
        return goal_publish(state);
    }
    app::app_push_notice_translated(state, "goal cleared");
    // The Linear autopilot's goal ends here: its issue is reported, and the run goes on without it.
    linear_autopilot_goal_dropped(state, "the goal was ended with /goal off before it was met");
    // This path returns its own outcome in place of goal_publish, after dropping the snapshot of
    // the goal that is gone.
    state.goal_state.snapshot.reset();
    return outcome(OUTCOME_GOAL_CLEARED);
}

KeyOutcome goal_sheet_open(app::AppState& state)
{
    transcript::sheet_open(state.sheet_view, app::SheetKind::Goal,
                           state::translate_ui_text(transcript::sheet_kind_title(app::SheetKind::Goal)),
                           goal_sheet_text(state, goal_spend_cents(state)));
    return outcome(OUTCOME_REDRAW);
}

KeyOutcome goal_log_open(app::AppState& state)
{
    // A null pointer stands for no goal, which goal_log_text answers with its "no entries yet"
    // line, so the sheet opens in either case. It is the same kind of sheet, with the same title,
    // as the goal's own.
    const std::string text = goal_log_text(state.goal_state.active ? &*state.goal_state.active : nullptr);
    transcript::sheet_open(state.sheet_view, app::SheetKind::Goal,
                           state::translate_ui_text(transcript::sheet_kind_title(app::SheetKind::Goal)), text);
    return outcome(OUTCOME_REDRAW);
}

} // namespace

std::string goal_log_text(const agent::GoalView* goal)
{
    if (!goal || (goal->trail.log.empty() && goal->trail.swaps.empty()))
        return std::string(state::translate_ui_text("goal log: no entries yet"));
    std::string text;
    // A swap without an old text is shown as "none", so a check set for the first time reads as a
    // change from none.
    const auto swap_line = [&](const agent::GoalSwap& swap) {
        text += "#" + std::to_string(swap.turn) + " check: " + swap.old_text.value_or("none") + " \u2192 " +
                swap.new_text + " \u00B7 " + (swap.approved ? "approved" : "not approved") + "\n";
    };
    // A check change made at an entry's turn or later is written after that entry.
    size_t next_swap = 0;
    // Merges two lists, each expected in ascending turn order. With entries at turns 1 and 3 and
    // swaps at 1 and 2, the output is entry 1, swap 1, swap 2, entry 3.
    for (const agent::GoalLogEntry& entry : goal->trail.log) {
        for (; next_swap < goal->trail.swaps.size() && goal->trail.swaps[next_swap].turn < entry.turn; ++next_swap)
            swap_line(goal->trail.swaps[next_swap]);
        text += agent::goal_log_line(entry);
        text += '\n';
    }
    // Swaps left over belong at or after the last entry's turn, or there were no entries at all.
    // The shared index makes sure that each swap is written once.
    for (; next_swap < goal->trail.swaps.size(); ++next_swap)
        swap_line(goal->trail.swaps[next_swap]);
    return text;
}

// The ceilings are taken by value, so a refusal leaves the caller's untouched and a success
// changes one of the three. The limit should arrive trimmed and in lower case, as goal_limit
// passes it.
std::optional<agent::GoalCeilings> goal_limit_apply(std::string_view limit, agent::GoalCeilings ceilings)
{
    std::string_view amount;
    std::string_view unit_word;
    const size_t space = limit.find_first_of(" \t");
    if (space != std::string_view::npos) {
        amount = limit.substr(0, space);
        unit_word = text::trim_unicode_white_space(limit.substr(space));
        // `turns off`, `$ off`, and the other way round, `off turns`.
        if (unit_word == "off" || amount == "off") {
            // Whichever half is not "off" names the unit: both "turns off" and "off turns" look up
            // "turns" and set that ceiling to 0, meaning no limit.
            const std::string_view named = unit_word == "off" ? amount : unit_word;
            const std::optional<agent::GoalCeilingUnitParsed> unit = agent::goal_ceiling_unit_parse(named);
            if (!unit)
                return std::nullopt;
            ceiling_of(ceilings, unit->unit) = 0;
            return ceilings;
        }
    } else if (limit.starts_with('$')) {
        amount = limit.substr(1);
        unit_word = "$";
    } else {
        // Without a space the number runs up to the first character that is neither digit nor dot:
        // "90m" splits into "90" and "m". A word with no leading digits leaves an empty amount,
        // which limit_amount refuses.
        size_t digits = 0;
        while (digits < limit.size() && ((limit[digits] >= '0' && limit[digits] <= '9') || limit[digits] == '.'))
            ++digits;
        amount = limit.substr(0, digits);
        unit_word = limit.substr(digits);
    }
    const std::optional<agent::GoalCeilingUnitParsed> unit = agent::goal_ceiling_unit_parse(unit_word);
    if (!unit)
        return std::nullopt;
    const std::optional<uint32_t> value = limit_amount(amount, unit->multiplier);
    if (!value)
        return std::nullopt;
    ceiling_of(ceilings, unit->unit) = *value;
    return ceilings;
}

KeyOutcome slash_goal(app::AppState& state, std::string_view argument)
{
    if (argument.empty())
        return goal_sheet_open(state);
    // A text of several lines is taken whole as a goal, even if its first word is a command such
    // as "check" or "amend".
    if (argument.find('\n') != std::string_view::npos)
        return goal_command_set(state, argument, false);
    const auto [word, rest] = text::split_first_unicode_word(argument);
    // Linear auto's consent was given for the goal as it was verified then: a new check, final
    // check or audit ends it before the command runs.
    if (((word == "check" || word == "final") && !rest.empty()) || (word == "audit" && (rest == "on" || rest == "off")))
        if (state.linear_run->consent || state.linear_run->pending_start) {
            // Also done when the consent is still pending, and ahead of the dispatch, so the new
            // check is not in place while the old consent holds.
            tui_cancel_pending_requests(state);
            app::app_push_notice_translated(state, "Linear auto revoked because goal verification changed.");
        }
    // These words count as commands only when they stand alone. "pause" pauses the goal, but
    // "pause the player on focus loss" has a rest, matches nothing further down and becomes a
    // goal's text.
    if (rest.empty()) {
        if (word == "log")
            return goal_log_open(state);
        if (word == "resume")
            return goal_resume(state);
        if (word == "off" || word == "stop" || word == "clear")
            return goal_off(state);
        if (word == "pause") {
            // A value from goal_pause is the reason it refused; no value means that the goal was
            // paused.
            if (const std::optional<std::string> refused = goal_pause(state))
                return goal_answer(state, app::notice_text("goal: {}", {*refused}));
            return goal_answer(state, "goal paused: the turn under way ends, and no other follows");
        }
        if (word == "final" || word == "audit")
            return slash_reply(state, goal_usage_line());
        // A note forgotten is refused rather than made the goal's text.
        if (word == "steer")
            return goal_steer(state, rest);
        // A single word that matches none of the above is set as the goal.
        return goal_command_set(state, argument, false);
    }
    if (word == "limit")
        return goal_limit(state, rest);
    if (word == "amend")
        return goal_amend(state, rest);
    if (word == "steer")
        return goal_steer(state, rest);
    if (word == "waive")
        return goal_waive(state, rest);
    if (word == "check")
        return goal_command_word(state, false, rest);
    if (word == "final")
        return goal_command_word(state, true, rest);
    if (word == "audit") {
        // Anything but exactly "on" or "off" gets the usage line, the same two words that end the
        // Linear consent above.
        if (rest == "on" || rest == "off")
            return goal_audit(state, rest == "on");
        return slash_reply(state, goal_usage_line());
    }
    // Reached when the first word is no command that takes a rest; the full argument is passed, so
    // that word stays part of the goal.
    return goal_command_set(state, argument, false);
}

KeyOutcome slash_prove(app::AppState& state, std::string_view claim)
{
    // Trimmed first, so a claim of white space alone gets the usage line instead of starting a
    // goal.
    claim = text::trim_unicode_white_space(claim);
    if (claim.empty())
        return slash_reply(state, "usage: /prove CLAIM \xE2\x80\x94 a goal that shows the claim true, fixing the code "
                                  "where it is false; it ends at \xC2\xAB" "proven\xC2\xBB or \xC2\xAB" "disproven\xC2\xBB, "
                                  "with the commands that show it run by the harness");
    // Shares the setting of a goal with slash_goal; the true flag marks the text as a claim to
    // prove, where slash_goal passes false.
    return goal_command_set(state, claim, true);
}

} // namespace quarnel::keys
