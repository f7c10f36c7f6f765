// transcript/account_rows.h: the short labelled rows of accounts that the models and accounts
// window and the notices show: an account's label, the hint that offers to sign the signed-out
// accounts in, the order of the rows, and a notice. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "app/models/models_state.h"

namespace quarnel::transcript {

// "NAME (NOTE)" for an account with a note (made terminal-safe), else the name alone.
std::string account_label(std::span<const app::AccountRowEntry> accounts, std::string_view name);

// "↻ NAME is signed in again: back to it, the cache starts cold", NAME the account's label.
void account_signed_in_again_notice(app::AppState& state, std::string_view name);

// Counts the signed-out rows of the window's account list and sets "→ Sign in the signed out (N)".
void accounts_signed_out_hint(app::AppState& state);

// Orders the rows by name, byte by byte, keeping equal names in their order.
void account_rows_sort(std::vector<app::AccountRowEntry>& rows);

// The notice of a note the host terminal did not take is note_failures.h's
// note_not_delivered_notice.

} // namespace quarnel::transcript
