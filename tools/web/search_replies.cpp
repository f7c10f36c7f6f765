// tools/web/search_replies.cpp: engine replies, costs and the source merge.
#include "tools/web/search_replies.h"

#include <cmath>

namespace quarnel::tools::web {
namespace {

// Reads the JSON replies of search engines into one answer text, a list of sources merged by URL,
// and a cost. web_search_reply_read is the entry: it settles HTTP and service errors, then picks a
// reader by engine. The readers pass source values to web_result_add_source, which accepts the
// engines' differing member names and fills one shared WebSourceMerge, so the order in which they
// are added decides the order of the list and whose title, snippet and date win. The cost is read
// before the error checks, so a failed call can still report what it was charged.
const std::string* non_empty_string(const WebJsonValue& value, std::string_view name)
{
    const std::string* text = value.string_member(name);
    return text && !text->empty() ? text : nullptr;
}

std::string_view status_hint(uint16_t status)
{
    switch (status) {
    case 401: return "; check the selected account's API key";
    case 402: return "; check the account's credits or billing";
    case 403: return "; check the account's permissions";
    case 429: return "; rate limited or quota exhausted, retry later";
    default: return "";
    }
}

// A null list adds nothing, so the result of array_member can be passed straight in.
void add_each(WebSourceMerge& merge, const std::vector<WebJsonValue>* values)
{
    if (values)
        for (const WebJsonValue& value : *values)
            web_result_add_source(merge, value);
}

// A url_citation annotation: its "url_citation" member when present, else itself.
void add_citations(WebSourceMerge& merge, const std::vector<WebJsonValue>* annotations)
{
    if (!annotations)
        return;
    for (const WebJsonValue& note : *annotations) {
        const std::string* type = note.string_member("type");
        if (!note.is_object() || !type || *type != "url_citation")
            continue;
        const WebJsonValue* inner = note.member("url_citation");
        web_result_add_source(merge, inner ? *inner : note);
    }
}

// Empty pieces keep their place: "a", "" and "b" become "a\n\nb".
std::string join_lines(const std::vector<std::string>& pieces)
{
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            out.push_back('\n');
        out.append(pieces[i]);
    }
    return out;
}

std::string read_responses(const WebJsonValue& reply, WebSourceMerge& merge)
{
    std::vector<std::string> pieces;
    const std::vector<WebJsonValue>* output = reply.array_member("output");
    // Two passes over the output: the first gathers text and citations, the second the sources and
    // results of the other items. Sources cited in the answer therefore head the list, ahead of
    // those that were merely found.
    if (output)
        for (const WebJsonValue& item : *output) {
            const std::vector<WebJsonValue>* content = item.is_object() ? item.array_member("content") : nullptr;
            if (!content)
                continue;
            for (const WebJsonValue& part : *content) {
                const std::string* type = part.string_member("type");
                if (!part.is_object() || !type || *type != "output_text")
                    continue;
                const std::string* text = part.string_member("text");
                // A part without text still adds an empty piece, which shows up as an empty line
                // in the joined answer.
                pieces.push_back(text ? *text : std::string());
                add_citations(merge, part.array_member("annotations"));
            }
        }
    if (output)
        for (const WebJsonValue& item : *output) {
            if (!item.is_object())
                continue;
            if (const WebJsonValue* action = item.member("action"); action && action->is_object())
                add_each(merge, action->array_member("sources"));
            add_each(merge, item.array_member("results"));
        }
    // Added last, so a URL already seen keeps its place and its details.
    add_each(merge, reply.array_member("citations"));
    return join_lines(pieces);
}

std::string read_gemini(const WebJsonValue& reply, WebSourceMerge& merge)
{
    const std::vector<WebJsonValue>* candidates = reply.array_member("candidates");
    // Only the first candidate is read, for its sources as well as its text.
    if (!candidates || candidates->empty() || !candidates->front().is_object())
        return {};
    const WebJsonValue& first = candidates->front();
    if (const WebJsonValue* grounding = first.member("groundingMetadata"); grounding && grounding->is_object())
        if (const std::vector<WebJsonValue>* chunks = grounding->array_member("groundingChunks"))
            for (const WebJsonValue& chunk : *chunks)
                if (const WebJsonValue* web = chunk.member("web"))
                    web_result_add_source(merge, *web);
    std::vector<std::string> pieces;
    if (const WebJsonValue* content = first.member("content"); content && content->is_object())
        if (const std::vector<WebJsonValue>* parts = content->array_member("parts"))
            for (const WebJsonValue& part : *parts) {
                const WebJsonValue* thought = part.member("thought");
                // Parts marked as thought are the model's reasoning and are left out of the
                // answer.
                if (thought && thought->is_bool(true))
                    continue;
                if (const std::string* text = part.string_member("text"))
                    pieces.push_back(*text);
            }
    return join_lines(pieces);
}

} // namespace

void web_result_add_source(WebSourceMerge& merge, const WebJsonValue& value)
{
    WebResultItem item;
    // A bare string is taken as a URL without title, date or snippet.
    if (value.is_string()) {
        item.url = value.string;
    } else if (value.is_object()) {
        if (const std::string* url = non_empty_string(value, "url"))
            item.url = *url;
        else if (const std::string* uri = non_empty_string(value, "uri"))
            item.url = *uri;
        // The names are tried in this order and the first text that is not empty wins; the snippet
        // names below work the same way.
        for (const std::string_view name : {"date", "published_date", "publishedDate", "page_age"})
            if (const std::string* date = non_empty_string(value, name)) {
                item.date = *date;
                break;
            }
        for (const std::string_view name : {"snippet", "description", "content"})
            if (const std::string* snippet = non_empty_string(value, name)) {
                item.snippet = *snippet;
                break;
            }
        // Highlights are joined one per line only when no snippet member was found, and "text" is
        // the last resort after them.
        if (item.snippet.empty()) {
            std::vector<std::string> highlights;
            if (const std::vector<WebJsonValue>* list = value.array_member("highlights"))
                for (const WebJsonValue& h : *list)
                    if (h.is_string())
                        highlights.push_back(h.string);
            item.snippet = join_lines(highlights);
        }
        if (item.snippet.empty())
            if (const std::string* text = non_empty_string(value, "text"))
                item.snippet = *text;
        if (const std::string* title = value.string_member("title"))
            item.title = *title;
    }
    // The URL is the key of the merge, so a value without one is dropped whatever else it holds.
    if (item.url.empty())
        return;
    // A repeated URL only fills gaps in the earlier item. If the first has title "A" and no
    // snippet, and the second has title "B" and snippet "s", the item ends with "A" and "s".
    if (const auto found = merge.index_of.find(item.url); found != merge.index_of.end()) {
        WebResultItem& earlier = merge.result.items[found->second];
        if (earlier.title.empty())
            earlier.title = item.title;
        if (earlier.snippet.empty())
            earlier.snippet = item.snippet;
        if (!earlier.date)
            earlier.date = item.date;
        return;
    }
    // The index is taken before the push, when the size equals the new item's position, and the
    // URL is read before the item is moved away. Items must not be reordered or removed while
    // merging, or these positions go stale.
    merge.index_of.emplace(item.url, merge.result.items.size());
    merge.result.items.push_back(std::move(item));
}

std::string web_chat_reply_read(const WebJsonValue& reply, WebSourceMerge& merge)
{
    const std::vector<WebJsonValue>* choices = reply.array_member("choices");
    if (!choices || choices->empty())
        return {};
    const WebJsonValue* message = choices->front().member("message");
    if (!message || !message->is_object())
        return {};
    // Read before the content, so the sources are kept even when the message has no text.
    add_citations(merge, message->array_member("annotations"));
    const std::string* content = message->string_member("content");
    return content ? *content : std::string();
}

std::optional<uint64_t> web_reply_cost(WebService kind, const WebJsonValue& reply)
{
    std::vector<std::string_view> path;
    // The result counts units of 1e-12 dollars: a cost of 0.005 dollars becomes 5000000000. Xai
    // reports ticks instead of dollars, and with its factor of 100 a reply of 37 ticks becomes
    // 3700.
    double factor = 1e12;
    switch (kind) {
    case WebService::Xai: path = {"usage", "cost_in_usd_ticks"}; factor = 100; break;
    case WebService::OpenRouter: path = {"usage", "cost"}; break;
    case WebService::Perplexity: path = {"usage", "cost", "total_cost"}; break;
    case WebService::Exa: path = {"costDollars", "total"}; break;
    case WebService::OpenAi:
    case WebService::Google:
    case WebService::Firecrawl:
    case WebService::Brave:
    case WebService::Tavily:
    case WebService::Onion:
    case WebService::Context:
    case WebService::Rucaptcha:
        return std::nullopt;
    }
    const WebJsonValue* at = &reply;
    // Each step needs an object to look into, so a reply of another shape gives no cost instead of
    // an error.
    for (const std::string_view step : path) {
        if (!at->is_object())
            return std::nullopt;
        at = at->member(step);
        if (!at)
            return std::nullopt;
    }
    if (at->kind != WebJsonValue::Kind::Number)
        return std::nullopt;
    const double product = at->number * factor;
    // The bound is 2^64, which a double holds exactly. Converting a negative, non-finite or larger
    // value to uint64_t would be undefined, so those give no cost.
    if (!std::isfinite(product) || product < 0 || product >= 18446744073709551616.0)
        return std::nullopt;
    // Rounded, not truncated, because a decimal fraction held in binary can put the product just
    // below the whole number.
    return static_cast<uint64_t>(std::round(product));
}

WebSearchOutcome web_search_reply_read(WebService kind, bool raw, const WebResponse& response)
{
    const std::string name(web_service_display_name(kind));
    const bool success = response.status >= 200 && response.status <= 299;
    const auto http_failure = [&](std::optional<uint64_t> cost) {
        return std::unexpected(WebSearchFailure{
            name + ": HTTP " + std::to_string(response.status) + std::string(status_hint(response.status)), cost});
    };
    // Parsed before the status is judged, since the body of a failed call may carry a cost.
    std::expected<WebJsonValue, std::string> parsed = web_json_parse(response.body);
    if (!parsed) {
        // An unreadable body is the message only for a 2xx answer; otherwise the HTTP status and
        // its hint say more.
        if (success)
            return std::unexpected(WebSearchFailure{name + ": invalid JSON response", std::nullopt});
        return http_failure(std::nullopt);
    }
    const WebJsonValue& reply = *parsed;
    const std::optional<uint64_t> cost = web_reply_cost(kind, reply);
    if (!success)
        return http_failure(cost);
    if (!reply.is_object())
        return std::unexpected(WebSearchFailure{name + ": invalid response shape", std::nullopt});
    const WebJsonValue* error = reply.member("error");
    const WebJsonValue* ok = reply.member("success");
    const std::string* status = reply.string_member("status");
    // Any "error" other than null counts, even false or an empty text. The status words catch
    // replies that arrive with HTTP 200 but were not completed.
    if ((error && !error->is_null()) || (ok && ok->is_bool(false)) || (status && (*status == "incomplete" || *status == "failed")))
        return std::unexpected(WebSearchFailure{name + ": service reported an error", cost});
    WebSourceMerge merge;
    std::string answer;
    switch (kind) {
    case WebService::Xai:
    case WebService::OpenAi:
        answer = read_responses(reply, merge);
        break;
    case WebService::Google:
        answer = read_gemini(reply, merge);
        break;
    case WebService::OpenRouter:
        answer = web_chat_reply_read(reply, merge);
        break;
    case WebService::Perplexity:
        // Raw searches list their hits under "results"; chat replies use "search_results" and
        // "citations" and carry an answer as well.
        if (raw) {
            add_each(merge, reply.array_member("results"));
        } else {
            // Added ahead of the citations, so the details given here win for a URL that stands in
            // both lists.
            add_each(merge, reply.array_member("search_results"));
            add_each(merge, reply.array_member("citations"));
            answer = web_chat_reply_read(reply, merge);
        }
        break;
    case WebService::Firecrawl:
        if (const WebJsonValue* data = reply.member("data"); data && data->is_object())
            add_each(merge, data->array_member("web"));
        break;
    case WebService::Brave:
        if (const WebJsonValue* web = reply.member("web"); web && web->is_object())
            add_each(merge, web->array_member("results"));
        break;
    case WebService::Tavily:
    case WebService::Exa:
        add_each(merge, reply.array_member("results"));
        break;
    // No search reader exists for these services, so they give a result without sources or answer.
    case WebService::Onion:
    case WebService::Context:
    case WebService::Rucaptcha:
        break;
    }
    // A raw search returns sources only, so an answer that a reader has gathered is dropped here
    // for every engine.
    merge.result.answer = raw ? std::string() : std::move(answer);
    merge.result.cost = cost;
    return std::move(merge.result);
}

} // namespace quarnel::tools::web
