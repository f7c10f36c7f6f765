// keys/commands/peers_command.cpp: `/peers` and `/send`.
#include "keys/commands/peers_command.h"

#include "app/auto_turn_state.h"
#include "app/auto_turns.h"
#include "app/frame_state.h"
#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

KeyOutcome peers_outcome(std::vector<std::string> texts)
{
    KeyOutcome out = outcome(OUTCOME_PEERS);
    out.texts = std::move(texts);
    return out;
}

} // namespace

void peers_let_held_in(app::AppState& state)
{
    std::vector<app::AppState::HeldLetter>& held = state.peer_letters_held;
    // Let in now: an idle session takes them up at once, as a letter that just came; the turn that
    // reads one shows it by its id. No sender is named: a person let it in, so none is owed word.
    const uint64_t now_ms = platform::unix_time_millis();
    for (app::AppState::HeldLetter& letter : held) {
        state.peer_letters_waking.push_back({std::move(letter.id), now_ms, {}, {}});
        state.peer_letters_queued.push_back(std::move(letter.text));
    }
    held.clear();
}

KeyOutcome slash_peers(app::AppState& state, std::string_view words)
{
    const text::FirstWord split = text::split_first_unicode_word(text::trim_unicode_white_space(words));
    const std::string_view word = split.word;
    const std::string_view rest = text::trim_unicode_white_space(split.rest);
    if (word.empty()) {
        // The view is the hub's to build; the command's echo stands before it.
        return peers_outcome({"view"});
    }
    if (word == "on" || word == "off") {
        KeyOutcome out = outcome(OUTCOME_PEERS_SET);
        out.numbers = {PEERS_SET_CASE, word == "on" ? 1 : 0};
        return out;
    }
    // Switched off while the session is among its peers, the letters it holds are still the
    // person's to let in or drop: only a session that never joined them has nothing here.
    if (state.settings.peers == state::SettingToggle::Off && state.frame->peer_name.empty())
        return slash_reply(state, PEERS_OFF_HERE);
    if (word == "let") {
        // The person lets the held letters in: they wait, after the others, for the next request.
        peers_let_held_in(state);
        // As when the person speaks: the run of automatic turns starts afresh.
        app::AutoTurnState& turns = state.auto_turns;
        turns.in_a_row = 0;
        turns.hold = app::AutoTurnOutcome::None;
        turns.just_opened = 0;
        turns.row_notice_shown = false;
        state.status.peer_turns_used = 0;
        app::app_push_notice_plain(
            state, state::translate_filled("\xE2\x8A\xA0 {} let in", {std::to_string(state.peer_letters_queued.size())}));
        return outcome(OUTCOME_REDRAW);
    }
    if (word == "rm" || word == "drop") {
        // The letters held for the person go as well as those waiting for the next turn.
        const size_t dropped = state.peer_letters_held.size() + state.peer_letters_queued.size();
        state.peer_letters_held.clear();
        state.peer_letters_queued.clear();
        state.peer_letters_waking.clear();
        state.letters_waiting.clear();
        app::app_push_notice_plain(state, state::translate_filled("\xE2\x8A\xA0 {} dropped unread", {std::to_string(dropped)}));
        return outcome(OUTCOME_REDRAW);
    }
    if (word == "name")
        return peers_outcome({"name", std::string(rest)});
    return slash_reply(state, PEERS_USAGE);
}

KeyOutcome slash_send(app::AppState& state, std::string_view words)
{
    const text::FirstWord split = text::split_first_unicode_word(text::trim_unicode_white_space(words));
    const std::string_view message = text::trim_unicode_white_space(split.rest);
    if (split.word.empty() || message.empty())
        return slash_reply(state, SEND_USAGE);
    if (state.settings.peers == state::SettingToggle::Off)
        return slash_reply(state, "peers are off in this session: `/peers on`, then a new session");
    // The person wrote: the letters' run of turns without them, and the others', start afresh.
    app::auto_person_spoke(state);
    return peers_outcome({"send", std::string(split.word), std::string(message)});
}

} // namespace quarnel::keys
