/*
 * Exchanges JSON lines with a running claude over its pipes. claude_read_line cuts one line out of
 * the buffered output, claude_line_parse sorts it into a kind, and claude_await_control_response
 * loops over both until its answer comes, serving claude's own requests meanwhile. Parsed lines
 * hold views into the text they came from, so they must be used before that buffer is read into
 * again. Replies are built in the session's single writer: reset, open, fill, close, then
 * claude_line_write. A tool call gets no reply at once but waits in session.pending for
 * claude_mcp_tool_answer.
 */
#include "accounts/claude/claude_lines.h"

#include "json/members.h"
#include "platform/child_spawn.h"
#include "platform/file_read.h"
#include "text/utf8.h"

#include <cstring>

namespace quarnel::accounts {

namespace {

// A line that starts with exactly these bytes skips the member walk in claude_line_parse. Another
// member order or added white space is still understood, by the slower path.
constexpr std::string_view EVENT_PREFIX = R"({"type":"stream_event","event":)";
static_assert(EVENT_PREFIX.size() == 31);
// Bounds how long a fired watch can go unnoticed while the pipe is silent.
constexpr int READ_SLICE_MS = 100;

// Prefers the exit report, when there is one, to the bare pipe error, which tells nothing of how
// the process ended.
ClaudeError stopped_listening(ClaudeSession& session, std::string_view why)
{
    if (std::optional<ClaudeError> report = claude_exit_report(session))
        return *report;
    return {"claude stopped listening: " + std::string(why), ClaudeFailureClass::Failed};
}

// A string member's text; null reads as empty.
json::JsonResult<std::string> read_text_or_null(json::JsonReader& reader)
{
    if (reader.peek() == 'n') {
        if (auto null = json::json_read_null(reader); !null)
            return std::unexpected(null.error());
        return std::string();
    }
    auto raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(raw.error());
    return claude_unescape(raw->bytes);
}

// Starts from a fresh line, so members read before the fault do not reach the caller.
ClaudeLine malformed(json::JsonError error, size_t base = 0)
{
    ClaudeLine line;
    line.kind = ClaudeLineKind::Malformed;
    error.offset -= std::min(error.offset, base);
    line.malformed = claude_json_error(error);
    return line;
}

// Anything but a whole number in the range of uint16_t gives none: 70000 is dropped rather than
// wrapped to 4464, and null does not make the line malformed.
std::optional<uint16_t> status_of(std::string_view raw)
{
    json::JsonReader reader(raw);
    auto value = json::json_read_i64(reader);
    if (!value || !reader.at_end() || *value < 0 || *value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(*value);
}

// Finds the session's model in a usage object keyed by model name and remembers its context
// window. The base name drops what follows the last '@' and then a "[1m]" ending, so "m[1m]@x"
// becomes "m". A key equal to the full or base name wins; otherwise a key that merely contains the
// base counts, provided it is the only one. With base "opus", a lone "claude-opus-a" is taken, but
// a second such key makes the choice ambiguous and nothing is learned.
void learn_context_window(ClaudeSession& session, std::string_view usage)
{
    std::string_view base = session.model;
    if (const size_t at = base.rfind('@'); at != std::string_view::npos)
        base = base.substr(0, at);
    if (base.ends_with("[1m]"))
        base.remove_suffix(4);
    json::JsonReader reader(usage);
    std::optional<std::string_view> match;
    std::optional<std::string_view> candidate;
    size_t candidates = 0;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        // The value is already consumed at this point, so the walk goes on to check the rest of
        // the object while the first match stays.
        if (match)
            return {};
        const std::string name = json::json_raw_text(key);
        if (name == session.model || name == base)
            match = *value;
        else if (!base.empty() && name.find(base) != std::string::npos) {
            candidate = *value;
            ++candidates;
        }
        return {};
    });
    // Learning is a by-product of a result line, so a fault in the usage leaves the session as it
    // was and is not reported.
    if (!walked)
        return;
    if (!match && candidates == 1)
        match = candidate;
    if (!match)
        return;
    auto window = json_object_get_raw(*match, "contextWindow");
    if (!window || !*window)
        return;
    json::JsonReader number(**window);
    auto value = json::json_read_i64(number);
    if (!value || *value < 1)
        return;
    // A pair already known returns early, so last_learned_window is set just when a window is new
    // or has changed.
    const std::pair<std::string, uint64_t> pair{session.model, static_cast<uint64_t>(*value)};
    for (const auto& known : session.learned_windows)
        if (known == pair)
            return;
    // Keeps one window per model: the old entry goes before the new one is added.
    std::erase_if(session.learned_windows, [&](const auto& known) { return known.first == session.model; });
    session.learned_windows.push_back(pair);
    session.last_learned_window = std::pair{text::utf8_lossy(session.model), pair.second};
}

// Writes the content blocks of a tool result (a string or an array of blocks) into an open array.
ClaudeResult<void> mcp_blocks_write(json::JsonWriter& w, std::string_view type, std::string_view value)
{
    // The type picks the conversion and the kind says how the value is wrapped: text comes as a
    // bare string or as an object with a text member. A type or shape not handled below writes
    // nothing and still succeeds, so a block can vanish from the answer without an error.
    const char kind = json_raw_kind(value);
    if (type == "text") {
        std::string_view text;
        if (kind == '"')
            text = value;
        else if (kind == '{') {
            auto member = QUARNEL_TRY(json_object_get_raw(value, "text"));
            if (!member)
                return {};
            text = *member;
        } else
            return {};
        // The comparison is on raw JSON, quotes included, so an empty text block is left out of
        // the array.
        if (text == "\"\"")
            return {};
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "type");
        json::jsonw_string(w, "text");
        json::jsonw_key(w, "text");
        json::jsonw_raw(w, text);
        json::jsonw_end_object(w);
        // Set by hand so that the writer puts a comma before whatever follows; the same is done
        // after raw values, for the next key.
        w.comma_pending = true;
        return {};
    }
    if (type == "image" && kind == '{') {
        // The nested source is flattened: its data and media_type become data and mimeType of the
        // block itself. An image that lacks either one is left out.
        auto source = QUARNEL_TRY(json_object_get_raw(value, "source"));
        const std::string_view src = source.value_or("{}");
        auto data = QUARNEL_TRY(json_object_get_raw(src, "data"));
        auto media = QUARNEL_TRY(json_object_get_raw(src, "media_type"));
        if (!data || !media)
            return {};
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "type");
        json::jsonw_string(w, "image");
        json::jsonw_key(w, "data");
        json::jsonw_raw(w, *data);
        json::jsonw_key(w, "mimeType");
        json::jsonw_raw(w, *media);
        json::jsonw_end_object(w);
        w.comma_pending = true;
    }
    return {};
}

// Resets the writer and leaves five objects open: three from claude_control_success_open, then
// mcp_response and result. The caller writes the members of result and then calls mcp_close, which
// closes all five.
void mcp_head(ClaudeSession& session, std::string_view request_id, std::string_view rpc_id)
{
    claude_writer_reset(session);
    claude_control_success_open(session, request_id);
    json::JsonWriter& w = session.writer;
    json::jsonw_key(w, "mcp_response");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "jsonrpc");
    json::jsonw_string(w, "2.0");
    json::jsonw_key(w, "id");
    // The id goes back as raw JSON, so 7 stays a number and "7" stays a string, and the caller can
    // match it to its call.
    json::jsonw_raw(w, rpc_id);
    w.comma_pending = true;
    json::jsonw_key(w, "result");
    json::jsonw_begin_object(w);
}

void mcp_close(ClaudeSession& session)
{
    json::jsonw_end_object(session.writer); // result
    json::jsonw_end_object(session.writer); // mcp_response
    claude_control_success_close(session);
}

// Rewrites the request's tools into the form of a tools/list answer, where input_schema is called
// inputSchema. Values are copied as raw JSON, so a schema of any depth passes through unparsed.
ClaudeResult<void> tools_list_write(json::JsonWriter& w, std::string_view tools)
{
    json::JsonReader reader(tools);
    // Checked before anything is written. The error tells text that ends too early from text that
    // starts with the wrong byte.
    if (reader.peek() != '[')
        return std::unexpected(claude_json_error(
            {reader.at_end() ? json::JsonErrorKind::UnexpectedEnd : json::JsonErrorKind::UnexpectedByte,
             reader.position()}));
    json::jsonw_begin_array(w);
    auto walked = json::json_each_element(reader, [&]() -> json::JsonResult<void> {
        auto element = json::json_read_raw_value(reader);
        if (!element)
            return std::unexpected(element.error());
        // One walk collects all three members in whatever order they come; for a repeated key the
        // first value is kept, as in json_object_get_raw.
        std::optional<std::string_view> name, description, schema;
        if (json_raw_kind(*element) == '{') {
            json::JsonReader inner(*element);
            auto members = json::json_each_member(inner, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
                auto value = json::json_read_raw_value(inner);
                if (!value)
                    return std::unexpected(value.error());
                if (key.bytes == "name" && !name)
                    name = *value;
                else if (key.bytes == "description" && !description)
                    description = *value;
                else if (key.bytes == "input_schema" && !schema)
                    schema = *value;
                return {};
            });
            if (!members)
                return members;
        }
        // An entry is written for each element, even one that is no object or lacks members: the
        // name and description then default to empty strings and the schema to one that accepts an
        // object.
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "name");
        json::jsonw_raw(w, name.value_or("\"\""));
        w.comma_pending = true;
        json::jsonw_key(w, "description");
        json::jsonw_raw(w, description.value_or("\"\""));
        w.comma_pending = true;
        json::jsonw_key(w, "inputSchema");
        json::jsonw_raw(w, schema.value_or(R"({"type":"object"})"));
        w.comma_pending = true;
        json::jsonw_end_object(w);
        return {};
    });
    if (!walked)
        return std::unexpected(claude_json_error(walked.error()));
    json::jsonw_end_array(w);
    return {};
}

} // namespace

void claude_writer_reset(ClaudeSession& session) { json::jsonw_reset(session.writer); }

// Sends what the writer holds as one line. The newline ends the message for the reader, so the
// objects must all be closed before this call. The writer keeps its content until the next reset.
ClaudeResult<void> claude_line_write(ClaudeSession& session)
{
    session.out_line.assign(session.writer.buffer);
    session.out_line.push_back('\n');
    if (!session.stdin_pipe.valid())
        return std::unexpected(stopped_listening(session, "stdin closed"));
    if (auto wrote = platform::write_all(session.stdin_pipe.get(), session.out_line); !wrote)
        return std::unexpected(stopped_listening(session, platform::error_system_text(wrote.error())));
    return {};
}

// Gives the next line with its newline, joined from as many reads as it takes. Bytes after the
// newline stay in read_buffer between read_pos and read_len for the next call, so other code must
// not read this pipe directly. A limit of 0 means none.
ClaudeResult<void> claude_read_line(ClaudeSession& session, std::string& into, size_t limit)
{
    into.clear();
    for (;;) {
        if (session.read_pos < session.read_len) {
            const char* start = session.read_buffer.data() + session.read_pos;
            const size_t available = session.read_len - session.read_pos;
            const void* lf = std::memchr(start, '\n', available);
            // Takes the newline along, or all that is buffered when the line goes on in the next
            // read.
            const size_t take = lf ? size_t(static_cast<const char*>(lf) - start) + 1 : available;
            into.append(start, take);
            session.read_pos += take;
            // The extra byte leaves room for the newline: with a limit of 10, ten bytes and a
            // newline pass. Checking after each piece stops an endless line before it fills
            // memory.
            if (limit && into.size() > limit + 1)
                return std::unexpected(
                    ClaudeError{"Claude Code initialization metadata is too large", ClaudeFailureClass::Failed});
            if (lf)
                return {};
            continue;
        }
        // In slices, so that a fired watch ends the wait even while a child claude left behind
        // keeps the pipe open.
        auto got = platform::read_pipe_within(session.stdout_pipe.get(),
                                              std::span<char>(session.read_buffer.data(), session.read_buffer.size()),
                                              READ_SLICE_MS);
        if (!got)
            return std::unexpected(ClaudeError{"claude: " + platform::error_system_text(got.error()),
                                               ClaudeFailureClass::Unavailable});
        // No value means the slice ran out without data, so the wait goes on unless the watch has
        // fired; an end of output has a value, 0.
        if (!*got && !(session.watch && session.watch->fired()))
            continue;
        session.read_pos = 0;
        // A fired watch with nothing read becomes 0 as well, so from here on it is handled like
        // the end of the output.
        session.read_len = got->value_or(0);
        if (session.read_len == 0) {
            // A last line without a newline is still delivered; if nothing more arrives, the
            // following call finds it empty and reports the end.
            if (!into.empty())
                return {};
            if (std::optional<ClaudeError> report = claude_exit_report(session))
                return std::unexpected(*report);
            return std::unexpected(ClaudeError{"claude closed its output", ClaudeFailureClass::Failed});
        }
    }
}

ClaudeResult<void> claude_read_next(ClaudeSession& session) { return claude_read_line(session, session.line); }

// Sorts one line by its type and fills the members that kind needs. A line of no interest comes
// back as a default ClaudeLine, while one that starts like JSON but cannot be read comes back as
// Malformed. The call also changes the session: it reports activity to the watch, and a result
// line may teach it a context window.
ClaudeLine claude_line_parse(ClaudeSession& session, std::string_view text)
{
    ClaudeLine line;
    // Blank, unknown and unreadable lines do not count as activity, so they do not keep a watched
    // session looking alive.
    const auto touched = [&](ClaudeLine parsed) {
        if (parsed.kind != ClaudeLineKind::Ignored && parsed.kind != ClaudeLineKind::Malformed && session.watch)
            session.watch->activity();
        return parsed;
    };
    if (text.empty() || text == "\n" || text == "\r\n")
        return line;
    // Just the event value after the prefix is read; members that follow it on the line are not
    // looked at.
    if (text.size() >= EVENT_PREFIX.size() && text.starts_with(EVENT_PREFIX)) {
        json::JsonReader reader(text.substr(EVENT_PREFIX.size()));
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return malformed(value.error());
        line.kind = ClaudeLineKind::StreamEvent;
        line.raw = *value;
        return touched(std::move(line));
    }
    // Plain text that a program prints between its JSON lines is passed over here instead of being
    // reported as malformed.
    if (text.front() != '{')
        return line;

    std::string type;
    bool has_subtype = false, has_error = false;
    std::optional<std::string_view> slot, event, model_usage, request, response, result, rate_limit;
    json::JsonReader reader(text);
    // Members are gathered first and judged after the walk, because type may come later in the
    // line than the payload it describes.
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const std::string_view name = key.bytes;
        const auto text_member = [&](std::string& into) -> json::JsonResult<void> {
            auto value = read_text_or_null(reader);
            if (!value)
                return std::unexpected(value.error());
            into = std::move(*value);
            return {};
        };
        if (name == "type")
            return text_member(type);
        if (name == "subtype") {
            has_subtype = true;
            return text_member(line.subtype);
        }
        if (name == "request_id")
            return text_member(line.request_id);
        if (name == "error") {
            has_error = true;
            return text_member(line.error);
        }
        if (name == "api_error")
            return text_member(line.api_error);
        if (name == "claude_code_version")
            return text_member(line.version);
        if (name == "is_error") {
            auto value = json::json_read_bool(reader);
            if (!value)
                return std::unexpected(value.error());
            line.is_error = *value;
            return {};
        }
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        // Stays none when the value is no usable number, without failing the line.
        if (name == "api_error_status")
            line.api_error_status = status_of(*value);
        else if (name == "event")
            event = *value;
        else if (name == "modelUsage")
            model_usage = *value;
        else if (name == "request" || name == "response" || name == "result" || name == "rate_limit_info") {
            slot = *value;
            (name == "request" ? request : name == "response" ? response : name == "result" ? result : rate_limit) =
                *value;
        }
        return {};
    });
    if (!walked)
        return malformed(walked.error());
    // The four payload members share one slot, filled by the last of them read; own just tells
    // whether the member asked for was present.
    const auto shared = [&](const std::optional<std::string_view>& own) { return own ? slot : std::nullopt; };

    // A type whose payload is missing, such as a control_request without request, fails its test
    // and ends in the last branch as a default line.
    if (type == "stream_event" && event) {
        line.kind = ClaudeLineKind::StreamEvent;
        line.raw = *event;
    } else if (type == "control_request" && request) {
        line.kind = ClaudeLineKind::ControlRequest;
        line.raw = *shared(request);
    } else if (type == "control_response" && response) {
        line.kind = ClaudeLineKind::ControlResponse;
        const std::string_view inner = *shared(response);
        line.raw = inner;
        // The outer members of these names are dropped, since the answer carries its own inside
        // the response object.
        line.subtype.clear();
        line.error.clear();
        auto id = json_object_get_string_raw(inner, "request_id");
        // With a faulty id the subtype is not looked up; the empty value merely fills the
        // variable, and the id's error is the one reported.
        auto subtype = id ? json_object_get_string_raw(inner, "subtype") : ClaudeResult<ClaudeRawString>{};
        if (!id || !subtype) {
            ClaudeLine bad;
            bad.kind = ClaudeLineKind::Malformed;
            bad.malformed = !id ? id.error() : subtype.error();
            return bad;
        }
        line.request_id = claude_unescape(*id);
        line.subtype = claude_unescape(*subtype);
        // The error text is read for a refused request alone, so an odd error member in a
        // successful answer does no harm.
        if (line.subtype == "error") {
            auto error = json_object_get_string_raw(inner, "error");
            if (!error) {
                ClaudeLine bad;
                bad.kind = ClaudeLineKind::Malformed;
                bad.malformed = error.error();
                return bad;
            }
            line.error = claude_unescape(*error);
        }
        auto payload = json_object_get_raw(inner, "response");
        if (!payload) {
            ClaudeLine bad;
            bad.kind = ClaudeLineKind::Malformed;
            bad.malformed = payload.error();
            return bad;
        }
        line.response = *payload;
    } else if (type == "result") {
        line.kind = ClaudeLineKind::Result;
        // A result's text is kept when it reports an error. The fallback carries its own quotes
        // because line.result holds raw JSON.
        if (line.is_error)
            line.result = result ? *shared(result) : std::string_view("\"claude failed\"");
        line.model_usage = model_usage;
    } else if (type == "rate_limit_event" && rate_limit) {
        line.kind = ClaudeLineKind::RateLimitEvent;
        line.raw = *shared(rate_limit);
    } else if (type == "assistant" && has_error) {
        line.kind = ClaudeLineKind::AssistantError;
    } else if (type == "system" && has_subtype && line.subtype == "init") {
        line.kind = ClaudeLineKind::SystemInit;
    } else {
        return ClaudeLine{};
    }
    line = touched(std::move(line));
    if (line.kind == ClaudeLineKind::Result && line.model_usage) {
        // A sequence of 0 keeps the usage out of the registry; the context window is learned
        // either way.
        if (session.registry_sequence != 0)
            claude_session_registry_offer_usage(session.registry_sequence, session.scope_stamp, *line.model_usage);
        learn_context_window(session, *line.model_usage);
    }
    return line;
}

// Leaves the outer object and the request object open, so the caller can add members, and must
// then close both before sending. Ids count up within the session, q5 after q4, and thanks to
// their first letter cannot equal "init", which claude_await_control_response treats apart.
std::string claude_control_request_open(ClaudeSession& session, std::string_view subtype)
{
    claude_writer_reset(session);
    const std::string id = "q" + std::to_string(++session.request_counter);
    json::JsonWriter& w = session.writer;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "type", "control_request");
    json::jsonw_member_string(w, "request_id", id);
    json::jsonw_key(w, "request");
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "subtype", subtype);
    return id;
}

// Reads until the answer with this id arrives. Other lines met on the way, stream events and
// results among them, are dropped, so this must not run while a turn's output is still wanted.
// Requests from claude are answered in between, because it may need them before it can reply;
// leaving them could make both sides wait for each other.
ClaudeResult<std::string> claude_await_control_response(ClaudeSession& session, std::string_view id, bool payload)
{
    const bool init = id == "init";
    // The session's line buffer is borrowed to reuse its storage, and the destructor gives it back
    // on each way out, early error returns included.
    std::string buffer = std::move(session.line);
    struct GiveBack {
        ClaudeSession& session;
        std::string& buffer;
        ~GiveBack() { session.line = std::move(buffer); }
    } give_back{session, buffer};
    for (;;) {
        // The size limit applies to the start of the session; for later requests 0 turns it off.
        QUARNEL_TRY(claude_read_line(session, buffer, init ? CLAUDE_INIT_LINE_MAX : 0));
        ClaudeLine line = claude_line_parse(session, buffer);
        switch (line.kind) {
        case ClaudeLineKind::Malformed:
        case ClaudeLineKind::StreamEvent:
        case ClaudeLineKind::AssistantError:
        case ClaudeLineKind::SystemInit:
        case ClaudeLineKind::Ignored:
        case ClaudeLineKind::Result:
        case ClaudeLineKind::RateLimitEvent:
            continue;
        case ClaudeLineKind::ControlRequest: {
            const std::string request(line.raw);
            QUARNEL_TRY(claude_control_request_answer(session, line.request_id, request));
            continue;
        }
        case ClaudeLineKind::ControlResponse:
            // An answer to some other request, perhaps a late one, must not be taken for this one.
            if (line.request_id != id)
                continue;
            if (line.subtype == "error") {
                ClaudeError error = claude_error_from_text(line.error);
                // The message is replaced after the class was found, so "not logged in" still
                // yields SignInNeeded under the general wording.
                if (init)
                    error.message = "Claude Code initialization was refused; check /accounts and sign in again";
                return std::unexpected(std::move(error));
            }
            // The line limit covers the whole line; this one covers the answer inside it.
            if (init && line.response && line.response->size() > CLAUDE_INIT_ANSWER_MAX)
                return std::unexpected(
                    ClaudeError{"Claude Code initialization metadata is too large", ClaudeFailureClass::Failed});
            // Copied, because the view points into the buffer that the next read overwrites. A
            // caller that did not ask for the payload, or an answer without one, gets an empty
            // string.
            if (payload && line.response)
                return std::string(*line.response);
            return std::string();
        }
    }
}

// Opens three objects, the innermost for the answer's own members, and must be paired with
// claude_control_success_close. It does not reset the writer, so the caller does that first.
void claude_control_success_open(ClaudeSession& session, std::string_view request_id)
{
    json::JsonWriter& w = session.writer;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "type", "control_response");
    json::jsonw_key(w, "response");
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "subtype", "success");
    json::jsonw_member_string(w, "request_id", request_id);
    json::jsonw_key(w, "response");
    json::jsonw_begin_object(w);
}

void claude_control_success_close(ClaudeSession& session)
{
    for (int i = 0; i < 3; ++i)
        json::jsonw_end_object(session.writer);
}

// Answers one request from claude according to its subtype. The views taken from request are still
// in use while the reply is written, so its text must stay unchanged until the line is sent. A
// permission question is refused with a "deny" inside a success answer, not with a control error.
ClaudeResult<void> claude_control_request_answer(ClaudeSession& session, std::string_view id,
                                                 std::string_view request)
{
    const ClaudeRawString subtype = QUARNEL_TRY(json_object_get_string_raw(request, "subtype"));
    if (subtype.body == "can_use_tool") {
        const ClaudeRawString tool = QUARNEL_TRY(json_object_get_string_raw(request, "tool_name"));
        const std::optional<std::string_view> input = QUARNEL_TRY(json_object_get_raw(request, "input"));
        claude_writer_reset(session);
        claude_control_success_open(session, id);
        json::JsonWriter& w = session.writer;
        // Only the program's own tools may run: the agent loop checks and gates each of them.
        // claude's built-in tools are switched off, and a question about one is refused.
        if (claude_unescape(tool).starts_with("mcp__c__")) {
            json::jsonw_member_string(w, "behavior", "allow");
            json::jsonw_key(w, "updatedInput");
            // The input goes back unchanged, or as an empty object when the request had none.
            json::jsonw_raw(w, input.value_or("{}"));
            w.comma_pending = true;
        } else {
            json::jsonw_member_string(w, "behavior", "deny");
            json::jsonw_member_string(w, "message", CLAUDE_TOOL_REFUSED);
        }
        claude_control_success_close(session);
        return claude_line_write(session);
    }
    if (subtype.body == "mcp_message") {
        const std::optional<std::string_view> message = QUARNEL_TRY(json_object_get_raw(request, "message"));
        return claude_mcp_message_handle(session, id, message.value_or("{}"));
    }
    // Any other subtype, a missing one included, gets an empty success, so claude is not left
    // waiting for a reply.
    claude_writer_reset(session);
    claude_control_success_open(session, id);
    claude_control_success_close(session);
    return claude_line_write(session);
}

// Handles one message to the tool server that this program plays for claude. A tools/call is put
// in the queue and nothing is written; other methods are answered before the function returns.
ClaudeResult<void> claude_mcp_message_handle(ClaudeSession& session, std::string_view request_id,
                                             std::string_view message)
{
    const ClaudeRawString method = QUARNEL_TRY(json_object_get_string_raw(message, "method"));
    const std::optional<std::string_view> id = QUARNEL_TRY(json_object_get_raw(message, "id"));
    if (method.body == "tools/call") {
        const std::string_view params = QUARNEL_TRY(json_object_get_raw(message, "params")).value_or("{}");
        const std::string_view meta = QUARNEL_TRY(json_object_get_raw(params, "_meta")).value_or("{}");
        const ClaudeRawString use_id = QUARNEL_TRY(json_object_get_string_raw(meta, "claudecode/toolUseId"));
        // All three are copied, as the views end with the line they came from. The tool use id
        // stays in its escaped form, so it has to be compared with raw JSON text; the rpc id is
        // kept raw for mcp_head.
        session.pending.push_back({std::string(use_id.body), std::string(request_id), std::string(id.value_or("0"))});
        return {};
    }
    // The reply is opened before the method is looked at, so a method not handled below gets an
    // empty result. If a later look-up fails, the half-built reply stays in the writer unsent, and
    // the next reset clears it.
    mcp_head(session, request_id, id.value_or("0"));
    json::JsonWriter& w = session.writer;
    if (method.body == "initialize") {
        const std::optional<std::string_view> params = QUARNEL_TRY(json_object_get_raw(message, "params"));
        std::optional<std::string_view> version;
        if (params)
            version = QUARNEL_TRY(json_object_get_raw(*params, "protocolVersion"));
        json::jsonw_key(w, "protocolVersion");
        // Repeats the version claude asked for as raw JSON, quotes included, and names one itself
        // when none was given.
        json::jsonw_raw(w, version.value_or("\"2025-06-18\""));
        w.comma_pending = true;
        json::jsonw_key(w, "capabilities");
        json::jsonw_raw(w, R"({"tools":{}})");
        w.comma_pending = true;
        json::jsonw_key(w, "serverInfo");
        json::jsonw_raw(w, R"({"name":"quarnel","version":"1"})");
        w.comma_pending = true;
    } else if (method.body == "tools/list") {
        json::jsonw_key(w, "tools");
        // An unreadable tool list ends the call here, before the reply is sent.
        QUARNEL_TRY(tools_list_write(w, session.tools_text));
    }
    mcp_close(session);
    return claude_line_write(session);
}

// Sends the late reply to a call that claude_mcp_message_handle queued, using the two ids kept
// with it. The content is a string, which becomes one text block, or an array converted block by
// block; anything else is an error and nothing is sent. The call is not taken out of
// session.pending here.
ClaudeResult<void> claude_mcp_tool_answer(ClaudeSession& session, const PendingToolCall& call,
                                          std::string_view content, bool is_error,
                                          const std::vector<std::pair<std::string, std::string>>& extra)
{
    mcp_head(session, call.request_id, call.rpc_id);
    json::JsonWriter& w = session.writer;
    json::jsonw_key(w, "content");
    json::jsonw_begin_array(w);
    const char kind = json_raw_kind(content);
    if (kind == '"') {
        QUARNEL_TRY(mcp_blocks_write(w, "text", content));
    } else if (kind == '[') {
        json::JsonReader reader(content);
        // The callback can return just JSON errors, so a fault found inside a block is parked
        // here, the first one winning, and is returned after the walk.
        std::optional<ClaudeError> failed;
        auto walked = json::json_each_element(reader, [&]() -> json::JsonResult<void> {
            auto block = json::json_read_raw_value(reader);
            if (!block)
                return std::unexpected(block.error());
            std::string type;
            if (json_raw_kind(*block) == '{') {
                auto found = json_object_get_string_raw(*block, "type");
                if (!found) {
                    // The block itself has been consumed, so the walk can go on to the next; the
                    // parked error still stops the reply.
                    failed = found.error();
                    return {};
                }
                type = claude_unescape(*found);
            }
            // A block that is no object has an empty type and writes nothing.
            if (auto wrote = mcp_blocks_write(w, type, *block); !wrote && !failed)
                failed = wrote.error();
            return {};
        });
        if (!walked)
            return std::unexpected(claude_json_error(walked.error()));
        if (failed)
            return std::unexpected(*failed);
    } else {
        json::JsonReader reader(content);
        // Moves past leading blanks so that the reported position is that of the offending byte.
        reader.skip_whitespace();
        return std::unexpected(claude_json_error(
            {reader.at_end() ? json::JsonErrorKind::UnexpectedEnd : json::JsonErrorKind::UnexpectedByte,
             reader.position()}));
    }
    // Extra blocks follow the content in the same array and go through the same conversion, so an
    // unknown type is left out here too.
    for (const auto& [type, block] : extra)
        QUARNEL_TRY(mcp_blocks_write(w, type, block));
    json::jsonw_end_array(w);
    json::jsonw_member_bool(w, "isError", is_error);
    mcp_close(session);
    return claude_line_write(session);
}

} // namespace quarnel::accounts
