// keys/commands/turn_commands.cpp: the turn-starting rule of slash commands and the submission
// of a prepared message.
#include "keys/commands/turn_commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "agent/pair/pair_prompts.h"
#include "keys/message_queue.h"
#include "keys/slash_dispatch.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

std::vector<std::string_view> turn_words(std::string_view text) { return text::split_unicode_words(text); }

} // namespace

bool slash_starts_turn(std::string_view text)
{
    const std::optional<std::string_view> word = slash_command_word(text);
    if (!word)
        return false;
    constexpr auto ALWAYS = text::pack_texts([] {
        return std::array<std::string_view, 8>{"pov",    "deep",    "ship",     "boost",
                                               "design", "enhance", "thorough", "interview"};
    });
    if (std::find(ALWAYS.begin(), ALWAYS.end(), *word) != ALWAYS.end())
        return true;
    if (*word != "rsi" && *word != "pair")
        return false;
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    const std::vector<std::string_view> words = turn_words(trimmed.substr(1 + word->size()));
    // A pair starts with a task; its control words and a malformed start act at once.
    if (*word == "pair")
        return std::holds_alternative<agent::PairCommandStart>(agent::pair_command_parse(trimmed.substr(1 + word->size())));
    constexpr auto RSI_CONTROL = text::pack_texts(
        [] { return std::array<std::string_view, 6>{"log", "stop", "undo", "pause", "status", "resume"}; });
    return words.empty() || std::find(RSI_CONTROL.begin(), RSI_CONTROL.end(), words[0]) == RSI_CONTROL.end();
}

KeyOutcome turn_submit_with_echo(app::AppState& state, std::string message, std::string echo)
{
    std::vector<std::string> attachments = std::move(state.attachments);
    state.attachments.clear();
    app::TurnJob job{message, attachments, std::move(echo), {}, {}};
    // A paused goal is taken up again by it, and it waits behind what is queued, as a typed one.
    return tui_submit_user_message(state, {std::move(message), std::move(attachments), std::move(job)},
                                   std::chrono::steady_clock::now());
}

} // namespace quarnel::keys
