#include "tools/ssh/ssh_client.h"

#include "agent/permissions/call_target.h"
#include "agent/permissions/hard_bans.h"
#include "agent/permissions/paths.h"
#include "platform/file.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "tools/shell/result_text.h"
#include "tools/ssh/copy.h"
#include "tools/ssh/ssh_run.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

// Stream text kept per call; the front cuts what it shows to the tool's budget.
constexpr uint64_t SSH_OUTPUT_CAP = 4 * 1024 * 1024;

Error ssh_error(const SshFailure& failure) { return Error(ErrorKind::Io, ssh_failure_text(failure)); }

// A call on several hosts gives each an equal share of the streams it keeps.
SshCallLimits ssh_limits(std::optional<CallLimit> limit, const CancelFlag& cancel, const SshOptions& options,
                         std::optional<std::string> run_name = std::nullopt)
{
    SshCallLimits limits;
    if (limit)
        limits.time_limit = std::chrono::milliseconds(limit->ms);
    limits.output_cap = SSH_OUTPUT_CAP / std::max<uint32_t>(options.host_share, 1);
    limits.run_name = std::move(run_name);
    if (cancel)
        limits.cancelled = [cancel] { return cancel->load(); };
    return limits;
}

SshRunOutcome ssh_outcome(SshCaptured run, bool copy, std::string note)
{
    SshRunOutcome outcome;
    merge_command_streams(run.out, run.err, outcome.output);
    outcome.exit_code = run.exit_code;
    outcome.timed_out = run.timed_out;
    outcome.cancelled = run.cancelled;
    outcome.killed_by_signal = !run.exit_code && !run.timed_out && !run.cancelled;
    outcome.reopened = run.reopened;
    outcome.dropped = run.dropped;
    outcome.copy = copy;
    outcome.extra = std::move(note);
    return outcome;
}

std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Which new host key a call with `accept_new` took: this run's own file before and after it.
class AcceptedKeyNote {
public:
    AcceptedKeyNote(SshToolState& state, std::string_view host, const SshOptions& options)
    {
        if (!options.accept_new)
            return;
        auto destination = ssh_destination_parse(host);
        const auto& scratch = ssh_scratch_dir_get(state);
        if (!destination || !scratch)
            return;
        m_file = ssh_run_known_hosts_file(*scratch, ssh_settings_get(state).run_id, destination->text);
        m_before = file_text(*m_file).size();
    }
    std::string text() const
    {
        if (!m_file)
            return {};
        const std::vector<std::string> prints = ssh_known_hosts_fingerprints(file_text(*m_file), m_before);
        if (prints.empty())
            return {};
        std::string keys;
        for (const std::string& print : prints)
            keys += (keys.empty() ? "" : ", ") + print;
        return "(the host's key was not known and was taken for this session only: " + keys +
               "; the person's known_hosts is unchanged)";
    }

private:
    std::optional<fs::path> m_file;
    size_t m_before = 0;
};

std::string note_join(std::string first, const std::string& second)
{
    if (second.empty())
        return first;
    if (!first.empty())
        first += '\n';
    return first + second;
}

// The places the agent never writes, judged at the path a write really lands on.
std::optional<std::string> ssh_write_check(const fs::path& shown)
{
    static const state::ProcessEnv env;
    uint32_t links = 0;
    const fs::path real = agent::path_resolve_links(agent::path_clean_lexically(shown), links);
    const std::optional<fs::path> config = state::config_dir_from_env(env);
    for (const fs::path& path : {shown, real}) {
        if (auto reason = agent::protected_write_reason(path, config))
            return std::string(*reason);
        if (agent::path_is_startup_file(path, glob_home_dir()))
            return std::string("the agent does not write the files shells and git read when they start");
    }
    return std::nullopt;
}

class SshToolsClient final : public SshClient {
public:
    Result<void> hosts_check(const std::vector<std::string>& hosts) override
    {
        if (auto failed = tools::ssh_hosts_check(hosts))
            return std::unexpected(ssh_error(*failed));
        return {};
    }

    Result<SshRunOutcome> run(const std::string& host, const std::string& command, const SshStdin& input,
                              const SshOptions& options, const RunLimit& limit, const std::string& run_name,
                              const CancelFlag& cancel) override
    {
        SshToolState& state = ssh_tool_state();
        SshRunStdin stdin_input;
        if (const auto* text = std::get_if<std::string>(&input))
            stdin_input = *text;
        else if (const auto* path = std::get_if<fs::path>(&input))
            stdin_input = *path;
        const AcceptedKeyNote accepted(state, host, options);
        SshCallLimits limits = ssh_limits(limit.limit, cancel, options,
                                          run_name.empty() ? std::nullopt : std::optional<std::string>(run_name));
        if (options.job)
            limits.job = *options.job;
        auto ran = ssh_run_one(state, host, command, stdin_input, options, limits);
        if (!ran)
            return std::unexpected(ssh_error(ran.error()));
        const std::optional<std::pair<uint32_t, uint32_t>> job = ran->job;
        SshRunOutcome outcome = ssh_outcome(std::move(*ran), false, accepted.text());
        if (job)
            outcome.job = SshRunOutcome::Job{job->first, job->second, limit};
        return outcome;
    }

    Result<SshRunOutcome> put(const fs::path& local, const std::string& host, const std::string& remote,
                              const SshOptions& options, std::optional<CallLimit> limit, const CancelFlag& cancel) override
    {
        SshToolState& state = ssh_tool_state();
        const AcceptedKeyNote accepted(state, host, options);
        auto copied = ssh_put_run(state, host, local, remote, options, ssh_limits(limit, cancel, options));
        if (!copied)
            return std::unexpected(ssh_error(copied.error()));
        return ssh_outcome(std::move(copied->run), true, note_join(copied->note, accepted.text()));
    }

    Result<SshRunOutcome> get(const std::string& host, const std::string& remote, const fs::path& local,
                              const SshOptions& options, std::optional<CallLimit> limit, const CancelFlag& cancel) override
    {
        SshToolState& state = ssh_tool_state();
        const AcceptedKeyNote accepted(state, host, options);
        auto copied = ssh_get_run(state, host, remote, local, ssh_write_check, options, ssh_limits(limit, cancel, options));
        if (!copied)
            return std::unexpected(ssh_error(copied.error()));
        return ssh_outcome(std::move(copied->run), true, note_join(copied->note, accepted.text()));
    }

    Result<std::vector<SshConnectionClosed>> close(std::optional<std::string_view> host) override
    {
        auto checked = ssh_close_check(host);
        if (!checked)
            return std::unexpected(ssh_error(checked.error()));
        std::vector<SshConnectionClosed> closed;
        const std::optional<std::string_view> which =
            *checked ? std::optional<std::string_view>(**checked) : std::nullopt;
        for (std::string& key : ssh_kept_close_matching(ssh_tool_state().kept, which))
            closed.push_back({std::move(key), false});
        return closed;
    }
};

} // namespace

std::shared_ptr<SshClient> ssh_client_standard() { return std::make_shared<SshToolsClient>(); }

} // namespace quarnel::tools
