// app/queued_turn.h: the next turn to start from the message queue when the session becomes idle:
// plain messages become turns, slash commands waiting in the queue run now (the first that asks
// for a turn supplies it), and a few commands hold the queue until the person acts. UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui_action.h"
#include "app/app_state.h"

namespace quarnel::app {

// What running a queued slash command came to.
struct QueuedCommandResult {
    enum class Kind : uint8_t { StartTurn, Empty, Other };
    Kind kind = Kind::Empty;
    TurnJob turn; // StartTurn
};

// The slash-command services the queue needs; the command layer provides them.
struct QueuedTurnServices {
    // Whether the text is a slash command that starts a turn.
    std::function<bool(std::string_view text)> starts_turn;
    // The command word of a slash command ("ship", "skill:NAME", "deep"), empty for none.
    std::function<std::string(std::string_view text)> command_word;
    // Whether the app knows a skill of exactly this name.
    std::function<bool(std::string_view name)> skill_known;
    // Whether `/deep` with this rest (trimmed) asks to be resumed (or answers another kind with
    // detail code 4), which holds the queue.
    std::function<bool(std::string_view rest)> deep_holds;
    // Builds the turn of a plain message.
    std::function<TurnJob(const QueuedMessage& message)> build_turn;
    std::function<QueuedCommandResult(AppState&, std::string_view text, const std::vector<std::string>& attachments)>
        run_command;
};

// The next turn to start, or none (an empty queue, or a held command at its front).
std::optional<TurnJob> queued_turn_take_next(AppState& state, const QueuedTurnServices& services);

} // namespace quarnel::app
