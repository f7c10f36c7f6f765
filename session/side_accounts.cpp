// session/side_accounts.cpp: the Claude model-list cache and the accounts-overview thread's body
// (the host's background reads start it).
#include "session/side_accounts.h"

#include <mutex>
#include <utility>

#include "accounts/claude/claude_models.h"
#include "accounts/credentials/account_overview.h"
#include "session/app_event.h"
#include "state/env_source.h"

namespace quarnel::session {

namespace {

struct ClaudeModelsEntry {
    std::filesystem::path home;
    std::string key;
    std::vector<std::string> models;
};

struct ClaudeModelsCache {
    std::mutex mutex;
    std::vector<ClaudeModelsEntry> entries;
};

ClaudeModelsCache& claude_models_cache()
{
    static ClaudeModelsCache cache;
    return cache;
}

// An environment read through env_snapshot_get: the job's snapshot, else the process-wide one.
class SnapshotEnv final : public state::EnvSource {
public:
    explicit SnapshotEnv(const std::optional<EnvSnapshot>& snapshot) : m_snapshot(snapshot) {}
    std::optional<std::string> var(std::string_view name) const override
    {
        return env_snapshot_get(m_snapshot ? &*m_snapshot : nullptr, name);
    }
    std::unique_ptr<state::EnvSource> clone_box() const override { return std::make_unique<SnapshotEnv>(m_snapshot); }

private:
    std::optional<EnvSnapshot> m_snapshot;
};

} // namespace

Result<std::vector<std::string>> claude_models_read_cached_file(const std::filesystem::path& home, std::string_view key)
{
    std::optional<std::vector<accounts::ClaudeModelInfo>> models = accounts::claude_models_file_read(home, key);
    if (!models)
        return std::unexpected(Error(ErrorKind::NotFound, "no Claude Code model list is kept for " + std::string(key)));
    std::vector<std::string> ids;
    for (const accounts::ClaudeModelInfo& model : *models)
        ids.push_back(model.id);
    return ids;
}

bool claude_models_cache_store(const std::filesystem::path& home, std::string_view key, std::vector<std::string> models)
{
    ClaudeModelsCache& cache = claude_models_cache();
    std::lock_guard lock(cache.mutex);
    for (const ClaudeModelsEntry& entry : cache.entries)
        if (entry.home == home && entry.key == key)
            return false;
    cache.entries.push_back({home, std::string(key), std::move(models)});
    return true;
}

std::optional<std::vector<std::string>> claude_models_cache_get(const std::filesystem::path& home, std::string_view key)
{
    ClaudeModelsCache& cache = claude_models_cache();
    std::lock_guard lock(cache.mutex);
    for (const ClaudeModelsEntry& entry : cache.entries)
        if (entry.home == home && entry.key == key)
            return entry.models;
    return std::nullopt;
}

bool accounts_overview_run(const AccountsOverviewJob& job)
{
    if (job.claude_home && job.read_models) {
        // A list that cannot be read leaves the cache as it is; the overview says what it knows.
        if (Result<std::vector<std::string>> models = job.read_models(*job.claude_home, job.claude_key))
            claude_models_cache_store(*job.claude_home, job.claude_key, std::move(*models));
    }
    const SnapshotEnv env(job.snapshot);
    accounts::AccountOverview overview = accounts::accounts_overview_load(env, job.account);
    return job.sender.post(session::AppEventAccountsOverview{job.account, std::move(overview)});
}

} // namespace quarnel::session
