// session/side_accounts.h: the accounts-overview thread of the UI's sign-in views, with the
// process-wide cache of Claude Code's model lists it fills; the cache is shared by every thread
// under its own lock.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/small_services.h"
#include "platform/error.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

// Reads Claude Code's model list of one Claude home; the key text tells the lists of one home
// apart.
using ClaudeModelsReader =
    std::function<Result<std::vector<std::string>>(const std::filesystem::path& home, std::string_view key)>;

// The model ids of the account's cache file in the configuration directory `home`; NotFound when
// no valid list is kept there.
Result<std::vector<std::string>> claude_models_read_cached_file(const std::filesystem::path& home, std::string_view key);

// Keeps the list of a home (paths compared component by component) and key; an entry already
// filled is left alone. False when the entry was there.
bool claude_models_cache_store(const std::filesystem::path& home, std::string_view key, std::vector<std::string> models);
std::optional<std::vector<std::string>> claude_models_cache_get(const std::filesystem::path& home, std::string_view key);

// What the thread needs; it owns copies of everything.
struct AccountsOverviewJob {
    std::string account;
    std::optional<EnvSnapshot> snapshot; // none: the process-wide snapshot
    // The account's Claude home and key when it has one (a claude-code account).
    std::optional<std::filesystem::path> claude_home;
    std::string claude_key;
    ClaudeModelsReader read_models = claude_models_read_cached_file;
    session::AppEventSender sender;
};

// The thread's body: fills the model-list cache, loads the overview through the snapshot and
// posts it; false when the UI has gone.
bool accounts_overview_run(const AccountsOverviewJob& job);

} // namespace quarnel::session
