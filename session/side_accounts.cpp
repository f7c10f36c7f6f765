// session/side_accounts.cpp: the accounts-overview thread's body (the host's background reads
// start it).
#include "session/side_accounts.h"

#include <utility>

#include "accounts/claude/claude_models.h"
#include "accounts/credentials/account_overview.h"
#include "session/app_event.h"
#include "state/env_source.h"

namespace quarnel::session {

namespace {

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

bool accounts_overview_run(const AccountsOverviewJob& job)
{
    // A file that cannot be read settles the entry without a list; a list put meanwhile stays.
    if (job.claude_home)
        accounts::claude_models_cache_read_end(*job.claude_home, job.claude_key,
                                               job.read_models ? job.read_models(*job.claude_home, job.claude_key)
                                                               : std::nullopt);
    const SnapshotEnv env(job.snapshot);
    accounts::AccountOverview overview = accounts::accounts_overview_load(env, job.account);
    return job.sender.post(session::AppEventAccountsOverview{job.account, std::move(overview)});
}

} // namespace quarnel::session
