// session/run/run_environment.cpp: the run's environment record and its caches.
#include "session/run/run_environment.h"

#include "platform/console.h"
#include "session/current_dir.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::session {

// Each construction makes a new Caches record, while copying a RunEnvironment copies only the
// pointer to it; that difference is what separates a shared cache from a fresh one.
RunEnvironment::RunEnvironment(std::shared_ptr<const state::EnvSource> source, bool stdin_is_console,
                               std::shared_ptr<OutboundClient> client)
    : m_source(std::move(source))
    , m_client(std::move(client))
    , m_stdin_is_console(stdin_is_console)
    , m_caches(std::make_shared<Caches>())
{
    // An empty environment replaces a null source, because get(), source() and the cache loaders
    // dereference m_source without a check.
    if (!m_source)
        m_source = std::make_shared<state::InjectedEnv>();
}

std::optional<std::string> RunEnvironment::get(std::string_view name) const
{
    std::optional<std::string> value = m_source->var(name);
    // Text that is not UTF-8 counts as unset here; callers that read through source() do not pass
    // this check.
    if (value && !text::utf8_is_valid(*value))
        return std::nullopt;
    return value;
}

RunEnvironment RunEnvironment::process()
{
    return RunEnvironment(std::make_shared<state::ProcessEnv>(), platform::stdin_is_console());
}

RunEnvironment RunEnvironment::captured(state::InjectedEnv::Vars pairs)
{
    return RunEnvironment(std::make_shared<state::InjectedEnv>(std::move(pairs)), false);
}

std::shared_ptr<const accounts::AuthStore> RunEnvironment::auth_store() const
{
    std::lock_guard guard(m_caches->lock);
    if (!m_caches->auth_loaded) {
        // Read under the lock: two threads asking at once must not read the file twice.
        if (std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(*m_source))
            m_caches->auth = std::make_shared<const accounts::AuthStore>(std::move(*store));
        // Set even when nothing was loaded: the flag, not the pointer, says whether the file was
        // tried, so a null result is kept too.
        m_caches->auth_loaded = true;
    }
    return m_caches->auth;
}

// Marking the store as loaded stops a later auth_store() from reading the file over it. Threads
// that already hold the earlier store keep it alive through their own pointer and do not see the
// change.
std::shared_ptr<const accounts::AuthStore> RunEnvironment::auth_cache_set(accounts::AuthStore store) const
{
    auto shared = std::make_shared<const accounts::AuthStore>(std::move(store));
    std::lock_guard guard(m_caches->lock);
    m_caches->auth = shared;
    m_caches->auth_loaded = true;
    return shared;
}

const accounts::ProviderSpec* RunEnvironment::first_env_key_provider() const
{
    // The lock is held through the whole scan, which calls get(); std::mutex is not recursive, so
    // get() must never take this lock itself.
    std::lock_guard guard(m_caches->lock);
    if (!m_caches->first_key_scanned) {
        // Set before the scan, so that finding no key is remembered as null as well.
        m_caches->first_key_scanned = true;
        for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE) {
            for (std::string_view name : row.key_vars) {
                if (name.empty())
                    continue;
                const std::optional<std::string> value = get(name);
                // A value of white space only does not count as a key. With two variables in a
                // row, the first set to spaces and the second to `abc`, the row still matches
                // through the second.
                if (value && !text::trim_unicode_white_space(*value).empty()) {
                    // The address is of the table's own element, which is why the loop binds by
                    // reference; a copied row would leave this pointer dangling.
                    m_caches->first_key = &row;
                    return m_caches->first_key;
                }
            }
        }
    }
    return m_caches->first_key;
}

// Returns a copy made under the lock, since a reference could be read while another thread
// replaces the text.
std::string RunEnvironment::last_signin_failure() const
{
    std::lock_guard guard(m_caches->lock);
    return m_caches->last_signin_failure;
}

void RunEnvironment::set_last_signin_failure(std::string text) const
{
    std::lock_guard guard(m_caches->lock);
    m_caches->last_signin_failure = std::move(text);
}

RunEnvironment RunEnvironment::with_fresh_caches() const
{
    return RunEnvironment(m_source, m_stdin_is_console, m_client);
}

std::string context_working_dir(const RunEnvironment&)
{
    return current_dir_or_dot().string();
}

} // namespace quarnel::session
