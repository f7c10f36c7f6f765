// session/side_accounts.h: the accounts-overview thread of the UI's sign-in views; for a
// claude-code account it first settles the account's entry of the process-wide model-list table
// (accounts/claude/claude_models.h) from the cache file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/claude/claude_models.h"
#include "session/small_services.h"
#include "platform/error.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

// Reads Claude Code's model list of an account from the cache file of a configuration directory;
// none when no valid list is kept there.
using ClaudeModelsReader = std::function<std::optional<std::vector<accounts::ClaudeModelInfo>>(
    const std::filesystem::path& config_dir, std::string_view account)>;


// What the thread needs; it owns copies of everything.
struct AccountsOverviewJob {
    std::string account;
    std::optional<EnvSnapshot> snapshot; // none: the process-wide snapshot
    // The configuration directory and account of the model-list entry this read settles, when it
    // is a claude-code account's.
    std::optional<std::filesystem::path> claude_home;
    std::string claude_key;
    ClaudeModelsReader read_models = accounts::claude_models_file_read;
    session::AppEventSender sender;
};

// The thread's body: settles the model-list entry with what the file holds, loads the overview
// through the snapshot and posts it; false when the UI has gone.
bool accounts_overview_run(const AccountsOverviewJob& job);

} // namespace quarnel::session
