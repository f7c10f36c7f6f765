/*
 * Speaks JSON-RPC over one connection whose transport is either stdio or HTTP, sending through
 * mcp_send and receiving by popping the transport's inbound queue. mcp_request takes the next id,
 * sends, then loops: wait_message yields one text, and mcp_classify_message answers the server's
 * own requests, drops unrelated traffic and hands back the result whose id matches. mcp_list_tools
 * first drains what arrived between requests, so that a change notice can clear the cached tools,
 * then runs mcp_initialize if needed and asks for the list. The id counter, the handshake flag,
 * the tool cache and the first stray line live in the connection and carry over between calls.
 */
#include "mcp/client/protocol.h"

#include "state/lang/lang.h"
#include "ai/http/message.h"
#include "json/reader.h"
#include "mcp/client/stdio.h"
#include "mcp/http/worker.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <charconv>


namespace quarnel::mcp {

namespace {

using state::fill_placeholders;

// Counted in bytes of the original message; the text added around the quote comes on top.
constexpr size_t QUOTE_MAX = 200;
// Bounds how late a stop, a deadline or a writer failure is noticed while the queue stays silent.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(50);

// The views point into the text given to received_read, so that text must outlive this struct;
// `error` owns its text because it may be decoded. The views hold raw JSON: a string keeps its
// quotes.
struct Received {
    std::optional<std::string_view> id;
    std::optional<std::string_view> method;
    std::optional<std::string_view> result;
    std::optional<std::string> error;
};

// Reads the members of a received message; a failure keeps what was read before it.
bool received_read(std::string_view text, Received& out)
{
    json::JsonReader reader(text);
    if (!json::json_begin_object(reader))
        return false;
    // Each turn reads one member; the text's length bounds the turns.
    for (;;) {
        const auto key = json::json_next_key(reader);
        if (!key)
            return false;
        if (!*key)
            return true;
        const json::JsonRawStr& name = **key;
        // Kept raw on purpose: the method ping is stored with its quotes, which is the form
        // mcp_classify_message compares against, and an id can be echoed exactly as the server
        // wrote it. A repeated member replaces the earlier one.
        if (json::json_key_equals(name, "id") || json::json_key_equals(name, "method") ||
            json::json_key_equals(name, "result")) {
            const auto raw = json::json_read_raw_value(reader);
            if (!raw)
                return false;
            // A null id counts as no id, so a message with a method and a null id is handled as a
            // notification and gets no answer.
            if (json::json_key_equals(name, "id"))
                out.id = *raw == "null" ? std::nullopt : std::optional(*raw);
            else if (json::json_key_equals(name, "method"))
                out.method = *raw;
            else
                out.result = *raw;
        } else if (json::json_key_equals(name, "error")) {
            const auto raw = json::json_read_raw_value(reader);
            if (!raw)
                return false;
            // The raw error is the fallback text. {"code":1,"message":"busy"} ends as busy, while
            // an error without a non-empty string `message` stays as its whole JSON text.
            out.error = std::string(*raw);
            json::JsonReader inner(*raw);
            if (json::json_begin_object(inner)) {
                for (;;) {
                    const auto member = json::json_next_key(inner);
                    // Trouble inside the error object ends only this inner walk; the outer reader
                    // has already passed the value, and the raw text stands.
                    if (!member || !*member)
                        break;
                    if (json::json_key_equals(**member, "message") && inner.peek() == '"') {
                        const auto message = json::json_read_string(inner);
                        if (!message)
                            break;
                        std::string decoded = json::json_raw_text(*message);
                        if (!decoded.empty())
                            out.error = std::move(decoded);
                        break;
                    }
                    if (!json::json_skip_value(inner))
                        break;
                }
            }
        } else if (!json::json_skip_value(reader)) {
            return false;
        }
    }
}

std::string seconds_text(float seconds)
{
    // The largest float has 39 digits before the point, so with a sign, the point and one decimal
    // it needs 42 bytes and fits.
    char buffer[48];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), seconds, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0.0");
}

enum class WaitKind { Message, Closed, WriterFailure, Failed };
// `text` is the message for Message and the reason for WriterFailure; `error` is set only for
// Failed, where mcp_request dereferences it unchecked.
struct Waited {
    WaitKind kind;
    std::string text;
    std::optional<McpError> error;
};

Waited wait_message(McpConnection& connection, const McpStopToken& token)
{
    // Each turn sleeps at most 50 ms; the token's stop or deadline ends the turns.
    for (;;) {
        // Checked before the pop, so a stop or a passed deadline wins even over a message that is
        // already queued.
        if (std::optional<McpError> stop = mcp_stop_check(token))
            return {WaitKind::Failed, {}, std::move(stop)};
        std::string message;
        // Starting from Closed means that a transport matched by neither branch ends the wait
        // instead of spinning.
        McpMessageQueue<std::string>::Wait got = McpMessageQueue<std::string>::Wait::Closed;
        if (auto* stdio = std::get_if<McpStdioTransport>(&connection.transport))
            got = stdio->inbound.pop(message, WAIT_SLICE);
        else if (auto* http = std::get_if<McpHttpTransport>(&connection.transport))
            got = http->inbound.pop(message, WAIT_SLICE);
        if (got == McpMessageQueue<std::string>::Wait::Item)
            return {WaitKind::Message, std::move(message), std::nullopt};
        if (got == McpMessageQueue<std::string>::Wait::Closed)
            return {WaitKind::Closed, {}, std::nullopt};
        // Reached only when the pop timed out, so messages already queued are delivered before a
        // writer failure is reported.
        if (auto* stdio = std::get_if<McpStdioTransport>(&connection.transport))
            if (std::optional<std::string> failure = mcp_stdio_writer_failure(*stdio))
                return {WaitKind::WriterFailure, std::move(*failure), std::nullopt};
    }
}

// Takes one waiting message without waiting.
std::optional<std::string> take_waiting(McpConnection& connection)
{
    std::string message;
    McpMessageQueue<std::string>::Wait got = McpMessageQueue<std::string>::Wait::Closed;
    if (auto* stdio = std::get_if<McpStdioTransport>(&connection.transport))
        got = stdio->inbound.pop(message, std::chrono::milliseconds(0));
    else if (auto* http = std::get_if<McpHttpTransport>(&connection.transport))
        got = http->inbound.pop(message, std::chrono::milliseconds(0));
    // An empty queue and a closed one both give none here. A cached tool list can therefore still
    // be returned after the link has closed; the next request is what reports the break.
    if (got == McpMessageQueue<std::string>::Wait::Item)
        return message;
    return std::nullopt;
}

std::string link_reason(McpConnection& connection)
{
    if (auto* stdio = std::get_if<McpStdioTransport>(&connection.transport))
        return mcp_link_failure_reason(*stdio);
    return "the HTTP worker ended";
}

std::string initialize_params()
{
    // The pieces are joined without JSON escaping, so neither version text may contain a quote, a
    // backslash or a control character.
    return std::string(R"({"protocolVersion":")") + std::string(MCP_PROTOCOL_VERSION) +
           R"(","capabilities":{},"clientInfo":{"name":"quarnel","version":")" +
           std::string(ai::http::program_version_text()) + R"("}})";
}

// The `tools` array of a `tools/list` result; none when it does not read.
std::optional<std::vector<McpToolRow>> tools_read(std::string_view result, uint64_t& skipped)
{
    json::JsonReader reader(result);
    if (!json::json_begin_object(reader))
        return std::nullopt;
    std::vector<McpToolRow> tools;
    skipped = 0;
    for (;;) {
        const auto key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        // A result object without a `tools` member is a valid, empty list, not a failure.
        if (!*key)
            return tools;
        if (!json::json_key_equals(**key, "tools")) {
            if (!json::json_skip_value(reader))
                return std::nullopt;
            continue;
        }
        // A repeated `tools` member replaces the earlier one, so the rows and the count of skipped
        // ones start again together.
        tools.clear();
        skipped = 0;
        if (!json::json_begin_array(reader))
            return std::nullopt;
        for (;;) {
            const auto next = json::json_array_has_next(reader);
            if (!next)
                return std::nullopt;
            if (!*next)
                break;
            // An element that is no object costs only itself. [{"name":"a"}, 5,
            // {"description":"x"}] gives one row and a `skipped` of 2: one for the 5, one for the
            // missing name.
            if (reader.peek() != '{') {
                if (!json::json_skip_value(reader))
                    return std::nullopt;
                ++skipped;
                continue;
            }
            (void)json::json_begin_object(reader);
            McpToolRow row;
            // Stands when the tool gives no `inputSchema`, so a row always carries some JSON text
            // as its schema.
            row.input_schema = "{}";
            for (;;) {
                const auto member = json::json_next_key(reader);
                if (!member)
                    return std::nullopt;
                if (!*member)
                    break;
                const bool is_name = json::json_key_equals(**member, "name");
                const bool is_description = json::json_key_equals(**member, "description");
                // A name or description that is no string falls through to the skip at the end of
                // this chain and leaves its field empty; a name lost this way drops the row below.
                if ((is_name || is_description) && reader.peek() == '"') {
                    const auto text = json::json_read_string(reader);
                    if (!text)
                        return std::nullopt;
                    std::string decoded;
                    // A bad escape fails the whole list, unlike a member of the wrong type, which
                    // is only passed over.
                    if (!json::json_unescape_into(text->bytes, decoded))
                        return std::nullopt;
                    (is_name ? row.name : row.description) = std::move(decoded);
                } else if (json::json_key_equals(**member, "inputSchema")) {
                    const auto raw = json::json_read_raw_value(reader);
                    if (!raw)
                        return std::nullopt;
                    row.input_schema = std::string(*raw);
                } else if (!json::json_skip_value(reader)) {
                    return std::nullopt;
                }
            }
            if (row.name.empty())
                ++skipped;
            else
                tools.push_back(std::move(row));
        }
    }
}

} // namespace

std::optional<McpError> mcp_send(McpConnection& connection, std::string_view message)
{
    if (auto* stdio = std::get_if<McpStdioTransport>(&connection.transport))
        return mcp_stdio_send(*stdio, message);
    // std::get throws if the variant holds something else, so a further transport type needs its
    // own branch here as well as in wait_message, take_waiting and link_reason.
    return mcp_http_send(std::get<McpHttpTransport>(connection.transport), message);
}

std::optional<McpError> mcp_notify(McpConnection& connection, std::string_view method, std::string_view params)
{
    // `params` is pasted in as it stands and must be complete JSON text; callers with nothing to
    // say pass {}. `method` is not escaped either.
    return mcp_send(connection, std::string(R"({"jsonrpc":"2.0","method":")") + std::string(method) + R"(","params":)" + std::string(params) + "}");
}

McpError mcp_unintelligible_text(std::string_view message)
{
    if (message.size() <= QUOTE_MAX)
        return mcp_error(McpErrorKind::Unintelligible, std::string(message));
    // The cut moves back to a character boundary so the quote stays valid UTF-8: a three-byte
    // character that starts at byte 199 is left out whole and 199 bytes are quoted. The number
    // shown is the size of the whole message.
    const size_t cut = text::utf8_floor_boundary(message, QUOTE_MAX);
    return mcp_error(McpErrorKind::Unintelligible, fill_placeholders("{}… ({} bytes)", {message.substr(0, cut), std::to_string(message.size())}));
}

std::string mcp_timeout_text(std::chrono::nanoseconds timeout)
{
    // The cast drops the fraction. 30 s leaves no remainder and prints "30 s"; 2.5 s leaves 500 ms
    // and prints "2.5 s"; a remainder under 1 ms is ignored, so it does not turn "30 s" into "30.0
    // s".
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    if (timeout - whole < std::chrono::milliseconds(1))
        return fill_placeholders("{} s", {std::to_string(whole.count())});
    const float seconds = std::chrono::duration<float>(timeout).count();
    return seconds_text(seconds) + " s";
}

McpResult<std::optional<std::string>> mcp_classify_message(McpConnection& connection, std::string_view message,
                                                           uint64_t awaited)
{
    const std::string_view text = text::trim_unicode_white_space(message);
    // Ids are compared as raw text: awaiting 7 matches 7, but neither "7" in quotes nor 7.0.
    const std::string awaited_text = std::to_string(awaited);
    Received got;
    if (!received_read(text, got)) {
        // received_read keeps what it read before failing, so a broken text such as
        // {"id":7,"result":{ still shows whose answer it was. The request fails at once instead of
        // waiting for its deadline.
        if (awaited != 0 && got.id && *got.id == awaited_text)
            return std::unexpected(mcp_unintelligible_text(text));
        // Only the first such line is kept, already shortened; mcp_request quotes it if the server
        // never sends a readable message. Blank lines do not count.
        if (!connection.first_stray_line && !text.empty())
            connection.first_stray_line = mcp_unintelligible_text(text).detail;
        return std::nullopt;
    }
    connection.any_message_read = true;
    // Tested before the id is matched, because the server numbers its own requests and may use the
    // very number being awaited.
    if (got.method) {
        if (got.id) {
            // Requests other than ping are answered with JSON-RPC's "method not found" code, so
            // the server is not left waiting for a reply.
            const std::string answer =
                *got.method == R"("ping")"
                    ? std::string(R"({"jsonrpc":"2.0","id":)") + std::string(*got.id) + R"(,"result":{}})"
                    : std::string(R"({"jsonrpc":"2.0","id":)") + std::string(*got.id) +
                          R"(,"error":{"code":-32601,"message":"not supported by this client"}})";
            // A reply that cannot be sent also ends the request being waited for, since both use
            // the same link.
            if (std::optional<McpError> failed = mcp_send(connection, answer))
                return std::unexpected(std::move(*failed));
            return std::nullopt;
        }
        if (*got.method == R"("notifications/tools/list_changed")") {
            // With the cache empty, mcp_list_tools goes on to ask the server instead of returning
            // the old rows.
            connection.tools.reset();
            connection.tools_changed = true;
        }
        return std::nullopt;
    }
    // Late answers to requests that were given up end here: their ids differ from the awaited one,
    // so they are dropped silently.
    if (awaited == 0 || !got.id || *got.id != awaited_text)
        return std::nullopt;
    // Looked at before `result`, so an answer that carries both counts as refused.
    if (got.error)
        return std::unexpected(mcp_error(McpErrorKind::Refused, std::move(*got.error)));
    return std::optional<std::string>(got.result ? std::string(*got.result) : std::string("{}"));
}

McpResult<std::string> mcp_request(McpConnection& connection, std::string_view method, std::string_view params,
                                   const McpStopToken& token, std::optional<std::chrono::nanoseconds> timeout)
{
    // The id is used up even if the send fails, so no later request can be matched by an answer
    // meant for this one.
    const uint64_t id = connection.next_id++;
    if (std::optional<McpError> failed = mcp_send(
            connection, std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(id) + R"(,"method":")" + std::string(method) +
                            R"(","params":)" + std::string(params) + "}"))
        return std::unexpected(std::move(*failed));
    // The merged token governs only the waiting; the send above is not given it.
    const McpStopToken effective = mcp_deadline_merge(token, timeout);
    // Each turn handles one message or ends the wait; the deadline and stop bound it.
    for (;;) {
        Waited waited = wait_message(connection, effective);
        switch (waited.kind) {
        case WaitKind::Message: {
            McpResult<std::optional<std::string>> classified = mcp_classify_message(connection, waited.text, id);
            if (!classified)
                return std::unexpected(std::move(classified.error()));
            if (*classified)
                return std::move(**classified);
            continue;
        }
        // The queue reports Closed only once it is empty, so an answer that arrived before the
        // link broke has already been read.
        case WaitKind::Closed:
            return std::unexpected(mcp_error(McpErrorKind::LinkBroke, fill_placeholders("no answer to `{}` ever came: {}", {method, link_reason(connection)})));
        case WaitKind::WriterFailure:
            return std::unexpected(
                mcp_error(McpErrorKind::LinkBroke, waited.text + "; " + link_reason(connection)));
        // This break leaves only the switch; the code below the switch then ends the request. The
        // Message case uses continue to start the next turn.
        case WaitKind::Failed:
            break;
        }
        McpError error = std::move(*waited.error);
        if (error.kind == McpErrorKind::NoAnswer) {
            std::string detail = fill_placeholders("no answer to `{}` within {}",
                                                   {method, mcp_timeout_text(timeout.value_or(std::chrono::nanoseconds(0)))});
            // A server that writes only other text (a banner, a log on stdout, another mode's
            // "listening on …") is named by what it wrote.
            if (connection.first_stray_line && !connection.any_message_read)
                detail += fill_placeholders("; what it wrote is no JSON-RPC, its first line: {}", {*connection.first_stray_line});
            return std::unexpected(mcp_error(McpErrorKind::NoAnswer, std::move(detail)));
        }
        // Only an interruption tells the server to cancel; a time-out has returned above. The
        // notice's own failure is ignored because the interruption is already the error to report.
        if (error.kind == McpErrorKind::Interrupted) {
            if (auto* http = std::get_if<McpHttpTransport>(&connection.transport))
                if (http->last_stop)
                    http->last_stop->store(true);
            (void)mcp_notify(connection, "notifications/cancelled",
                             R"({"requestId":)" + std::to_string(id) + R"(,"reason":"the person stopped the turn"})");
        }
        return std::unexpected(std::move(error));
    }
}

std::optional<McpError> mcp_initialize(McpConnection& connection, const McpStopToken& token)
{
    if (connection.initialized)
        return std::nullopt;
    McpResult<std::string> answered =
        mcp_request(connection, "initialize", initialize_params(), token, connection.start_timeout);
    if (!answered)
        return std::move(answered.error());
    if (std::optional<McpError> failed = mcp_notify(connection, "notifications/initialized", "{}"))
        return failed;
    // Set only after both steps went through, so a failure in either makes the next use repeat the
    // whole handshake, `initialize` included.
    connection.initialized = true;
    return std::nullopt;
}

McpResult<std::vector<McpToolRow>> mcp_list_tools(McpConnection& connection, const McpStopToken& token)
{
    // This deadline covers only the drain. The two requests below each get the caller's token and
    // a fresh time-out, so with 30 s the waits can add up to about 90 s.
    const McpStopToken effective = mcp_deadline_merge(token, connection.start_timeout);
    // Messages that came while nobody waited: the queue holds finitely many.
    for (;;) {
        // Checked before every take, so a server that keeps writing cannot hold the drain past the
        // deadline.
        if (std::optional<McpError> stop = mcp_stop_check(effective)) {
            if (stop->kind == McpErrorKind::NoAnswer)
                stop->detail = "pending messages exceeded the deadline";
            return std::unexpected(std::move(*stop));
        }
        std::optional<std::string> waiting = take_waiting(connection);
        if (!waiting)
            break;
        // No request is open, so 0 is awaited: server requests get their replies, change notices
        // clear the cache and stale answers are dropped.
        McpResult<std::optional<std::string>> classified = mcp_classify_message(connection, *waiting, 0);
        if (!classified)
            return std::unexpected(std::move(classified.error()));
    }
    // Must stay after the drain; read earlier, it could return a list that a waiting notice has
    // already outdated.
    if (connection.tools)
        return *connection.tools;
    if (std::optional<McpError> failed = mcp_initialize(connection, token))
        return std::unexpected(std::move(*failed));
    McpResult<std::string> result = mcp_request(connection, "tools/list", "{}", token, connection.start_timeout);
    if (!result)
        return std::unexpected(std::move(result.error()));
    uint64_t skipped = 0;
    std::optional<std::vector<McpToolRow>> tools = tools_read(*result, skipped);
    if (!tools)
        return std::unexpected(mcp_unintelligible_text(*result));
    // Stored only after the whole list was read, so a failed listing leaves no partial cache. The
    // cache takes a copy and the caller gets the local vector.
    connection.tools = *tools;
    connection.skipped_tools = skipped;
    return std::move(*tools);
}

} // namespace quarnel::mcp
