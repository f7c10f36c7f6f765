// tools/web/web_search.cpp: engine requests and the failover driver.
#include "tools/web/web_search.h"

#include "ai/http/url_check.h"
#include "text/packed_texts.h"
#include "text/percent_encode.h"
#include "text/white_space.h"

#include <array>

namespace quarnel::tools::web {
namespace {

// One allowance for the whole search, not for each engine: if the first engine fails after 110
// seconds, the next has 10 left.
constexpr auto SEARCH_CALL_TIME = std::chrono::seconds(120);
// Counted in bytes, so a query in a script with several bytes per character reaches the limit with
// fewer characters.
constexpr size_t QUERY_MAX_BYTES = 4096;

constexpr std::string_view FAILURE_COST_NOTE =
    " [Some attempt costs are unknown; reported cost is only the known subtotal.]";
constexpr std::string_view SUCCESS_COST_NOTE =
    "\n[Some search attempt costs are unknown; reported cost is only the known subtotal.]";

// Searched for inside the failure message, so the wording of messages decides whether the next
// engine is tried. "HTTP 5" stands for every 5xx status, such as "HTTP 503"; "HTTP 400" matches
// nothing and ends the search.
constexpr auto RETRY_TEXTS = text::pack_texts([] {
    return std::array<std::string_view, 6>{"HTTP 401", "HTTP 403",       "HTTP 429",
                                           "HTTP 5",   "request failed", "service reported an error"};
});

// The default case serves engines whose requests carry no model, such as Brave or Exa.
std::string_view default_model(WebService kind)
{
    switch (kind) {
    case WebService::Xai: return "grok-4.20-0309-non-reasoning";
    case WebService::OpenAi: return "gpt-5-mini";
    case WebService::Google: return "gemini-3.5-flash-lite";
    case WebService::OpenRouter: return "google/gemini-2.5-flash-lite";
    case WebService::Perplexity: return "sonar";
    default: return "";
    }
}

bool is_retry_class(std::string_view message)
{
    for (const std::string_view text : RETRY_TEXTS)
        if (message.find(text) != std::string_view::npos)
            return true;
    return false;
}

// xAI and OpenAI share this body; the fields after "stream" go to OpenAI alone.
void write_responses_body(json::JsonWriter& w, WebService kind, std::string_view model, std::string_view query)
{
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "model");
    json::jsonw_string(w, model);
    json::jsonw_key(w, "input");
    json::jsonw_string(w, query);
    json::jsonw_key(w, "tools");
    json::jsonw_raw(w, R"([{"type":"web_search"}])");
    // The raw array bypasses the writer's typed value calls, so the pending comma is set by hand;
    // the next key needs a comma before it.
    w.comma_pending = true;
    json::jsonw_key(w, "stream");
    json::jsonw_bool(w, false);
    // Asks for the sources the search consulted to be part of the reply, and for the response not
    // to be stored by the service.
    if (kind == WebService::OpenAi) {
        json::jsonw_key(w, "include");
        json::jsonw_raw(w, R"(["web_search_call.action.sources"])");
        w.comma_pending = true;
        json::jsonw_key(w, "store");
        json::jsonw_bool(w, false);
    }
    json::jsonw_end_object(w);
}

// Each service listed here is asked for five results under its own field name. Any other kind
// would get a body with the query alone.
void write_query_body(json::JsonWriter& w, WebService kind, std::string_view query)
{
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "query");
    json::jsonw_string(w, query);
    switch (kind) {
    case WebService::Perplexity:
        json::jsonw_key(w, "max_results");
        json::jsonw_u64(w, 5);
        break;
    case WebService::Firecrawl:
        json::jsonw_key(w, "limit");
        json::jsonw_u64(w, 5);
        json::jsonw_key(w, "sources");
        json::jsonw_raw(w, R"(["web"])");
        w.comma_pending = true;
        break;
    case WebService::Tavily:
        json::jsonw_key(w, "max_results");
        json::jsonw_u64(w, 5);
        json::jsonw_key(w, "search_depth");
        json::jsonw_string(w, "basic");
        json::jsonw_key(w, "include_answer");
        json::jsonw_bool(w, false);
        json::jsonw_key(w, "include_raw_content");
        json::jsonw_bool(w, false);
        break;
    case WebService::Exa:
        json::jsonw_key(w, "numResults");
        json::jsonw_u64(w, 5);
        json::jsonw_key(w, "type");
        json::jsonw_string(w, "auto");
        json::jsonw_key(w, "contents");
        json::jsonw_raw(w, R"({"highlights":true})");
        w.comma_pending = true;
        break;
    default:
        break;
    }
    json::jsonw_end_object(w);
}

// Called with the text alone, it reports neither a cost nor an unknown one; web_search_run uses
// that form for refusals made before any engine is tried.
WebToolResult tool_error(std::string text, std::optional<uint64_t> cost = std::nullopt, bool cost_unknown = false)
{
    return WebToolResult{false, std::move(text), cost, cost_unknown};
}

} // namespace

// `raw` matters only for Perplexity and `model` only for Google, whose address names the model.
// The last three services have no search address, and web_search_engine_call turns them away
// before it asks for one.
std::string web_search_default_url(WebService kind, bool raw, std::string_view model)
{
    switch (kind) {
    case WebService::Xai: return "https://api.x.ai/v1/responses";
    case WebService::OpenAi: return "https://api.openai.com/v1/responses";
    case WebService::Google:
        return "https://generativelanguage.googleapis.com/v1beta/models/" + std::string(model) + ":generateContent";
    case WebService::OpenRouter: return "https://openrouter.ai/api/v1/chat/completions";
    case WebService::Perplexity: return raw ? "https://api.perplexity.ai/search" : "https://api.perplexity.ai/chat/completions";
    case WebService::Firecrawl: return "https://api.firecrawl.dev/v2/search";
    case WebService::Brave: return "https://api.search.brave.com/res/v1/web/search";
    case WebService::Tavily: return "https://api.tavily.com/search";
    case WebService::Exa: return "https://api.exa.ai/search";
    case WebService::Onion:
    case WebService::Context:
    case WebService::Rucaptcha:
        return {};
    }
    return {};
}

// The whole query becomes one user message. In this driver it serves OpenRouter, and Perplexity
// when `raw` is false.
void web_chat_request_write(json::JsonWriter& w, const WebServiceEntry& entry, std::string_view query)
{
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "model");
    json::jsonw_string(w, entry.model ? std::string_view(*entry.model) : default_model(entry.kind));
    json::jsonw_key(w, "messages");
    json::jsonw_begin_array(w);
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "role");
    json::jsonw_string(w, "user");
    json::jsonw_key(w, "content");
    json::jsonw_string(w, query);
    json::jsonw_end_object(w);
    json::jsonw_end_array(w);
    json::jsonw_key(w, "stream");
    json::jsonw_bool(w, false);
    // Perplexity's models search by themselves; through OpenRouter the web plugin has to be
    // requested to bring in results.
    if (entry.kind == WebService::OpenRouter) {
        json::jsonw_key(w, "plugins");
        json::jsonw_raw(w, R"([{"id":"web","max_results":5}])");
        w.comma_pending = true;
    }
    json::jsonw_end_object(w);
}

// Runs one attempt: checks the account, picks address, key header and body by service, sends, and
// hands the response to web_search_reply_read. Failures found here carry no cost, and their text
// decides in is_retry_class whether web_search_run goes on to the next engine.
WebSearchOutcome web_search_engine_call(const WebServiceEntry& entry, std::string_view query, bool raw,
                                        const CancelFlag& cancel, WebDeadline deadline)
{
    const std::string name(web_service_display_name(entry.kind));
    if (entry.key.empty())
        return std::unexpected(WebSearchFailure{name + ": add an API key to the selected account", std::nullopt});
    // The key becomes a header value, and a line break in it would end that header early.
    if (entry.key.find_first_of("\r\n") != std::string::npos)
        return std::unexpected(WebSearchFailure{name + ": invalid API key header", std::nullopt});
    if (entry.kind == WebService::Onion || entry.kind == WebService::Context || entry.kind == WebService::Rucaptcha)
        return std::unexpected(WebSearchFailure{name + ": search is not supported", std::nullopt});
    const std::string model = entry.model ? *entry.model : std::string(default_model(entry.kind));
    // An account's own endpoint replaces the default address whole, so `raw` then affects only the
    // body and the reading of the reply.
    std::string url = entry.endpoint ? *entry.endpoint : web_search_default_url(entry.kind, raw, model);
    // The key goes with every request: an account's own endpoint gets it only over TLS or on
    // this machine, judged before any lookup.
    if (!ai::http::url_is_secure_or_loopback(url))
        return std::unexpected(WebSearchFailure{name + ": " + std::string(WEB_KEY_ENDPOINT_REFUSAL), std::nullopt});
    std::string method = "POST";
    json::JsonWriter w;
    // The bearer header is the default; Google, Brave and Exa replace it below with a header of
    // their own.
    std::pair<std::string, std::string> key_header{"authorization", "Bearer " + entry.key};
    switch (entry.kind) {
    case WebService::Xai:
    case WebService::OpenAi:
        write_responses_body(w, entry.kind, model, query);
        break;
    // The model is not in this body, only in the default address, so an account's own endpoint has
    // to name the model itself.
    case WebService::Google:
        key_header = {"x-goog-api-key", entry.key};
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "contents");
        json::jsonw_begin_array(w);
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "role");
        json::jsonw_string(w, "user");
        json::jsonw_key(w, "parts");
        json::jsonw_begin_array(w);
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "text");
        json::jsonw_string(w, query);
        json::jsonw_end_object(w);
        json::jsonw_end_array(w);
        json::jsonw_end_object(w);
        json::jsonw_end_array(w);
        json::jsonw_key(w, "tools");
        json::jsonw_raw(w, R"([{"google_search":{}}])");
        w.comma_pending = true;
        json::jsonw_end_object(w);
        break;
    case WebService::OpenRouter:
        web_chat_request_write(w, entry, query);
        break;
    case WebService::Perplexity:
        if (raw)
            write_query_body(w, entry.kind, query);
        else
            web_chat_request_write(w, entry, query);
        break;
    // Brave takes the query in the address and the body stays empty. An endpoint that already has
    // parameters is continued: one ending in "?lang=en" becomes "?lang=en&q=cats&count=5".
    case WebService::Brave:
        method = "GET";
        key_header = {"x-subscription-token", entry.key};
        url.append(url.find('?') != std::string::npos ? "&" : "?").append("q=");
        url.append(text::url_percent_encode(query)).append("&count=5");
        break;
    case WebService::Exa:
        key_header = {"x-api-key", entry.key};
        write_query_body(w, entry.kind, query);
        break;
    case WebService::Firecrawl:
    case WebService::Tavily:
        write_query_body(w, entry.kind, query);
        break;
    // Refused before the address was chosen; listed so that the switch names each service.
    case WebService::Onion:
    case WebService::Context:
    case WebService::Rucaptcha:
        break;
    }
    const ai::http::HeaderList headers = {{"accept", "application/json"},
                                          {"accept-encoding", "identity"},
                                          {"content-type", "application/json"},
                                          key_header};
    // Private destinations are allowed here because the address check above accepts a loopback
    // endpoint, which refusing them would make unusable.
    auto response = web_client_request(WebRequest{method, url, headers, w.buffer, cancel, deadline, RefusePrivate::No});
    // The words "request failed" are among RETRY_TEXTS, so a transport failure lets the next
    // engine try. The HTTP status is not looked at here; the response goes to the reply reader as
    // it is.
    if (!response)
        return std::unexpected(
            WebSearchFailure{name + ": request failed (" + std::string(web_fetch_error_short(response.error())) + ")",
                             std::nullopt});
    return web_search_reply_read(entry.kind, raw, *response);
}

WebToolResult web_search_run(WebState& state, std::string_view query, bool raw, const CancelFlag& cancel,
                             uint64_t limit)
{
    // Comes before the cache and the engines, so a refused query is neither looked up nor sent.
    if (std::optional<std::string> refused = web_refuse_leaking_query(query))
        return tool_error(std::move(*refused));
    // Trimming serves only to find a blank query; the engines get the text with its outer white
    // space.
    if (query.size() > QUERY_MAX_BYTES || text::trim_unicode_white_space(query).empty())
        return tool_error("web_search: query must be 1..4096 bytes");
    const std::string raw_word = raw ? "true" : "false";
    // A limit of 0 and the default limit share one entry. "cats" with `raw` false is kept under
    // "search:false:cats", and with another limit, say 700, under "search:700:false:cats". The
    // query comes last, so colons in it cannot be taken for the fields before it.
    const std::string key = limit == 0 || limit == WEB_DEFAULT_LIMIT
                                ? "search:" + raw_word + ":" + std::string(query)
                                : "search:" + std::to_string(limit) + ":" + raw_word + ":" + std::string(query);
    // A cached answer reports a known cost of 0, not a missing one, since no engine is called.
    if (std::optional<std::string> cached = web_cache_get(state, key))
        return WebToolResult{true, std::move(*cached), 0, false};
    const WebDeadline deadline = std::chrono::steady_clock::now() + SEARCH_CALL_TIME;
    const WebConfig& config = web_config_ensure(state);
    if (config.engines.empty())
        return tool_error("web_search: add a search account or API key");
    // Both flags can be set in one search. If the first engine fails without a cost and the second
    // answers with a cost of 30, the total is 30 and is marked as only the known part.
    bool known = false;
    bool unknown = false;
    uint64_t total = 0;
    WebSearchFailure failure;
    for (size_t i = 0; i < config.engines.size(); ++i) {
        const WebServiceEntry& engine = config.engines[i];
        // The flag is read before each engine, the first included. The interruption text matches
        // no retry class, so the loop ends there instead of moving on.
        WebSearchOutcome outcome = cancel && cancel->load()
                                       ? WebSearchOutcome(std::unexpected(WebSearchFailure{"web_search: interrupted", {}}))
                                       : web_search_engine_call(engine, query, raw, cancel, deadline);
        if (!outcome) {
            failure = std::move(outcome.error());
            if (failure.cost) {
                total = web_cost_add(total, *failure.cost);
                known = true;
            } else {
                unknown = true;
            }
            // Only the latest failure is kept, so the final error speaks for the last engine
            // tried, while the costs of all attempts stay in the total.
            if (is_retry_class(failure.message) && i + 1 < config.engines.size())
                continue;
            break;
        }
        if (outcome->cost) {
            total = web_cost_add(*outcome->cost, total);
            known = true;
        } else {
            unknown = true;
        }
        // Addresses come from the outcome, not from the rendered text, so `limit` has no influence
        // on which are recorded.
        for (const WebResultItem& item : outcome->items)
            web_known_url_add(state, item.url);
        std::string text = web_result_render(web_service_word(engine.kind), *outcome, limit);
        // Stored before the cost note is added: the note belongs to this search's attempts and
        // would be wrong on a cached answer, which costs nothing.
        web_cache_put(state, key, text);
        if (unknown)
            text.append(SUCCESS_COST_NOTE);
        return WebToolResult{true, std::move(text), known ? std::optional<uint64_t>(total) : std::nullopt, unknown};
    }
    // Reached only through the break above. The engine list is not empty, so at least one attempt
    // has filled `failure`.
    if (unknown)
        failure.message.append(FAILURE_COST_NOTE);
    return tool_error(std::move(failure.message), known ? std::optional<uint64_t>(total) : std::nullopt, unknown);
}

} // namespace quarnel::tools::web
