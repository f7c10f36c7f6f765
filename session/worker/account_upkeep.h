// session/worker/account_upkeep.h: the worker's upkeep of the accounts a session runs on: an
// account whose key came back is usable again at once, and the notices about accounts the turn
// code posts, in the UI language. The worker's thread.
#pragma once

#include <string>
#include <string_view>

#include "session/app_event_sender.h"

namespace quarnel::session {

// "account {} was signed in anew outside this session: the session goes on with it"
std::string account_signed_in_anew_text(std::string_view account);
// "account {}: the key was changed outside this session — the next request goes with the new one"
std::string account_key_changed_text(std::string_view account);
// "account {} has a key again: the session goes on with it"
std::string account_key_back_text(std::string_view account);

// The account has a key again: its limit state and its windows for every model are forgotten, the
// person is told, and the UI goes back to the account. True when a post failed (the UI is gone).
bool account_key_back(const AppEventSender& app, std::string_view account);

} // namespace quarnel::session
