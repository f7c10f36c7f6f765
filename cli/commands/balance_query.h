// cli/commands/balance_query.h: one account's balance and usage query as the account commands
// run it (the account's credential and usage address found, Alibaba Cloud's billing for its two
// providers), and `quarnel auth balance ACCOUNT`. Blocking; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/auth_store.h"
#include "accounts/usage/quota_query.h"
#include "session/oneshot/oneshot_printer.h"
#include "session/invocation.h"
#include "state/env_source.h"

namespace quarnel::cli {

// The query of the account (PROVIDER or PROVIDER/ALIAS) with its windows shown for `model`.
// `access_key`: an Alibaba Cloud pair to ask with instead of the one found for the account.
accounts::QuotaOutcome account_quota_query(std::string_view account, std::string_view model,
                                           const state::EnvSource& env,
                                           std::optional<ai::AcsAccessKey> access_key = std::nullopt);

// The queries of every account `auth check` would check (at most 8 at a time), one line each in
// target order as `auth balance` prints them; 1 when any failed. No target: the two "nothing to
// ask about" lines.
int every_account_quota_lines(const state::EnvSource& env, session::OutputSink& out);

// One line per account (a bare provider name: each of its accounts): the address in 20 columns,
// a blank, the report or the failure. 1 when a query failed, 2 for a bad account text or an
// unknown provider. At a console an Alibaba Cloud account with no AccessKey pair is asked for
// one, which is kept in `config_dir`'s auth.json.
int auth_balance_command(const session::AccountCommandArgs& command, const state::EnvSource& env,
                         session::OutputSink& out, bool stdin_is_console, const std::filesystem::path& config_dir);

} // namespace quarnel::cli
