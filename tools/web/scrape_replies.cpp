// tools/web/scrape_replies.cpp: the scraping services' replies.
#include "tools/web/scrape_replies.h"

#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <thread>

namespace quarnel::tools::web {
namespace {

// Turns the HTTP answers of scraping services into page text or a failure sentence ready to show.
// scrape_service_call sends a request and filters out transport failures and statuses outside 2xx;
// the body then goes through a JSON parse and a reader that knows the shape of that service's
// reply. For the onion service, the ID checked by onion_request_id_read becomes part of the
// address that onion_result_await polls until onion_download can fetch the result. Failures travel
// as the error side of std::expected, and cancellation and the deadline are checked both before
// and after each request.
constexpr size_t TITLE_MAX_CHARS = 256;
constexpr auto POLL_INTERVAL = std::chrono::seconds(1);
constexpr auto POLL_WAIT_STEP = std::chrono::milliseconds(100);
constexpr size_t JOB_ID_MAX = 128;

std::string could_not_scrape(const ScrapeService& service)
{
    return std::string(service.display_name) + " could not scrape the page; check " + std::string(service.key_variable)
           + " or fetch_fallback";
}

bool is_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// A missing or empty header counts as identity, as does the word itself in any letter case. The
// body is read as text without being decompressed, so any other encoding has to be turned away.
bool encoding_is_identity(const ai::http::HeaderList& headers)
{
    const std::optional<std::string_view> value = ai::http::header_find(headers, "content-encoding");
    if (!value)
        return true;
    const std::string_view trimmed = text::trim_unicode_white_space(*value);
    return trimmed.empty() || text::ascii_equal_nocase(trimmed, "identity");
}

std::string rucaptcha_failure(std::string_view reason)
{
    return "rucaptcha " + std::string(reason) + "; check RUCAPTCHA_API_KEY, the balance or fetch_fallback";
}

// Waits a poll interval (or to the deadline), watching the flag every 100 ms.
std::optional<std::string> poll_wait(const CancelFlag& cancel, WebDeadline deadline)
{
    // Capping the wake time at the deadline keeps the last wait from running past it.
    const WebDeadline wake = std::min(deadline, std::chrono::steady_clock::now() + POLL_INTERVAL);
    while (std::chrono::steady_clock::now() < wake) {
        if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
            return stop;
        const auto now = std::chrono::steady_clock::now();
        // The time is read again after the check, so the sleep covers just what remains. If the
        // wake time has passed meanwhile, the duration is negative and sleep_for returns at once.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(POLL_WAIT_STEP, wake - now));
    }
    // When the wake time was the deadline itself, the loop can end without having reported it;
    // this last check turns that into the stop text.
    return web_fetch_check_deadline(cancel, deadline);
}

std::expected<WebResult, std::string> onion_download(std::string_view url, std::string_view page_url,
                                                     const CancelFlag& cancel, WebDeadline deadline,
                                                     std::string_view name)
{
    const std::string display(name);
    if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
        return std::unexpected(*stop);
    const ai::http::HeaderList headers = {{"Accept-Encoding", "identity"}};
    // The address comes out of a service's reply rather than from the caller, so private
    // destinations are refused here, unlike in scrape_service_call. The headers of the API calls
    // are not passed on; the request carries Accept-Encoding alone.
    auto response = web_client_request(WebRequest{"GET", url, headers, {}, cancel, deadline, RefusePrivate::Yes});
    // Comes before the response is looked at, so a cancelled or expired request is reported as
    // such and not as a failed download.
    if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
        return std::unexpected(*stop);
    if (!response)
        return std::unexpected(display + " result download failed (" + std::string(web_fetch_error_short(response.error())) + ")");
    if (response->status < 200 || response->status > 299)
        return std::unexpected(display + " result download returned HTTP " + std::to_string(response->status));
    if (!encoding_is_identity(response->headers))
        return std::unexpected(display + " result download ignored Accept-Encoding: identity");
    // Tested on the raw bytes, before decoding would turn them into text.
    if (web_body_is_binary(response->body))
        return std::unexpected(display + " returned a binary result instead of markdown");
    std::expected<std::string, std::string> text = web_page_text_decode(response->body);
    if (!text)
        return std::unexpected(display + " result exceeds the read limit");
    if (is_blank(*text))
        return std::unexpected(display + " returned an empty page");
    const std::optional<std::string> title = markdown_title(*text);
    if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
        return std::unexpected(*stop);
    // The result is filed under the page the user asked for, not under the download address. A
    // text without a heading gets an empty title.
    return web_fetch_result_build(page_url, title.value_or(""), *text, name);
}

} // namespace

std::optional<std::string> markdown_title(std::string_view text)
{
    // Without a line feed find returns npos, and substr then takes the whole text as the first
    // line.
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    // "## Part" and "#Part" give no title, while a line of just "# " passes and gives an empty
    // one.
    if (line.size() <= 1 || !line.starts_with("# "))
        return std::nullopt;
    const std::string_view rest = text::trim_unicode_white_space(line.substr(2));
    size_t cut = 0;
    // Advancing by whole decoded characters keeps the cut from splitting a multi-byte sequence:
    // 300 two-byte letters are cut to 256 letters, which is 512 bytes.
    for (size_t n = 0; cut < rest.size() && n < TITLE_MAX_CHARS; ++n)
        cut += text::utf8_decode_at(rest, cut).length;
    return std::string(rest.substr(0, cut));
}

std::expected<WebResponse, std::string> scrape_service_call(std::string_view method, std::string_view url,
                                                            const ai::http::HeaderList& headers, std::string_view body,
                                                            const CancelFlag& cancel, WebDeadline deadline,
                                                            const ScrapeService& service)
{
    if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
        return std::unexpected(*stop);
    auto response = web_client_request(WebRequest{method, url, headers, body, cancel, deadline, RefusePrivate::No});
    // A stop takes precedence over whatever the request returned, even over a complete 2xx answer.
    if (std::optional<std::string> stop = web_fetch_check_deadline(cancel, deadline))
        return std::unexpected(*stop);
    const std::string name(service.display_name);
    const std::string variable(service.key_variable);
    if (!response)
        return std::unexpected(name + " request failed (" + std::string(web_fetch_error_short(response.error()))
                               + "); check the service connection and " + variable);
    if (response->status < 200 || response->status > 299)
        return std::unexpected(name + " returned HTTP " + std::to_string(response->status) + "; check " + variable
                               + " and fetch_fallback (no alternate paid service was tried)");
    // Moved out of the expected, so the body is not copied.
    return std::move(*response);
}

std::expected<WebJsonValue, std::string> scrape_reply_json(std::string_view body, std::string_view display_name)
{
    std::expected<WebJsonValue, std::string> parsed = web_json_parse(body);
    // The parser's own error is replaced by a text that names the service.
    if (!parsed)
        return std::unexpected(std::string(display_name) + " returned an invalid JSON response");
    return parsed;
}

bool web_reply_is_error(const WebJsonValue& value)
{
    // A reply that is not an object is not called an error here, so callers still have to check
    // the shape they need.
    if (!value.is_object())
        return false;
    // An empty "errors" array, null or a number does not count, so a reply that lists no errors
    // passes on to the next tests.
    if (const WebJsonValue* errors = value.member("errors"))
        if (errors->is_string() || errors->is_object() || (errors->is_array() && !errors->items.empty()))
            return true;
    // Any other value counts, including an empty string or zero.
    if (const WebJsonValue* error = value.member("error"))
        if (!error->is_null() && !error->is_bool(false))
            return true;
    // A missing "success" is no failure; only the boolean false is, not the text "false".
    const WebJsonValue* success = value.member("success");
    return success && success->is_bool(false);
}

std::expected<ScrapedPage, std::string> scrape_reply_markdown(WebService kind, const WebJsonValue& reply,
                                                              const ScrapeService& service)
{
    // Kinds without a reader below end here with the same message as a refused scrape.
    if (web_reply_is_error(reply) || (kind != WebService::Firecrawl && kind != WebService::Context))
        return std::unexpected(could_not_scrape(service));
    // Firecrawl wraps the page in "data", while Context puts its members at the top level of the
    // reply.
    const WebJsonValue* content = kind == WebService::Firecrawl ? reply.member("data") : &reply;
    if (!content || !content->is_non_empty_object())
        return std::unexpected(could_not_scrape(service));
    const WebJsonValue* markdown = content->member("markdown");
    // The markdown member may itself be an object carrying an error. For a plain string the error
    // test is false, so Firecrawl's text passes through.
    if (!markdown || web_reply_is_error(*markdown))
        return std::unexpected(could_not_scrape(service));
    const WebJsonValue* text = markdown;
    // Context nests the text one level deeper, as {"markdown": {"data": "..."}}, so here the
    // member has to be an object; for Firecrawl it is the string itself.
    if (kind == WebService::Context) {
        if (!markdown->is_non_empty_object())
            return std::unexpected(could_not_scrape(service));
        text = markdown->member("data");
        if (!text)
            return std::unexpected(could_not_scrape(service));
    }
    if (!text->is_string() || is_blank(text->string))
        return std::unexpected(could_not_scrape(service));
    // Measured in bytes, and before the text is copied into the page.
    if (text->string.size() > WEB_PAGE_MAX_BYTES)
        return std::unexpected(std::string(service.display_name) + " page text exceeds the read limit");
    ScrapedPage page;
    // The title is optional: missing metadata or a title that is not a string leaves it unset and
    // does not fail the scrape.
    if (const WebJsonValue* metadata = content->member("metadata"))
        if (const WebJsonValue* title = web_json_title_member(*metadata); title && title->is_string())
            page.title = title->string;
    page.text = text->string;
    return page;
}

std::expected<std::string, std::string> onion_request_id_read(const WebJsonValue& reply, std::string_view display_name)
{
    const std::string name(display_name);
    if (web_reply_is_error(reply))
        return std::unexpected(name + " refused the scrape; check ONION_API_KEY or fetch_fallback");
    const WebJsonValue* data = reply.member("data");
    const std::string* id = data && data->is_object() ? data->string_member("id") : nullptr;
    // The ID is placed in the path of the poll address, so only letters, digits, "_" and "-" may
    // pass. A "/", "?" or "#" in it would change which address is requested.
    const auto id_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    if (!id || id->empty() || id->size() > JOB_ID_MAX || !std::all_of(id->begin(), id->end(), id_char))
        return std::unexpected(name + " returned an invalid parse-request ID");
    return *id;
}

std::expected<WebResult, std::string> onion_result_await(std::string_view create_url, std::string_view job_id,
                                                         const ai::http::HeaderList& create_headers,
                                                         std::string_view page_url, const CancelFlag& cancel,
                                                         WebDeadline deadline, std::string_view display_name)
{
    const std::string name(display_name);
    const std::string poll_url = std::string(create_url) + "/" + std::string(job_id) + "/result";
    // Only the first header of the create call is repeated when polling, so the caller has to put
    // the one that polls need at the front. An empty list is accepted and sends none.
    ai::http::HeaderList headers;
    if (!create_headers.empty())
        headers.push_back(create_headers.front());
    const ScrapeService service{display_name, "ONION_API_KEY"};
    const std::string scrape_failed = name + " scrape failed; check ONION_API_KEY or fetch_fallback";
    const std::string unknown_status = name + " returned an unknown parse-request status";
    // Bounded by the deadline: every round waits up to a second and checks it.
    for (;;) {
        auto response = scrape_service_call("GET", poll_url, headers, {}, cancel, deadline, service);
        if (!response)
            return std::unexpected(response.error());
        auto reply = scrape_reply_json(response->body, display_name);
        if (!reply)
            return std::unexpected(reply.error());
        if (web_reply_is_error(*reply) || !reply->is_non_empty_object())
            return std::unexpected(scrape_failed);
        const WebJsonValue* data = reply->member("data");
        if (!data || !data->is_non_empty_object())
            return std::unexpected(scrape_failed);
        const WebJsonValue* attributes = data->member("attributes");
        // Missing attributes or an error inside them mean a failed scrape, whereas attributes that
        // are empty or not an object are reported as an unknown status just below.
        if (!attributes || web_reply_is_error(*attributes))
            return std::unexpected(scrape_failed);
        if (!attributes->is_non_empty_object())
            return std::unexpected(unknown_status);
        const std::string* status = attributes->string_member("status");
        // Tested before the download address, so a job that failed is not downloaded even if its
        // reply holds a link.
        if (status
            && (*status == "error" || *status == "failed" || *status == "canceled" || *status == "rejected"
                || *status == "cancelled"))
            return std::unexpected(scrape_failed);
        // A download address is enough to finish, whatever the status says and even when there is
        // none.
        if (const std::string* download = attributes->string_member("download-url"); download && !download->empty())
            return onion_download(*download, page_url, cancel, deadline, display_name);
        // A missing status matches no list, so it ends as an unknown status below.
        const auto is_one_of = [&](std::initializer_list<std::string_view> words) {
            return status && std::find(words.begin(), words.end(), *status) != words.end();
        };
        // Reached only when there is no download address, so a finished job has nothing left to
        // wait for.
        if (is_one_of({"completed", "complete", "succeeded", "success", "finished"}))
            return std::unexpected(name + " completed without a downloadable result");
        // Only known waiting words lead to another round; an unfamiliar status ends the job at
        // once instead of polling on to the deadline.
        if (!is_one_of({"pending", "queued", "processing", "running", "started", "created"}))
            return std::unexpected(unknown_status);
        if (std::optional<std::string> stop = poll_wait(cancel, deadline))
            return std::unexpected(*stop);
    }
}

std::expected<ScrapedPage, std::string> rucaptcha_reply_read(std::string_view body)
{
    std::expected<WebJsonValue, std::string> parsed = web_json_parse(body);
    if (!parsed) {
        // The body was not one JSON document, so it is read as server-sent events. The text has to
        // outlive the loop, because rest and line are views into it.
        const std::string text = text::utf8_lossy(body);
        std::string_view rest = text;
        bool found = false;
        while (!rest.empty() && !found) {
            const size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            // Moved past the line before the line is judged, so the continue below cannot meet the
            // same line again.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (!line.starts_with("data:"))
                continue;
            // Each "data:" line is parsed as a complete JSON value of its own. The first object
            // with a "result" or an "error" is taken as the reply; other messages, such as
            // progress notices, are passed over.
            auto value = web_json_parse(text::trim_unicode_white_space(line.substr(5)));
            if (value && value->is_object() && (value->member("result") || value->member("error"))) {
                parsed = std::move(value);
                found = true;
            }
        }
        if (!found)
            return std::unexpected(rucaptcha_failure("returned an invalid MCP response"));
    }
    const WebJsonValue& reply = *parsed;
    if (!reply.is_object())
        return std::unexpected(rucaptcha_failure("refused the MCP call"));
    const WebJsonValue* result = reply.member("result");
    // An "error" member wins even when a "result" stands beside it.
    if (!result || reply.member("error"))
        return std::unexpected(rucaptcha_failure("refused the MCP call"));
    if (!result->is_non_empty_object())
        return std::unexpected(rucaptcha_failure("returned no structured result"));
    if (const WebJsonValue* is_error = result->member("isError"); is_error && is_error->is_bool(true))
        return std::unexpected(rucaptcha_failure("could not scrape the page"));
    const WebJsonValue* structured = result->member("structuredContent");
    if (!structured)
        return std::unexpected(rucaptcha_failure("returned no structured result"));
    if (!structured->is_non_empty_object())
        return std::unexpected(rucaptcha_failure("returned an empty page"));
    // A job ID means the service has put the work off; jobs are not polled here, so this is a
    // failure.
    if (structured->member("job_id"))
        return std::unexpected(rucaptcha_failure("did not finish within its synchronous deadline"));
    // Comes before the markdown is read, so the text of a challenge page is not returned as the
    // page's own.
    if (const WebJsonValue* blocked = structured->member("blocked"); blocked && blocked->is_bool(true))
        return std::unexpected(rucaptcha_failure("reached only a challenge page (captcha solving is off)"));
    const std::string* markdown = structured->string_member("markdown");
    if (!markdown || is_blank(*markdown))
        return std::unexpected(rucaptcha_failure("returned an empty page"));
    if (markdown->size() > WEB_PAGE_MAX_BYTES)
        return std::unexpected(std::string("rucaptcha page text exceeds the read limit"));
    // The title is taken from the markdown's first line, not from a member of the reply.
    return ScrapedPage{markdown_title(*markdown), *markdown};
}

} // namespace quarnel::tools::web
