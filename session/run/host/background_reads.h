// session/run/host/background_reads.h: the background reads that keep the terminal UI supplied
// without blocking it: a Claude Code account's model list (read from its cache file once per
// configuration directory and account, into the process-wide table of accounts/claude) and one
// Codex home watcher per Codex account of the session. Started from the UI thread; the reads run on their own threads.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/known_models.h"
#include "platform/error.h"
#include "session/app_event_sender.h"
#include "session/side_accounts.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::session {

// Starts a named thread; swappable so tests can hold the body or refuse the thread.
using HostThreadStart = std::function<Result<void>(std::string_view name, std::move_only_function<void()> body)>;
Result<void> host_thread_start_standard(std::string_view name, std::move_only_function<void()> body);

struct ClaudeModelsReadHooks {
    ClaudeModelsReader read = accounts::claude_models_file_read;
    HostThreadStart start = host_thread_start_standard;
};

// Starts the read of a claude-code account's models on "quarnel-claude-models-read", unless the
// account is no claude-code account, there is no sender or configuration directory, a live
// session has its list, or the table has an entry of it (settled, or being read). The thread
// posts the account's overview.
void claude_models_read_start(const std::optional<AppEventSender>& sender, const state::EnvSource& env,
                              std::string_view account, const ClaudeModelsReadHooks& hooks = {});

// What is known of an account's list: a live session's, else the table's entry (being read, or
// settled with or without a list).
accounts::ClaudeModelsLookup claude_models_lookup(const std::filesystem::path& config_dir, std::string_view account);

// Starts the watcher of one Codex account; a failure to start is not reported.
using CodexWatcherStart = std::function<void(AppEventSender sender, std::string account,
                                             std::optional<std::string> home, std::optional<std::string> userprofile,
                                             std::optional<std::string> codex_home)>;

// Starts "quarnel-watch" for the session's Codex account once for the life of `watched`: only
// with a sender and a current account of the provider codex; the account stays in `watched`
// even when its thread could not start, so it is never tried again.
void codex_watch_ensure(const std::optional<AppEventSender>& sender, const std::optional<state::AccountAddress>& account,
                        const state::EnvSource& env, std::vector<std::string>& watched, const CodexWatcherStart& start);

} // namespace quarnel::session
