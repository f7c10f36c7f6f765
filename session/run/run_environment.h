// session/run/run_environment.h: the environment a run reads through (the process's own or a
// captured one), with the caches that live as long as the run: auth.json, the first provider
// with a key in the environment and the last sign-in failure text. Any thread: the caches are
// guarded by their own lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "state/env_source.h"

namespace quarnel::session {

// The outbound services' client (web tools, Linear) that a caller may lend a run; opaque here,
// defined by whoever injects one.
struct OutboundClient;

// Copies of a RunEnvironment share one set of caches, so auth.json is read at most once for the
// whole run however many look-ups its parts make; with_fresh_caches() gives a record that reads
// everything again (a credential watch never trusts the run's cached auth.json).
class RunEnvironment {
public:
    // Over any source; stdin_is_console as the caller knows it.
    explicit RunEnvironment(std::shared_ptr<const state::EnvSource> source, bool stdin_is_console = false,
                            std::shared_ptr<OutboundClient> client = {});

    // The process's own environment; stdin_is_console asks the terminal.
    static RunEnvironment process();
    // A captured list of pairs; stdin is never a console.
    static RunEnvironment captured(state::InjectedEnv::Vars pairs);

    // One variable; none when unset or when its value is not valid UTF-8.
    std::optional<std::string> get(std::string_view name) const;
    const state::EnvSource& source() const { return *m_source; }
    const std::shared_ptr<const state::EnvSource>& source_shared() const { return m_source; }
    const std::shared_ptr<OutboundClient>& client() const { return m_client; }
    bool stdin_is_console() const { return m_stdin_is_console; }

    // auth.json of the configuration directory, read on the first call and kept; null when
    // there is no directory or no readable file (also kept: it is not read again).
    std::shared_ptr<const accounts::AuthStore> auth_store() const;
    // Replaces the cached store (after a writer such as a token refresh saved a new one) and
    // returns the record now cached.
    std::shared_ptr<const accounts::AuthStore> auth_cache_set(accounts::AuthStore store) const;

    // The first row of PROVIDER_TABLE whose first non-blank key variable is set in the
    // environment; scanned once per set of caches.
    const accounts::ProviderSpec* first_env_key_provider() const;

    // The last sign-in failure text the credential look-up left (empty: none).
    std::string last_signin_failure() const;
    void set_last_signin_failure(std::string text) const;

    // The same source, client and flags with caches of its own, all empty.
    RunEnvironment with_fresh_caches() const;

private:
    struct Caches {
        std::mutex lock;
        bool auth_loaded = false;
        std::shared_ptr<const accounts::AuthStore> auth;
        bool first_key_scanned = false;
        const accounts::ProviderSpec* first_key = nullptr;
        std::string last_signin_failure;
    };

    std::shared_ptr<const state::EnvSource> m_source;
    std::shared_ptr<OutboundClient> m_client;
    bool m_stdin_is_console = false;
    std::shared_ptr<Caches> m_caches;
};

// The process's current directory, else ".".
std::string context_working_dir(const RunEnvironment& env);

} // namespace quarnel::session
