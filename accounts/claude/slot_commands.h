// accounts/claude/slot_commands.h: the account commands of claude-code slots: login (with the
// special names "!", "+", "<" and "?" and lists of names), logout and the listing, and one slot's
// sign-in through `claude auth login --claudeai` in a fresh home, proved by two throwaway claude
// sessions before the registry binds the slot to it; the command's thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/claude/slot_registry.h"
#include "accounts/credentials/account_outcome.h"
#include "state/env_source.h"

namespace quarnel::accounts {

enum class AccountCommandKind { SignIn, SignOut, List };

struct ClaudeAccountCommand {
    std::optional<std::string> name; // as typed
    AccountCommandKind kind = AccountCommandKind::SignIn;
};

void claude_home_account_command(AccountCommandOutcome& outcome, const ClaudeAccountCommand& command,
                                 const state::EnvSource& env, AccountOutput& out);
void claude_slot_sign_in_batch(AccountCommandOutcome& outcome, const state::EnvSource& env,
                               const std::vector<std::string>& names, AccountOutput& out);
// True when it failed.
bool claude_slot_list(const state::EnvSource& env, AccountOutput& out);
bool claude_slot_logout(const state::EnvSource& env, const state::AccountAddress& account, AccountOutput& out);

void claude_slot_sign_in(AccountCommandOutcome& outcome, const state::EnvSource& env,
                         std::optional<std::string> requested, AccountOutput& out);
// The slot a signed-in e-mail lands on, or the text that refuses it.
std::expected<std::string, std::string> claude_sign_in_match(const std::vector<ClaudeSlotRecord>& records,
                                                             const std::optional<std::string>& requested,
                                                             std::string_view email);

} // namespace quarnel::accounts
