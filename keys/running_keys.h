// keys/running_keys.h: the prompt's keys for a session in motion: Esc (interrupt, the double Esc
// that rewinds), Ctrl+Enter (steer), words typed during a turn (queued, sent into the turn now,
// taken back with Up), the restart offer, a shell call sent to the background, attachments alone,
// and Enter on an empty prompt that carries stopped work on. Each handler claims the key with an
// outcome or answers NotHandled. UI thread only.
#pragma once

#include <chrono>
#include <string_view>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// What the model reads when Enter on an empty prompt carries the stopped work on.
inline constexpr std::string_view CONTINUE_NOTE =
    "<note from=\"quarnel\">The person pressed Enter to carry the work on from where the turn stopped \xE2\x80\x94 at the "
    "output limit, at the limit on steps (it starts afresh now), or with steps of your list open. Go on with it, no "
    "recap; if nothing is left to do, say so in a line.</note>";

// Esc while a boost waits: the boost is cancelled and the input emptied.
KeyOutcome boost_cancel_key(app::AppState& state, const console::KeyEvent& key);
// The restart offer in the footer: Enter, y or Y take it; any other key drops it (Esc is then
// swallowed, other keys go on).
KeyOutcome restart_offer_key(app::AppState& state, const console::KeyEvent& key);
// Esc without modifiers: stops what runs, cancels what waits, else the double Esc. Always claims.
KeyOutcome prompt_escape_key(app::AppState& state, std::chrono::steady_clock::time_point now);
// Esc or `/stop` while a turn runs: the words that waited for it (steered, then queued) come back
// into the input box after its own text, one per line, their attachments with them.
void stopped_words_to_input(app::AppState& state);
// At rest on an empty input: a second Esc within 0.8 s rewinds; else the Esc is remembered.
KeyOutcome escape_twice_rewind(app::AppState& state, std::chrono::steady_clock::time_point now);
// Ctrl+Enter: typed words go into the running turn (or are sent at rest); on an empty input the
// waiting words are sent as Enter would.
KeyOutcome prompt_steer_key(app::AppState& state, const console::KeyEvent& key);
// Enter or Up on an empty input while words wait (queued, or handed to the running turn).
KeyOutcome prompt_empty_enter_key(app::AppState& state, const console::KeyEvent& key);
// Enter or Backspace on a blank input while attachments wait.
KeyOutcome prompt_attachments_only_key(app::AppState& state, const console::KeyEvent& key);
// Enter on an empty input at rest after a stop: a turn that carries the work on.
KeyOutcome prompt_enter_continue_key(app::AppState& state, const console::KeyEvent& key);

// Moves the oldest queued message with words or attachments into the running turn now.
KeyOutcome waiting_words_send_now(app::AppState& state);
// At rest: the oldest queued message is sent (a slash command runs; the next one is taken the
// same way). NotHandled with an empty queue.
KeyOutcome queued_message_send_next(app::AppState& state);
// Up on an empty input: the newest waiting words come back into the input line, unless the turn
// has taken them already.
KeyOutcome waiting_words_recall(app::AppState& state);
// Ctrl+B: a running `!` command or shell call goes on in the background. NotHandled when none can.
KeyOutcome running_shell_to_background(app::AppState& state);
// Hands a submitted text and the pending attachments to the running turn's steering list and
// shows them as waiting words.
KeyOutcome steer_submit(app::AppState& state, std::string text);
// Sends the text with the pending attachments (which then leave the input) as the person's
// message: a turn of its own, or the queue (tui_submit_user_message).
KeyOutcome attachments_submit(app::AppState& state, std::string text);

// The continue mark's bookkeeping at a turn's start and end (the end after its stop banner was
// set): only a turn that stopped at a limit or with steps open can be carried on with Enter.
void running_keys_turn_started(app::AppState& state);
void running_keys_turn_ended(app::AppState& state);

} // namespace quarnel::keys
