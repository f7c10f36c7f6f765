// app/signin_offer.h: the sign-in offer after a turn failed on a refused key: the test that
// recognises such a failure, the hint line that says how to sign in, and what the card's three
// choices do (the card's keys live in keys/, its drawing in screen/). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui_action.h"
#include "app/fwd.h"

namespace quarnel::app {

// The outcome tags the sign-in choices answer with: an outside agent's own sign-in (texts: the
// agent's account name, the alias) and the provider's sign-in of an account (texts: the account).
inline constexpr uint8_t OUTCOME_OUTSIDE_AGENT_SIGN_IN = 42;
inline constexpr uint8_t OUTCOME_SIGN_IN = 43;
// The accounts window opened at the section the app state holds.
inline constexpr uint8_t OUTCOME_RUN_PENDING_REQUEST = 53;

// True when the turn's error says the provider did not take the account's key or sign-in (a
// policy block never counts: signing in again would not change its answer).
bool refusal_wants_sign_in(std::string_view error, std::string_view account);

// "Enter (or Ctrl+L) sign in to NAME · F2 another model · the turn waits", or the repeat form
// "Enter (or Ctrl+L) sign in to NAME again"; in the UI language.
std::string signin_hint_text(std::string_view account_name, bool again);

// Remembers `account` as the one Ctrl+L signs in to (not a repeat) and adds the hint line for
// `shown_name` to the transcript.
void signin_hint_show(AppState& state, std::string_view account, std::string_view shown_name);

// Starts the sign-in of `account`, or notes it for the end of the running turn.
KeyOutcome signin_start_for_account(AppState& state, std::string_view account, Instant now);

} // namespace quarnel::app
