/*
 * Calls the tools of an online library over HTTP as JSON-RPC and turns their text answers into
 * small structs. pendrax_read_source and pendrax_search write a tool's arguments, pass them
 * through pendrax_call, and hand the returned text to pendrax_read_answer or
 * pendrax_search_answer, which recognise the same hit header line. pendrax_call itself relies on a
 * lenient reader that builds an OnlineJson tree, and it turns error answers into Error values. No
 * state is kept between calls. Reading the cached library list from disk is a separate path that
 * needs no request.
 */
#include "tools/books/book_online.h"
#include "tools/books/text_analysis.h"

#include "ai/http/client.h"
#include "ai/http/provider_error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "state/fs/text_file.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::tools::books {

namespace {

// 4 MiB (4 * 1024 * 1024), passed along with each request as the limit for its answer.
constexpr uint64_t ANSWER_MAX = 4'194'304;
constexpr auto CALL_TIMEOUT = std::chrono::seconds(30);
// The outermost value has depth 0 and a container needs room for one level below it, so lists and
// objects may sit at depths 0 to 15. Sixteen nested lists parse, a seventeenth fails the whole
// read. This bounds the recursion of value_read.
constexpr int NESTING_MAX = 16;

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

// The lenient reader works on its own cursor and lends the shared reader one token at a time.
struct OnlineCursor {
    std::string_view text;
    size_t pos = 0;
    // Skips white space for good, so afterwards pos stands on the byte returned. The cast to
    // unsigned char keeps a byte such as 0xFF from coming out as -1, which means the end of the
    // text.
    int peek()
    {
        while (pos < text.size() && json::json_is_whitespace(text[pos]))
            ++pos;
        return pos < text.size() ? static_cast<unsigned char>(text[pos]) : -1;
    }
};

// Reads one value at the cursor and leaves the cursor just behind it. A failure at any level is
// passed straight up, so a caller gets a whole tree or nothing, never a partial one.
std::optional<OnlineJson> value_read(OnlineCursor& in, int depth)
{
    if (depth > NESTING_MAX)
        return std::nullopt;
    const int next = in.peek();
    if (next == '[' || next == '{') {
        if (depth + 1 > NESTING_MAX)
            return std::nullopt;
        ++in.pos;
        if (next == '[') {
            OnlineList list;
            for (;;) {
                const int c = in.peek();
                // A list that ends before its bracket is a failure, so a cut-off answer is not
                // taken for a shorter list.
                if (c == -1)
                    return std::nullopt;
                if (c == ']') {
                    ++in.pos;
                    return OnlineJson{std::move(list)};
                }
                // Separators are not demanded either: `[,"a" "b",]` gives a list of two items.
                if (c == ',') { // stray and trailing commas are passed over
                    ++in.pos;
                    continue;
                }
                std::optional<OnlineJson> item = value_read(in, depth + 1);
                if (!item)
                    return std::nullopt;
                list.push_back(std::move(*item));
            }
        }
        OnlineObject object;
        for (;;) {
            // Each key gets a new reader over the rest of the text, so its position counts from
            // in.pos and has to be added to it. After a value the cursor still stands before the
            // comma, which is left for json_next_key to deal with.
            json::JsonReader keys(in.text.substr(in.pos));
            auto key = json::json_next_key(keys);
            if (!key)
                return std::nullopt;
            in.pos += keys.position();
            // No key means the object has ended. The cursor was moved before this test, otherwise
            // the enclosing value would go on reading from inside this object.
            if (!*key)
                return OnlineJson{std::move(object)};
            std::optional<OnlineJson> item = value_read(in, depth + 1);
            if (!item)
                return std::nullopt;
            // Pairs stay in the order they were read and a repeated key is kept as a second pair,
            // which is why member settles on the first.
            object.emplace_back(text::utf8_lossy(json::json_raw_text(**key)), std::move(*item));
        }
    }
    // peek has already passed the white space, so this reader starts on the token itself. As with
    // keys, in.pos moves only after the token was read successfully.
    json::JsonReader reader(in.text.substr(in.pos));
    if (next == '"') {
        auto raw = json::json_read_string(reader);
        if (!raw)
            return std::nullopt;
        std::string decoded;
        // Only a string with a backslash needs decoding; the bytes of any other are taken as they
        // stand.
        if (raw->has_backslash) {
            if (!json::json_unescape_into(raw->bytes, decoded))
                return std::nullopt;
        } else {
            decoded = raw->bytes;
        }
        in.pos += reader.position();
        return OnlineJson{text::utf8_lossy(decoded)};
    }
    // Only true is stored as a bool; false takes the path below and becomes OnlineOther. Code that
    // asks whether a value holds a bool, as pendrax_call does for isError, is therefore asking
    // whether it is true.
    if (next == 't') {
        if (!json::json_read_bool(reader))
            return std::nullopt;
        in.pos += reader.position();
        return OnlineJson{true};
    }
    // What is left, such as numbers, false and null, must still be skippable as a JSON value, but
    // its content is dropped. text() gives null for it, so callers treat it like a field of the
    // wrong type.
    if (!json::json_skip_value(reader))
        return std::nullopt;
    in.pos += reader.position();
    return OnlineJson{OnlineOther{}};
}

// Joins the text fields of the result's content items with line feeds, passing over items that are
// no objects or have no string there. A missing content list gives an empty string, not an error.
std::string content_text(const OnlineJson& result)
{
    const OnlineJson* content = result.member("content");
    const OnlineList* items = content ? std::get_if<OnlineList>(&content->value) : nullptr;
    std::string out;
    bool first = true;
    if (!items)
        return out;
    for (const OnlineJson& item : *items) {
        if (!std::holds_alternative<OnlineObject>(item.value))
            continue;
        const OnlineJson* text = item.member("text");
        if (!text || !text->text())
            continue;
        // A flag is used instead of testing out for emptiness, so an empty first text still counts
        // as a line: the texts "" and "a" give "\na".
        if (!first)
            out += '\n';
        out += *text->text();
        first = false;
    }
    return out;
}

// A hit's header line "S<digits> source_id=<id>[ · <label>]", its line end kept in the last part.
std::optional<std::pair<std::string, std::string>> hit_header(std::string_view line)
{
    if (!line.starts_with('S'))
        return std::nullopt;
    // The digits may be missing altogether, so "S source_id=x" is a header too. The number is not
    // returned, as hits are told apart by their source id.
    size_t pos = 1;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9')
        ++pos;
    constexpr std::string_view MARK = " source_id=";
    if (line.substr(pos, MARK.size()) != MARK)
        return std::nullopt;
    const std::string_view rest = line.substr(pos + MARK.size());
    // Only the first separator splits: "S2 source_id=ab · Intro · Part" gives "ab" and "Intro ·
    // Part". The separator is longer in bytes than in characters, hence the size() below instead
    // of a plain 3.
    const size_t dot = rest.find(" · ");
    if (dot == std::string_view::npos)
        return std::pair(std::string(rest), std::string());
    return std::pair(std::string(rest.substr(0, dot)), std::string(rest.substr(dot + std::string_view(" · ").size())));
}

// Writes the items as a JSON array, each shortened to its first `cut` characters; a cut of 0
// leaves them whole.
void json_string_list(json::JsonWriter& w, const std::vector<std::string>& items, size_t cut)
{
    json::jsonw_begin_array(w);
    for (const std::string& item : items)
        json::jsonw_string(w, cut ? first_chars(item, cut) : item);
    json::jsonw_end_array(w);
}

} // namespace

// Gives null for a value that is no object, so callers may look into any value without testing its
// kind first. The pointer leads into this tree and is good only while the tree lives unchanged.
const OnlineJson* OnlineJson::member(std::string_view key) const
{
    const OnlineObject* object = std::get_if<OnlineObject>(&value);
    if (!object)
        return nullptr;
    for (const auto& [name, item] : *object)
        if (name == key)
            return &item;
    return nullptr;
}

// Only the first value is read; text that follows it is neither read nor refused.
std::optional<OnlineJson> online_json_parse(std::string_view text)
{
    OnlineCursor in{text};
    return value_read(in, 0);
}

// Makes one short line from an error given as JSON or as plain text. {"error":{"message":"Bad
// id","hint":"search first"}} gives "Bad id (search first)"; text that does not parse is trimmed
// and cut to 300 characters.
std::string pendrax_error_text(std::string_view text)
{
    const std::optional<OnlineJson> parsed = online_json_parse(text);
    if (!parsed)
        return first_chars(trimmed(text), 300);
    const OnlineJson* error = parsed->member("error");
    // Message and hint may also stand at the top level, without an error object around them. If
    // error is a plain string, both lookups find nothing and the raw text is used at the end.
    const OnlineJson& e = error ? *error : *parsed;
    std::string result;
    if (const OnlineJson* message = e.member("message"); message && message->text())
        result = first_chars(*message->text(), 300);
    if (const OnlineJson* hint = e.member("hint"); hint && hint->text() && !hint->text()->empty())
        result += " (" + first_chars(*hint->text(), 200) + ")";
    if (result.empty())
        result = first_chars(trimmed(text), 300);
    return result;
}

// Makes one tools/call request and returns the text of its result. A client that cannot be made
// from the endpoint is reported as invalid input; trouble in the exchange or an error in the
// answer is reported as Io.
Result<std::string> pendrax_call(std::string_view endpoint, std::string_view tool, std::string_view arguments_json)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "jsonrpc");
    json::jsonw_string(w, "2.0");
    json::jsonw_key(w, "id");
    json::jsonw_i64(w, 1);
    json::jsonw_key(w, "method");
    json::jsonw_string(w, "tools/call");
    json::jsonw_key(w, "params");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "name");
    json::jsonw_string(w, tool);
    json::jsonw_key(w, "arguments");
    // The arguments go in unquoted and as they are, so the caller must pass one complete JSON
    // value. An unfinished object here would break the whole request.
    json::jsonw_raw(w, arguments_json);
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);

    auto client = ai::http::http_client_new(endpoint);
    if (!client)
        return std::unexpected(Error::invalid(std::string(endpoint) + ": " + ai::http::describe_provider_error(client.error())));
    // Both forms are offered because both are handled below: a plain JSON body and an event
    // stream.
    const ai::http::HeaderList headers = {{"content-type", "application/json"},
                                          {"accept", "application/json, text/event-stream"}};
    auto answer = ai::http::http_request(*client, {"POST", headers, w.text(), ANSWER_MAX}, CALL_TIMEOUT);
    if (!answer)
        return std::unexpected(Error(ErrorKind::Io, "pendrax (" + std::string(endpoint) +
                                                        "): " + ai::http::describe_provider_error(answer.error())));
    // This status must be tested before the general range check, which would otherwise catch it
    // and lose the advice to try again.
    if (answer->status == 429)
        return std::unexpected(Error(ErrorKind::Io, "pendrax is rate limiting: try again in a moment"));
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(Error(ErrorKind::Io, "pendrax answered " + std::to_string(answer->status)));

    // The lines split off below are views into this string, so it has to outlive them; json_text
    // holds a copy of its own.
    const std::string body = text::utf8_lossy(answer->body);
    std::string json_text;
    if (text::trim_unicode_white_space_start(body).starts_with('{')) {
        json_text = trimmed(body);
    } else {
        // For an event stream the first data line is taken and the search ends there. The 5 is the
        // length of "data:", so `data: {"id":1}` leaves `{"id":1}` after trimming.
        for (std::string_view line : text::split_lines_trim_cr(body))
            if (line.starts_with("data:")) {
                json_text = trimmed(line.substr(5));
                break;
            }
    }
    const std::optional<OnlineJson> parsed = online_json_parse(json_text);
    if (!parsed)
        return std::unexpected(Error(ErrorKind::Io, "pendrax answered with no JSON"));
    // An error at the top level wins over a result, should an answer hold both. Its message is cut
    // to 300 characters, and "an error" stands in when there is no message string.
    if (const OnlineJson* error = parsed->member("error")) {
        const OnlineJson* message = error->member("message");
        const std::string text = message && message->text() ? *message->text() : "an error";
        return std::unexpected(Error(ErrorKind::Io, "pendrax: " + first_chars(text, 300)));
    }
    if (const OnlineJson* result = parsed->member("result")) {
        const std::string text = content_text(*result);
        // A tool that failed still answers with a result, and its message sits in the content.
        // That text may be JSON again, which pendrax_error_text unwraps.
        if (const OnlineJson* is_error = result->member("isError"); is_error && std::holds_alternative<bool>(is_error->value))
            return std::unexpected(Error(ErrorKind::Io, "pendrax: " + pendrax_error_text(text)));
        return text;
    }
    return std::unexpected(Error(ErrorKind::Io, "pendrax answered with no result"));
}

// Splits an answer into header label, continuation token and body. With a first line "S1
// source_id=ab · Intro [continuation=xyz]" the header is "Intro" and the token "xyz".
OnlineRead pendrax_read_answer(std::string_view answer)
{
    OnlineRead read;
    const size_t nl = answer.find('\n');
    const std::string_view first = answer.substr(0, nl);
    const std::string_view rest = nl == std::string_view::npos ? std::string_view() : answer.substr(nl + 1);
    std::string_view first_bare = first;
    if (first_bare.ends_with('\r'))
        first_bare.remove_suffix(1);
    const auto header = hit_header(first_bare);
    // Without a header line nothing is cut off: the whole answer, first line included, becomes the
    // body, and there is no token.
    if (!header) {
        read.body = answer;
        return read;
    }
    const std::string& label = header->second;
    const size_t marker = label.find("continuation=");
    if (marker != std::string::npos) {
        // 13 is the length of "continuation=". The token runs to the end of the label, so the
        // closing bracket has to be taken off.
        std::string token = label.substr(marker + 13);
        while (!token.empty() && token.back() == ']')
            token.pop_back();
        read.token = trimmed(token);
        // Searching backwards from the marker finds the bracket that opens the continuation note,
        // so earlier brackets in the title stay in the header. Without a bracket the header ends
        // at the marker.
        const size_t bracket = label.rfind('[', marker);
        read.header = trimmed(std::string_view(label).substr(0, bracket == std::string::npos ? marker : bracket));
    } else {
        read.header = trimmed(label);
    }
    // Drops the empty lines between header and body but no spaces, so the indent of the first text
    // line is kept.
    std::string_view body = rest;
    while (body.starts_with('\n') || body.starts_with("\r\n"))
        body.remove_prefix(body.starts_with('\n') ? 1 : 2);
    read.body = body;
    return read;
}

Result<OnlineRead> pendrax_read_source(std::string_view endpoint, std::string_view source_id, std::string_view scope,
                                       const std::optional<std::string>& token)
{
    // Scope names are settled before any request: an empty one means chunk, the British spelling
    // is sent as "neighbors", and an unknown one is refused here.
    std::string sent(scope);
    if (scope.empty())
        sent = "chunk";
    else if (scope == "neighbours")
        sent = "neighbors";
    else if (scope != "chunk" && scope != "section" && scope != "document" && scope != "neighbors")
        return std::unexpected(Error::invalid("scope `" + std::string(scope) + "`: chunk, neighbors or section"));
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "source_id");
    json::jsonw_string(w, source_id);
    json::jsonw_key(w, "scope");
    json::jsonw_string(w, sent);
    json::jsonw_key(w, "max_tokens");
    json::jsonw_i64(w, 3000);
    // The token is sent only when an earlier read is continued; source id and scope go along with
    // it as in the first request.
    if (token) {
        json::jsonw_key(w, "continuation");
        json::jsonw_string(w, *token);
    }
    json::jsonw_end_object(w);
    const std::string answer = QUARNEL_TRY(pendrax_call(endpoint, "read_source", w.text()));
    return pendrax_read_answer(answer);
}

OnlineSearch pendrax_search_answer(std::string_view answer)
{
    OnlineSearch search;
    std::string_view hits = answer;
    // Stepping over the two line feeds makes the sources part begin with its own "Sources:" word.
    // Everything before them is searched for hits.
    if (const size_t at = answer.find("\n\nSources:"); at != std::string_view::npos) {
        hits = answer.substr(0, at);
        search.sources = trimmed(answer.substr(at + 2));
    }
    // Each line is taken with its line end, so that the bodies put together below keep their line
    // breaks. Only the copy tested for a header has the line end removed.
    for (size_t pos = 0; pos < hits.size();) {
        size_t end = hits.find('\n', pos);
        end = end == std::string_view::npos ? hits.size() : end + 1;
        const std::string_view line = hits.substr(pos, end - pos);
        pos = end;
        std::string_view bare = line;
        if (bare.ends_with('\n'))
            bare.remove_suffix(1);
        if (bare.ends_with('\r'))
            bare.remove_suffix(1);
        if (const auto header = hit_header(bare)) {
            // The label, or an id without one, keeps the line end it had.
            const std::string line_end(line.substr(bare.size()));
            if (header->second.empty())
                search.hits.push_back({header->first + line_end, "", ""});
            else
                search.hits.push_back({header->first, header->second + line_end, ""});
            continue;
        }
        // Lines before the first header belong to no hit and are dropped.
        if (!search.hits.empty())
            search.hits.back().body += line;
    }
    return search;
}

Result<OnlineSearch> pendrax_search(std::string_view endpoint, const std::vector<std::string>& queries,
                                    const std::vector<std::string>& library_ids, uint32_t top_k)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "queries");
    // Queries are cut to 300 characters each, while the library ids below go out whole, since a
    // shortened id would no longer match. The filter is left out when no library is named.
    json_string_list(w, queries, 300);
    if (!library_ids.empty()) {
        json::jsonw_key(w, "filters");
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "library_ids");
        json_string_list(w, library_ids, 0);
        json::jsonw_end_object(w);
    }
    json::jsonw_key(w, "options");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "top_k");
    json::jsonw_u64(w, top_k);
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    const std::string answer = QUARNEL_TRY(pendrax_call(endpoint, "search_knowledge", w.text()));
    return pendrax_search_answer(answer);
}

// Meant to be called in a loop, first with 0 and then with the position returned, until it gives
// nothing. Items without a string library_id are passed over: if item 0 has none, a call with 0
// returns item 1 and position 2.
std::optional<std::pair<OnlineLibrary, size_t>> pendrax_next_library(const OnlineList& items, size_t position)
{
    for (size_t i = position; i < items.size(); ++i) {
        const OnlineJson* id = items[i].member("library_id");
        if (!id || !id->text())
            continue;
        OnlineLibrary library;
        library.library_id = *id->text();
        const OnlineJson* name = items[i].member("name");
        // A missing or empty name falls back to the id, so there is something to show.
        library.name = name && name->text() && !name->text()->empty() ? *name->text() : library.library_id;
        if (const OnlineJson* slug = items[i].member("slug"); slug && slug->text())
            library.slug = *slug->text();
        if (const OnlineJson* group = items[i].member("group"); group && group->text())
            library.group = *group->text();
        return std::pair(std::move(library), i + 1);
    }
    return std::nullopt;
}

std::optional<std::vector<OnlineLibrary>> web_libraries_read(const std::filesystem::path& path,
                                                             std::chrono::nanoseconds max_age)
{
    // The error code form reports a missing file without throwing.
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error)
        return std::nullopt;
    const auto now = std::filesystem::file_time_type::clock::now();
    // A time in the future needs its own test: its age would be negative and would pass as fresh
    // enough.
    if (modified > now || now - modified > max_age)
        return std::nullopt;
    Result<std::string> text = state::read_text_file(path.string(), 16 << 20);
    if (!text || !text::utf8_is_valid(*text))
        return std::nullopt;
    // A fresh file without usable lines gives an empty list, which differs from the nullopt of a
    // missing or outdated one.
    std::vector<OnlineLibrary> libraries;
    for (std::string_view line : text::split_lines_trim_cr(*text)) {
        // The writer's order: id, slug, group, name (the name keeps any further tabs).
        std::string_view parts[4];
        // Only the first three tabs split the line, and a line with fewer, or with an empty id, is
        // skipped. "a\tb\tc\td\te" gives the id "a" and the name "d\te".
        size_t found = 0;
        std::string_view rest = line;
        for (; found < 3; ++found) {
            const size_t tab = rest.find('\t');
            if (tab == std::string_view::npos)
                break;
            parts[found] = rest.substr(0, tab);
            rest.remove_prefix(tab + 1);
        }
        if (found < 3 || parts[0].empty())
            continue;
        parts[3] = rest;
        // The struct has the name second while the file has it last, so part 3 moves forward. The
        // parts are views into the file's text and are copied here before it goes away.
        libraries.push_back({std::string(parts[0]), std::string(parts[3]), std::string(parts[1]), std::string(parts[2])});
    }
    return libraries;
}

} // namespace quarnel::tools::books
