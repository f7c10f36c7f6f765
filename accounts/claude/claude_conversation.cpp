/*
 * Turns an API-style request body into the line protocol of a running claude child and keeps the
 * session's state in step with it. The body is first read into a view of raw JSON; opening a
 * conversation then initializes the child, checks the account, sends model, effort and speed, and
 * hands over the messages. A single message goes as it is, while a longer history is flattened
 * into one text record. Later messages either become a user line or answer the tool calls waiting
 * in the session's pending list, and an interrupt settles those calls and reads up to the turn's
 * result. The shared writer holds one line at a time, so each line is written out before the next
 * is begun.
 */
#include "accounts/claude/claude_conversation.h"

#include "accounts/claude/claude_models.h"
#include "accounts/claude/claude_answer.h"

#include <utility>
#include "state/fs/dirs.h"

#include "json/members.h"
#include "text/ascii.h"
#include "text/utf8.h"

#include <chrono>

namespace quarnel::accounts {

namespace {

using namespace std::chrono_literals;

// record_append escapes this tag name inside flattened text, so a change of the tag has to be made
// there as well.
constexpr std::string_view RECORD_OPEN =
    "<conversation-so-far>\nThe conversation began elsewhere; this is its record. Go on from it.\n";
constexpr std::string_view RECORD_CLOSE = "</conversation-so-far>";
// Counted in decoded characters, not bytes, and applied to each tool result on its own.
constexpr size_t RESULT_CHARS = 2000;
// The longest time without progress while tool results are due; each answered call or control
// request starts it anew.
constexpr auto RESULTS_WAIT = 30s;

// Builds the error for a value of the wrong kind from its text alone: blank text gives
// UnexpectedEnd, anything else UnexpectedByte at the first character that is not whitespace. For "
// 7" that is position 2, counted within the given text and not within the whole body.
ClaudeError json_error_at(std::string_view text)
{
    json::JsonReader reader(text);
    reader.skip_whitespace();
    return claude_json_error({reader.at_end() ? json::JsonErrorKind::UnexpectedEnd : json::JsonErrorKind::UnexpectedByte,
                              reader.position()});
}

// Walks the elements of an array text, each as raw JSON.
template <class Visit>
ClaudeResult<void> each_raw_element(std::string_view array, Visit&& visit)
{
    json::JsonReader reader(array);
    // The walker's callback can only return JSON errors, so a failure of the visitor is kept here
    // and returned after the walk.
    std::optional<ClaudeError> failed;
    auto walked = json::json_each_element(reader, [&]() -> json::JsonResult<void> {
        auto element = json::json_read_raw_value(reader);
        if (!element)
            return std::unexpected(element.error());
        // After a failure the visitor is not called again, but the walk goes on to the end. A
        // syntax error further on is therefore reported in place of the visitor's error, and
        // whatever the visitor wrote before failing stays written.
        if (!failed)
            if (auto done = visit(*element); !done)
                failed = done.error();
        return {};
    });
    if (!walked)
        return std::unexpected(claude_json_error(walked.error()));
    if (failed)
        return std::unexpected(*failed);
    return {};
}

// Gives an empty type for an element that is no object, which matches none of the known block
// types. Callers that accept bare strings as text test for the quote before they call this.
ClaudeResult<std::string> type_of(std::string_view element)
{
    if (json_raw_kind(element) != '{')
        return std::string();
    return claude_unescape(QUARNEL_TRY(json_object_get_string_raw(element, "type")));
}

// The text a string element or a block's `text` member holds, unescaped.
ClaudeResult<std::string> block_text(std::string_view element)
{
    if (json_raw_kind(element) == '"') {
        json::JsonReader reader(element);
        auto raw = json::json_read_string(reader);
        if (!raw)
            return std::unexpected(claude_json_error(raw.error()));
        return claude_unescape(raw->bytes);
    }
    return claude_unescape(QUARNEL_TRY(json_object_get_string_raw(element, "text")));
}

// `at` must not exceed the text's size, or the subtraction wraps around. The caller passes the
// index after a character it has just read, which is at most the size.
bool starts_nocase(std::string_view text, size_t at, std::string_view word)
{
    return text.size() - at >= word.size() && text::ascii_equal_nocase(text.substr(at, word.size()), word);
}

// Flattened text may hold anything the tools read: it must not close the record early, nor
// start a line that reads as a turn of its own.
void record_append(std::string& record, std::string_view text)
{
    // Starts true on each call, so a leading '[' is escaped even where the caller has already put
    // something on the line, as after "(result) ".
    bool line_start = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only the '<' is replaced and the rest follows unchanged: "</conversation-so-far>"
        // becomes "&lt;/conversation-so-far>". Any letter case matches, and other tags pass
        // through as they are.
        if (c == '<' && (starts_nocase(text, i + 1, "conversation-so-far") || starts_nocase(text, i + 1, "/conversation-so-far"))) {
            record += "&lt;";
            line_start = false;
            continue;
        }
        // Turns are headed by lines such as "[user]", so a text line "[user]" is recorded as
        // "\[user]" and cannot pass for a heading.
        if (c == '[' && line_start)
            record += '\\';
        record += c;
        line_start = c == '\n';
    }
}

// Reduces a tool result's content to plain text. A string is unescaped, an array gives its text
// elements joined without a separator, and its other elements are left out. Missing content stands
// for an empty JSON string, and any other kind of value gives empty text without an error.
ClaudeResult<std::string> result_text(std::string_view block)
{
    const std::string_view content = QUARNEL_TRY(json_object_get_raw(block, "content")).value_or("\"\"");
    const char kind = json_raw_kind(content);
    if (kind == '"')
        return block_text(content);
    std::string joined;
    if (kind == '[')
        QUARNEL_TRY(each_raw_element(content, [&](std::string_view element) -> ClaudeResult<void> {
            const std::string type = json_raw_kind(element) == '"' ? std::string("text") : QUARNEL_TRY(type_of(element));
            if (type == "text")
                joined += QUARNEL_TRY(block_text(element));
            return {};
        }));
    return joined;
}

// Cuts after whole characters, so a multi-byte sequence is not split. `cut` tells whether anything
// was left over: with a count of 2000, a text of exactly 2000 characters is not cut and one of
// 2001 is.
std::string first_chars(std::string_view text, size_t count, bool& cut)
{
    size_t at = 0, seen = 0;
    while (at < text.size() && seen < count) {
        at += text::utf8_decode_at(text, at).length;
        ++seen;
    }
    // The last decoded length may reach past the end of the text, and substr and the comparison
    // need a position within it.
    at = std::min(at, text.size());
    cut = at < text.size();
    return std::string(text.substr(0, at));
}

// Appends one message as a heading line with its role, followed by a line or more for each block.
// The string "Hi" from the assistant becomes "\n[assistant]\nHi\n". Blocks of a type not handled
// below add nothing, and missing content leaves just the heading. Text from the blocks goes
// through record_append so that it cannot break the record's structure.
ClaudeResult<void> message_flatten(std::string& record, std::string_view message)
{
    const std::string role = claude_unescape(QUARNEL_TRY(json_object_get_string_raw(message, "role")));
    record += "\n[";
    record += role;
    record += "]\n";
    const std::string_view content = QUARNEL_TRY(json_object_get_raw(message, "content")).value_or("[]");
    const char kind = json_raw_kind(content);
    if (kind == '"') {
        record_append(record, QUARNEL_TRY(block_text(content)));
        record += '\n';
        return {};
    }
    if (kind != '[')
        return std::unexpected(json_error_at(content));
    return each_raw_element(content, [&](std::string_view block) -> ClaudeResult<void> {
        const std::string type = json_raw_kind(block) == '"' ? std::string("text") : QUARNEL_TRY(type_of(block));
        if (type == "text") {
            record_append(record, QUARNEL_TRY(block_text(block)));
            record += '\n';
        } else if (type == "image" || type == "document") {
            // The data of an attachment does not fit a text record, so only its place in the
            // conversation is kept.
            record += "(an attachment)\n";
        } else if (type == "tool_use") {
            record += "(called ";
            record_append(record, claude_unescape(QUARNEL_TRY(json_object_get_string_raw(block, "name"))));
            record += ' ';
            // The input is copied as raw JSON instead of being unescaped, so it is made valid
            // UTF-8 here before it joins the record.
            record_append(record, text::utf8_lossy(QUARNEL_TRY(json_object_get_raw(block, "input")).value_or("{}")));
            record += ")\n";
        } else if (type == "tool_result") {
            bool cut = false;
            const std::string text = QUARNEL_TRY(result_text(block));
            record += "(result) ";
            record_append(record, first_chars(text, RESULT_CHARS, cut));
            if (cut)
                record += " \xE2\x80\xA6";
            record += '\n';
        }
        return {};
    });
}

// Leaves the line, its message and the content array open. The caller adds whole blocks and then
// calls user_line_close, which closes them in reverse order; the writer must have been reset
// before.
void user_line_open(json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "type", "user");
    json::jsonw_key(w, "message");
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "role", "user");
    json::jsonw_key(w, "content");
    json::jsonw_begin_array(w);
}

// Closes the array and the message first, so that the two members written after them belong to the
// outer line object.
void user_line_close(json::JsonWriter& w)
{
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    json::jsonw_key(w, "parent_tool_use_id");
    json::jsonw_null(w);
    json::jsonw_member_string(w, "session_id", "");
    json::jsonw_end_object(w);
}

// The id is the raw string body, still escaped, because it is compared with
// PendingToolCall::tool_use_id, which is kept in the same form. The content is a view of raw JSON
// and is valid only as long as the message it was read from.
struct ToolResult {
    std::string id;
    std::string_view content;
    bool is_error = false;
};

// A block that came along with tool results; `raw` is a view into the message, and may be a bare
// string whose type was set to "text".
struct Part {
    std::string type;
    std::string_view raw;
};

// Finds the first pending call with this id. The index holds only until the list is next changed,
// so callers use it at once and search again after reading a line.
ClaudeResult<std::optional<size_t>> pending_index(ClaudeSession& session, std::string_view id)
{
    for (size_t i = 0; i < session.pending.size(); ++i)
        if (session.pending[i].tool_use_id == id)
            return i;
    return std::nullopt;
}

// Reads one line while tool results are due: claude may only ask.
ClaudeResult<bool> read_while_results_due(ClaudeSession& session)
{
    QUARNEL_TRY(claude_read_next(session));
    // The line is parsed from a copy, so that it stays intact while the request is answered, even
    // if the session's buffer changes.
    const std::string line_copy = session.line;
    ClaudeLine line = claude_line_parse(session, line_copy);
    switch (line.kind) {
    case ClaudeLineKind::StreamEvent:
    case ClaudeLineKind::Result:
        // Output or a result at this point means claude continued without the results it was owed,
        // so they can no longer be delivered as answers.
        return std::unexpected(ClaudeError{std::string(CLAUDE_WENT_ON), ClaudeFailureClass::Failed});
    case ClaudeLineKind::ControlRequest:
        QUARNEL_TRY(claude_control_request_answer(session, line.request_id, line.raw));
        // True tells the caller that claude made a request, which counts as progress for its
        // waiting time; other lines give false and do not.
        return true;
    default:
        return false;
    }
}

} // namespace

// Splits the body into raw pieces without unescaping them, so users of the view call
// claude_unescape where they need plain text. The messages are views, so the body must outlive the
// result. Unknown members are skipped, and a repeated "messages" member appends to the list
// instead of replacing it.
ClaudeResult<ClaudeRequestView> claude_request_view_read(std::string_view body)
{
    ClaudeRequestView view;
    json::JsonReader reader(body);
    if (reader.peek() != '{')
        return std::unexpected(json_error_at(body));
    std::optional<ClaudeError> failed;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        // Gives the still escaped inside of a JSON string, or an empty view when the value is not
        // a string; a model that is a number thus reads as none given.
        const auto string_body = [&](std::string_view raw) -> std::string_view {
            json::JsonReader inner(raw);
            auto str = json::json_read_string(inner);
            return str ? str->bytes : std::string_view();
        };
        if (key.bytes == "model")
            view.model = string_body(*value);
        else if (key.bytes == "speed")
            view.fast = json_raw_kind(*value) == '"' && string_body(*value) == "fast";
        else if (key.bytes == "tools")
            view.tools = *value;
        else if (key.bytes == "system") {
            const char kind = json_raw_kind(*value);
            if (kind == '"')
                view.system = string_body(*value);
            else if (kind == '[') {
                json::JsonReader inner(*value);
                // Only the first block of an array supplies the system text. Later blocks are
                // still read, because the reader has to move past each element.
                bool first = true;
                auto each = json::json_each_element(inner, [&]() -> json::JsonResult<void> {
                    auto element = json::json_read_raw_value(inner);
                    if (!element)
                        return std::unexpected(element.error());
                    if (first) {
                        first = false;
                        if (auto text = json_object_get_string_raw(*element, "text"))
                            view.system = text->body;
                    }
                    return {};
                });
                if (!each)
                    return std::unexpected(each.error());
            } else {
                // A system value that is neither string nor array, such as null, fails the
                // request, but only after the remaining members were walked.
                failed = json_error_at(*value);
            }
        } else if (key.bytes == "messages" && json_raw_kind(*value) == '[') {
            // Messages of another kind do not reach this branch and leave the list empty, which
            // claude_conversation_open refuses.
            json::JsonReader inner(*value);
            auto each = json::json_each_element(inner, [&]() -> json::JsonResult<void> {
                auto element = json::json_read_raw_value(inner);
                if (!element)
                    return std::unexpected(element.error());
                view.messages.push_back(*element);
                return {};
            });
            if (!each)
                return std::unexpected(each.error());
        } else if (key.bytes == "output_config" && json_raw_kind(*value) == '{') {
            if (auto effort = json_object_get_string_raw(*value, "effort"))
                view.effort = effort->body;
        }
        return {};
    });
    if (!walked)
        return std::unexpected(claude_json_error(walked.error()));
    if (failed)
        return std::unexpected(*failed);
    return view;
}

// Reads the account section of the initialize answer. It does not fail: without a readable account
// object all fields stay empty, and a member that is missing or no string is left empty by itself.
// claude_account_check decides what such gaps mean.
ClaudeAccountInfo claude_account_info_read(std::string_view answer)
{
    ClaudeAccountInfo info;
    auto account = json_object_get_raw(answer, "account");
    if (!account || !*account || json_raw_kind(**account) != '{')
        return info;
    const auto member = [&](std::string_view key) {
        auto value = json_object_get_string_raw(**account, key);
        return value ? claude_unescape(*value) : std::string();
    };
    info.email = member("email");
    info.organization = member("organization");
    info.subscription_type = member("subscriptionType");
    info.token_source = member("tokenSource");
    info.api_key_source = member("apiKeySource");
    return info;
}

// The order decides which error is shown. Billing through an environment key comes first and
// applies even when the expected email matches, then the signed-out state, then the identity.
// Without an expected account the first two tests are all there is. With one, the emails are
// compared without regard to ASCII case, and an email missing from the answer does not match an
// expected address.
ClaudeResult<void> claude_account_check(const ClaudeAccountInfo& info, const std::optional<std::string>& expected)
{
    if (info.api_key_source == "ANTHROPIC_AUTH_TOKEN" || info.api_key_source == "ANTHROPIC_API_KEY")
        return std::unexpected(ClaudeError{"claude would bill " + info.api_key_source +
                                               ", not the subscription: unset it for claude-code",
                                           ClaudeFailureClass::BadApiKey});
    if (info.token_source == "none" && info.api_key_source.empty() && info.subscription_type.empty())
        return std::unexpected(ClaudeError{"claude: Not logged in \xC2\xB7 Please run /login", ClaudeFailureClass::SignInNeeded});
    if (!expected || text::ascii_equal_nocase(info.email, *expected))
        return {};
    return std::unexpected(ClaudeError{
        "claude: the slot holds another account or could not verify this account; sign in to this account again",
        ClaudeFailureClass::AccessRefused});
}

// Takes the system text already unescaped, since the writer escapes it again. The fixed id "init"
// is the one claude_conversation_open waits for, so the two must stay the same.
ClaudeResult<void> claude_initialize_request_write(ClaudeSession& session, std::string_view system)
{
    claude_writer_reset(session);
    json::JsonWriter& w = session.writer;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "type", "control_request");
    json::jsonw_member_string(w, "request_id", "init");
    json::jsonw_key(w, "request");
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "subtype", "initialize");
    json::jsonw_key(w, "sdkMcpServers");
    json::jsonw_begin_array(w);
    json::jsonw_string(w, "c");
    json::jsonw_end_array(w);
    // Without a system text the member is left out entirely instead of being sent empty.
    if (!system.empty()) {
        json::jsonw_key(w, "systemPrompt");
        json::jsonw_begin_array(w);
        json::jsonw_string(w, system);
        json::jsonw_end_array(w);
    }
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    return claude_line_write(session);
}

// Tells whether a message answers tool calls. String content cannot, and content that is neither
// string nor array is an error. Once a result is found the remaining elements are walked but their
// types are not read.
ClaudeResult<bool> claude_content_has_tool_result(std::string_view content)
{
    const char kind = json_raw_kind(content);
    if (kind == '"')
        return false;
    if (kind != '[')
        return std::unexpected(json_error_at(content));
    bool found = false;
    QUARNEL_TRY(each_raw_element(content, [&](std::string_view element) -> ClaudeResult<void> {
        if (!found && QUARNEL_TRY(type_of(element)) == "tool_result")
            found = true;
        return {};
    }));
    return found;
}

// Writes blocks into an array the caller has opened. Each block is rebuilt from its type and its
// text or source alone, so other members are dropped, as are tool blocks and blocks lacking that
// one member. Text goes over as raw JSON, which keeps its escapes exactly as they came.
ClaudeResult<void> claude_user_content_copy(json::JsonWriter& w, std::string_view content)
{
    const char kind = json_raw_kind(content);
    const auto text_block = [&](std::string_view raw) {
        json::jsonw_begin_object(w);
        json::jsonw_member_string(w, "type", "text");
        json::jsonw_key(w, "text");
        json::jsonw_raw(w, raw);
        json::jsonw_end_object(w);
    };
    if (kind == '"') {
        text_block(content);
        return {};
    }
    if (kind != '[')
        return std::unexpected(json_error_at(content));
    return each_raw_element(content, [&](std::string_view element) -> ClaudeResult<void> {
        if (json_raw_kind(element) == '"') {
            text_block(element);
            return {};
        }
        const std::string type = QUARNEL_TRY(type_of(element));
        if (type == "text") {
            if (auto text = QUARNEL_TRY(json_object_get_raw(element, "text")))
                text_block(*text);
        } else if (type == "image" || type == "document") {
            if (auto source = QUARNEL_TRY(json_object_get_raw(element, "source"))) {
                json::jsonw_begin_object(w);
                json::jsonw_member_string(w, "type", type);
                json::jsonw_key(w, "source");
                json::jsonw_raw(w, *source);
                json::jsonw_end_object(w);
            }
        }
        return {};
    });
}

ClaudeResult<std::string> claude_history_record(const std::vector<std::string_view>& messages, bool with_last)
{
    std::string record(RECORD_OPEN);
    // Without the last message the list must not be empty, because the size is unsigned and 0 - 1
    // wraps around. Three messages give two flattened ones here, and the third is left for the
    // caller to send.
    const size_t flattened = with_last ? messages.size() : messages.size() - 1;
    for (size_t i = 0; i < flattened; ++i)
        QUARNEL_TRY(message_flatten(record, messages[i]));
    record += RECORD_CLOSE;
    return record;
}

// Gives a fresh child a history it did not live through, as one user line; the messages must not
// be empty. For user, assistant, user the first two become the record and the last follows as real
// blocks, attachments included.
ClaudeResult<void> claude_history_handover_write(ClaudeSession& session, const std::vector<std::string_view>& messages)
{
    const std::string_view last = QUARNEL_TRY(json_object_get_raw(messages.back(), "content")).value_or("[]");
    // A tool result in the last message answers a call this child never made, so it cannot be sent
    // as an answer. The whole message then joins the record as text, and no live blocks follow it.
    const bool joins = QUARNEL_TRY(claude_content_has_tool_result(last));
    const std::string record = QUARNEL_TRY(claude_history_record(messages, joins));
    claude_writer_reset(session);
    json::JsonWriter& w = session.writer;
    user_line_open(w);
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "type", "text");
    json::jsonw_member_string(w, "text", record);
    json::jsonw_end_object(w);
    if (!joins)
        QUARNEL_TRY(claude_user_content_copy(w, last));
    user_line_close(w);
    return claude_line_write(session);
}

ClaudeResult<void> claude_set_model_send(ClaudeSession& session, std::string_view model)
{
    // Both sides are compared in their escaped form. An empty model means the request named none,
    // and the session keeps the one it has.
    if (model.empty() || model == session.current_model)
        return {};
    const std::string id = claude_control_request_open(session, "set_model");
    json::jsonw_member_string(session.writer, "model", claude_unescape(model));
    // claude_control_request_open leaves the request and the line around it open; these two calls
    // close them.
    json::jsonw_end_object(session.writer);
    json::jsonw_end_object(session.writer);
    QUARNEL_TRY(claude_line_write(session));
    QUARNEL_TRY(claude_await_control_response(session, id, false));
    // Stored only after claude has answered, so a failed change is not taken for done and the next
    // call sends it again.
    session.current_model = std::string(model);
    return {};
}

ClaudeResult<void> claude_effort_send(ClaudeSession& session, std::string_view effort)
{
    // A request without an effort sets "low" instead of keeping the former value: after a turn at
    // "high" it causes a new settings line.
    if (effort.empty())
        effort = "low";
    if (effort == session.current_effort)
        return {};
    const std::string id = claude_control_request_open(session, "apply_flag_settings");
    json::jsonw_key(session.writer, "settings");
    json::jsonw_begin_object(session.writer);
    json::jsonw_member_string(session.writer, "effortLevel", claude_unescape(effort));
    json::jsonw_end_object(session.writer);
    json::jsonw_end_object(session.writer);
    json::jsonw_end_object(session.writer);
    QUARNEL_TRY(claude_line_write(session));
    QUARNEL_TRY(claude_await_control_response(session, id, false));
    session.current_effort = std::string(effort);
    return {};
}

ClaudeResult<void> claude_fast_mode_send(ClaudeSession& session, bool fast)
{
    if (fast == session.current_fast)
        return {};
    const std::string id = claude_control_request_open(session, "apply_flag_settings");
    json::jsonw_key(session.writer, "settings");
    json::jsonw_begin_object(session.writer);
    json::jsonw_member_bool(session.writer, "fastMode", fast);
    json::jsonw_end_object(session.writer);
    // Three objects are open here: the settings, the request and the line itself.
    json::jsonw_end_object(session.writer);
    json::jsonw_end_object(session.writer);
    QUARNEL_TRY(claude_line_write(session));
    QUARNEL_TRY(claude_await_control_response(session, id, false));
    session.current_fast = fast;
    return {};
}

// The order matters. The session's texts are set before the first line goes out, the account is
// checked before any message content is sent, and model, effort and speed are settled before the
// message that starts the turn. An error on the way returns at once with conversation_started
// already true, so that flag does not prove that the opening succeeded.
ClaudeResult<void> claude_conversation_open(ClaudeSession& session, const ClaudeRequestView& request)
{
    session.conversation_started = true;
    session.interrupted = false;
    session.system_text = std::string(request.system);
    session.stored_tools = std::string(request.tools);
    session.tools_text = std::string(request.tools);
    QUARNEL_TRY(claude_initialize_request_write(session, request.system.empty() ? "" : claude_unescape(request.system)));
    const std::string answer = QUARNEL_TRY(claude_await_control_response(session, "init", true));
    QUARNEL_TRY(claude_account_check(claude_account_info_read(answer), session.expected_account));
    // The sequence is 0 while the new record is made, and the old record is removed only after
    // that. The session thus points at no record or at its new one, not at the one being removed.
    const uint64_t previous = std::exchange(session.registry_sequence, 0);
    session.registry_sequence = claude_session_registry_record(
        session.account, answer, state::config_dir_from_env(state::ProcessEnv()), session.capability_scope);
    claude_session_registry_remove(previous);
    session.scope_stamp = claude_registry_scope_sync(session.registry_sequence, session.capability_scope);
    QUARNEL_TRY(claude_set_model_send(session, request.model));
    QUARNEL_TRY(claude_effort_send(session, request.effort));
    QUARNEL_TRY(claude_fast_mode_send(session, request.fast));
    if (request.messages.empty())
        return std::unexpected(ClaudeError{"claude: a request without messages", ClaudeFailureClass::Failed});
    if (request.messages.size() == 1)
        return claude_user_message_send(session, request.messages.front());
    return claude_history_handover_write(session, request.messages);
}

// Sends a message of a conversation under way. Without tool results it becomes one user line. With
// them, its text goes first as a line of its own, and the results are then matched to pending
// calls until each one is answered.
ClaudeResult<void> claude_user_message_send(ClaudeSession& session, std::string_view message)
{
    const std::string_view content = QUARNEL_TRY(json_object_get_raw(message, "content")).value_or("[]");
    const char kind = json_raw_kind(content);
    std::vector<ToolResult> results;
    std::vector<Part> parts;
    if (kind == '[') {
        QUARNEL_TRY(each_raw_element(content, [&](std::string_view element) -> ClaudeResult<void> {
            const std::string type = json_raw_kind(element) == '"' ? std::string("text") : QUARNEL_TRY(type_of(element));
            if (type == "tool_result") {
                ToolResult result;
                result.id = std::string(QUARNEL_TRY(json_object_get_string_raw(element, "tool_use_id")).body);
                result.content = QUARNEL_TRY(json_object_get_raw(element, "content")).value_or("\"\"");
                // Only the literal true marks an error; a missing member or any other value counts
                // as success.
                result.is_error = QUARNEL_TRY(json_object_get_raw(element, "is_error")) == std::optional<std::string_view>("true");
                results.push_back(result);
            } else {
                parts.push_back({type, element});
            }
            return {};
        }));
    } else if (kind != '"') {
        return std::unexpected(json_error_at(content));
    }
    json::JsonWriter& w = session.writer;
    if (results.empty()) {
        claude_writer_reset(session);
        user_line_open(w);
        QUARNEL_TRY(claude_user_content_copy(w, content));
        user_line_close(w);
        return claude_line_write(session);
    }
    bool any_text = false;
    for (const Part& part : parts)
        any_text = any_text || part.type == "text";
    if (any_text) {
        claude_writer_reset(session);
        user_line_open(w);
        for (const Part& part : parts) {
            if (part.type != "text")
                continue;
            std::optional<std::string_view> text =
                json_raw_kind(part.raw) == '"' ? std::optional(part.raw) : QUARNEL_TRY(json_object_get_raw(part.raw, "text"));
            if (!text)
                continue;
            json::jsonw_begin_object(w);
            json::jsonw_member_string(w, "type", "text");
            json::jsonw_key(w, "text");
            json::jsonw_raw(w, *text);
            json::jsonw_end_object(w);
        }
        user_line_close(w);
        QUARNEL_TRY(claude_line_write(session));
    }
    // Attachments cannot go with the text line above, so they are copied and travel with the last
    // tool answer.
    std::vector<std::pair<std::string, std::string>> extra;
    for (const Part& part : parts)
        if (part.type != "text")
            extra.emplace_back(part.type, std::string(part.raw));
    auto clock = std::chrono::steady_clock::now();
    while (!results.empty()) {
        bool answered = false;
        // Either side may come first: a result waits until claude has asked for it, and a pending
        // call without a result stays in the list. The order of the answers follows the pending
        // calls, not the results in the message.
        for (size_t c = 0; c < session.pending.size() && !answered; ++c)
            for (size_t r = 0; r < results.size(); ++r) {
                if (session.pending[c].tool_use_id != results[r].id)
                    continue;
                // Copied because the erasures below would destroy the elements. Both are removed
                // before the answer is written, so a failed write does not leave a call that looks
                // unanswered.
                const PendingToolCall call = session.pending[c];
                const ToolResult result = results[r];
                session.pending.erase(session.pending.begin() + std::ptrdiff_t(c));
                results.erase(results.begin() + std::ptrdiff_t(r));
                // The results are tested after the erasure, so only the last one carries the
                // attachments. With two results and one image, the first answer has no extra and
                // the second has the image.
                QUARNEL_TRY(claude_mcp_tool_answer(session, call, result.content, result.is_error,
                                                   results.empty() ? extra : decltype(extra){}));
                clock = std::chrono::steady_clock::now();
                answered = true;
                break;
            }
        if (answered)
            continue;
        // Checked between reads, so it does not cut short a read that is under way. Lines other
        // than control requests do not restart the clock, so a child that sends only those still
        // runs into the limit.
        if (std::chrono::steady_clock::now() - clock >= RESULTS_WAIT)
            return std::unexpected(ClaudeError{"claude stopped asking for tool results", ClaudeFailureClass::Failed});
        if (QUARNEL_TRY(read_while_results_due(session)))
            clock = std::chrono::steady_clock::now();
    }
    return {};
}

// Stops the running turn and leaves the session ready for the next one. The interrupt goes out
// first, then each pending call is answered so that claude is not left waiting for a tool, and
// finally the output is read up to the turn's result.
ClaudeResult<void> claude_turn_interrupt(ClaudeSession& session, std::string_view content)
{
    const std::string id = claude_control_request_open(session, "interrupt");
    json::jsonw_end_object(session.writer);
    json::jsonw_end_object(session.writer);
    QUARNEL_TRY(claude_line_write(session));

    std::vector<std::pair<std::string, std::string>> results;
    const char kind = json_raw_kind(content);
    if (kind == '[') {
        QUARNEL_TRY(each_raw_element(content, [&](std::string_view element) -> ClaudeResult<void> {
            if (QUARNEL_TRY(type_of(element)) != "tool_result")
                return {};
            const std::string use_id(QUARNEL_TRY(json_object_get_string_raw(element, "tool_use_id")).body);
            results.emplace_back(use_id, std::string(QUARNEL_TRY(json_object_get_raw(element, "content")).value_or("\"\"")));
            return {};
        }));
    } else if (kind != '"') {
        return std::unexpected(json_error_at(content));
    }
    // A copy, because the loop erases from the session's list as it goes.
    const std::vector<PendingToolCall> calls = session.pending;
    for (const PendingToolCall& taken : calls) {
        // The inner quotes make this a raw JSON string, the same form as the contents collected
        // above. It is used for calls the caller brought no result for; results that match no
        // pending call are dropped.
        std::string answer = "\"the turn was stopped\"";
        for (const auto& [use_id, result] : results)
            if (use_id == taken.tool_use_id) {
                answer = result;
                break;
            }
        std::optional<size_t> index = QUARNEL_TRY(pending_index(session, taken.tool_use_id));
        while (!index) {
            (void)QUARNEL_TRY(read_while_results_due(session));
            index = QUARNEL_TRY(pending_index(session, taken.tool_use_id));
        }
        const PendingToolCall call = session.pending[*index];
        session.pending.erase(session.pending.begin() + std::ptrdiff_t(*index));
        // Sent as an error even when a real result was found, since the turn was stopped.
        QUARNEL_TRY(claude_mcp_tool_answer(session, call, answer, true, {}));
    }
    // Reads off what is left of the stopped turn, so that its lines are not taken for the next
    // answer. Requests still have to be answered here, rate-limit readings are kept, and other
    // lines are dropped. There is no time limit in this loop; it ends with the result line or a
    // failed read.
    for (;;) {
        QUARNEL_TRY(claude_read_next(session));
        const std::string line_copy = session.line;
        ClaudeLine line = claude_line_parse(session, line_copy);
        if (line.kind == ClaudeLineKind::ControlRequest)
            QUARNEL_TRY(claude_control_request_answer(session, line.request_id, line.raw));
        else if (line.kind == ClaudeLineKind::RateLimitEvent)
            claude_rate_limits_note(session, line.raw);
        else if (line.kind == ClaudeLineKind::Result)
            break;
    }
    // Cleared so that an event from the stopped turn does not count as seen in the next one.
    session.rate_limit_seen = false;
    (void)id;
    return {};
}

} // namespace quarnel::accounts
