// keys/message_queue.cpp: a typed message's way to a turn, and the queue's command services.
#include "keys/message_queue.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent/boost_prompts.h"
#include "agent/deep/deep_args.h"
#include "agent/journal/records/goal_state.h"
#include "app/goal_view.h"
#include "app/notices.h"
#include "app/slash_state.h"
#include "keys/commands/goal_slot.h"
#include "keys/commands/turn_commands.h"
#include "keys/slash_dispatch.h"
#include "keys/ultra_cycle.h"
#include "state/settings/settings.h"

namespace quarnel::keys {

namespace {

using GoalKind = agent::GoalStatus::Kind;

// A goal the person paused (or that paused itself) goes on when they speak again; one paused
// as the session came back waits for `/goal resume`, a shipping errand in ultra mode is no
// reason to take the goal up, and with automatic turns off nothing would carry it on.
void goal_resume_by_message(app::AppState& state, std::string_view text)
{
    const std::optional<agent::GoalView>& goal = state.goal_state.active;
    if (!goal || goal->status.kind != GoalKind::Paused)
        return;
    if (goal->status.reason && goal->status.reason->kind == agent::GoalStopReason::Kind::Resumed)
        return;
    if (state.settings.ultra_mode == state::SettingToggle::On && agent::git_only_request(text))
        return;
    if (state.auto_turns.off)
        return;
    if (!goal_try_resume(state, goal_spend_cents(state)))
        app::app_push_notice_translated(state, "goal resumed by your message");
}

// With nothing queued: whether the message may start now, by the ultra cycle's phase.
bool starts_now(const app::AppState& state)
{
    const app::UltraCycle& cycle = state.cycle_state;
    switch (cycle.phase) {
    case app::ULTRA_WORKING:
    case app::ULTRA_JUDGING: return !app::goal_running(state) && !cycle.pending_prompt;
    case app::ULTRA_ASKING:
    case app::ULTRA_APPROVING: return false;
    default: return true;
    }
}

} // namespace

KeyOutcome tui_submit_user_message(app::AppState& state, app::QueuedMessage message, app::Instant now)
{
    if (state.turn_running == 0) {
        goal_resume_by_message(state, message.text);
        if (state.queued_messages.empty() && starts_now(state)) {
            KeyOutcome out = outcome(OUTCOME_START_TURN);
            out.job = message.prepared ? std::move(*message.prepared)
                                       : ultra_build_prompt(state, std::move(message.text),
                                                            std::move(message.attachments), now);
            return out;
        }
    }
    // Behind whatever waits already: the queue keeps the order the person typed in.
    state.queued_messages.push_back(std::move(message));
    return outcome(OUTCOME_REDRAW);
}

app::QueuedTurnServices queued_turn_services(app::AppState& state, app::Instant now)
{
    app::QueuedTurnServices services;
    services.starts_turn = [](std::string_view text) { return slash_starts_turn(text); };
    services.command_word = [](std::string_view text) {
        return std::string(slash_command_word(text).value_or(std::string_view()));
    };
    services.skill_known = [&state](std::string_view name) {
        return app::slash_skill_known(*state.slash, name);
    };
    services.deep_holds = [](std::string_view rest) {
        return std::holds_alternative<agent::DeepResume>(agent::deep_args_parse(rest));
    };
    services.build_turn = [&state, now](const app::QueuedMessage& message) {
        return ultra_build_prompt(state, message.text, message.attachments, now);
    };
    services.run_command = [](app::AppState& on, std::string_view text, const std::vector<std::string>& attachments) {
        app::QueuedCommandResult result;
        std::optional<KeyOutcome> out = slash_run_command(on, {std::string(text), attachments, std::nullopt});
        if (!out)
            return result;
        if (outcome_is(*out, OUTCOME_START_TURN) && out->job) {
            result.kind = app::QueuedCommandResult::Kind::StartTurn;
            result.turn = std::move(*out->job);
        } else {
            result.kind = app::QueuedCommandResult::Kind::Other;
        }
        return result;
    };
    return services;
}

} // namespace quarnel::keys
