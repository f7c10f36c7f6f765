// tools/web/web_fetch.cpp: the direct fetch, its judgement and the scraping fallback.
#include "tools/web/web_fetch.h"

#include "tools/web/html_text.h"
#include "tools/web/page_checks.h"
#include "ai/http/url_check.h"
#include "json/writer.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::tools::web {
namespace {

// Turns an address into page text for web_fetch, straight from the site or, when that fails in
// certain ways, through a configured scrape service. web_fetch_run drives it: refuse or normalise
// the address, try the cache, call fetch_direct, then fetch_fallback if the failure allows it,
// render and cache. The two attempts share one deadline, counted from just before the first.
// WebState holds the cache and the configuration; scrape_service_info and scrape_request_body
// supply what differs between services.
constexpr auto FETCH_CALL_TIME = std::chrono::seconds(120);

struct Failure {
    std::string message;
    // True when a scrape service might do better, such as after an HTTP error status or a bot
    // challenge; false ends the call in web_fetch_run.
    bool fallback = false;
};

using PageOutcome = std::expected<WebResult, Failure>;

std::unexpected<Failure> final_failure(std::string message) { return std::unexpected(Failure{std::move(message), false}); }
std::unexpected<Failure> fallback_failure(std::string message) { return std::unexpected(Failure{std::move(message), true}); }

// Expects a lower-case type without parameters, as fetch_direct prepares it. No type at all counts
// as text and leaves the verdict to the body check; the suffix rules let through types such as
// application/ld+json.
bool media_type_is_textual(std::string_view type)
{
    if (type.empty() || type.starts_with("text/") || type.ends_with("+json") || type.ends_with("+xml"))
        return true;
    for (const std::string_view known : {"application/json", "application/xml", "application/yaml", "application/toml",
                                         "application/x-yaml", "application/xhtml+xml", "application/javascript",
                                         "application/x-javascript"})
        if (type == known)
            return true;
    return false;
}

constexpr std::string_view BINARY_MESSAGE =
    "Binary documents (including PDF) are not supported by web_fetch; use a text or HTML page";

// Transport errors, refused destinations, binary bodies and undecodable text are final, so an
// address refused as private is not passed on to a scrape service. A status outside 200 to 299, a
// compressed or empty body, a challenge or a script-only page permits the fallback.
PageOutcome fetch_direct(std::string_view url, const CancelFlag& cancel, WebDeadline deadline)
{
    if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
        return final_failure(std::move(*stop));
    const ai::http::HeaderList headers = {{"Accept-Encoding", "identity"},
                                          {"Accept", "text/html, text/plain, text/markdown, application/json"}};
    auto response = web_client_request(WebRequest{"GET", url, headers, {}, cancel, deadline, RefusePrivate::Yes});
    // Asked again before looking at response, so that a stop during the transfer gives the stop
    // message instead of the client's error text.
    if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
        return final_failure(std::move(*stop));
    if (!response)
        return final_failure(std::string(web_fetch_error_long(response.error())));
    if (response->status < 200 || response->status > 299)
        return fallback_failure("Direct page returned HTTP " + std::to_string(response->status));
    // Nothing here decompresses, so an encoded body could not be read as text. A blank value, or
    // identity in any letter case, passes; gzip does not.
    if (const auto encoding = ai::http::header_find(response->headers, "content-encoding")) {
        const std::string_view value = text::trim_unicode_white_space(*encoding);
        if (!value.empty() && !text::ascii_equal_nocase(value, "identity"))
            return fallback_failure("The page ignored Accept-Encoding: identity; compressed pages are not supported");
    }
    std::string media;
    // "Text/HTML; charset=UTF-8" becomes "text/html"; without a semicolon find gives npos and
    // substr keeps the whole value.
    if (const auto type = ai::http::header_find(response->headers, "content-type"))
        media = text::ascii_lower(text::trim_unicode_white_space(type->substr(0, type->find(';'))));
    if (!media_type_is_textual(media) || web_body_is_binary(response->body))
        return final_failure(std::string(BINARY_MESSAGE));
    std::expected<std::string, std::string> text = web_page_text_decode(response->body);
    // A page may be 8 MiB: each form is let go once the next is made, so that at most two are held.
    std::string().swap(response->body);
    if (!text)
        return final_failure(std::move(text.error()));
    if (text->empty())
        return fallback_failure("The page returned an empty response");
    WebResult result;
    // The look of the text decides only if no type was sent: markup sent as text/plain is kept as
    // plain text.
    if (media == "text/html" || media == "application/xhtml+xml" || (media.empty() && web_text_looks_like_html(*text))) {
        // Links are relative to the page that answered, not to the address before its redirects.
        std::expected<HtmlText, std::string> page = html_to_text(*text, response->url);
        std::string().swap(*text);
        if (!page)
            return final_failure(std::move(page.error()));
        if (web_page_is_walled(page->title, page->body))
            return fallback_failure("The page returned a browser verification or access-denied challenge");
        if (web_page_is_script_placeholder(page->body))
            return fallback_failure("The HTML page has no readable content; it may require JavaScript");
        result = web_fetch_result_build(url, page->title, page->body, std::nullopt);
    } else {
        result = web_fetch_result_build(url, "", *text, std::nullopt);
    }
    // Converting a large page takes time too, so a stop that came meanwhile discards the finished
    // result.
    if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
        return final_failure(std::move(*stop));
    return result;
}

// Checks the service, key and endpoint before anything is sent, then takes one of three ways:
// rucaptcha's raw body has its own reader, onion answers with a job to wait for, and the others
// return the page in their JSON reply. Search engines have no scrape entry and are turned away at
// the first test.
std::expected<WebResult, std::string> fetch_fallback(const WebServiceEntry& entry, std::string_view url,
                                                     const CancelFlag& cancel, WebDeadline deadline)
{
    const std::optional<ScrapeServiceInfo> info = scrape_service_info(entry.kind);
    if (!info)
        return std::unexpected(std::string("fetch_fallback must be onion, firecrawl, ") + std::string(web_service_word(WebService::Context))
                               + ", rucaptcha, or off");
    const std::string name(info->names.display_name);
    const std::string variable(info->names.key_variable);
    if (text::trim_unicode_white_space(entry.key).empty())
        return std::unexpected(name + " fallback requires a key; set " + variable
                               + " or configure fetch_fallback. Anonymous requests and CAPTCHA bypass are not supported.");
    // A line break in the key would split the Authorization header. The test is on the key as
    // configured, so a trailing newline is refused and not trimmed. Where char is signed, the cast
    // keeps bytes from 0x80 up from turning negative and being refused.
    for (const char ch : entry.key)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            return std::unexpected(name + " key contains invalid header characters; check " + variable);
    if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
        return std::unexpected(std::move(*stop));
    // A configured endpoint replaces the base, not the path. Trailing slashes go first, so a base
    // ending in v2/ plus /scrape yields v2/scrape and not v2//scrape.
    std::string endpoint(entry.endpoint ? std::string_view(*entry.endpoint) : info->default_base);
    while (endpoint.ends_with('/'))
        endpoint.pop_back();
    endpoint.append(info->path);
    // Must precede the call, since the headers below carry the key to this endpoint.
    if (!ai::http::url_is_secure_or_loopback(endpoint))
        return std::unexpected(name + ": " + std::string(WEB_KEY_ENDPOINT_REFUSAL));
    const ai::http::HeaderList headers = {
        {"Authorization", "Bearer " + entry.key},
        {"Content-Type", entry.kind == WebService::Onion ? "application/vnd.api+json" : "application/json"},
        {"Accept", entry.kind == WebService::Rucaptcha ? "application/json, text/event-stream" : "application/json"},
        {"Accept-Encoding", "identity"},
    };
    auto response = scrape_service_call("POST", endpoint, headers, scrape_request_body(entry.kind, url), cancel,
                                        deadline, info->names);
    if (!response)
        return std::unexpected(std::move(response.error()));
    // Serves the two ways that hold a page at once. It looks at the deadline after parsing, so a
    // late page is not returned.
    const auto build = [&](const ScrapedPage& page) -> std::expected<WebResult, std::string> {
        if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
            return std::unexpected(std::move(*stop));
        return web_fetch_result_build(url, page.title.value_or(""), page.text, info->names.display_name);
    };
    if (entry.kind == WebService::Rucaptcha) {
        std::expected<ScrapedPage, std::string> page = rucaptcha_reply_read(response->body);
        if (!page)
            return std::unexpected(std::move(page.error()));
        return build(*page);
    }
    std::expected<WebJsonValue, std::string> reply = scrape_reply_json(response->body, info->names.display_name);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    // This reply yields a job id, not a page. The wait gets the same deadline, so it runs on what
    // is left of the shared time.
    if (entry.kind == WebService::Onion) {
        std::expected<std::string, std::string> job = onion_request_id_read(*reply, info->names.display_name);
        if (!job)
            return std::unexpected(std::move(job.error()));
        return onion_result_await(endpoint, *job, headers, url, cancel, deadline, info->names.display_name);
    }
    std::expected<ScrapedPage, std::string> page = scrape_reply_markdown(entry.kind, *reply, info->names);
    if (!page)
        return std::unexpected(std::move(page.error()));
    return build(*page);
}

// Callers pass false for refusals made before any request and true once fetch_direct has been
// tried.
WebToolResult error_result(std::string message, bool cost_unknown)
{
    return WebToolResult{false, std::move(message), std::nullopt, cost_unknown};
}

} // namespace

std::optional<ScrapeServiceInfo> scrape_service_info(WebService kind)
{
    switch (kind) {
    case WebService::Firecrawl:
        return ScrapeServiceInfo{{"firecrawl", "FIRECRAWL_API_KEY"}, "https://api.firecrawl.dev/v2", "/scrape"};
    case WebService::Onion:
        return ScrapeServiceInfo{{"onion.dev", "ONION_API_KEY"}, "https://api.onion.dev/api/v1", "/parse-requests"};
    case WebService::Context:
        return ScrapeServiceInfo{{"context.dev", "CONTEXT_API_KEY"}, "https://api.context.dev/v1", "/web/scrape"};
    case WebService::Rucaptcha:
        return ScrapeServiceInfo{{"rucaptcha", "RUCAPTCHA_API_KEY"}, "https://mcp.rucaptcha.com", "/mcp"};
    case WebService::Xai:
    case WebService::OpenAi:
    case WebService::Google:
    case WebService::OpenRouter:
    case WebService::Perplexity:
    case WebService::Brave:
    case WebService::Tavily:
    case WebService::Exa:
        return std::nullopt;
    }
    return std::nullopt;
}

// The outer object is opened and closed around the switch, so a case closes just the objects it
// opened itself. For Firecrawl the result has the shape
// {"url":"...","formats":["markdown"],"onlyMainContent":true}; a kind without a case gives {}.
std::string scrape_request_body(WebService kind, std::string_view url)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    switch (kind) {
    case WebService::Firecrawl:
        json::jsonw_key(w, "url");
        json::jsonw_string(w, url);
        json::jsonw_key(w, "formats");
        json::jsonw_raw(w, R"(["markdown"])");
        // The array goes in as ready JSON, so the flag is set by hand for the next key to get its
        // comma.
        w.comma_pending = true;
        json::jsonw_key(w, "onlyMainContent");
        json::jsonw_bool(w, true);
        break;
    case WebService::Onion:
        json::jsonw_key(w, "data");
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "type");
        json::jsonw_string(w, "parse-requests");
        json::jsonw_key(w, "attributes");
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "input");
        json::jsonw_string(w, url);
        json::jsonw_key(w, "mode");
        json::jsonw_string(w, "fast");
        json::jsonw_key(w, "output-format");
        json::jsonw_string(w, "markdown");
        json::jsonw_end_object(w);
        json::jsonw_end_object(w);
        break;
    case WebService::Context:
        json::jsonw_key(w, "url");
        json::jsonw_string(w, url);
        json::jsonw_key(w, "formats");
        json::jsonw_raw(w, R"({"markdown":true})");
        w.comma_pending = true;
        json::jsonw_key(w, "sharedParams");
        json::jsonw_raw(w, R"({"mainContentOnly":true})");
        w.comma_pending = true;
        break;
    case WebService::Rucaptcha:
        json::jsonw_key(w, "jsonrpc");
        json::jsonw_string(w, "2.0");
        json::jsonw_key(w, "id");
        json::jsonw_u64(w, 1);
        json::jsonw_key(w, "method");
        json::jsonw_string(w, "tools/call");
        json::jsonw_key(w, "params");
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "name");
        json::jsonw_string(w, "scrape_page");
        json::jsonw_key(w, "arguments");
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "url");
        json::jsonw_string(w, url);
        json::jsonw_key(w, "solve_captcha");
        json::jsonw_bool(w, false);
        json::jsonw_end_object(w);
        json::jsonw_end_object(w);
        break;
    default:
        break;
    }
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

WebToolResult web_fetch_run(WebState& state, std::string_view given, const CancelFlag& cancel, uint64_t limit)
{
    // Applied to the text as given, ahead of normalising, the cache and any request.
    if (std::optional<std::string> refused = web_refuse_leaking_query(given))
        return error_result(std::move(*refused), false);
    const std::optional<std::string> normalised = accounts::web_normalize_url(given);
    if (!normalised)
        return error_result("web_fetch: expected a public HTTP(S) URL without credentials", false);
    const std::string& url = *normalised;
    // The cached text was rendered under a limit, so the limit belongs in the key. 0 and
    // WEB_DEFAULT_LIMIT share the short form; another limit N puts "fetch:N:" before the address.
    const std::string key = limit == 0 || limit == WEB_DEFAULT_LIMIT ? "fetch:" + url
                                                                     : "fetch:" + std::to_string(limit) + ":" + url;
    // A hit reports a known cost of 0 and needs neither the configuration nor the network.
    if (std::optional<std::string> cached = web_cache_get(state, key))
        return WebToolResult{true, std::move(*cached), 0, false};
    const WebConfig& config = web_config_ensure(state);
    // One deadline for both attempts: if the direct fetch fails after 50 seconds, the scrape
    // service has 70 left. The configuration is fetched before the clock starts.
    const WebDeadline deadline = std::chrono::steady_clock::now() + FETCH_CALL_TIME;
    PageOutcome direct = fetch_direct(url, cancel, deadline);
    WebResult result;
    if (direct) {
        result = std::move(*direct);
    } else if (!direct.error().fallback) {
        return error_result(std::move(direct.error().message), true);
    } else if (!config.fetch_fallback) {
        // A second try is permitted but no service is configured, so the direct message is kept
        // and the remedy added.
        return error_result(direct.error().message
                                + ". Set ONION_API_KEY or configure fetch_fallback with a keyed scrape service; "
                                  "fetch_fallback = off disables fallback.",
                            true);
    } else {
        std::expected<WebResult, std::string> scraped = fetch_fallback(*config.fetch_fallback, url, cancel, deadline);
        if (!scraped)
            return error_result(std::move(scraped.error()), true);
        result = std::move(*scraped);
    }
    std::string text = web_result_render("web_fetch", result, limit);
    // Reached on success alone, so a failure is tried afresh next time. It must come before text
    // is moved into the result.
    web_cache_put(state, key, text);
    return WebToolResult{true, std::move(text), result.cost, !result.cost};
}

} // namespace quarnel::tools::web
