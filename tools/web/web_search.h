// tools/web/web_search.h: the model's `web_search` tool over the session's chain of engines,
// with failover for failures another engine may not share and cost accounting. Blocking, on the
// tool call's thread; parallel calls share only the WebState.
#pragma once

#include "json/writer.h"
#include "tools/web/search_replies.h"

namespace quarnel::tools::web {

// The built-in request URL of an engine (the entry's endpoint replaces it); `raw` picks
// Perplexity's search path.
std::string web_search_default_url(WebService kind, bool raw, std::string_view model);

// The chat-completions body of OpenRouter and Perplexity.
void web_chat_request_write(json::JsonWriter& w, const WebServiceEntry& entry, std::string_view query);

WebSearchOutcome web_search_engine_call(const WebServiceEntry& entry, std::string_view query, bool raw,
                                        const CancelFlag& cancel, WebDeadline deadline);

WebToolResult web_search_run(WebState& state, std::string_view query, bool raw, const CancelFlag& cancel,
                             uint64_t limit);

} // namespace quarnel::tools::web
