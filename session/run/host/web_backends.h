// session/run/host/web_backends.h: which web search services and which page-fetch fallback a
// session can use, from the settings and the keys in the environment and auth.json; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/env_getter.h"
#include "accounts/credentials/sources.h"
#include "state/env_source.h"
#include "state/models/account_address.h"
#include "state/settings/settings.h"
#include "text/packed_rows.h"

namespace quarnel::session {

class RunEnvironment; // session/run/run_environment.h

enum class WebServiceKind : uint8_t { Search = 1, FetchFallback = 2, Both = 3 };

struct WebProvider {
    std::string_view name;
    std::string_view variable;
    WebServiceKind kind;
};

// By index; the variables are those of WEB_KEY_VARS. Indices 0-8 are the automatic search
// order, 5-11 the services that are no model providers.
inline constexpr auto each_web_providers_text = [](auto& row, auto&& text) {
    text(row.name);
    text(row.variable);
};
inline constexpr auto WEB_PROVIDERS_PACKED = text::pack_rows(
    [] {
        return std::array<WebProvider, accounts::WEB_SERVICE_COUNT>{{
            {"xai", accounts::WEB_KEY_VARS[0], WebServiceKind::Search},
            {"openai", accounts::WEB_KEY_VARS[1], WebServiceKind::Search},
            {"google", accounts::WEB_KEY_VARS[2], WebServiceKind::Search},
            {"openrouter", accounts::WEB_KEY_VARS[3], WebServiceKind::Search},
            {"perplexity", accounts::WEB_KEY_VARS[4], WebServiceKind::Search},
            {"firecrawl", accounts::WEB_KEY_VARS[5], WebServiceKind::Both},
            {"brave", accounts::WEB_KEY_VARS[6], WebServiceKind::Search},
            {"tavily", accounts::WEB_KEY_VARS[7], WebServiceKind::Search},
            {"exa", accounts::WEB_KEY_VARS[8], WebServiceKind::Search},
            {"onion", accounts::WEB_KEY_VARS[9], WebServiceKind::FetchFallback},
            {"context-dev", accounts::WEB_KEY_VARS[10], WebServiceKind::FetchFallback},
            {"rucaptcha", accounts::WEB_KEY_VARS[11], WebServiceKind::FetchFallback},
        }};
    },
    each_web_providers_text);
inline constexpr text::RowsView<text::packed_rows<WEB_PROVIDERS_PACKED, decltype(each_web_providers_text)>>
    WEB_PROVIDERS{};

inline constexpr size_t WEB_SEARCH_AUTO_COUNT = 9;
inline constexpr size_t WEB_ONLY_FIRST = 5;

// One usable service. Holds the key: never log or show it.
struct WebBackend {
    size_t provider = 0; // index into WEB_PROVIDERS
    std::string model;   // the model asked for in the settings entry; empty when none
    std::string label;   // PROVIDER or PROVIDER/ALIAS
    std::string key;     // as found, not trimmed
    std::optional<std::string> address; // none: the service's built-in address
    std::optional<uint64_t> catalog_limit;

    bool operator==(const WebBackend&) const = default;
};

struct WebBackends {
    std::optional<WebBackend> fetch_fallback;
    std::vector<WebBackend> search; // in order of preference

    bool operator==(const WebBackends&) const = default;
};

// The settings these services read. A fetch fallback of none means the setting is not given.
struct WebSettings {
    state::SearchChain search;
    std::optional<state::FetchFallback> fetch_fallback;
};

// The key of a service from the environment: a model provider's own credential variables first
// (in its table's order), then the service's variable; the first not blank gives its value.
std::optional<std::string> web_provider_key(size_t provider, const state::EnvSource& env);

// The backend of one account of a service, with the settings entry's model; none when the
// account has no usable key (a stored sign-in makes it unusable).
std::optional<WebBackend> web_backend_for_account(size_t provider, const state::AccountAddress& account,
                                                  std::string_view model,
                                                  const std::vector<accounts::AuthEntry>& entries,
                                                  const state::EnvSource& env);

// The session's search backends and fetch fallback. `store_cache` is loaded from auth.json on
// first use (an empty store when there is none) and shared with the caller's other readers.
WebBackends web_backends_resolve(const WebSettings& settings, const state::EnvSource& env,
                                 std::optional<accounts::AuthStore>& store_cache);
// The same through a run's environment, whose cached auth.json it shares.
WebBackends web_backends_resolve(const WebSettings& settings, const RunEnvironment& env);

} // namespace quarnel::session
