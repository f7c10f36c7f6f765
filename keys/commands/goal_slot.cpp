// keys/commands/goal_slot.cpp: the goal slot's operations for the goal commands.
#include "keys/commands/goal_slot.h"

#include "agent/goals/goal_texts.h"
#include "agent/journal/records/goal_text.h"
#include "app/goal_view.h"
#include "app/models/models_state.h"
#include "app/notices.h"
#include "keys/commands/linear_run.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "app/goal_view_state.h"

namespace quarnel::keys {

namespace {

using GoalKind = agent::GoalStatus::Kind;

// Milliseconds as seconds with one decimal, rounded: "12.3".
std::string tenths_text(uint64_t ms)
{
    // Rounds half up on the remainder instead of adding 50 first, so a count near the 64-bit
    // maximum cannot overflow: 12340 ms gives 123 tenths and "12.3", 12350 ms gives 124 and
    // "12.4".
    const uint64_t tenths = ms / 100 + (ms % 100 >= 50 ? 1 : 0);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Units of the session's cost counter (10^-12 dollars) in one cent.
constexpr uint64_t PICODOLLARS_PER_CENT = 10'000'000'000ull;

constexpr std::string_view GOAL_USAGE =
    "`/goal [--check \"CMD\"] TEXT` \xE2\x80\x94 set and start \xC2\xB7 `/goal amend DELTA` \xC2\xB7 `/goal steer NOTE` "
    "\xC2\xB7 `/goal waive N [REASON]` \xC2\xB7 `/goal check CMD|off` \xC2\xB7 `/goal final CMD|off` \xC2\xB7 `/goal "
    "audit on|off` \xC2\xB7 `/goal limit 40 turns|3h|90m|$5|off` \xC2\xB7 `/goal pause` \xC2\xB7 `/goal resume` "
    "\xC2\xB7 `/goal log` \xC2\xB7 `/goal off`";
// The size is in UTF-8 bytes, so a dash counts three and a middle dot two. An edit that changes
// the length stops the build here until the number is changed with it.
static_assert(GOAL_USAGE.size() == 298);

// The ceiling a goal has reached now: turns, then minutes, then money when it is priced.
std::optional<agent::GoalStopReason::Kind> goal_ceiling_reached(const agent::GoalView& goal,
                                                                std::optional<uint64_t> spend_cents)
{
    // Zero means no ceiling, here and for minutes and money. Reaching the number is enough: with
    // 40 turns set, the goal is at its ceiling once 40 are done.
    if (goal.turns != 0 && goal.done >= goal.turns)
        return agent::GoalStopReason::Kind::Turns;
    // `ran` is in milliseconds; the minutes are widened before the multiplication so that a large
    // limit cannot overflow a narrower type. 90 minutes are 5400000 ms.
    if (goal.minutes != 0 && goal.ran >= uint64_t(goal.minutes) * 60'000)
        return agent::GoalStopReason::Kind::Minutes;
    // An unpriced session gives no spending at all, so a money ceiling cannot hold there, while a
    // priced session at zero cents is still compared.
    if (spend_cents && goal.cents != 0 && *spend_cents >= goal.cents)
        return agent::GoalStopReason::Kind::Dollars;
    return std::nullopt;
}

// `--check CMD TEXT`, `--check=CMD TEXT`, the command in single or double quotes (a backslash
// takes the next character literally inside double quotes only): the command and the rest, or
// the refusal. A text that does not begin with the option is the goal text whole.
struct CheckedText {
    // None when the text did not begin with the option; the setter then looks for a command
    // elsewhere.
    std::optional<std::string> check;
    // A view into the caller's text, which must outlive this value.
    std::string_view text;
};
// The string alternative is the refusal, an untranslated literal that the caller translates and
// puts after "goal: ".
std::variant<CheckedText, std::string_view> goal_check_option(std::string_view text)
{
    constexpr std::string_view OPTION = "--check";
    // The option must be followed by `=` or white space, so `--checker` and a bare `--check` stay
    // plain goal text. The size test comes first because the next character is read after it.
    if (text.size() <= OPTION.size() || !text.starts_with(OPTION) ||
        !(text[OPTION.size()] == '=' || text::is_ascii_white_space(text[OPTION.size()])))
        return CheckedText{std::nullopt, text};
    std::string_view rest = text.substr(OPTION.size() + 1);
    // After `=` the value starts at once, so `--check= foo` has an empty command and is refused
    // below; after white space, further blanks are skipped.
    if (text[OPTION.size()] != '=')
        rest = text::trim_unicode_white_space_start(rest);
    std::string command;
    // Both branches leave `end` just past the command, closing quote included, and the goal text
    // is cut from there.
    size_t end = 0;
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
        const char quote = rest[0];
        bool closed = false;
        for (end = 1; end < rest.size(); ++end) {
            // The escaped character is copied without being compared to the quote: `--check "echo
            // \"hi\"" fix it` gives the command `echo "hi"` and the text `fix it`. A backslash
            // with nothing after it is an ordinary character.
            if (quote == '"' && rest[end] == '\\' && end + 1 < rest.size()) {
                command += rest[++end];
                continue;
            }
            if (rest[end] == quote) {
                closed = true;
                ++end;
                break;
            }
            command += rest[end];
        }
        if (!closed)
            return std::string_view("unterminated quote in --check command");
    } else {
        // Without quotes the command is a single word: `--check make fix the build` runs `make`
        // for the goal `fix the build`.
        while (end < rest.size() && !text::is_ascii_white_space(rest[end]))
            ++end;
        command = std::string(rest.substr(0, end));
    }
    CheckedText out;
    out.text = text::trim_unicode_white_space(rest.substr(end));
    // Trimming serves the test only: a command of blanks is refused, but one with blanks around it
    // is kept as typed.
    if (text::trim_unicode_white_space(command).empty())
        return std::string_view("--check requires a command");
    if (out.text.empty())
        return std::string_view("--check requires goal text after the command");
    out.check = std::move(command);
    return out;
}

void goal_sheet_push(std::string& out, std::string_view line)
{
    out += line;
    out += '\n';
}

// The switch has no default, so a compiler can warn when a new kind lacks a mark; the return after
// it covers a value outside the enumeration.
std::string criterion_mark(agent::CriterionState::Kind kind)
{
    switch (kind) {
    case agent::CriterionState::Kind::NotYet: return "[ ]";
    case agent::CriterionState::Kind::Verified: return "[\xE2\x9C\x93]";
    case agent::CriterionState::Kind::Stale: return "[~]";
    case agent::CriterionState::Kind::Failed: return "[\xE2\x9C\x97]";
    case agent::CriterionState::Kind::Waived: return "[\xE2\x8A\x98]";
    }
    return "[ ]";
}

} // namespace

std::string goal_usage_line() { return std::string(state::translate_ui_text(GOAL_USAGE)); }

std::optional<uint64_t> goal_spend_cents(const app::AppState& state)
{
    const ai::Usage& usage = state.turn_usage_totals;
    // No price is different from a price of zero: the result is none only when the counter is zero
    // and the usage has neither a cost nor a partial one.
    if (state.session_cost == 0 && !usage.cost && !usage.cost_partial)
        return std::nullopt;
    const uint64_t mark = state.goal_state.cost_mark;
    // The subtraction is unsigned, so a counter at or below the mark gives zero instead of
    // wrapping. The division drops part cents: 25000000000 units are 2 cents, and a 3-cent ceiling
    // is reached only at 30000000000.
    return (state.session_cost > mark ? state.session_cost - mark : 0) / PICODOLLARS_PER_CENT;
}

// To be called after each change to the active goal, once all its fields are in place: the view
// and the snapshot take the goal as it is at this moment, and a later edit needs another call.
void goal_changed(app::AppState& state)
{
    app::goal_status_refresh(state);
    if (const std::optional<agent::GoalView>& goal = state.goal_state.active) {
        state.goal_view->view = app::goal_view_from_state(*goal);
        state.goal_state.snapshot = goal;
    } else {
        state.goal_view->view.reset();
    }
}

KeyOutcome goal_publish(app::AppState& state)
{
    if (!state.goal_state.snapshot)
        return outcome(OUTCOME_REDRAW);
    KeyOutcome out = outcome(OUTCOME_GOAL_SNAPSHOT);
    // Dropped as soon as it is announced, so one change is published once; a second call without a
    // new change gives a plain redraw.
    state.goal_state.snapshot.reset();
    return out;
}

std::optional<std::string> goal_pause(app::AppState& state)
{
    std::optional<agent::GoalView>& goal = state.goal_state.active;
    if (!goal)
        return std::string(state::translate_ui_text("there is no goal"));
    // Only a running goal can be paused, so a met or stopped one keeps its status and the reason
    // for it.
    if (goal->status.kind != GoalKind::Running)
        return app::notice_text("the goal is {} already", {agent::goal_status_label(goal->status.kind)});
    // The reason `Asked` matters on resuming: it is not among the stall reasons, so the guard
    // counters go on from where they were.
    goal->status = {GoalKind::Paused, agent::GoalStopReason{agent::GoalStopReason::Kind::Asked, {}}};
    // Otherwise the goal sheet would still say that the paused goal is waiting for its pull
    // request's checks.
    state.goal_state.checks_wait = false;
    goal_changed(state);
    return std::nullopt;
}

// Returns none on success and the refusal text otherwise. The caller supplies the spending, since
// only the stopped case needs it.
std::optional<std::string> goal_try_resume(app::AppState& state, std::optional<uint64_t> spend_cents)
{
    std::optional<agent::GoalView>& goal = state.goal_state.active;
    if (!goal)
        return std::string(state::translate_ui_text("there is no goal"));
    switch (goal->status.kind) {
    case GoalKind::Running: return std::string(state::translate_ui_text("the goal is running already"));
    case GoalKind::Met: return std::string(state::translate_ui_text("the goal is met already"));
    // The ceilings are measured again and the stored reason is not consulted: a goal stopped at 40
    // of 40 turns is refused, but resumes once the limit is raised to 60 or turned off.
    case GoalKind::Stopped:
        if (const std::optional<agent::GoalStopReason::Kind> reached = goal_ceiling_reached(*goal, spend_cents))
            return app::notice_text("the goal stopped: {} \xE2\x80\x94 `/goal limit \xE2\x80\xA6` first",
                                    {agent::goal_why_text(agent::GoalStopReason{*reached, {}})});
        break;
    case GoalKind::Paused: {
        using Why = agent::GoalStopReason::Kind;
        // A pause with no recorded reason counts as one the person asked for, so its counters are
        // kept.
        const Why why = goal->status.reason ? goal->status.reason->kind : Why::Asked;
        // A goal paused by its stall guards starts their count afresh, as the engine does.
        if (why == Why::Blocked || why == Why::Stalled || why == Why::Talking || why == Why::Exhausted ||
            why == Why::Looping || why == Why::Error || why == Why::WaitingExternal) {
            goal->trail.idle = 0;
            goal->trail.repeats = 0;
            goal->trail.waits = 0;
            goal->trail.press = 0;
            goal->trail.seen.clear();
        }
        break;
    }
    }
    // Replaces the whole status, so the old pause or stop reason goes too and the sheet no longer
    // shows it.
    goal->status = {GoalKind::Running, std::nullopt};
    goal_changed(state);
    return std::nullopt;
}

// Leaves the display alone: both callers in this group run `goal_changed` afterwards, which
// rebuilds the status words from the cleared state.
void goal_checks_forget(app::AppState& state)
{
    state.goal_state.checks_wait = false;
    state.goal_state.fresh_reading = false;
    state.goal_state.status_line.clear();
}

bool goal_clear(app::AppState& state)
{
    const bool had = state.goal_state.active.has_value();
    state.goal_state.active.reset();
    // The generation moves on when the goal is cleared or replaced, but not when it is revised, so
    // a number remembered earlier tells whether the slot has since passed to another goal.
    ++state.goal_state.generation;
    state.goal_state.held = {};
    state.goal_state.paused_by_auto_off = false;
    goal_checks_forget(state);
    // Runs after the slot is emptied, so it finds no goal and removes the view.
    goal_changed(state);
    // Linear auto's consent given for this goal ends with it.
    linear_auto_consent_check(state);
    return had;
}

namespace {

// Both setters end here, one with a parsed text and one with a verbatim text. `checked` is read
// without a null test and must stay alive during the call.
KeyOutcome goal_set_checked(app::AppState& state, const CheckedText* checked, bool proof);

} // namespace

KeyOutcome goal_command_set(app::AppState& state, std::string_view text, bool proof)
{
    // Parsing comes before anything in the slot is touched, so a refused option leaves the current
    // goal and the held values as they were.
    const std::variant<CheckedText, std::string_view> parsed = goal_check_option(text::trim_unicode_white_space(text));
    if (const std::string_view* refused = std::get_if<std::string_view>(&parsed))
        return slash_reply(state, app::notice_text("goal: {}", {state::translate_ui_text(*refused)}));
    return goal_set_checked(state, &std::get<CheckedText>(parsed), proof);
}

KeyOutcome goal_command_set_verbatim(app::AppState& state, std::string_view text, bool proof)
{
    // With no command in this value, a text such as `--check "CMD" TEXT` is kept whole as the
    // goal. The goal may still get a check from the held values, the goal it revises or the
    // settings.
    const CheckedText whole{std::nullopt, text::trim_unicode_white_space(text)};
    return goal_set_checked(state, &whole, proof);
}

namespace {

KeyOutcome goal_set_checked(app::AppState& state, const CheckedText* checked, bool proof)
{
    // The held values are taken out and the slot emptied at once, so they serve a single goal; a
    // refused request puts them back below.
    app::GoalHeldValues held = std::move(state.goal_state.held);
    state.goal_state.held = {};
    // A goal set over a running one revises it: its counters, commands and ceilings go on.
    std::optional<agent::GoalView> revised;
    // A copy, because the active goal is overwritten before its counters are read again. A paused,
    // met or stopped goal is not revised but replaced.
    if (state.goal_state.active && state.goal_state.active->status.kind == GoalKind::Running)
        revised = state.goal_state.active;
    const bool running = revised.has_value();
    // A goal that does not revise the standing one replaces it: when that was the Linear
    // autopilot's, its issue is reported and no later goal's end is taken for it.
    if (!running && state.goal_state.active)
        linear_autopilot_goal_dropped(state, "the goal was replaced by another before it was met");
    const state::Settings& settings = state.settings;
    // The first source with a command wins: the `--check` option, the held value, the revised
    // goal, then the settings' default.
    std::optional<std::string> check = checked->check;
    if (!check && held.check)
        check = *held.check;
    else if (!check && running)
        check = revised->check;
    else if (!check && !held.check)
        check = settings.goal_default_check;
    agent::GoalCeilings ceilings = held.ceilings.value_or(agent::GoalCeilings{
        settings.goal_turns.value_or(0), settings.goal_minutes.value_or(0), settings.goal_dollars.value_or(0)});
    // A revision keeps the running goal's ceilings even over held ones; held ceilings and the
    // settings' defaults count only for a new goal, where an unset default becomes zero, no
    // ceiling.
    if (running)
        ceilings = {revised->turns, revised->minutes, revised->cents};
    Result<agent::GoalRequest> request = agent::goal_request_make(checked->text, std::move(check), ceilings);
    if (!request) {
        // The active goal has not been replaced yet, so a refusal only has to give back the held
        // values for the next attempt.
        state.goal_state.held = std::move(held);
        return slash_reply(state, app::notice_text("goal: {}", {request.error().message()}));
    }
    // A pending check the `--check` did not need waits for a later goal.
    if (checked->check && held.check)
        state.goal_state.held.check = std::move(held.check);
    // The final check and the audit flag follow the same order as the check, except that the typed
    // text cannot set them: held value, revised goal, settings.
    if (held.final_check)
        request->final_check = *held.final_check;
    else if (running)
        request->final_check = revised->final_check;
    else
        request->final_check = settings.goal_final_check;
    if (held.audit)
        request->audit = *held.audit;
    else if (running)
        request->audit = revised->audit;
    else
        request->audit = settings.goal_audit == state::SettingToggle::On;
    if (proof)
        request->proof = agent::GoalProof{};
    state.goal_state.active = agent::goal_view_from_state(agent::goal_state_new(std::move(*request)));
    if (!running)
        ++state.goal_state.generation;
    agent::GoalView& goal = *state.goal_state.active;
    std::string reply(state::translate_ui_text(proof ? "\xE2\x97\x8E proof \xC2\xB7 " : "\xE2\x97\x8E goal \xC2\xB7 "));
    if (running) {
        // The new view starts from zero, so the turns and time used are copied back and the
        // ceilings still count from the first start: revised at turn 12 under a limit of 40, the
        // goal has 28 turns left.
        goal.done = revised->done;
        goal.ran = revised->ran;
        if (!proof)
            goal.proof = revised->proof;
        reply += app::notice_text("revised at turn {} \xC2\xB7 ", {std::to_string(revised->done)});
    } else {
        // Spending is measured from this mark. A revision leaves it alone, so money spent before
        // the revision still counts against the ceiling.
        state.goal_state.cost_mark = state.session_cost;
    }
    state.goal_state.paused_by_auto_off = false;
    goal_checks_forget(state);
    // Must follow the counters and the clearing above, or the published snapshot would show a
    // revised goal at turn zero.
    goal_changed(state);
    reply += agent::goal_ceilings_text({goal.turns, goal.minutes, goal.cents}, true);
    if (goal.check)
        reply += std::string(state::translate_ui_text(" \xC2\xB7 check: ")) + std::string(text::display_safe_text(*goal.check));
    app::app_push_notice_plain(state, reply);
    // Only a warning: the goal is already set and the permission mode stays as it is.
    if (state.models->permission_mode && state.models->permission_mode->effective() == state::PermissionMode::Ask)
        app::app_push_notice_translated(
            state, "the goal will wait at every permission question in `ask` \u2014 Shift+Tab switches to `auto`");
    if (state.auto_turns.off) {
        state.auto_turns.off = false;
        app::app_push_notice_translated(state, "auto turns on again, for the goal");
    }
    // Linear auto's consent: the goal set after a grant without one becomes its goal; any other
    // goal ends it, before the new goal's first turn can run under it.
    linear_auto_consent_check(state);
    return goal_publish(state);
}

} // namespace

std::string goal_sheet_text(const app::AppState& state, std::optional<uint64_t> spend_cents)
{
    const std::optional<agent::GoalView>& slot = state.goal_state.active;
    if (!slot)
        return goal_usage_line();
    const agent::GoalView& goal = *slot;
    std::string out;
    goal_sheet_push(out, app::notice_text("goal: {}", {goal.text}));
    std::string status = app::notice_text("status: {}", {agent::goal_status_label(goal.status.kind)});
    if (goal.status.reason)
        status += " \xE2\x80\x94 " + agent::goal_why_text(*goal.status.reason);
    goal_sheet_push(out, status);
    // A goal tied to a pull request is shown with that request's checks, even if it also has a
    // check command; zero means no pull request.
    if (goal.pr != 0)
        goal_sheet_push(out, app::notice_text("check: the checks of pull request #{} as the pull request's window sees them{}",
                                        {std::to_string(goal.pr),
                                         state.goal_state.checks_wait
                                             ? std::string(state::translate_ui_text(" \xE2\x80\x94 waiting for them"))
                                             : std::string()}));
    else if (!goal.check)
        goal_sheet_push(out, state::translate_ui_text("check: none \xE2\x80\x94 the judge decides"));
    else
        goal_sheet_push(out, app::notice_text("check: `{}` (exit 0 \xE2\x80\x94 met)", {*goal.check}));
    goal_sheet_push(out, app::notice_text("limits: {}", {agent::goal_ceilings_text({goal.turns, goal.minutes, goal.cents}, true)}));
    std::string spent = app::notice_text("spent: {} \xC2\xB7 {}", {agent::turn_count_text(goal.done),
                                                                   agent::minutes_text(goal.ran / 60'000)});
    spent += spend_cents ? " \xC2\xB7 ~" + agent::cents_text(*spend_cents)
                         : std::string(state::translate_ui_text(" \xC2\xB7 unpriced"));
    goal_sheet_push(out, spent);
    if (!state.goal_state.status_line.empty())
        goal_sheet_push(out, app::notice_text("last: {}", {state.goal_state.status_line}));
    const agent::GoalTrail& trail = goal.trail;
    if (!trail.criteria.empty()) {
        goal_sheet_push(out, state::translate_ui_text("criteria:"));
        for (const agent::GoalCriterion& criterion : trail.criteria)
            goal_sheet_push(out, "  " + criterion_mark(criterion.state.kind) + " C" + std::to_string(criterion.id) + ": " +
                               criterion.text);
    }
    // The engine's counters belong to the goal it runs; a goal set since has none yet.
    const agent::GoalSummary* engine =
        state.goal_state.engine && state.goal_state.engine->text == goal.text ? &*state.goal_state.engine : nullptr;
    // Idle and repeats come from the goal's own trail, vetoes from the engine's summary, shown as
    // 0 when that summary is for a goal with another text.
    std::string guards = app::notice_text("guards: idle {} \xC2\xB7 repeats {} \xC2\xB7 vetoes {}",
                                          {std::to_string(trail.idle), std::to_string(trail.repeats),
                                           std::to_string(engine ? engine->vetoes : 0)});
    if (trail.push)
        guards += " \xC2\xB7 push: " + std::string(agent::goal_push_word(*trail.push));
    if (engine && engine->waiting_peer)
        guards += app::notice_text(" \xC2\xB7 waiting peer: {}", {*engine->waiting_peer});
    goal_sheet_push(out, guards);
    if (engine && (engine->judge_ms != 0 || engine->queued_ms != 0))
        goal_sheet_push(out, app::notice_text("burn: judge {}s ({} tok) \xC2\xB7 queued {}s",
                                              {tenths_text(engine->judge_ms), std::to_string(engine->judge_tokens),
                                               tenths_text(engine->queued_ms)}));
    // What the judge last named as side-work or a narrowed scope, beside the unmet items.
    if (engine && !text::trim_unicode_white_space(engine->gaps).empty())
        goal_sheet_push(out, app::notice_text("scope drift: {}", {std::string(text::trim_unicode_white_space(engine->gaps))}));
    if (!trail.answers.empty()) {
        goal_sheet_push(out, state::translate_ui_text("waivers / steering:"));
        for (const std::string& note : trail.answers) {
            std::string joined;
            // Folds a note of several lines into one bullet, dropping blank lines: "keep tests",
            // an empty line and "no new deps" become "  - keep tests no new deps". When no line
            // feed is left, `end` is the size and `start` passes it, which ends the loop.
            for (size_t start = 0; start <= note.size();) {
                size_t end = note.find('\n', start);
                if (end == std::string::npos)
                    end = note.size();
                const std::string_view line = text::trim_unicode_white_space(std::string_view(note).substr(start, end - start));
                start = end + 1;
                if (line.empty())
                    continue;
                if (!joined.empty())
                    joined += ' ';
                joined += line;
            }
            goal_sheet_push(out, "  - " + joined);
        }
    }
    // Appended directly, so the sheet ends without a line feed, unlike the lines pushed before it.
    out += goal_usage_line();
    return out;
}

} // namespace quarnel::keys
