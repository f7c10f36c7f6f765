// session/run/host/background_reads.cpp: the Claude model reads and the Codex home watch.
#include "session/run/host/background_reads.h"

#include "accounts/claude/claude_models.h"

#include <algorithm>
#include <utility>

#include "accounts/credentials/env_getter.h"
#include "platform/thread_start.h"
#include "state/fs/dirs.h"

namespace quarnel::session {

Result<void> host_thread_start_standard(std::string_view name, std::move_only_function<void()> body) {
    // Nobody joins a detached thread, so the body must own all it uses.
    return platform::thread_start_detached(name, platform::THREAD_STACK_USUAL, std::move(body));
}

void claude_models_read_start(const std::optional<AppEventSender>& sender, const state::EnvSource& env,
                              std::string_view account, const ClaudeModelsReadHooks& hooks) {
    // Compares the part before the slash: "claude-code/work" passes, and a name without a slash is
    // compared whole.
    if (account.substr(0, account.find('/')) != "claude-code")
        return;
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
    if (!sender || !config_dir)
        return;
    // A live session's list is the freshest there is; an entry of the table, settled or being
    // read, needs no read of its own.
    if (std::optional<accounts::ClaudeModelsShared> live = accounts::claude_models_cache_get(account); live && *live)
        return;
    // Comes after the other checks because it claims the table entry: from here on, a path that
    // starts no read has to give the entry back.
    if (!accounts::claude_models_cache_read_begin(*config_dir, account))
        return;

    // The job holds copies, an environment snapshot and its own sender, since the thread may
    // outlive the caller's arguments. An empty read hook falls back to the cache file reader.
    AccountsOverviewJob job{std::string(account), accounts::env_snapshot(env), *config_dir, std::string(account),
                            hooks.read ? hooks.read : ClaudeModelsReader(accounts::claude_models_file_read),
                            sender->clone()};
    auto body = [job = std::move(job)]() { (void)accounts_overview_run(job); };
    const HostThreadStart& start = hooks.start ? hooks.start : HostThreadStart(host_thread_start_standard);
    // Once the thread has started, the entry is left to the read.
    if (start("quarnel-claude-models-read", std::move(body)))
        return;
    // Nothing runs: take the entry back so a later request can try again.
    accounts::claude_models_cache_read_take_back(*config_dir, account);
}

namespace {

std::vector<std::string> model_ids(const std::vector<accounts::ClaudeModelInfo>& models) {
    std::vector<std::string> ids;
    for (const accounts::ClaudeModelInfo& model : models)
        ids.push_back(model.id);
    return ids;
}

} // namespace

accounts::ClaudeModelsLookup claude_models_lookup(const std::filesystem::path& config_dir, std::string_view account) {
    if (std::optional<accounts::ClaudeModelsShared> live = accounts::claude_models_cache_get(account); live && *live)
        return {accounts::ClaudeModelsLookup::State::Found, model_ids(**live)};
    const accounts::ClaudeModelsEntryView entry = accounts::claude_models_cache_entry(config_dir, account);
    // Reported before any list is looked for, so the caller can tell waiting from having nothing.
    if (entry.state == accounts::ClaudeModelsEntryView::State::Reading)
        return {accounts::ClaudeModelsLookup::State::Collecting, {}};
    if (entry.models)
        return {accounts::ClaudeModelsLookup::State::Found, model_ids(*entry.models)};
    // Neither being read nor holding a list: the default answer.
    return {};
}

void codex_watch_ensure(const std::optional<AppEventSender>& sender, const std::optional<state::AccountAddress>& account,
                        const state::EnvSource& env, std::vector<std::string>& watched, const CodexWatcherStart& start) {
    if (!sender || !account || account->provider != "codex")
        return;
    // The full address is the key, so two aliases of codex get a watcher each.
    std::string text = state::account_address_text(*account);
    if (std::ranges::find(watched, text) != watched.end())
        return;
    // Recorded before the start and as a copy, because the text is moved into the watcher's
    // arguments below.
    watched.push_back(text);
    if (start)
        start(sender->clone(), std::move(text), env.var("HOME"), env.var("USERPROFILE"), env.var("CODEX_HOME"));
}

} // namespace quarnel::session
