/*
 * Merges the goal options of the command line with the settings into one setup, or refuses them,
 * and words the line that announces the goal. A new goal takes each value from the options first
 * and the settings second; a resumed one starts from the session's goal, which the options
 * override. The only shared state is the installed reader, which has to be set before a session's
 * goal can be read.
 */
#include "session/oneshot/goal_options.h"

#include "agent/goals/goal_settle.h"
#include "platform/installed.h"
#include "state/lang/lines.h"
#include "text/white_space.h"

#include <string>

namespace quarnel::session {

namespace {

platform::Installed<SessionGoalRead> g_session_goal_read;

Error refusal(std::string_view english)
{
    return Error::invalid(std::string(state::translate_text_lines(english).view()));
}

// Options that only a goal gives a meaning to, refused in this order without one.
std::optional<std::string_view> option_without_goal(const Invocation& invocation)
{
    // The first match wins: with both --check and --audit given, only --check is named.
    if (invocation.goal_check)
        return "--check needs --goal";
    if (invocation.goal_final_check)
        return "--final-check needs --goal";
    if (invocation.goal_audit)
        return "--audit needs --goal";
    return std::nullopt;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text)
{
    // Blank text counts as not given, so a --check of spaces falls through to the next source
    // instead of becoming an empty check.
    if (!text || text::trim_unicode_white_space(*text).empty())
        return std::nullopt;
    return std::string(text::trim_unicode_white_space(*text));
}

void minutes_text(uint32_t minutes, std::string& out)
{
    // 45 gives "45 min", 120 gives "2 h" and 90 gives "1 h 30 min".
    const uint32_t hours = minutes / 60;
    const uint32_t rest = minutes % 60;
    if (hours == 0)
        out += std::to_string(minutes) + " min";
    else if (rest == 0)
        out += std::to_string(hours) + " h";
    else
        out += std::to_string(hours) + " h " + std::to_string(rest) + " min";
}

} // namespace

void session_goal_read_install(SessionGoalRead read) { g_session_goal_read.set(std::move(read)); }

Result<SessionGoal> session_goal_read(std::string_view goal_record)
{
    const SessionGoalRead read = g_session_goal_read.get();
    if (!read)
        return std::unexpected(Error::not_available("taking up a session's standing goal"));
    return read(goal_record);
}

// The whole trimmed text has to match, case included: "resume the work" is a new goal.
bool goal_text_is_resume(std::string_view text) { return text::trim_unicode_white_space(text) == "resume"; }

Result<std::optional<OneshotGoalSetup>> oneshot_goal_options(const Invocation& invocation,
                                                             const state::Settings& settings,
                                                             const SessionGoal* session_goal)
{
    if (!invocation.goal) {
        if (const std::optional<std::string_view> refused = option_without_goal(invocation))
            return std::unexpected(refusal(*refused));
        return std::optional<OneshotGoalSetup>{};
    }
    // Either source turns the audit on; neither can turn off what the other asked for.
    const bool audit = invocation.goal_audit || settings.goal_audit == state::SettingToggle::On;

    if (goal_text_is_resume(*invocation.goal)) {
        if (!session_goal)
            return std::unexpected(refusal(TEXT_GOAL_RESUME_NONE));
        // A copy, so the overrides below leave the caller's session goal as it was.
        OneshotGoalSetup goal = session_goal->goal;
        goal.resumed = true;
        if (invocation.goal_turns)
            goal.request.turns = invocation.goal_turns;
        if (invocation.goal_minutes)
            goal.request.minutes = invocation.goal_minutes;
        if (const std::optional<std::string> check = non_empty(invocation.goal_check))
            goal.request.check = check;
        // The option wins, then the goal's own final check, then the setting; the ordinary check
        // above has no such fall back to the settings.
        if (const std::optional<std::string> final_check = non_empty(invocation.goal_final_check))
            goal.final_check = final_check;
        else if (!goal.final_check)
            goal.final_check = non_empty(settings.goal_final_check);
        goal.audit = goal.audit || audit;
        // Whether the goal can go on is asked with this run's ceilings: a raised one lets it.
        if (goal.state) {
            // The state is shared and const, so the ceilings are changed on a copy. A goal that
            // used up 10 turns and is resumed with --goal-turns 20 is judged against 20.
            agent::GoalState probe = *goal.state;
            probe.request.turns = goal.request.turns;
            probe.request.minutes = goal.request.minutes;
            if (std::optional<std::string> refused = agent::goal_stop_reason_text(probe))
                return std::unexpected(Error::invalid(std::move(*refused)));
        } else if (session_goal->stop_reason) {
            // Without a working state there is nothing to ask again, so the reason that came with
            // the session's goal stands, whatever ceilings this run gives.
            return std::unexpected(Error::invalid(*session_goal->stop_reason));
        }
        return std::optional<OneshotGoalSetup>{std::move(goal)};
    }

    OneshotGoalSetup goal;
    goal.request.turns = invocation.goal_turns ? invocation.goal_turns : settings.goal_turns;
    goal.request.minutes = invocation.goal_minutes ? invocation.goal_minutes : settings.goal_minutes;
    // The dollar ceiling of a new goal comes from the settings alone.
    if (settings.goal_dollars)
        goal.request.dollars_cents = *settings.goal_dollars;
    goal.request.check = non_empty(invocation.goal_check);
    if (!goal.request.check)
        goal.request.check = non_empty(settings.goal_default_check);
    goal.request.text = QUARNEL_TRY(validate_goal_text(*invocation.goal));
    goal.final_check = non_empty(invocation.goal_final_check);
    if (!goal.final_check)
        goal.final_check = non_empty(settings.goal_final_check);
    goal.audit = audit;
    return std::optional<OneshotGoalSetup>{std::move(goal)};
}

std::string goal_ceilings_text(const agent::GoalRequest& request)
{
    std::string out;
    // Writes the dot only after an earlier part, so a goal with just a minutes ceiling does not
    // begin with one.
    const auto separate = [&out] {
        if (!out.empty())
            out += " \u00b7 ";
    };
    if (request.turns) {
        out += *request.turns == 1 ? std::string("1 turn") : std::to_string(*request.turns) + " turns";
    }
    if (request.minutes) {
        separate();
        minutes_text(*request.minutes, out);
    }
    if (request.dollars_cents) {
        separate();
        const uint64_t cents = *request.dollars_cents;
        out += "$" + std::to_string(cents / 100);
        // 250 cents give "$2.50", 205 take the extra zero for "$2.05", and 300 stay "$3".
        if (cents % 100 != 0)
            out += (cents % 100 < 10 ? ".0" : ".") + std::to_string(cents % 100);
    }
    if (out.empty())
        return std::string(state::translate_text_lines("no ceiling").view());
    return out;
}

std::string oneshot_goal_line(const OneshotGoalSetup& goal)
{
    // A view into the goal's own text, cut at the first line feed so that a goal of several lines
    // is announced on one.
    std::string_view first = goal.request.text;
    if (const size_t nl = first.find('\n'); nl != std::string_view::npos)
        first = first.substr(0, nl);
    std::string line(state::translate_text_lines(goal.resumed ? "goal resumed" : "goal set").view());
    line += " \u00b7 ";
    line += first;
    line += " \u00b7 ";
    line += goal_ceilings_text(goal.request);
    return line;
}

} // namespace quarnel::session
