// session/run/host/background_reads.cpp: the Claude model reads and the Codex home watch.
#include "session/run/host/background_reads.h"

#include "accounts/claude/claude_models.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "accounts/credentials/env_getter.h"
#include "platform/thread_start.h"
#include "state/fs/dirs.h"

namespace quarnel::session {
namespace {

// One read, from its start until it finishes; a finished entry keeps what it found, so the
// known-models look-up can tell a finished read from one still collecting.
struct ClaudeRead {
    std::filesystem::path config_dir;
    std::string account;
    std::optional<std::vector<std::string>> result;
    bool finished = false;
};

struct ClaudeReads {
    std::mutex mutex;
    std::vector<ClaudeRead> entries;
};

ClaudeReads& claude_reads() {
    static ClaudeReads reads;
    return reads;
}

// Component by component: repeated separators, a trailing one and "." components say nothing.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const std::filesystem::path& part : path)
        if (!part.empty() && part != ".")
            parts.push_back(part);
    return parts;
}

bool same_read(const ClaudeRead& entry, const std::filesystem::path& config_dir, std::string_view account) {
    return entry.account == account && path_components(entry.config_dir) == path_components(config_dir);
}

// The thread marks its entry with what the read left in the cache.
void claude_read_finish(const std::filesystem::path& config_dir, const std::string& account) {
    std::optional<std::vector<std::string>> models = claude_models_cache_get(config_dir, account);
    ClaudeReads& reads = claude_reads();
    std::lock_guard lock(reads.mutex);
    // A newer finished entry of the same read replaces an older one.
    std::erase_if(reads.entries, [&](const ClaudeRead& entry) { return entry.finished && same_read(entry, config_dir, account); });
    for (ClaudeRead& entry : reads.entries) {
        if (!entry.finished && same_read(entry, config_dir, account)) {
            entry.result = std::move(models);
            entry.finished = true;
            return;
        }
    }
}

} // namespace

Result<void> host_thread_start_standard(std::string_view name, std::move_only_function<void()> body) {
    return platform::thread_start_detached(name, platform::THREAD_STACK_USUAL, std::move(body));
}

void claude_models_read_start(const std::optional<AppEventSender>& sender, const state::EnvSource& env,
                              std::string_view account, const ClaudeModelsReadHooks& hooks) {
    if (account.substr(0, account.find('/')) != "claude-code")
        return;
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
    if (!sender || !config_dir)
        return;
    if (claude_models_cache_get(*config_dir, account))
        return;
    {
        ClaudeReads& reads = claude_reads();
        std::lock_guard lock(reads.mutex);
        for (const ClaudeRead& entry : reads.entries)
            if (!entry.finished && same_read(entry, *config_dir, account))
                return;
        reads.entries.push_back(ClaudeRead{*config_dir, std::string(account), std::nullopt, false});
    }

    AccountsOverviewJob job{std::string(account), accounts::env_snapshot(env), *config_dir, std::string(account),
                            hooks.read ? hooks.read : ClaudeModelsReader(claude_models_read_cached_file),
                            sender->clone()};
    auto body = [job = std::move(job)]() {
        (void)accounts_overview_run(job);
        claude_read_finish(*job.claude_home, job.claude_key);
    };
    const HostThreadStart& start = hooks.start ? hooks.start : HostThreadStart(host_thread_start_standard);
    if (start("quarnel-claude-models-read", std::move(body)))
        return;
    // Nothing runs: take the entry back so a later request can try again.
    ClaudeReads& reads = claude_reads();
    std::lock_guard lock(reads.mutex);
    std::erase_if(reads.entries, [&](const ClaudeRead& entry) {
        return !entry.result && !entry.finished && same_read(entry, *config_dir, account);
    });
}

accounts::ClaudeModelsLookup claude_models_lookup(const std::filesystem::path& config_dir, std::string_view account) {
    // A live session's list is the freshest there is.
    if (std::optional<accounts::ClaudeModelsShared> live = accounts::claude_models_cache_get(account); live && *live) {
        std::vector<std::string> ids;
        for (const accounts::ClaudeModelInfo& model : **live)
            ids.push_back(model.id);
        return {accounts::ClaudeModelsLookup::State::Found, std::move(ids)};
    }
    if (std::optional<std::vector<std::string>> cached = claude_models_cache_get(config_dir, account))
        return {accounts::ClaudeModelsLookup::State::Found, std::move(*cached)};
    ClaudeReads& reads = claude_reads();
    std::lock_guard lock(reads.mutex);
    for (const ClaudeRead& entry : reads.entries) {
        if (!same_read(entry, config_dir, account))
            continue;
        if (!entry.finished)
            return {accounts::ClaudeModelsLookup::State::Collecting, {}};
        if (entry.result)
            return {accounts::ClaudeModelsLookup::State::Found, *entry.result};
        return {};
    }
    return {};
}

void codex_watch_ensure(const std::optional<AppEventSender>& sender, const std::optional<state::AccountAddress>& account,
                        const state::EnvSource& env, std::vector<std::string>& watched, const CodexWatcherStart& start) {
    if (!sender || !account || account->provider != "codex")
        return;
    std::string text = state::account_address_text(*account);
    if (std::ranges::find(watched, text) != watched.end())
        return;
    watched.push_back(text);
    if (start)
        start(sender->clone(), std::move(text), env.var("HOME"), env.var("USERPROFILE"), env.var("CODEX_HOME"));
}

} // namespace quarnel::session
