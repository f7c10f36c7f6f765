// tools/web/scrape_replies.h: a keyed scraping service's answer turned into page text: the call
// with its error texts, the JSON reply and its error shape, the Firecrawl and Context readers,
// the onion service's job polled to its downloaded result, and rucaptcha's MCP answer (JSON or
// server-sent events). Blocking, on the web_fetch call's thread.
#pragma once

#include "tools/web/web_client.h"
#include "tools/web/web_json.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools::web {

// How a service names itself in messages, and the variable its key comes from.
struct ScrapeService {
    std::string_view display_name;
    std::string_view key_variable;
};

struct ScrapedPage {
    std::optional<std::string> title;
    std::string text; // markdown, as received

    bool operator==(const ScrapedPage&) const = default;
};

// The response of a 2xx answer, or the failure text.
std::expected<WebResponse, std::string> scrape_service_call(std::string_view method, std::string_view url,
                                                            const ai::http::HeaderList& headers, std::string_view body,
                                                            const CancelFlag& cancel, WebDeadline deadline,
                                                            const ScrapeService& service);

std::expected<WebJsonValue, std::string> scrape_reply_json(std::string_view body, std::string_view display_name);

// An object whose first "errors" is a text, an object or a non-empty array, whose first "error"
// is anything but null or false, or whose first "success" is false.
bool web_reply_is_error(const WebJsonValue& value);

// Firecrawl's data.markdown or Context's markdown.data, with the metadata title.
std::expected<ScrapedPage, std::string> scrape_reply_markdown(WebService kind, const WebJsonValue& reply,
                                                              const ScrapeService& service);

std::expected<std::string, std::string> onion_request_id_read(const WebJsonValue& reply, std::string_view display_name);

// Polls the job once a second until it has a download address or a final status, then downloads
// the markdown (private destinations refused) and builds the fetch result.
std::expected<WebResult, std::string> onion_result_await(std::string_view create_url, std::string_view job_id,
                                                         const ai::http::HeaderList& create_headers,
                                                         std::string_view page_url, const CancelFlag& cancel,
                                                         WebDeadline deadline, std::string_view display_name);

std::expected<ScrapedPage, std::string> rucaptcha_reply_read(std::string_view body);

// The title of a markdown text: its first line after "# ", trimmed, at most 256 characters.
std::optional<std::string> markdown_title(std::string_view text);

} // namespace quarnel::tools::web
