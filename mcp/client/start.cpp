/*
 * Turns one server record into a connection, taking one of two paths: a record without a url gets
 * a spawned child with three pipes, one with a url gets an HTTP client and its transport. On the
 * HTTP path the token is read first, then the origin if a header line wants it, and both go into a
 * header list built once for the transport. Failures travel back as error values, and a connection
 * object is made after the last step that can fail. The timeouts and the answer cap are filled in
 * at the end, the same way for both paths.
 */
#include "mcp/client/start.h"

#include "state/lang/lang.h"
#include "accounts/credentials/scrub_env.h"
#include "ai/http/provider_error.h"
#include "json/reader.h"
#include "mcp/client/stdio.h"
#include "mcp/http/worker.h"
#include "platform/child_spawn.h"
#include "platform/env.h"
#include "state/fs/text_file.h"
#include "platform/path_search.h"
#include "platform/process_tree.h"
#include "text/byte_order_mark.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <filesystem>

namespace quarnel::mcp {

namespace {

using state::fill_placeholders;

// The limit handed to the file reader: 1,048,576 bytes, or 1 MiB.
constexpr size_t TOKEN_FILE_MAX = 1u << 20;
// Matched literally, braces included. The config check for sensitive headers searches for the same
// text, so the two must change together.
constexpr std::string_view GIT_ORIGIN_MARK = "{git_origin}";

// Returns the token and sets `name` to the phrase that mcp_token_read puts in its messages, so
// that a complaint about an empty token points at the file or at its JSON field. Text that starts
// with `{` after trimming is read as JSON; other text is the token itself. `name` is left alone on
// failure, because the error text is already complete.
std::expected<std::string, std::string> token_file_text(const std::string& written, std::string& name)
{
    std::string path = written;
    // With HOME=/home/u, `~/t` becomes `/home/u/t`. substr(2) drops the slash as well, since
    // joining a path that starts with a slash would replace the home directory. `~name/t` is not
    // expanded, and without a home the path is tried as written.
    if (path.starts_with("~/") || path.starts_with("~\\")) {
        std::optional<std::string> home = platform::env_var("HOME");
        if (!home || home->empty())
            home = platform::env_var("USERPROFILE");
        if (home && !home->empty())
            path = (std::filesystem::path(*home) / path.substr(2)).string();
    }
    Result<std::string> bytes = state::read_text_file(path, TOKEN_FILE_MAX);
    if (!bytes)
        return std::unexpected(fill_placeholders("`token_file` `{}` did not read: {}", {path, bytes.error().message()}));
    if (!text::utf8_is_valid(*bytes))
        return std::unexpected(std::string("`token_file` is not text"));
    // Read with the mark, a token would carry it to the server, and a JSON file would not be seen as one.
    const std::string_view trimmed = text::trim_unicode_white_space(text::utf8_skip_byte_order_mark(*bytes));
    // An empty file takes this branch too and gives an empty token, which mcp_token_read then
    // refuses.
    if (!trimmed.starts_with('{')) {
        name = "`token_file`";
        return std::string(trimmed);
    }
    // Broken JSON, a missing field and a field that is no string share this one message.
    const std::string no_field = "`token_file` is JSON with no string field `token`";
    json::JsonReader reader(trimmed);
    if (!json::json_begin_object(reader))
        return std::unexpected(no_field);
    // Each turn reads one member; the file's size bounds the turns.
    for (;;) {
        const auto key = json::json_next_key(reader);
        if (!key || !*key)
            return std::unexpected(no_field);
        // The first `token` member of the outer object decides, and members after it are not read.
        // Other members are skipped as whole values, so a `token` nested inside one does not
        // match.
        if (json::json_key_equals(**key, "token")) {
            if (reader.peek() != '"')
                return std::unexpected(no_field);
            const auto raw = json::json_read_string(reader);
            std::string token;
            if (!raw || !json::json_unescape_into(raw->bytes, token))
                return std::unexpected(no_field);
            name = "`token_file`'s `token`";
            return token;
        }
        if (!json::json_skip_value(reader))
            return std::unexpected(no_field);
    }
}

// The child runs before any connection owns it, so each failure after the spawn has to end the
// child itself.
McpResult<std::unique_ptr<McpConnection>> start_stdio(const McpServerSpec& spec)
{
    const std::optional<std::string> path_value = platform::env_var("PATH");
    platform::SpawnRequest request;
    // When the search finds nothing, the command goes to the spawn as written, and the spawn's own
    // error is reported with the command in front.
    request.program = platform::find_program_on_path(spec.command, path_value.value_or("")).value_or(spec.command);
    request.args = spec.args;
    request.env = platform::process_environment();
    // This must stand between filling the request's environment and the spawn: the child gets its
    // environment when it starts, so a later scrub would not reach it.
    accounts::command_scrub_credential_env(request.env, {});
    request.stdin_mode = platform::ChildStdin::Pipe;
    Result<platform::ChildProcess> child = platform::spawn_child_piped(request);
    if (!child)
        return std::unexpected(
            mcp_error(McpErrorKind::DidNotStart, fill_placeholders("{}: {}", {spec.command, child.error().message()})));
    // The child is already running here. It is killed and then waited for, since an ended child
    // that nobody waits for stays behind as a zombie on POSIX systems.
    if (!child->stdin_pipe.valid() || !child->stdout_pipe.valid() || !child->stderr_pipe.valid()) {
        platform::kill_process(child->pid);
        (void)platform::child_wait(child->pid);
        return std::unexpected(mcp_error(McpErrorKind::DidNotStart, "no pipes"));
    }
    // The job is tied to the pid; mcp_put_down_children releases it by the same pid.
    platform::assign_process_to_kill_job(child->pid);
    auto connection = std::make_unique<McpConnection>();
    connection->transport = mcp_stdio_transport_start(std::move(*child));
    return connection;
}

McpResult<std::unique_ptr<McpConnection>> start_http(const McpServerSpec& spec, const McpStartSettings& settings)
{
    // Read anew at each start, so a changed file or variable counts from the next connection on. A
    // configured token that can't be read ends the start before a client is made.
    std::expected<std::optional<std::string>, std::string> token = mcp_token_read(spec);
    if (!token)
        return std::unexpected(mcp_error(McpErrorKind::DidNotStart, std::move(token.error())));
    std::optional<std::string> origin;
    // The callback runs at most once, however many lines hold the mark. If it is unset or gives
    // none, `origin` stays empty and mcp_request_headers drops those lines.
    for (const std::string& line : spec.headers)
        if (line.find(GIT_ORIGIN_MARK) != std::string::npos) {
            if (settings.git_origin)
                origin = settings.git_origin();
            break;
        }
    ai::http::HeaderList headers = mcp_request_headers(spec, *token, origin);
    ai::http::HttpResult<ai::http::HttpClient> client = ai::http::http_client_new(spec.url);
    if (!client)
        return std::unexpected(mcp_error(
            McpErrorKind::DidNotStart, fill_placeholders("{}: {}", {spec.url, ai::http::describe_provider_error(client.error())})));
    // Set while the client is still held here, because the next call moves it into the transport.
    // In MCP over HTTP the server names its session in this header.
    client->kept_header_name = "mcp-session-id";
    std::expected<McpHttpTransport, McpError> transport =
        mcp_http_transport_start(mcp_http_peer_of(spec), std::move(*client), std::move(headers));
    if (!transport)
        return std::unexpected(std::move(transport.error()));
    auto connection = std::make_unique<McpConnection>();
    connection->transport = std::move(*transport);
    return connection;
}

} // namespace

// None is a success and means that the record asks for no token. A configured source that yields
// nothing usable is an error instead, so that requests do not quietly go out without their
// authorization.
std::expected<std::optional<std::string>, std::string> mcp_token_read(const McpServerSpec& spec)
{
    std::string token;
    std::string name;
    if (!spec.token_file.empty()) {
        std::expected<std::string, std::string> read = token_file_text(spec.token_file, name);
        if (!read)
            return std::unexpected(std::move(read.error()));
        token = std::move(*read);
    } else if (!spec.token_env.empty()) {
        name = "`" + spec.token_env + "`";
        // A variable that is unset, empty or not UTF-8 ends up as an empty token and gets the same
        // message below.
        token = platform::env_var(spec.token_env).value_or("");
        if (!text::utf8_is_valid(token))
            token.clear();
    } else {
        return std::nullopt;
    }
    // The environment value and the JSON string arrive untrimmed, so the trim and the two checks
    // after it cover every source.
    const std::string_view trimmed = text::trim_unicode_white_space(token);
    if (trimmed.empty())
        return std::unexpected(spec.token_file.empty()
                                   ? fill_placeholders("{} holds no token: set it in the environment quarnel starts in", {name})
                                   : fill_placeholders("{} holds no token", {name}));
    // A line break inside a header value would end that header and begin another. The trim came
    // first, so `abc` with a final line feed passes as `abc`, while two lines of text are refused.
    if (trimmed.find_first_of("\r\n") != std::string_view::npos)
        return std::unexpected(fill_placeholders("{} holds a line break, not a token", {name}));
    return std::optional<std::string>(std::string(trimmed));
}

ai::http::HeaderList mcp_request_headers(const McpServerSpec& spec, const std::optional<std::string>& token,
                                         const std::optional<std::string>& origin)
{
    ai::http::HeaderList headers;
    headers.emplace_back("accept", "application/json, text/event-stream");
    if (token)
        headers.emplace_back("authorization", "Bearer " + *token);
    for (const std::string& line : spec.headers) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value(text::trim_unicode_white_space(std::string_view(line).substr(colon + 1)));
        // The search goes on behind the inserted text, so an origin that itself held the mark
        // would not be expanded again and the loop ends. With origin `a/b`,
        // `{git_origin};{git_origin}` becomes `a/b;a/b`.
        if (value.find(GIT_ORIGIN_MARK) != std::string::npos) {
            if (!origin)
                continue;
            // Each turn replaces one mark; the value's length bounds the turns.
            for (size_t at = value.find(GIT_ORIGIN_MARK); at != std::string::npos;
                 at = value.find(GIT_ORIGIN_MARK, at + origin->size()))
                value.replace(at, GIT_ORIGIN_MARK.size(), *origin);
        }
        // Checked after the replacement, so that a line break brought in by the origin is caught
        // as well.
        if (value.find_first_of("\r\n") != std::string::npos)
            continue;
        headers.emplace_back(std::string(text::trim_unicode_white_space(std::string_view(line).substr(0, colon))),
                             std::move(value));
    }
    return headers;
}

// An empty url selects the child path. The config parser guarantees that exactly one of `command`
// and `url` is set; a record built by hand must keep to that too.
McpResult<std::unique_ptr<McpConnection>> mcp_connection_start(const McpServerSpec& spec,
                                                              const McpStartSettings& settings)
{
    McpResult<std::unique_ptr<McpConnection>> started = spec.url.empty() ? start_stdio(spec) : start_http(spec, settings);
    if (!started)
        return started;
    McpConnection& connection = **started;
    connection.start_timeout = std::chrono::milliseconds(settings.start_timeout_ms);
    // A record without a `timeout` passes its unset value on.
    connection.call_timeout = spec.timeout;
    connection.answer_cap = settings.answer_cap == 0 ? 1 : settings.answer_cap;
    return started;
}

} // namespace quarnel::mcp
