// app/queued_turn.cpp: taking the next queued message.
#include "app/queued_turn.h"

#include "text/white_space.h"

namespace quarnel::app {

namespace {

// Takes messages off the front of the queue until one yields a turn. Prepared entries and texts
// that start no turn as a command return one at once. A turn-starting command is put back when
// held, which stops the queue, or run, and the loop goes on if that gave no turn.
constexpr std::string_view SKILL_PREFIX = "skill:";

bool turn_starting(const QueuedTurnServices& services, std::string_view text)
{
    if (services.starts_turn(text))
        return true;
    const std::string word = services.command_word(text);
    // A skill name the app does not know gives false, so its text goes to build_turn like a plain
    // message.
    return word.starts_with(SKILL_PREFIX) && services.skill_known(std::string_view(word).substr(SKILL_PREFIX.size()));
}

bool held_back(const QueuedTurnServices& services, std::string_view text)
{
    const std::string word = services.command_word(text);
    if (word == "ship" || word == "pair" || word == "rsi")
        return true;
    if (word != "deep")
        return false;
    std::string_view rest;
    if (text.starts_with("/deep"))
        rest = text::trim_unicode_white_space(text.substr(5));
    return services.deep_holds(rest);
}

} // namespace

std::optional<TurnJob> queued_turn_take_next(AppState& state, const QueuedTurnServices& services)
{
    while (!state.queued_messages.empty()) {
        QueuedMessage entry = std::move(state.queued_messages.front());
        state.queued_messages.pop_front();
        if (entry.prepared)
            return std::move(*entry.prepared);
        if (!turn_starting(services, entry.text))
            return services.build_turn(entry);
        if (held_back(services, entry.text)) {
            // Back at the front, so nothing behind it overtakes and the next call meets the same
            // entry first.
            state.queued_messages.push_front(std::move(entry));
            return std::nullopt;
        }
        QueuedCommandResult result = services.run_command(state, entry.text, entry.attachments);
        if (result.kind == QueuedCommandResult::Kind::StartTurn)
            return std::move(result.turn);
    }
    return std::nullopt;
}

} // namespace quarnel::app
