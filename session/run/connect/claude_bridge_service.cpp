#include "session/run/connect/claude_bridge_service.h"

#include "accounts/catalog/builtin/claude_catalog.h"
#include "accounts/claude/claude_models.h"
#include "accounts/claude/claude_probe.h"
#include "accounts/claude/claude_update.h"
#include "accounts/claude/home.h"
#include "ai/provider/backend_notices.h"
#include "state/env_source.h"
#include "turn/run/turn_context.h"
#include "state/models/account_address.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quarnel::session {

namespace {

using accounts::ClaudeProcess;

class ClaudeBridgeService final : public agent::ClaudeBridge {
public:
    explicit ClaudeBridgeService(const accounts::ClaudeCodeBackend& backend)
    {
        m_connection.settings = accounts::claude_connection_settings_of(backend);
        m_connection.updates_off = backend.update == 1;
    }
    ~ClaudeBridgeService() override
    {
        accounts::claude_connection_close(m_connection);
        accounts::claude_connection_close(m_aside);
    }

    std::expected<void, agent::ProviderFailure> turn_exchange(std::string_view body, const agent::ChunkSink& sink,
                                                              agent::WatchdogRecord& record) override
    {
        Watch watch(*this, record);
        accounts::ClaudeExchangeControl control;
        control.watch = &watch;
        control.cancelled = [&] { return ai::http::flag_is_set(record.cancel); };
        control.stop = [&] { return ai::http::flag_is_set(record.stop); };
        control.fired = [&] {
            std::lock_guard guard(record.lock);
            return record.fired;
        };
        rest_notices_take();
        auto ran = accounts::claude_turn_execute(m_connection, body, sink, control);
        rest_notices_take();
        if (m_connection.current)
            accounts::claude_watch_attach(*m_connection.current, nullptr);
        if (ran && !m_seen_noted && m_connection.settings.version_mode == 1 && m_connection.settings.state_dir)
            if (const std::optional<std::string> version = accounts::claude_version_recorded()) {
                m_seen_noted = true;
                if (auto note = accounts::claude_seen_version_note(*m_connection.settings.state_dir, *version))
                    m_connection.notices.push_back(std::move(*note));
            }
        for (; !m_connection.notices.empty(); m_connection.notices.pop_front())
            record.notices.push_back(std::move(m_connection.notices.front()));
        if (!ran)
            return std::unexpected(
                agent::ProviderFailure{static_cast<uint8_t>(ran.error().failure), std::move(ran.error().message)});
        return {};
    }

    void end_child(uint64_t handle, const std::optional<std::filesystem::path>& config_dir) override
    {
        std::shared_ptr<ClaudeProcess> process;
        {
            std::lock_guard guard(m_lock);
            auto found = m_children.find(handle);
            if (found != m_children.end())
                process = found->second.lock();
        }
        if (process)
            accounts::claude_child_end_after_refresh(*process, config_dir);
    }

    void conversation_session_close() override { accounts::claude_connection_close(m_connection); }
    bool conversation_session_closed() override { return !m_connection.current; }
    std::optional<accounts::ClaudeRateLimitSnapshot> rate_limits_take() override
    {
        if (!m_connection.current)
            return std::nullopt;
        return std::exchange(m_connection.current->rate_limits, std::nullopt);
    }
    void sessions_close_all() override { accounts::claude_connection_close(m_connection); }

    void sessions_set_aside() override
    {
        m_aside.current = std::move(m_connection.current);
        m_aside.standby = std::move(m_connection.standby);
        m_aside.exchanges_counted = std::exchange(m_connection.exchanges_counted, 0);
        m_aside.conversation_active = std::exchange(m_connection.conversation_active, false);
        m_aside.handed_over = std::exchange(m_connection.handed_over, false);
    }
    void sessions_restore() override
    {
        accounts::claude_connection_close(m_connection);
        m_connection.current = std::move(m_aside.current);
        m_connection.standby = std::move(m_aside.standby);
        m_connection.exchanges_counted = m_aside.exchanges_counted;
        m_connection.conversation_active = m_aside.conversation_active;
        m_connection.handed_over = m_aside.handed_over;
    }

    void refresh_credentials() override { accounts::claude_code_refresh_credentials(m_connection); }

    bool signin_entry_recheck() override
    {
        if (!accounts::claude_signin_cache_check(m_connection.settings.launch))
            return false;
        accounts::claude_connection_close(m_connection);
        return true;
    }

    // The model routing's scope: the sessions that follow carry it, and the running one's record
    // takes it now (its usage text then describes the new scope only).
    void child_scope_register(const agent::CapabilityScope& scope) override
    {
        m_connection.settings.capability_scope = scope;
        if (accounts::ClaudeSession* session = m_connection.current.get()) {
            session->capability_scope = scope;
            if (session->registry_sequence != 0)
                session->scope_stamp = accounts::claude_registry_scope_sync(session->registry_sequence, scope);
        }
    }

    std::optional<std::filesystem::path> config_dir() override
    {
        return accounts::claude_home_of(m_connection.settings);
    }

    std::optional<std::string> update_at_rest() override
    {
        const state::ClaudeUpdate setting = update_setting();
        if (!accounts::claude_daily_update_options(m_connection.settings, setting, m_connection.some_succeeded))
            return std::nullopt;
        if (std::optional<std::string> question =
                accounts::claude_daily_update_question(m_connection.settings, setting, m_connection.some_succeeded))
            return question;
        // The run outlives neither its own copies nor the notices it leaves for the next turn.
        std::thread([settings = m_connection.settings, setting, notices = m_rest_notices] {
            std::optional<std::string> line = accounts::claude_daily_update(
                settings, setting, true, accounts::CLAUDE_UPDATE_LIMIT, accounts::ClaudeDailyWhen::AtRest);
            if (!line)
                return;
            ai::provider::notice_queue_push(*notices, std::move(*line));
        }).detach();
        return std::nullopt;
    }

    std::optional<std::string> update_after_answer(const std::function<bool()>& interrupted) override
    {
        return accounts::claude_daily_update(m_connection.settings, update_setting(), m_connection.some_succeeded,
                                             accounts::CLAUDE_ONESHOT_UPDATE_LIMIT,
                                             accounts::ClaudeDailyWhen::AfterAnswer, interrupted);
    }

private:
    class Watch final : public accounts::ClaudeWatch {
    public:
        Watch(ClaudeBridgeService& service, agent::WatchdogRecord& record) : m_service(service), m_record(record) {}
        void activity() override { m_record.touch(); }
        void attach(const std::shared_ptr<ClaudeProcess>& process) override
        {
            m_record.touch();
            m_record.child_started(m_service.child_register(process));
        }
        void detach() override
        {
            std::lock_guard guard(m_record.lock);
            m_record.child.reset();
        }
        bool fired() override
        {
            std::lock_guard guard(m_record.lock);
            return m_record.fired;
        }

    private:
        ClaudeBridgeService& m_service;
        agent::WatchdogRecord& m_record;
    };

    uint64_t child_register(const std::shared_ptr<ClaudeProcess>& process)
    {
        std::lock_guard guard(m_lock);
        std::erase_if(m_children, [](const auto& entry) { return entry.second.expired(); });
        for (const auto& [handle, known] : m_children)
            if (known.lock() == process)
                return handle;
        const uint64_t handle = ++m_next;
        m_children.emplace(handle, process);
        return handle;
    }

    void rest_notices_take()
    {
        while (std::optional<std::string> line = ai::provider::notice_queue_pop(*m_rest_notices))
            m_connection.notices.push_back(std::move(*line));
    }

    // "off" or the person's word: the backend keeps only whether updates are off.
    state::ClaudeUpdate update_setting() const
    {
        return m_connection.updates_off ? state::ClaudeUpdate::Off
                                        : accounts::settings_cached_defaults(state::ProcessEnv{}).update;
    }

    accounts::ClaudeConnection m_connection;
    accounts::ClaudeConnection m_aside;
    bool m_seen_noted = false; // once per connection
    // What the at-rest update's own thread leaves for the next exchange.
    std::shared_ptr<ai::provider::NoticeQueue> m_rest_notices = std::make_shared<ai::provider::NoticeQueue>();
    std::mutex m_lock;
    std::map<uint64_t, std::weak_ptr<ClaudeProcess>> m_children;
    uint64_t m_next = 0;
};

} // namespace

void claude_rest_update_install()
{
    turn::ConnectionUpkeepHooks hooks = turn::CONNECTION_UPKEEP_HOOKS.get();
    hooks.claude_home_upkeep = [](agent::ProviderConnection& connection) -> std::optional<std::string> {
        if (auto* claude = std::get_if<agent::ClaudeCode>(&connection.kind); claude && claude->bridge)
            return claude->bridge->update_at_rest();
        return std::nullopt;
    };
    turn::CONNECTION_UPKEEP_HOOKS.set(std::move(hooks));
}

void claude_catalog_bridge_install()
{
    accounts::ClaudeCatalogServices services;
    services.account_describe = accounts::claude_account_describe;
    services.initialize = [](const state::EnvSource& env, const state::AccountAddress& address, std::string_view model)
        -> std::expected<accounts::ClaudeInitAnswer, accounts::ClaudeInitFailure> {
        const accounts::ClaudeCodeBackend backend =
            accounts::claude_code_backend_for_account(env, std::string(model), address);
        auto info = accounts::claude_initialize_probe(accounts::claude_connection_settings_of(backend));
        if (!info) {
            // The catalog tells the account's refusals (0 to 2) from the process's failures.
            using C = accounts::ClaudeFailureClass;
            const C failure = info.error().failure;
            const uint8_t kind = failure == C::SignInNeeded ? 0 : failure == C::AccessRefused ? 1
                               : failure == C::BadApiKey   ? 2 : failure == C::Unavailable ? 3 : 4;
            return std::unexpected(accounts::ClaudeInitFailure{kind, std::move(info.error().message)});
        }
        return accounts::ClaudeInitAnswer{std::move(info->models), std::move(info->raw)};
    };
    services.account_matches = [](const state::EnvSource& env, const state::AccountAddress& address,
                                  const accounts::ClaudeInitAnswer& answer) {
        const accounts::ClaudeCodeBackend backend =
            accounts::claude_code_backend_for_account(env, std::string(accounts::CLAUDE_CATALOG_PROBE_MODEL), address);
        return accounts::claude_account_check(accounts::claude_account_info_read(answer.raw), backend.account_email)
            .has_value();
    };
    services.version_output = [](const state::EnvSource& env,
                                 const state::AccountAddress& address) -> std::optional<std::string> {
        const accounts::ClaudeCodeBackend backend =
            accounts::claude_code_backend_for_account(env, std::string(accounts::CLAUDE_CATALOG_PROBE_MODEL), address);
        auto version = accounts::claude_version_query(
            accounts::claude_session_options_from_settings(accounts::claude_connection_settings_of(backend)),
            std::chrono::seconds(5));
        if (!version)
            return std::nullopt;
        return *version;
    };
    services.live_entry = accounts::claude_session_registry_live;
    services.live_models_take = [](const std::filesystem::path& home,
                                   std::string_view key) -> accounts::ClaudeLiveModelsTaken {
        Result<bool> refreshed = accounts::claude_models_refresh_from_sessions(home, key);
        if (!refreshed)
            return refreshed.error().message();
        if (!*refreshed)
            return accounts::ClaudeLiveModelsNone{};
        return accounts::ClaudeLiveModelsTook{};
    };
    services.fresh_models_keep = [](const std::filesystem::path& home, const state::AccountAddress& address,
                                    const std::vector<accounts::ClaudeModelInfo>& models) {
        accounts::claude_models_store(home, state::account_address_text(address), models);
    };
    accounts::claude_catalog_services_install(std::move(services));
}

std::shared_ptr<agent::ClaudeBridge> claude_bridge_make(const accounts::ClaudeCodeBackend& backend)
{
    return std::make_shared<ClaudeBridgeService>(backend);
}

} // namespace quarnel::session
