// tools/web/search_replies.h: the reply half of one search engine call: the engine's JSON read
// into a WebResult (answer, de-duplicated sources, reported cost) or a failure; pure, any thread.
#pragma once

#include "tools/web/web_client.h"
#include "tools/web/web_json.h"
#include "tools/web/web_state.h"

#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

namespace quarnel::tools::web {

// A failed engine call: the message begins with the engine's display name; the cost is what the
// engine reported for it, if anything.
struct WebSearchFailure {
    std::string message;
    std::optional<uint64_t> cost;

    bool operator==(const WebSearchFailure&) const = default;
};

using WebSearchOutcome = std::expected<WebResult, WebSearchFailure>;

// The result being built and the index of each source URL in it.
struct WebSourceMerge {
    WebResult result;
    std::unordered_map<std::string, size_t> index_of;
};

// Adds one source (a URL string or an object with url/uri, title, snippet and date members), or
// completes the earlier item of the same URL.
void web_result_add_source(WebSourceMerge& merge, const WebJsonValue& value);

// The answer of a chat-completions reply; its url_citation annotations become sources.
std::string web_chat_reply_read(const WebJsonValue& reply, WebSourceMerge& merge);

// The cost an engine reports in its reply, in picodollars.
std::optional<uint64_t> web_reply_cost(WebService kind, const WebJsonValue& reply);

WebSearchOutcome web_search_reply_read(WebService kind, bool raw, const WebResponse& response);

} // namespace quarnel::tools::web
