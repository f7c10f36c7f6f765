/*
 * Runs one server's HTTP exchanges on a detached thread that owns the client. mcp_http_send, on
 * the holder's thread, queues a message with its request id and a new stop flag; mcp_http_worker
 * pops one item at a time, posts it, splits the body with mcp_http_body_messages and pushes the
 * results to the inbound queue. Failures travel the same way, as JSON-RPC errors under the
 * request's id. The open connection and the kept session header carry over from item to item, so
 * exchanges never overlap. Once the work queue ends, the session is ended and the shared end mark
 * is set.
 */
#include "mcp/http/worker.h"

#include "state/lang/lang.h"
#include "ai/http/provider_error.h"
#include "ai/http/streaming.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/error.h"
#include "platform/thread_start.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <atomic>
#include <memory>

namespace quarnel::mcp {

namespace {

using state::fill_placeholders;

constexpr size_t HTTP_WORKER_STACK = 1u << 20;

struct ExchangeBody {
    std::string bytes;
    // Stays set once set; `bytes` is then only the front part of the answer and must not be
    // parsed.
    bool too_big = false;
};

// The chunk callback: keeps the body up to 8 MiB; past it, reads the rest and drops it.
bool mcp_http_body_sink(ExchangeBody& body, std::string_view chunk)
{
    // With 8,388,600 bytes held, a chunk of 8 still fits and one of 9 sets the flag. A later chunk
    // of 3 would fit by size, but the flag drops it too, or the kept text would have a hole in it.
    if (body.bytes.size() + chunk.size() > MCP_HTTP_BODY_MAX)
        body.too_big = true;
    else if (!body.too_big)
        body.bytes.append(chunk);
    return true;
}

// The raw `id` of a request (a message with a non-null id and a method); none otherwise.
std::optional<std::string> http_request_id(std::string_view message)
{
    // `{"id":7,"method":"x"}` gives `7`, and a string id keeps its quotes. A notification has no
    // id and an answer has no method, so both give none. Only the presence of `method` counts, not
    // its value. Text that breaks off after both keys were read still counts as a request.
    json::JsonReader reader(message);
    if (!json::json_begin_object(reader))
        return std::nullopt;
    std::optional<std::string_view> id;
    bool method = false;
    for (;;) {
        const json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key || !*key)
            break;
        if (json::json_key_equals(**key, "id")) {
            const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::nullopt;
            // With a repeated `id` the last one wins, so a later null takes an earlier id back.
            id = *raw == "null" ? std::nullopt : std::optional(*raw);
        } else {
            if (json::json_key_equals(**key, "method"))
                method = true;
            if (!json::json_skip_value(reader))
                break;
        }
    }
    if (!id || !method)
        return std::nullopt;
    return std::string(*id);
}

// The id is written raw, so a number stays a number and a string keeps its quotes; it must
// therefore already be valid JSON, as http_request_id returns it. The message is written as a JSON
// string.
std::string http_error_answer(std::string_view id, std::string_view message)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "jsonrpc");
    json::jsonw_string(w, "2.0");
    json::jsonw_key(w, "id");
    json::jsonw_raw(w, id);
    json::jsonw_key(w, "error");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "code");
    json::jsonw_i64(w, -32000);
    json::jsonw_key(w, "message");
    json::jsonw_string(w, message);
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

// Ends the server's session, as the transport asks of a client that is done with it. A server
// that does not allow it (405) or has forgotten it already is no failure worth telling.
void end_server_session(ai::http::HttpClient& client, const ai::http::HeaderList& base)
{
    if (!client.kept_header_value)
        return;
    // The client still holds the stop flag of the last item; if that one was stopped, the DELETE
    // would run under a flag already set.
    client.cancel.reset();
    ai::http::HeaderList headers = base;
    headers.emplace_back("mcp-session-id", *client.kept_header_value);
    const ai::http::HttpRequest request{.method = "DELETE", .headers = headers, .body = {}, .body_limit = 64u << 10};
    (void)ai::http::http_request(client, request, MCP_HTTP_END_WAIT);
}

void mcp_http_worker(ai::http::HttpClient client, const ai::http::HeaderList& base, const McpHttpPeer& peer,
                     McpReceiver<McpWorkItem> work, McpSender<std::string> inbound, std::shared_ptr<McpHttpEnd> end)
{
    // Declared first, so it is destroyed after the worker's other locals: the end is marked on
    // every way out, and only after the DELETE was tried.
    struct Ended {
        McpHttpEnd& end;
        ~Ended() { end.mark(); }
    } ended{*end};
    McpWorkItem item;
    while (work.pop(item, std::nullopt) == McpMessageQueue<McpWorkItem>::Wait::Item) {
        // Built anew for each item, because the exchange before may have brought a session id or
        // dropped it.
        ai::http::HeaderList headers = base;
        if (client.kept_header_value)
            headers.emplace_back("mcp-session-id", *client.kept_header_value);
        // The flag is shared with the sender's side, which can thus stop a POST that is already
        // running.
        client.cancel = item.stop;
        ExchangeBody body;
        const ai::http::StreamChunkSink sink = [&body](std::string_view chunk) { return mcp_http_body_sink(body, chunk); };
        // Read before the POST. Only a connection kept from an earlier exchange earns a second try
        // when it proves stale; the retry runs on a new connection and its outcome stands.
        const bool reused = client.connection.has_value();
        ai::http::StreamOutcome outcome = ai::http::http_post_streaming(client, headers, item.message, reused, sink);
        if (outcome.kind == ai::http::StreamOutcome::Kind::Stale && reused) {
            client.connection.reset();
            // The first try may have left bytes or the size flag behind, which would mix into the
            // second answer.
            body = {};
            outcome = ai::http::http_post_streaming(client, headers, item.message, false, sink);
        }
        const bool succeeded = outcome.kind == ai::http::StreamOutcome::Kind::Completed;
        // A 404 while a session id is held drops that id, so later items go out without it. The
        // item that met the 404 is not sent again.
        if (!succeeded && outcome.error && outcome.error->kind == ai::http::TransportErrorKind::HttpStatus &&
            outcome.error->status == 404 && client.kept_header_value)
            client.kept_header_value.reset();
        // Read once, after the exchange, so that the choice of messages and the error text agree.
        // A stop that arrives late discards even a completed body.
        const bool stopped = item.stop && item.stop->load();
        std::vector<std::string> messages;
        if (succeeded && !stopped && !body.too_big)
            messages = mcp_http_body_messages(body.bytes);
        if (item.request_id) {
            std::string why;
            if (stopped)
                why = "the request was stopped";
            else if (succeeded)
                why = body.too_big ? fill_placeholders("the answer is past {} MiB", {std::to_string(MCP_HTTP_BODY_MAX >> 20)})
                                   : "the HTTP answer held no answer to the request";
            else
                why = "HTTP: " + (outcome.error ? mcp_http_failure_text(*outcome.error, peer) : std::string());
            // Goes after the body's messages, so an answer that the server did give is ahead of it
            // in the queue.
            messages.push_back(http_error_answer(*item.request_id, why));
        }
        // A refused push drops the rest of this item's messages; the outer loop still goes on to
        // the next item.
        for (std::string& message : messages)
            if (!inbound.push(std::move(message)))
                break;
    }
    end_server_session(client, base);
}

} // namespace

// The first setting given wins, in the order `token_env`, `token_file`, `header`. The text names
// the setting or the variable, never the credential's value.
McpHttpPeer mcp_http_peer_of(const McpServerSpec& spec)
{
    McpHttpPeer peer{spec.name, spec.url, {}};
    if (!spec.token_env.empty())
        peer.credential = "`token_env` `" + spec.token_env + "`";
    else if (!spec.token_file.empty())
        peer.credential = "`token_file`";
    else if (!spec.headers.empty())
        peer.credential = "`header`";
    return peer;
}

std::string mcp_http_failure_text(const ai::http::TransportError& error, const McpHttpPeer& peer)
{
    using Kind = ai::http::TransportErrorKind;
    std::string out = "server `" + peer.name + "`";
    switch (error.kind) {
    case Kind::HttpStatus:
    case Kind::KeyRejected:
        out += " answered " + std::to_string(error.status);
        if (!error.text.empty()) {
            out += ": ";
            text::push_flat_safe_text(error.text, out, 200);
        }
        // The advice depends on whether mcp.toml gives credentials at all: without any, a 401 asks
        // for them; with `token_file` set, it says to check that setting.
        if (error.status == 401 || error.status == 403)
            out += peer.credential.empty()
                       ? " \xE2\x80\x94 it asks for credentials: give it `token_env`, `token_file` or `header` in mcp.toml"
                       : " \xE2\x80\x94 it did not accept its credentials: check its " + peer.credential + " in mcp.toml";
        else if (error.status == 404)
            out += " \xE2\x80\x94 check its `url` in mcp.toml (" + peer.url + ")";
        return out;
    case Kind::Network:
        out += " at " + peer.url + " cannot be reached: ";
        text::push_flat_safe_text(error.text, out);
        return out;
    case Kind::BadAddress:
    case Kind::BadAnswer:
    case Kind::Refused:
    case Kind::TooLarge:
        out += ": " + ai::http::describe_provider_error(error);
        return out;
    }
    return out;
}

std::vector<std::string> mcp_http_body_messages(std::string_view body)
{
    // Must outlive the views below, which point into it.
    const std::string decoded = text::utf8_lossy(body);
    const std::string_view trimmed = text::trim_unicode_white_space(decoded);
    std::vector<std::string> messages;
    if (trimmed.empty())
        return messages;
    // A JSON array is passed on whole, as one message.
    if (trimmed.front() == '{' || trimmed.front() == '[') {
        messages.emplace_back(trimmed);
        return messages;
    }
    // Events are read from the untrimmed text: trimming would take the empty line that closes
    // the last event.
    const std::string_view events = decoded;
    std::string data;
    bool has_data = false;
    size_t from = 0;
    while (from < events.size()) {
        size_t end = events.find('\n', from);
        if (end == std::string_view::npos)
            end = events.size();
        std::string_view line = events.substr(from, end - from);
        from = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty()) {
            // An event whose data is empty yields no message.
            if (has_data && !data.empty())
                messages.push_back(std::move(data));
            data.clear();
            has_data = false;
        } else if (line.starts_with("data:")) {
            // Only one space after the colon belongs to the format: `data:  x` keeps its second
            // space.
            std::string_view part = line.substr(5);
            if (part.starts_with(' '))
                part.remove_prefix(1);
            // Tests the flag, not the text, so an empty first data line still counts: `data:`
            // followed by `data: x` gives a newline and then `x`.
            if (has_data)
                data.push_back('\n');
            data.append(part);
            has_data = true;
        }
    }
    // Data not closed by an empty line is dropped.
    return messages;
}

std::expected<McpHttpTransport, McpError> mcp_http_transport_start(const McpHttpPeer& peer,
                                                                  ai::http::HttpClient client,
                                                                  ai::http::HeaderList headers)
{
    // Each queue is split between the two sides: the transport keeps the work sender and the
    // inbound receiver, the thread gets the other ends. Nothing joins the detached thread, so
    // `end`, held by both, is how its finish is seen.
    auto [work_sender, work] = mcp_queue_new<McpWorkItem>();
    auto [inbound_sender, inbound] = mcp_queue_new<std::string>();
    McpHttpTransport transport;
    transport.work = std::move(work_sender);
    transport.inbound = std::move(inbound);
    transport.end = std::make_shared<McpHttpEnd>();
    Result<void> started = platform::thread_start_detached(
        "mcp-http-" + peer.name, HTTP_WORKER_STACK,
        [client = std::move(client), headers = std::move(headers), peer, work = std::move(work),
         sender = std::move(inbound_sender), end = transport.end]() mutable {
            mcp_http_worker(std::move(client), headers, peer, std::move(work), std::move(sender), std::move(end));
        });
    if (!started)
        return std::unexpected(mcp_error(McpErrorKind::DidNotStart, started.error().message()));
    return transport;
}

// No error means queued, not delivered: a later HTTP failure arrives as an error answer on the
// inbound queue.
std::optional<McpError> mcp_http_send(McpHttpTransport& transport, std::string_view message)
{
    McpWorkItem item;
    item.message = std::string(message);
    item.request_id = http_request_id(message);
    item.stop = std::make_shared<std::atomic<bool>>(false);
    // A notification leaves the flag of the latest request in place, so that request can still be
    // stopped.
    if (item.request_id)
        transport.last_stop = item.stop;
    if (!transport.work.push(std::move(item)))
        return mcp_error(McpErrorKind::LinkBroke, "the HTTP worker ended");
    return std::nullopt;
}

} // namespace quarnel::mcp
