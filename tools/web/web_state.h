// tools/web/web_state.h: what the two web tools share in a session: the services they may use,
// the session's cache of rendered texts and known addresses, the result record and its text for
// the model. A WebState is shared by every tool call of a session, parallel ones included.
#pragma once

#include "accounts/web/url.h"
#include "tools/dispatch/tool_services.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools::web {

// The kinds of web service; the numbers are those of the session's service table.
enum class WebService : uint8_t {
    Xai = 0,
    OpenAi = 1,
    Google = 2,
    OpenRouter = 3,
    Perplexity = 4,
    Firecrawl = 5,
    Brave = 6,
    Tavily = 7,
    Exa = 8,
    Onion = 9,
    Context = 10,
    Rucaptcha = 11,
};

inline constexpr uint8_t WEB_SERVICE_KINDS = 12;

// The name used in rendered texts ("brave") and the one that starts search messages ("Brave").
std::string_view web_service_word(WebService kind);
std::string_view web_service_display_name(WebService kind);

// One configured service. Holds a key: never log or show it.
struct WebServiceEntry {
    std::optional<std::string> model;    // the model a search engine asks for
    std::string key;                     // sent with every request to the service
    std::optional<std::string> endpoint; // engine: the whole URL; scraping service: the base URL
    WebService kind = WebService::Xai;

    bool operator==(const WebServiceEntry&) const = default;
};

// The refusal of a keyed service's endpoint that is neither https nor on this machine (the rule of
// every place a key is sent: ai/http/url_check.h), after the service's name.
inline constexpr std::string_view WEB_KEY_ENDPOINT_REFUSAL =
    "the key goes over https only (or to localhost); check the account's endpoint";

struct WebConfig {
    // Absent when fetch_fallback is off or the selected service has no credentials.
    std::optional<WebServiceEntry> fetch_fallback;
    std::vector<WebServiceEntry> engines; // tried in this order

    bool operator==(const WebConfig&) const = default;
};

using WebConfigBuilder = std::function<WebConfig()>;

inline constexpr uint64_t WEB_CACHE_MAX_BYTES = 8'388'608;
inline constexpr uint64_t WEB_DEFAULT_LIMIT = 16384;

struct WebState {
    explicit WebState(WebConfigBuilder builder, std::shared_ptr<accounts::SeenUrls> urls = nullptr)
        : config_builder(std::move(builder)),
          known_urls(urls ? std::move(urls) : std::make_shared<accounts::SeenUrls>())
    {
    }

    std::mutex lock; // one cache operation at a time; never held across a request
    std::map<std::string, std::string, std::less<>> cache;
    uint64_t cache_bytes = 0; // keys and texts stored since the last clearing

    WebConfigBuilder config_builder;
    std::once_flag config_once;
    WebConfig config; // valid after web_config_ensure

    // Addresses met in the session (also read by the permission pass); its own lock.
    std::shared_ptr<accounts::SeenUrls> known_urls;
};

std::optional<std::string> web_cache_get(WebState& state, std::string_view key);
// An entry over 8 MiB is not stored; one that would bring the total past 8 MiB empties the
// cache first.
void web_cache_put(WebState& state, std::string_view key, std::string_view text);
// Records the normalised address, unless it does not normalise or the set is full.
void web_known_url_add(WebState& state, std::string_view url);
// Builds the session's WebConfig on the first call (callers meanwhile wait) and returns it.
const WebConfig& web_config_ensure(WebState& state);

struct WebResultItem {
    std::string title;
    std::string url; // never empty
    std::string snippet;
    std::optional<std::string> date;

    bool operator==(const WebResultItem&) const = default;
};

struct WebResult {
    std::optional<uint64_t> cost; // picodollars; none: unknown
    std::string answer;
    std::vector<WebResultItem> items; // in the order first seen

    bool operator==(const WebResult&) const = default;
};

// What a web tool hands to the dispatcher.
using WebToolResult = WebAnswer;

// The text the model reads: the untrusted-data header, the answer, the numbered sources; cut to
// `limit` bytes (0: 16384) with the whole text kept in a spill file the note names.
std::string web_result_render(std::string_view name, const WebResult& result, uint64_t limit);

// Saturating sum of two picodollar counts.
uint64_t web_cost_add(uint64_t a, uint64_t b);

} // namespace quarnel::tools::web
