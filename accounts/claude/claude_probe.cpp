#include "accounts/claude/claude_probe.h"

#include "accounts/claude/claude_models.h"
#include "accounts/claude/claude_update.h"
#include "accounts/claude/home_locks.h"
#include "accounts/usage/usage_cache.h"
#include "accounts/usage/usage_line.h"
#include "accounts/usage/usage_share.h"
#include "ai/balance/plan_windows.h"
#include "platform/wall_clock.h"
#include "state/fs/dirs.h"
#include "text/ascii.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

namespace quarnel::accounts {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The idle watchdog of a probe: ends the child once it said nothing for the deadline.
class ProbeWatch final : public ClaudeWatch {
public:
    ProbeWatch(std::optional<std::filesystem::path> home, std::chrono::milliseconds deadline)
        : m_home(std::move(home)), m_deadline(deadline), m_thread([this] { run(); })
    {
    }
    ~ProbeWatch() override { finish(); }

    void activity() override
    {
        std::lock_guard guard(m_lock);
        m_last = Clock::now();
    }
    void attach(const std::shared_ptr<ClaudeProcess>& process) override
    {
        std::lock_guard guard(m_lock);
        m_process = process;
        m_word.notify_all();
    }
    void detach() override
    {
        std::lock_guard guard(m_lock);
        m_process.reset();
    }
    bool fired() override
    {
        std::lock_guard guard(m_lock);
        return m_fired;
    }
    // Ends the watch; true when it ended the child.
    bool finish()
    {
        {
            std::lock_guard guard(m_lock);
            m_done = true;
            m_word.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard guard(m_lock);
        return m_fired;
    }

private:
    void run()
    {
        std::unique_lock guard(m_lock);
        while (!m_done) {
            const auto elapsed = Clock::now() - m_last;
            if (m_process && (m_fired || elapsed >= m_deadline)) {
                m_fired = true;
                std::shared_ptr<ClaudeProcess> process = std::exchange(m_process, nullptr);
                guard.unlock();
                claude_child_end_after_refresh(*process, m_home);
                guard.lock();
                continue;
            }
            const auto remaining = std::max<Clock::duration>(m_deadline - elapsed, 10ms);
            m_word.wait_for(guard, remaining);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_word;
    std::optional<std::filesystem::path> m_home;
    std::chrono::milliseconds m_deadline;
    Clock::time_point m_last = Clock::now();
    std::shared_ptr<ClaudeProcess> m_process;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};

// The program's own refresh lock of the home, tried every 20 ms for at most `wait`.
struct OwnLock {
    std::optional<std::filesystem::path> dir;
    OwnLock(const std::optional<std::filesystem::path>& home, std::chrono::milliseconds wait)
    {
        if (!home)
            return;
        const auto end = Clock::now() + wait;
        while (!(dir = claude_own_refresh_lock_take(*home)) && Clock::now() < end)
            std::this_thread::sleep_for(20ms);
    }
    ~OwnLock()
    {
        if (dir)
            claude_lock_path_remove(*dir);
    }
};

// One question to a fresh `claude` under the home's own lock and the probe's watch: the answer, or
// the failure; none of either when the watch fired (claude said nothing in time).
struct ProbeAnswer {
    std::string answer;
    std::optional<ClaudeError> failed;
    bool fired = false;
    std::vector<FileStamp> stamps; // of the credential files when the session started
};

template <typename Ask>
ClaudeResult<ProbeAnswer> probe_exchange(const ClaudeConnectionSettings& settings, std::chrono::milliseconds deadline,
                                         bool resume, Ask ask)
{
    const std::optional<std::filesystem::path> home = claude_home_of(settings);
    OwnLock lock(home, deadline);
    ClaudeSession session = QUARNEL_TRY(claude_session_spawn(settings, resume));
    ProbeAnswer out;
    out.stamps = session.stamps;
    {
        ProbeWatch watch(home, deadline);
        claude_watch_attach(session, &watch);
        ClaudeResult<std::string> got = ask(session);
        if (got)
            out.answer = std::move(*got);
        else
            out.failed = got.error();
        out.fired = watch.finish();
        claude_watch_attach(session, nullptr);
    }
    claude_session_close(session);
    return out;
}

std::string seconds_text(std::chrono::milliseconds deadline)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
}

uint64_t now_ms()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

bool claude_credentials_refresh_probe(const ClaudeConnectionSettings& settings)
{
    const std::optional<std::filesystem::path> home = claude_home_of(settings);
    if (!home)
        return false;
    claude_refresh_locks_sweep(*home);
    if (!claude_token_expires_soon(*home, now_ms()) && !claude_refresh_lock_held(*home))
        return false;
    const std::vector<FileStamp> before = file_stamps_of(settings.credentials);
    OwnLock lock(home, 15s);
    if (!lock.dir)
        return false;
    claude_refresh_lock_wait(home, 15s);
    if (!claude_token_expires_soon(*home, now_ms()))
        return file_stamps_of(settings.credentials) != before;
    auto spawned = claude_session_spawn(settings, true);
    if (!spawned)
        return false;
    ClaudeSession& session = *spawned;
    {
        ProbeWatch watch(home, 15s);
        claude_watch_attach(session, &watch);
        // The answer does not matter: asking makes claude use, and so refresh, its token.
        const std::string id = claude_control_request_open(session, "get_usage");
        json::jsonw_key(session.writer, "skip_behaviors");
        json::jsonw_bool(session.writer, true);
        json::jsonw_end_object(session.writer);
        json::jsonw_end_object(session.writer);
        if (claude_line_write(session))
            (void)claude_await_control_response(session, id, false);
        (void)watch.finish();
        claude_watch_attach(session, nullptr);
    }
    const auto settle = Clock::now() + 400ms;
    while (Clock::now() < settle && claude_token_expires_soon(*home, now_ms()) && !claude_refresh_lock_held(*home))
        std::this_thread::sleep_for(20ms);
    claude_session_close(session);
    claude_refresh_lock_wait(home, 15s);
    return true;
}

ClaudeResult<ai::QuotaSnapshot> claude_usage_probe(const ClaudeConnectionSettings& settings,
                                                   std::chrono::milliseconds deadline)
{
    // A sign-in known to have failed fails again without starting claude.
    if (std::optional<ClaudeError> cached = claude_signin_cache_lookup(settings.launch))
        return std::unexpected(*cached);
    (void)claude_credentials_refresh_probe(settings);
    ClaudeResult<ProbeAnswer> exchanged = probe_exchange(settings, deadline, true, [](ClaudeSession& session) {
        const std::string id = claude_control_request_open(session, "get_usage");
        json::jsonw_key(session.writer, "skip_behaviors");
        json::jsonw_bool(session.writer, true);
        json::jsonw_end_object(session.writer);
        json::jsonw_end_object(session.writer);
        auto written = claude_line_write(session);
        return written ? claude_await_control_response(session, id, true)
                       : ClaudeResult<std::string>(std::unexpected(written.error()));
    });
    // A sign-in failure found here is recorded as a turn's would be.
    if (!exchanged)
        return std::unexpected(claude_failure_report(settings, std::move(exchanged).error()));
    ProbeAnswer& asked = *exchanged;
    if (asked.fired)
        return std::unexpected(ClaudeError{"claude said nothing for " + seconds_text(deadline) + " s",
                                           ClaudeFailureClass::Unavailable});
    if (asked.failed)
        return std::unexpected(claude_failure_report(settings, *asked.failed, asked.stamps));
    std::string& answer = asked.answer;
    const std::optional<std::string_view> available = QUARNEL_TRY(json_object_get_raw(answer, "rate_limits_available"));
    const std::optional<std::string_view> limits = QUARNEL_TRY(json_object_get_raw(answer, "rate_limits"));
    if (available == "true" && limits && *limits != "null") {
        ai::QuotaSnapshot report = ai::plan_windows_decode(*limits);
        if (ai::quota_snapshot_is_empty(report))
            return std::unexpected(ClaudeError{"claude named no window it could read", ClaudeFailureClass::Unavailable});
        return report;
    }
    const std::optional<std::string_view> plan = QUARNEL_TRY(json_object_get_raw(answer, "subscription_type"));
    if (plan && *plan != "null")
        return std::unexpected(ClaudeError{"claude.ai gave no windows this time", ClaudeFailureClass::Unavailable});
    bool names_home = false, names_token = false;
    for (const auto& [name, value] : settings.launch.env) {
        names_home = names_home || name == "CLAUDE_CONFIG_DIR";
        names_token = names_token || name == "CLAUDE_CODE_OAUTH_TOKEN";
    }
    const bool by_token = !names_home && (names_token || std::getenv("CLAUDE_CODE_OAUTH_TOKEN") != nullptr);
    if (by_token)
        return std::unexpected(ClaudeError{
            "CLAUDE_CODE_OAUTH_TOKEN signs `claude` in without the profile scope (`claude setup-token`): it cannot see "
            "the plan — unset it to use the `/login` sign-in",
            ClaudeFailureClass::Unavailable});
    return std::unexpected(
        ClaudeError{"this sign-in has no plan: an API key pays by the token", ClaudeFailureClass::Unavailable});
}

ClaudeConnectionSettings claude_connection_settings_of(const ClaudeCodeBackend& backend)
{
    ClaudeConnectionSettings settings;
    settings.launch.program = backend.program;
    settings.launch.env = backend.env_pairs;
    settings.model = backend.model;
    if (!backend.account_text.empty())
        settings.account = backend.account_text;
    settings.credentials = backend.watched_files;
    settings.state_dir = backend.state_dir;
    settings.expected_account = backend.account_email;
    settings.sign_in_command = backend.sign_in_command;
    settings.version_mode = backend.version_note;
    return settings;
}

ClaudeResult<ai::QuotaSnapshot> claude_code_account_usage(const state::EnvSource& env,
                                                           const state::AccountAddress& account)
{
    if (std::optional<std::string> refused = claude_account_describe(env, account))
        return std::unexpected(ClaudeError{std::move(*refused), ClaudeFailureClass::Failed});
    const ClaudeCodeBackend backend = claude_code_backend_for_account(env, std::string(CLAUDE_USAGE_MODEL), account);
    ClaudeResult<ai::QuotaSnapshot> report = claude_usage_probe(claude_connection_settings_of(backend));
    if (!report || report->top_level_only == 0)
        return report;
    const std::optional<std::filesystem::path> usage_dir = state::usage_dir_from_env(env);
    if (!usage_dir)
        return report;
    const uint64_t now = platform::unix_time_millis() / 1000;
    // However old, the record still names windows; which of them still count is decided below.
    const std::optional<std::string> record =
        usage_share_read(*usage_dir, backend.account_text, now, std::numeric_limits<uint64_t>::max());
    if (!record)
        return report;
    const std::optional<std::string_view> line = split_usage_marker(*record).usage_line;
    if (!line)
        return report;
    const UsageSnapshot stored = usage_snapshot_parse(backend.account_text, *line, now);
    claude_usage_windows_complete(*report, stored.windows, stored.read_at, now);
    return report;
}

void claude_usage_windows_complete(ai::QuotaSnapshot& report, const std::vector<UsageWindow>& stored,
                                   uint64_t record_time, uint64_t now)
{
    const uint64_t age = now > record_time ? now - record_time : 0;
    const auto named = [&](std::string_view label) {
        for (const std::vector<ai::UsageWindowEntry>* list : {&report.windows, &report.transient_windows})
            for (const ai::UsageWindowEntry& known : *list)
                if (text::ascii_equal_nocase(known.label, label))
                    return true;
        return false;
    };
    for (const UsageWindow& window : stored) {
        const bool ran_out = window.has_reset ? now >= window.reset_at : age > CLAUDE_STORED_WINDOW_MAX_AGE_S;
        if (ran_out || named(window.label))
            continue;
        // Kept, not read now: a transient window shows as an estimate and goes once it resets, and
        // a reader of the usage line keeps its own fresher figures over these empty ones.
        ai::UsageWindowEntry entry;
        entry.reset_known = window.has_reset ? 1 : 0;
        entry.reset_at = window.has_reset ? window.reset_at : 0;
        entry.label = window.label;
        report.transient_windows.push_back(std::move(entry));
    }
}

ClaudeResult<ClaudeInitInfo> claude_initialize_probe(const ClaudeConnectionSettings& settings,
                                                     std::chrono::milliseconds deadline)
{
    // A token about to expire is refreshed first, so the answer speaks for a live sign-in.
    (void)claude_credentials_refresh_probe(settings);
    ProbeAnswer asked = QUARNEL_TRY(probe_exchange(settings, deadline, false, [](ClaudeSession& session) {
        auto written = claude_initialize_request_write(session, "");
        return written ? claude_await_control_response(session, "init", true)
                       : ClaudeResult<std::string>(std::unexpected(written.error()));
    }));
    if (asked.fired)
        return std::unexpected(ClaudeError{"claude said nothing to `initialize` for " + seconds_text(deadline) + " s",
                                           ClaudeFailureClass::Failed});
    if (asked.failed)
        return std::unexpected(claude_failure_report(settings, *asked.failed, asked.stamps));
    std::string& answer = asked.answer;
    ClaudeInitInfo info;
    info.account = claude_account_info_read(answer);
    if (auto checked = claude_account_check(info.account, settings.expected_account); !checked)
        return std::unexpected(claude_failure_report(settings, std::move(checked).error(), asked.stamps));
    const std::optional<std::string_view> models = QUARNEL_TRY(json_object_get_raw(answer, "models"));
    if (models) {
        info.models = claude_model_list_parse(*models);
        if (info.models)
            info.count = info.models->size();
        else if (json_raw_kind(*models) == '[') {
            json::JsonReader reader(*models);
            (void)json::json_each_element(reader, [&]() -> json::JsonResult<void> {
                ++info.count;
                return json::json_skip_value(reader);
            });
        }
    }
    info.raw = std::move(answer);
    return info;
}

} // namespace quarnel::accounts
