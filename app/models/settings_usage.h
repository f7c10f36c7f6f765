// app/models/settings_usage.h: the settings window's snapshot of what the limit registry knows
// of every account (when its usage was taken, its next reset, a limit in force, its state), the
// names the pools refer to and the account rows' sign-in state. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/sources.h"
#include "app/app_state.h"
#include "app/models/settings_window.h"
#include "render/value_formats.h"

namespace quarnel::app {

// The registry's answer for one account at `now` (Unix seconds), read one look-up at a time.
render::AccountUsageGauge account_usage_status(std::string_view account, uint64_t now);
// Whether the registry knows nothing of the account: no times, no share and no state.
bool account_usage_empty(const render::AccountUsageGauge& status);
// The account names the composites of pools.toml name, each once in order.
std::vector<std::string> settings_known_account_names(const AppState& state);
// Takes the snapshot: the time, then a status per known name and one per account row.
void settings_usage_status_refresh(AppState& state, uint64_t now);
// The snapshot's status of the name: first among the known names, then among the rows.
render::AccountUsageGauge settings_usage_status_lookup(const AppState& state, std::string_view account);

// Checks every CompositeMemberAccount row of the rows given (the back ends' catalog is read once
// for all): whether the account's back end has the source's model, and its open pause.
void settings_member_checks_refresh(AppState& state, const std::vector<SettingsRow>& rows);
const MemberAccountCheck* settings_member_check(const AppState& state, uint64_t sub);

// How an account row reads: usable, its key refused (it needs a sign-in), or its sign-in gone
// (a subscription signed out, now or earlier in this session).
enum class AccountSignIn : uint8_t { Usable, NeedsSignIn, SignedOut };
AccountSignIn account_sign_in_state(const AppState& state, const accounts::CredentialSource& account);
// The account's status text (its balance, or "× …" when asking failed); none when not asked.
std::optional<std::string_view> account_status_text(const AppState& state, std::string_view account);

} // namespace quarnel::app
