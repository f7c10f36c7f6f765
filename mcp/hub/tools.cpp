// mcp/hub/tools.cpp: the model's `mcp_tools` and `mcp_call`: their rows, arguments, the listing
// within its byte budget, the number repair, the answer's text and its cap.
#include "mcp/hub/extension.h"

#include "json/reader.h"
#include "json/writer.h"
#include "mcp/client/repair.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <map>

namespace quarnel::mcp {

namespace {

// Counts the bytes of the description shown per tool in the compact listing, without the tool's
// name.
constexpr size_t COMPACT_LINE_MAX = 120;
// Room kept free for the closing "more tools omitted" line, which takes 49 bytes plus the digits
// of its count.
constexpr size_t COMPACT_SLACK = 64;

struct ToolArguments {
    std::optional<std::string> server;
    std::optional<std::string> filter;
    std::optional<std::string> tool;
    std::string args; // raw JSON; empty when absent
    std::optional<std::string> unknown; // the first member that is none of the above
};

// Reads leniently: text that is no object, or that breaks off, gives whatever members were read
// before that point. The callers then report a missing `server` or `tool` by its absence.
ToolArguments arguments_read(std::string_view text)
{
    ToolArguments out;
    json::JsonReader reader(text);
    if (!json::json_begin_object(reader))
        return out;
    // With these flags the first value of a repeated member is kept; a later one is skipped in the
    // last branch and does not overwrite it.
    bool seen_server = false, seen_filter = false, seen_tool = false, seen_args = false;
    // Each turn reads one member; the text's length bounds the turns.
    for (;;) {
        const auto key = json::json_next_key(reader);
        if (!key || !*key)
            return out;
        // False only when the reader itself fails, which ends the reading. A value of another type
        // is skipped and leaves the member unset, so {"server":5} reads as if `server` were
        // absent.
        const auto take_string = [&reader](std::optional<std::string>& into) {
            if (reader.peek() == '"') {
                const auto raw = json::json_read_string(reader);
                if (!raw)
                    return false;
                std::string decoded;
                if (json::json_unescape_into(raw->bytes, decoded))
                    into = std::move(decoded);
                return true;
            }
            return bool(json::json_skip_value(reader));
        };
        bool ok = true;
        if (json::json_key_equals(**key, "server") && !seen_server) {
            seen_server = true;
            ok = take_string(out.server);
        } else if (json::json_key_equals(**key, "filter") && !seen_filter) {
            seen_filter = true;
            ok = take_string(out.filter);
        } else if (json::json_key_equals(**key, "tool") && !seen_tool) {
            seen_tool = true;
            ok = take_string(out.tool);
        } else if (json::json_key_equals(**key, "args") && !seen_args) {
            seen_args = true;
            // Kept as raw JSON, not decoded, because call_tool puts it unchanged into the request
            // apart from line breaks and repaired numbers.
            const auto raw = json::json_read_raw_value(reader);
            ok = bool(raw);
            if (raw)
                out.args = std::string(*raw);
        } else {
            if (!out.unknown) {
                std::string name;
                if (json::json_unescape_into((*key)->bytes, name))
                    out.unknown = std::move(name);
            }
            ok = bool(json::json_skip_value(reader));
        }
        if (!ok)
            return out;
    }
}

std::string lowered(std::string_view text) { return text::ascii_lower(text); }

// Rounds up, so a small excess still shows: 1024 bytes give 1 and 1025 give 2.
uint64_t kib_up(uint64_t bytes) { return (bytes + 1023) / 1024; }

// A JSON string holding something number-like: a quote, `-` or a digit, then digits, `+`, `-`,
// `.`, `E`, `e`, and a quote.
bool has_quoted_number(std::string_view text)
{
    // Every quote is tried as an opening one, closing quotes and keys included. In {"n":"1.5"} the
    // quotes around n fail at once and the one before 1.5 matches; "1a" does not match, but "-"
    // does. Such loose hits are acceptable because this only decides whether the schema is
    // consulted.
    for (size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at + 1)) {
        size_t i = at + 1;
        if (i >= text.size() || !(text[i] == '-' || (text[i] >= '0' && text[i] <= '9')))
            continue;
        ++i;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '+' || text[i] == '-' ||
                                   text[i] == '.' || text[i] == 'E' || text[i] == 'e'))
            ++i;
        if (i < text.size() && text[i] == '"')
            return true;
    }
    return false;
}

// The text of a `tools/call` result, and its error flag; none when it does not read.
std::optional<std::pair<std::string, bool>> call_result_read(std::string_view result)
{
    json::JsonReader reader(result);
    if (!json::json_begin_object(reader))
        return std::nullopt;
    std::string text;
    bool is_error = false;
    for (;;) {
        const auto key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        // The end of the object is the only successful way out. A result without `content` gives
        // an empty text, and any reading error on the way gives nothing instead of half an answer.
        if (!*key)
            return std::pair{std::move(text), is_error};
        if (json::json_key_equals(**key, "isError")) {
            const auto flag = json::json_read_bool(reader);
            if (!flag)
                return std::nullopt;
            is_error = *flag;
            continue;
        }
        if (!json::json_key_equals(**key, "content")) {
            if (!json::json_skip_value(reader))
                return std::nullopt;
            continue;
        }
        // A repeated `content` replaces the text of the earlier one rather than adding to it.
        text.clear();
        if (!json::json_begin_array(reader))
            return std::nullopt;
        for (;;) {
            const auto next = json::json_array_has_next(reader);
            if (!next)
                return std::nullopt;
            if (!*next)
                break;
            if (!json::json_begin_object(reader))
                return std::nullopt;
            std::string item_text, item_type;
            for (;;) {
                const auto member = json::json_next_key(reader);
                if (!member)
                    return std::nullopt;
                if (!*member)
                    break;
                // Both members are collected before either is used, as `type` may come after
                // `text`. Everything else in an item is skipped, nested objects included.
                const bool is_text = json::json_key_equals(**member, "text");
                const bool is_type = json::json_key_equals(**member, "type");
                if (is_text || is_type) {
                    const auto raw = json::json_read_string(reader);
                    if (!raw)
                        return std::nullopt;
                    std::string decoded;
                    if (!json::json_unescape_into(raw->bytes, decoded))
                        return std::nullopt;
                    (is_text ? item_text : item_type) = std::move(decoded);
                } else if (!json::json_skip_value(reader)) {
                    return std::nullopt;
                }
            }
            // Items are joined by line feeds, and one without text is shown by its type: a text
            // "a" followed by an image item gives "a", a line feed and "[image]". An empty item of
            // type text adds nothing of its own.
            if (!text.empty())
                text += "\n";
            if (item_type == "text" || !item_text.empty())
                text += item_text;
            else
                text += "[" + item_type + "]";
        }
    }
}

} // namespace

std::vector<ai::OfferedToolRow> mcp_tool_rows()
{
    return {
        {"mcp_tools", "The schemas of an MCP server's tools.",
         R"({"type":"object","properties":{"server":{"type":"string"},"filter":{"type":"string"}},"required":["server"]})"},
        {"mcp_call", "Call a tool of an MCP server.",
         R"({"type":"object","properties":{"server":{"type":"string"},"tool":{"type":"string"},"args":{"type":"object"}},"required":["server","tool"]})"},
    };
}

// Tries the full listing with schemas first and falls back to one line per tool when that exceeds
// the limit. A limit of 0 means none. The filter narrows the tools before either form is built,
// and the note on skipped entries is added outside the limit.
std::string mcp_tools_listing_text(const std::vector<McpToolRow>& tools, std::string_view filter, uint64_t limit,
                                   uint64_t skipped)
{
    const std::string skipped_note =
        skipped == 0 ? std::string()
                     : "note: " + std::to_string(skipped) +
                           " entries of the server's list were no tool (not an object, or no name) and were skipped\n";
    const std::string_view wanted = text::trim_unicode_white_space(filter);
    std::vector<const McpToolRow*> chosen;
    if (wanted.empty()) {
        if (tools.empty())
            return "there are no tools" + (skipped_note.empty() ? "" : "\n" + skipped_note);
        for (const McpToolRow& tool : tools)
            chosen.push_back(&tool);
    } else {
        // Matches a part of the name or the description. Only ASCII letters are compared without
        // regard to case; others must match exactly.
        const std::string needle = lowered(wanted);
        for (const McpToolRow& tool : tools)
            if (lowered(tool.name).find(needle) != std::string::npos ||
                lowered(tool.description).find(needle) != std::string::npos)
                chosen.push_back(&tool);
        // The total tells the model that the server does have tools and that the filter was what
        // excluded them.
        if (chosen.empty())
            return "no tools matching `" + std::string(wanted) + "` (" + std::to_string(tools.size()) +
                   " tools total on this server)" + (skipped_note.empty() ? "" : "\n" + skipped_note);
    }
    std::string full;
    // Counts the names within the chosen tools, so a name is reported as repeated only when the
    // filter let more than one of its rows through.
    std::map<std::string, size_t> counts;
    for (const McpToolRow* tool : chosen)
        counts[tool->name] += 1;
    for (const McpToolRow* tool : chosen) {
        full += tool->name;
        if (!tool->description.empty())
            full += " — " + tool->description;
        full += "\n" + tool->input_schema + "\n";
    }
    for (const McpToolRow* tool : chosen) {
        const auto found = counts.find(tool->name);
        if (found == counts.end() || found->second < 2)
            continue;
        full += "note: `" + tool->name + "` is named " + std::to_string(found->second) +
                " times by the server; a call reaches whichever it picks\n";
        // Erased after the first note, so a name borne by three tools is reported once and not
        // three times.
        counts.erase(found);
    }
    if (limit == 0 || full.size() <= limit)
        return full + skipped_note;
    std::string compact = std::to_string(chosen.size()) + " tools (" + std::to_string(kib_up(full.size())) +
                          " KB of schemas exceeds " + std::to_string(kib_up(limit)) +
                          " KB limit — call mcp_tools with `filter` for full schemas):\n";
    for (size_t i = 0; i < chosen.size(); ++i) {
        const std::string& description = chosen[i]->description;
        // Without a line feed, find gives npos and substr takes the whole description.
        std::string_view first = std::string_view(description).substr(0, description.find('\n'));
        first = text::trim_unicode_white_space(first);
        // The cut moves down to a character boundary, so a multi-byte character at byte 120 is
        // dropped whole and not split.
        if (first.size() > COMPACT_LINE_MAX)
            first = first.substr(0, text::utf8_floor_boundary(first, COMPACT_LINE_MAX));
        const std::string line = first.empty() ? chosen[i]->name + "\n" : chosen[i]->name + " — " + std::string(first) + "\n";
        // The first tool is listed whatever its length, so the listing names at least one. Each
        // later line must leave the slack free; the first that does not ends the list, and i is
        // then the number already shown, so size() - i were omitted.
        if (i > 0 && compact.size() + line.size() + COMPACT_SLACK > limit) {
            compact += "… " + std::to_string(chosen.size() - i) + " more tools omitted (use `filter` to narrow)\n";
            break;
        }
        compact += line;
    }
    return compact + skipped_note;
}

// Keeps the whole answer, note included, within the cap. The note's length depends on the number
// it states, so the cut is sought in turns. With 1150 ASCII bytes and a cap of 200, the cut at 200
// gives a 70-byte note and moves to 130; now 1020 bytes are cut, the note has 71 bytes and 201 is
// too much; the cut at 129 fits exactly.
std::string mcp_answer_cut(std::string text, uint64_t cap)
{
    if (text.size() <= cap)
        return text;
    size_t cut = text::utf8_floor_boundary(text, cap);
    // Each turn moves the cut down; it reaches 0 at the latest.
    for (;;) {
        const std::string note = "\n[… " + std::to_string(text.size() - cut) +
                                 " more bytes of the server's answer were cut: ask it for less]";
        // A cap too small for the note gets plain text up to the cap. This also keeps the
        // subtraction below from wrapping under zero.
        if (note.size() >= cap)
            return text.substr(0, text::utf8_floor_boundary(text, cap));
        if (cut + note.size() <= cap)
            return text.substr(0, cut) + note;
        cut = text::utf8_floor_boundary(text, cap - note.size());
    }
}

// Runs the calls one after another and gives one result per call in the same order, so result i
// always answers call i.
std::vector<McpToolResult> McpExtension::call_batch(const std::vector<std::pair<std::string, std::string>>& calls,
                                                    const std::function<bool(size_t index)>& stopped)
{
    std::vector<McpToolResult> results;
    for (size_t i = 0; i < calls.size(); ++i) {
        // Asked for each call separately: one that is stopped before its turn becomes "cancelled"
        // without reaching dispatch, and the loop goes on to the next. Pending notices stay queued
        // for a call that does run.
        if (stopped && stopped(i)) {
            results.push_back({true, "cancelled"});
            continue;
        }
        // Binds the call's index, so the code below can ask whether this one call was stopped. An
        // empty `stopped` stays an empty function rather than a wrapper that would call it.
        const std::function<bool()> check = stopped ? std::function<bool()>([&stopped, i] { return stopped(i); })
                                                    : std::function<bool()>();
        results.push_back(dispatch(calls[i].first, calls[i].second, check));
    }
    return results;
}

McpToolResult McpExtension::dispatch(std::string_view tool, std::string_view arguments,
                                     const std::function<bool()>& stopped)
{
    // The model's texts here are English literals; the status lines set on the way follow the
    // person's language, so no English-only scope is taken.
    const ToolArguments args = arguments_read(arguments);
    McpToolResult result;
    if (!args.server)
        result = {true, "the `server` argument is needed"};
    else if (tool == "mcp_tools")
        result = list_tools(*args.server, arguments, stopped);
    else if (tool == "mcp_call")
        result = call_tool(*args.server, arguments, stopped);
    else
        result = {true, "no tool `" + std::string(tool) + "`"};
    // Taken after the tool has run, so a notice added during the call comes with its result.
    // Errors carry notices too, and taking them out means the model reads each one once.
    if (std::optional<std::string> notices = mcp_hub_take_notices(*m_hub))
        result.text += "\n[" + *notices + "]";
    return result;
}

McpToolResult McpExtension::list_tools(std::string_view server, std::string_view arguments,
                                       const std::function<bool()>& stopped)
{
    const ToolArguments args = arguments_read(arguments);
    const uint64_t limit = m_hub->byte_limit.load();
    McpStopToken wait;
    wait.stopped = stopped;
    // A failure here already has its text for the model and is returned as it is.
    std::expected<size_t, std::string> index = ensure_connection(server, wait);
    if (!index)
        return {true, std::move(index.error())};
    McpStampedConnection& held = *m_connections[*index];
    // Remembered from before the request, so after_call gets the generation this call was made in.
    const uint32_t stamp = held.generation;
    McpConnection& connection = *held.connection;
    McpResult<std::vector<McpToolRow>> tools = mcp_list_tools(connection, call_token(*index, stamp, stopped));
    // The model is about to receive the list, so a pending mark would only make a later mcp_call
    // announce a change it has already seen.
    connection.tools_changed = false;
    // Taken from the connection before after_call, and nothing below reads the connection again.
    const uint64_t skipped = connection.skipped_tools;
    const size_t cached = connection.tools ? connection.tools->size() : 0;
    std::optional<McpError> failure;
    if (!tools)
        failure = tools.error();
    if (std::optional<std::string> failed = after_call(*index, stamp, failure, cached))
        return {true, std::move(*failed)};
    return {false, mcp_tools_listing_text(*tools, args.filter.value_or(""), limit, skipped)};
}

McpToolResult McpExtension::call_tool(std::string_view server, std::string_view arguments,
                                      const std::function<bool()>& stopped)
{
    const ToolArguments args = arguments_read(arguments);
    // Both argument checks come before ensure_connection, so a malformed call is answered without
    // needing the server.
    if (!args.tool)
        return {true, "the `tool` argument is needed"};
    // A call whose arguments sit under another name would reach the tool without them.
    if (args.unknown)
        return {true, "mcp_call takes server, tool and args; `" + *args.unknown +
                          "` is none of them \u2014 the tool's own arguments go in `args`"};
    McpStopToken wait;
    wait.stopped = stopped;
    std::expected<size_t, std::string> index = ensure_connection(server, wait);
    if (!index)
        return {true, std::move(index.error())};
    McpStampedConnection& held = *m_connections[*index];
    const uint32_t stamp = held.generation;
    McpConnection& connection = *held.connection;
    const McpStopToken token = call_token(*index, stamp, stopped);
    // If this fails, the request is neither built nor counted, but after_call still gets the
    // failure.
    std::optional<McpError> failure = mcp_initialize(connection, token);
    std::string answer;
    if (!failure) {
        std::string text = args.args;
        // Over stdio MCP ends each message with a line feed, so none may occur inside one. In
        // valid JSON a raw line break can stand only between tokens, as strings must escape it, so
        // a space there leaves the value unchanged.
        for (char& c : text)
            if (c == '\r' || c == '\n')
                c = ' ';
        // The repair needs the tool's schema: read the server's list when none is held yet (the
        // model may call a tool it knows without having listed them); a list that fails to come
        // leaves the arguments as they are.
        if (has_quoted_number(text) && !connection.tools)
            (void)mcp_list_tools(connection, token);
        if (has_quoted_number(text) && connection.tools) {
            const McpToolRow* only = nullptr;
            size_t bearing = 0;
            for (const McpToolRow& row : *connection.tools)
                if (row.name == *args.tool) {
                    only = &row;
                    ++bearing;
                }
            // When two tools share the name, it is open whose schema applies, so the arguments are
            // left alone. The same holds when the list does not have the name.
            if (bearing == 1)
                if (std::optional<std::string> repaired = mcp_repair_arguments(text, only->input_schema))
                    text = std::move(*repaired);
        }
        // The text goes into the request raw, so absent arguments need a value of their own;
        // without it the `arguments` key would be followed by nothing and the JSON would be
        // broken.
        if (text::trim_unicode_white_space(text).empty())
            text = "{}";
        json::jsonw_reset(connection.params);
        json::jsonw_begin_object(connection.params);
        json::jsonw_key(connection.params, "name");
        json::jsonw_string(connection.params, *args.tool);
        json::jsonw_key(connection.params, "arguments");
        json::jsonw_raw(connection.params, text);
        json::jsonw_end_object(connection.params);
        // A copy of its own, because mcp_request also gets the connection that owns the writer's
        // buffer.
        const std::string params = connection.params.buffer;
        // Counted before the request is sent, so a request that fails or is refused by the server
        // counts as well.
        mcp_hub_call_counted(*m_hub, *index);
        McpResult<std::string> result = mcp_request(connection, "tools/call", params, token, connection.call_timeout);
        if (!result) {
            failure = std::move(result.error());
        } else if (std::optional<std::pair<std::string, bool>> read = call_result_read(*result)) {
            answer = mcp_answer_cut(std::move(read->first), connection.answer_cap);
            // The server answered but flagged an error: its text, already cut to the cap, becomes
            // the failure, so after_call handles it in the same way as a failed request.
            if (read->second)
                failure = mcp_error(McpErrorKind::Refused, answer);
        } else {
            failure = mcp_unintelligible_text(*result);
        }
    }
    // Read and cleared in one place, so the same change is not announced again by the next call.
    const bool changed = connection.tools_changed;
    connection.tools_changed = false;
    const size_t cached = connection.tools ? connection.tools->size() : 0;
    if (std::optional<std::string> failed = after_call(*index, stamp, failure, cached))
        return {true, std::move(*failed)};
    if (changed)
        answer += "\n[`" + std::string(server) + "`'s tools changed: mcp_tools gives the new list]";
    return {false, std::move(answer)};
}

} // namespace quarnel::mcp
