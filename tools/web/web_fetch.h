// tools/web/web_fetch.h: the model's `web_fetch` tool: one public page read directly (private
// destinations refused), or through the session's keyed scraping service when the page is
// walled off or refused. Blocking, on the tool call's thread; parallel calls share only the
// WebState.
#pragma once

#include "tools/web/scrape_replies.h"
#include "tools/web/web_state.h"

namespace quarnel::tools::web {

// The service of a fetch fallback: its names and where it is reached by default.
struct ScrapeServiceInfo {
    ScrapeService names;
    std::string_view default_base; // the API's base address
    std::string_view path;         // appended to the base
};

// None for a kind that is no scraping service.
std::optional<ScrapeServiceInfo> scrape_service_info(WebService kind);

// The request body a scraping service is sent for the page U.
std::string scrape_request_body(WebService kind, std::string_view url);

WebToolResult web_fetch_run(WebState& state, std::string_view url, const CancelFlag& cancel, uint64_t limit);

} // namespace quarnel::tools::web
