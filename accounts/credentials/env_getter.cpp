// accounts/credentials/env_getter.cpp: the known variable names, web-service keys and the filter.
#include "accounts/credentials/env_getter.h"

#include <algorithm>

#include "accounts/credentials/providers.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"

namespace quarnel::accounts {
namespace {

constexpr auto FIXED_NAMES = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "QUARNEL_BASE_URL", "QUARNEL_CLAUDE",      "QUARNEL_AGY",        "QUARNEL_MUSE_API_HOST",
        "PATH",             "XDG_CONFIG_HOME",     "HOME",               "XDG_DATA_HOME",
        "XDG_STATE_HOME",   "APPDATA",             "LOCALAPPDATA",       "USERPROFILE",
        "CODEX_HOME",       "CLAUDE_CONFIG_DIR",   "QUARNEL_CODEX",      "QUARNEL_CODEX_AUTH",
        "ALIBABA_CLOUD_ACCESS_KEY_ID", "ALIBABA_CLOUD_ACCESS_KEY_SECRET", "CLOUDFLARE_ACCOUNT_ID",
        "LINEAR_API_KEY",   "QUARNEL_LINEAR_ENDPOINT",
});
});

constexpr auto SYSTEM_NAMES = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "USER",          "LOGNAME",      "LANG",          "LC_ALL",          "LC_CTYPE",
        "TZ",            "SYSTEMROOT",   "WINDIR",        "COMSPEC",         "SYSTEMDRIVE",
        "PROGRAMDATA",   "PROGRAMFILES", "PATHEXT",       "TEMP",            "TMP",
        "TMPDIR",        "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "HTTPS_PROXY", "HTTP_PROXY",
        "NO_PROXY",      "https_proxy",  "http_proxy",    "no_proxy",        "SSL_CERT_FILE",
        "SSL_CERT_DIR",  "NODE_EXTRA_CA_CERTS", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
        "SSH_AUTH_SOCK",
});
});
// The counts are fixed here, so adding or removing a name in either list means changing its number
// too.
static_assert(std::size(FIXED_NAMES) == 21);
static_assert(std::size(SYSTEM_NAMES) == 30);

// The variables that override a sign-in flow's client and host, by provider.
struct SignInOverrides {
    std::string_view provider;
    std::string_view client_id;
    std::string_view host;
};

// Names each text field of a row for the packing and for the view that reads it back; a new text
// field has to be listed here as well.
constexpr auto each_override_text = [](SignInOverrides& row, auto&& text) {
    text(row.provider);
    text(row.client_id);
    text(row.host);
};
constexpr auto SIGN_IN_OVERRIDES_PACKED = text::pack_rows([] { return std::to_array<SignInOverrides>({
    {"openai", "OPENAI_OAUTH_CLIENT_ID", "OPENAI_OAUTH_HOST"},
    {"codex", "OPENAI_OAUTH_CLIENT_ID", "OPENAI_OAUTH_HOST"},
    {"xai", "XAI_OAUTH_CLIENT_ID", "XAI_OAUTH_HOST"},
    {"qwen", "QWEN_OAUTH_CLIENT_ID", "QWEN_OAUTH_HOST"},
    {"kimi", "KIMI_OAUTH_CLIENT_ID", "KIMI_OAUTH_HOST"},
    {"muse", "QUARNEL_MUSE_CLIENT_ID", "QUARNEL_MUSE_OAUTH_HOST"},
    {"windsurf", "DEVIN_OAUTH_CLIENT_ID", "DEVIN_OAUTH_HOST"},
    {"cursor", "", "CURSOR_OAUTH_HOST"},
}); }, each_override_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<SIGN_IN_OVERRIDES_PACKED, decltype(each_override_text)>> SIGN_IN_OVERRIDES{};

// Every web service name as configured, with its index; the context service is also written
// as its domain name.
struct WebServiceName {
    std::string_view name;
    size_t index;
};

// Only the name is a text to pack; the index is a plain number and is not visited.
constexpr auto each_service_text = [](WebServiceName& row, auto&& text) { text(row.name); };
constexpr auto WEB_SERVICE_NAMES_PACKED = text::pack_rows([] { return std::to_array<WebServiceName>({
    {"xai", 0},   {"openai", 1},    {"google", 2},      {"openrouter", 3}, {"perplexity", 4},
    {"firecrawl", 5}, {"brave", 6}, {"tavily", 7},      {"exa", 8},        {"onion", 9},
    {"context-dev", 10}, {"context.dev", 10}, {"rucaptcha", 11}, {"2captcha", 11},
}); }, each_service_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<WEB_SERVICE_NAMES_PACKED, decltype(each_service_text)>> WEB_SERVICE_NAMES{};

// Gathers the fixed, provider, sign-in, system and web-key names into one sorted list without
// duplicates. A provider's override variables come in only when PROVIDER_TABLE has a row of that
// name.
std::vector<std::string> build_known_env_names() {
    std::vector<std::string> names;
    for (std::string_view name : FIXED_NAMES)
        names.emplace_back(name);
    for (const ProviderSpec& spec : PROVIDER_TABLE) {
        // Unused places in a row's key_vars are empty and must not become names.
        for (std::string_view var : spec.key_vars)
            if (!var.empty())
                names.emplace_back(var);
        for (const SignInOverrides& overrides : SIGN_IN_OVERRIDES) {
            if (overrides.provider != spec.name)
                continue;
            // The cursor row overrides only the host, so its empty client name is skipped. Every
            // override row has a host, which is why the next step needs no such test.
            if (!overrides.client_id.empty())
                names.emplace_back(overrides.client_id);
            names.emplace_back(overrides.host);
        }
    }
    for (std::string_view name : SYSTEM_NAMES)
        names.emplace_back(name);
    for (std::string_view name : WEB_KEY_VARS)
        names.emplace_back(name);
    // std::unique drops only neighbouring equals, so the sort has to come first. Duplicates do
    // occur: openai and codex name the same two override variables.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// An empty text counts as blank too, since the search then finds nothing.
bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

} // namespace

const std::vector<std::string>& known_env_names() {
    // A function-local static is built once; concurrent first callers wait for it.
    static const std::vector<std::string> names = build_known_env_names();
    return names;
}

// Asks only for the known names, so other variables of the environment never enter the snapshot.
// Pairs come in the sorted order of the names, and a variable without a value is left out.
std::vector<std::pair<std::string, std::string>> env_snapshot(const state::EnvSource& env) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& name : known_env_names())
        if (auto value = env.var(name))
            pairs.emplace_back(name, std::move(*value));
    return pairs;
}

// The match is exact, including case. WEB_SERVICE_COUNT stands for "not found", so a caller must
// compare against it before using the result as an index. Two spellings may share an index:
// "context-dev" and "context.dev" both give 10.
size_t web_service_index(std::string_view name) {
    for (const WebServiceName& service : WEB_SERVICE_NAMES)
        if (service.name == name)
            return service.index;
    return WEB_SERVICE_COUNT;
}

// Hidden names and the chosen web service's key variable are refused before the inner source is
// asked, so to the caller they look the same as unset variables.
std::optional<std::string> env_get_filtered(const EnvFilter& filter, std::string_view name) {
    for (const std::string& hidden : filter.hidden)
        if (hidden == name)
            return std::nullopt;
    size_t service = web_service_index(filter.web_service);
    // The bound is tested first because an unknown service name gives WEB_SERVICE_COUNT, which
    // must not index the key table. Only the variable at that service's own index is held back;
    // the other services' keys pass.
    if (service < WEB_SERVICE_COUNT && WEB_KEY_VARS[service] == name)
        return std::nullopt;
    // A filter without an inner source behaves as an empty environment.
    if (!filter.inner)
        return std::nullopt;
    return filter.inner->var(name);
}

std::optional<std::string> FilteredEnv::var(std::string_view name) const { return env_get_filtered(m_filter, name); }

// The clone is built from this object's filter, so it hides the same names as the original.
std::unique_ptr<state::EnvSource> FilteredEnv::clone_box() const { return std::make_unique<FilteredEnv>(m_filter); }

// False both for a variable that is not set and for one holding only white space, so a key
// variable set to spaces does not count as present.
bool env_value_non_blank(const state::EnvSource& env, std::string_view name) {
    auto value = env.var(name);
    return value && !is_blank(*value);
}

} // namespace quarnel::accounts
