// accounts/credentials/env_getter.h: the variable names a run's environment snapshot keeps, the
// key variables of the web services, and the filtered environment that hides chosen variables
// from a run; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/env_source.h"
#include "text/packed_texts.h"

namespace quarnel::accounts {

// The names of every variable the credentials and sign-in code reads, sorted by byte value,
// each once. Built on the first call (concurrent first callers wait for the one builder);
// later calls return the same list.
const std::vector<std::string>& known_env_names();

// The name and value of every variable of known_env_names() that the source gives, in the
// list's order: what a run's environment snapshot keeps.
std::vector<std::pair<std::string, std::string>> env_snapshot(const state::EnvSource& env);

// The key variable of each web service, by the service's index.
inline constexpr size_t WEB_SERVICE_COUNT = 12;
inline constexpr auto WEB_KEY_VARS = text::pack_texts([] {
    return std::array<std::string_view, WEB_SERVICE_COUNT>{
        "XAI_API_KEY",        "OPENAI_API_KEY",    "GEMINI_API_KEY",  "OPENROUTER_API_KEY",
        "PERPLEXITY_API_KEY", "FIRECRAWL_API_KEY", "BRAVE_API_KEY",   "TAVILY_API_KEY",
        "EXA_API_KEY",        "ONION_API_KEY",     "CONTEXT_API_KEY", "RUCAPTCHA_API_KEY",
    };
});

// The index of a web service name as configured (names compare exactly); WEB_SERVICE_COUNT
// for a name that is no web service.
size_t web_service_index(std::string_view name);

// What a filtered environment hides: the named variables, and the key variable of one web
// service (none for an empty or unknown service name). Everything else comes from `inner`.
struct EnvFilter {
    std::vector<std::string> hidden;
    std::string web_service;
    std::shared_ptr<const state::EnvSource> inner;
};

// Nothing for a hidden name or for the filter's web-service key; else what the inner getter
// gives (nothing without one).
std::optional<std::string> env_get_filtered(const EnvFilter& filter, std::string_view name);

// The environment a run sees through a filter.
class FilteredEnv final : public state::EnvSource {
public:
    explicit FilteredEnv(EnvFilter filter) : m_filter(std::move(filter)) {}

    std::optional<std::string> var(std::string_view name) const override;
    std::unique_ptr<state::EnvSource> clone_box() const override;

    const EnvFilter& filter() const { return m_filter; }

private:
    EnvFilter m_filter;
};

// A variable that is set and not empty after trimming white space at both ends (the other test,
// set and not empty as it stands, is env_is_set).
bool env_value_non_blank(const state::EnvSource& env, std::string_view name);

} // namespace quarnel::accounts
