// agent/agy/input.cpp: the request body read against the transcript, strictly where the text
// delivered to agy is concerned and leniently for the history summary.
#include "agent/agy/input.h"

#include <algorithm>
#include <array>

#include "json/reader.h"
#include "json/writer.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent::agy {

namespace {

// Turns one request body into the input for a turn, judged against the transcript of what was
// delivered before. The top-level members are read once, with the messages kept as a raw slice;
// that slice is then split, and the transcript's state decides which elements are compared
// strictly, summed up leniently or passed over. The accepted input is joined into one text and
// wrapped as a one-line JSON record, and appending the finished turn to the transcript gives the
// next read something to compare with. Failures travel as return values: mostly InvalidStream for
// malformed JSON, NotDelegable for content beyond plain text and ConversationChanged for a
// mismatch with the transcript.
constexpr auto EFFORTS = text::pack_texts([] {
    return std::array<std::string_view, 5>{"low", "medium", "high", "xhigh", "max"};
});

AgyFailure failure(AgyErrorCode code) { return AgyFailure{code, {}, {}}; }

// The comparison is exact, so "high" passes while "High" and an empty word do not.
bool is_effort(std::string_view word) { return std::ranges::find(EFFORTS, word) != EFFORTS.end(); }

using Read = std::variant<std::string, AgyFailure>;

// A JSON string's decoded text: escapes decoded strictly, UTF-8 checked.
std::optional<std::string> text_decode(json::JsonReader& reader)
{
    auto raw = json::json_read_string(reader);
    if (!raw)
        return std::nullopt;
    std::string out;
    if (raw->has_backslash) {
        if (!json::json_unescape_strict_into(raw->bytes, out))
            return std::nullopt;
    } else {
        out.assign(raw->bytes);
    }
    // Checked after unescaping, so that both the copied and the unescaped form pass through the
    // same test.
    if (!text::utf8_is_valid(out))
        return std::nullopt;
    return out;
}

// A member whose value must be a string.
std::optional<std::string> body_string(json::JsonReader& reader)
{
    // Tests the type before anything is consumed; callers turn the empty result into
    // InvalidStream, so a null or a number in a string member fails the whole read.
    if (reader.peek() != '"')
        return std::nullopt;
    return text_decode(reader);
}

// Blocks of text (system blocks and strict message content): appended to `texts`.
std::optional<AgyFailure> text_blocks(json::JsonReader& reader, std::vector<std::string>& texts)
{
    // The returned optional holds the failure, so nullopt means success. An empty array succeeds
    // and adds nothing, which is fine for system texts but is refused later by strict_message.
    if (!json::json_begin_array(reader))
        return failure(AgyErrorCode::InvalidStream);
    while (true) {
        auto more = json::json_array_has_next(reader);
        if (!more)
            return failure(AgyErrorCode::InvalidStream);
        if (!*more)
            return std::nullopt;
        if (reader.peek() != '{' || !json::json_begin_object(reader))
            return failure(AgyErrorCode::NotDelegable);
        std::optional<std::string> type;
        std::optional<std::string> text;
        while (true) {
            auto key = json::json_next_key(reader);
            if (!key)
                return failure(AgyErrorCode::InvalidStream);
            if (!*key)
                break;
            // Only type, text and cache_control are accepted. An image block, say, is refused at
            // its first other member, before its type is even compared.
            if (json::json_key_equals(**key, "type") || json::json_key_equals(**key, "text")) {
                const bool is_type = json::json_key_equals(**key, "type");
                auto value = body_string(reader);
                if (!value)
                    return failure(AgyErrorCode::InvalidStream);
                (is_type ? type : text) = std::move(*value);
            } else if (json::json_key_equals(**key, "cache_control")) {
                // The value must still be consumed, or the reader would not stand at the next key.
                if (!json::json_skip_value(reader))
                    return failure(AgyErrorCode::InvalidStream);
            } else {
                return failure(AgyErrorCode::NotDelegable);
            }
        }
        // Judged only once the object is closed, because the members may come in either order. A
        // missing type also compares unequal to "text", while an empty text is accepted.
        if (type != "text" || !text)
            return failure(AgyErrorCode::NotDelegable);
        texts.push_back(std::move(*text));
    }
}

// A text given as one string or as blocks, in place of what `texts` held; any other value fails
// with `other`.
std::optional<AgyFailure> text_or_blocks(json::JsonReader& reader, std::vector<std::string>& texts, AgyErrorCode other)
{
    // Because of this a repeated member replaces the earlier one instead of adding to it.
    texts.clear();
    if (reader.peek() == '[')
        return text_blocks(reader, texts);
    // The code differs by caller: a number as system gives InvalidStream, a number as content
    // gives NotDelegable.
    if (reader.peek() != '"')
        return failure(other);
    auto value = text_decode(reader);
    if (!value)
        return failure(AgyErrorCode::InvalidStream);
    texts.push_back(std::move(*value));
    return std::nullopt;
}

// The strict form of a message: role and content only.
struct StrictMessage {
    std::string role;
    std::vector<std::string> parts;
};

// Reads one message whose text must be known exactly, and demands the given role. Any member
// besides role and content refuses the message, since dropping it would silently lose part of what
// was said.
std::variant<StrictMessage, AgyFailure> strict_message(json::JsonReader& reader, std::string_view role)
{
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return failure(AgyErrorCode::InvalidStream);
    StrictMessage message;
    bool has_content = false;
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return failure(AgyErrorCode::InvalidStream);
        if (!*key)
            break;
        if (json::json_key_equals(**key, "role")) {
            auto value = body_string(reader);
            if (!value)
                return failure(AgyErrorCode::InvalidStream);
            message.role = std::move(*value);
        } else if (json::json_key_equals(**key, "content")) {
            has_content = true;
            if (auto failed = text_or_blocks(reader, message.parts, AgyErrorCode::NotDelegable))
                return *failed;
        } else {
            return failure(AgyErrorCode::NotDelegable);
        }
    }
    // Content given as "" yields one empty part and passes; content given as [] yields no parts
    // and is refused.
    if (!has_content || message.parts.empty())
        return failure(AgyErrorCode::NotDelegable);
    // Compared after the content, so a message that has both a wrong role and non-text content
    // reports NotDelegable, not ConversationChanged.
    if (message.role != role)
        return failure(AgyErrorCode::ConversationChanged);
    return message;
}

// One earlier message as a history line ("User: ..." / "Assistant: ..."), or nothing.
std::variant<std::string, AgyFailure> lenient_line(std::string_view raw)
{
    // Lenient about meaning, not about syntax: unknown members, blocks and value types are
    // skipped, but JSON that cannot be read still fails the turn.
    json::JsonReader reader(raw);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return failure(AgyErrorCode::InvalidStream);
    std::string role;
    bool is_user = false;
    std::string text;
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return failure(AgyErrorCode::InvalidStream);
        if (!*key)
            break;
        // A role that is not a string fails this condition and falls through to the final skip,
        // leaving is_user as it was.
        if (json::json_key_equals(**key, "role") && reader.peek() == '"') {
            auto value = json::json_read_string(reader);
            if (!value)
                return failure(AgyErrorCode::InvalidStream);
            is_user = json::json_raw_text(*value) == "user";
        } else if (json::json_key_equals(**key, "content")) {
            const int next = reader.peek();
            if (next == '"') {
                auto value = json::json_read_string(reader);
                if (!value)
                    return failure(AgyErrorCode::InvalidStream);
                text = json::json_raw_text(*value);
            } else if (next == '[') {
                (void)json::json_begin_array(reader);
                std::vector<std::string> pieces;
                while (true) {
                    auto more = json::json_array_has_next(reader);
                    if (!more)
                        return failure(AgyErrorCode::InvalidStream);
                    if (!*more)
                        break;
                    // Stray array elements that are not objects are passed over, where text_blocks
                    // would refuse them.
                    if (reader.peek() != '{') {
                        if (!json::json_skip_value(reader))
                            return failure(AgyErrorCode::InvalidStream);
                        continue;
                    }
                    (void)json::json_begin_object(reader);
                    std::string type;
                    std::string block_text;
                    while (true) {
                        auto inner = json::json_next_key(reader);
                        if (!inner)
                            return failure(AgyErrorCode::InvalidStream);
                        if (!*inner)
                            break;
                        const bool is_type = json::json_key_equals(**inner, "type");
                        // The type test sits in the condition so that a "text" member holding,
                        // say, null goes to the skip branch and is still consumed.
                        if ((is_type || json::json_key_equals(**inner, "text")) && reader.peek() == '"') {
                            auto value = json::json_read_string(reader);
                            if (!value)
                                return failure(AgyErrorCode::InvalidStream);
                            (is_type ? type : block_text) = json::json_raw_text(*value);
                        } else if (!json::json_skip_value(reader)) {
                            return failure(AgyErrorCode::InvalidStream);
                        }
                    }
                    // Decided after the block is closed, since type may follow text. Tool blocks
                    // leave only a marker, so the text "ok" followed by a tool_use becomes
                    // "ok\n[tool]"; other types, and empty texts, leave no trace.
                    if (type == "text" && !block_text.empty())
                        pieces.push_back(std::move(block_text));
                    else if (type == "tool_use" || type == "tool_result" || type == "server_tool_use" ||
                             type == "web_search_tool_result")
                        pieces.push_back("[tool]");
                }
                for (size_t i = 0; i < pieces.size(); ++i)
                    text += (i ? "\n" : "") + pieces[i];
            } else if (!json::json_skip_value(reader)) {
                return failure(AgyErrorCode::InvalidStream);
            }
        } else if (!json::json_skip_value(reader)) {
            return failure(AgyErrorCode::InvalidStream);
        }
    }
    (void)role;
    // An empty result is not a failure; the caller leaves such a message out of the history.
    if (text.empty())
        return std::string();
    // Anything but the role "user" is labelled as the assistant, a missing role included.
    return std::string(is_user ? "User: " : "Assistant: ") + text;
}

// What body_read gathers in one pass. The messages member is only a view, so the request body must
// outlive this struct.
struct BodyParts {
    std::optional<std::string> model;
    std::vector<std::string> system;
    std::optional<std::string> effort;
    bool has_messages = false;
    std::string_view messages; // the raw array
};

// Reads output_config for its effort alone and skips its other members. A null object, a null
// effort and an absent effort all end the same way, with no effort set.
std::optional<AgyFailure> output_config_read(json::JsonReader& reader, std::optional<std::string>& effort)
{
    if (reader.peek() == 'n') {
        if (!json::json_read_null(reader))
            return failure(AgyErrorCode::InvalidStream);
        effort.reset();
        return std::nullopt;
    }
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return failure(AgyErrorCode::InvalidStream);
    // Starts afresh, so that a second output_config without an effort does not keep the value of
    // the first.
    effort.reset();
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return failure(AgyErrorCode::InvalidStream);
        if (!*key)
            return std::nullopt;
        if (json::json_key_equals(**key, "effort")) {
            if (reader.peek() == 'n') {
                if (!json::json_read_null(reader))
                    return failure(AgyErrorCode::InvalidStream);
                effort.reset();
                continue;
            }
            auto value = body_string(reader);
            if (!value)
                return failure(AgyErrorCode::InvalidStream);
            effort = std::move(*value);
        } else if (!json::json_skip_value(reader)) {
            return failure(AgyErrorCode::InvalidStream);
        }
    }
}

// Reads the whole top level and sorts its members three ways: used, known but ignored, and
// refused. Nothing is judged about the model name or the messages yet; that is left to
// agy_turn_input_read.
std::variant<BodyParts, AgyFailure> body_read(std::string_view body)
{
    json::JsonReader reader(body);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return failure(AgyErrorCode::InvalidStream);
    BodyParts parts;
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return failure(AgyErrorCode::InvalidStream);
        if (!*key)
            break;
        const json::JsonRawStr& name = **key;
        if (json::json_key_equals(name, "model")) {
            auto value = body_string(reader);
            if (!value)
                return failure(AgyErrorCode::InvalidStream);
            parts.model = std::move(*value);
        } else if (json::json_key_equals(name, "system")) {
            if (auto failed = text_or_blocks(reader, parts.system, AgyErrorCode::InvalidStream))
                return *failed;
        } else if (json::json_key_equals(name, "messages")) {
            if (reader.peek() != '[')
                return failure(AgyErrorCode::InvalidStream);
            // Only the extent of the array is taken here. How each message is to be read depends
            // on the transcript, which this function does not see.
            auto raw = json::json_read_raw_value(reader);
            if (!raw)
                return failure(AgyErrorCode::InvalidStream);
            parts.has_messages = true;
            parts.messages = *raw;
        } else if (json::json_key_equals(name, "output_config")) {
            if (auto failed = output_config_read(reader, parts.effort))
                return *failed;
        } else if (json::json_key_equals(name, "speed") || json::json_key_equals(name, "tools") ||
                   json::json_key_equals(name, "stream") || json::json_key_equals(name, "thinking") ||
                   json::json_key_equals(name, "metadata") || json::json_key_equals(name, "max_tokens") ||
                   json::json_key_equals(name, "temperature")) {
            // These members are accepted but have no effect on the delegated turn.
            if (!json::json_skip_value(reader))
                return failure(AgyErrorCode::InvalidStream);
        } else {
            // An unknown member is refused rather than dropped, so a new request field is not lost
            // unnoticed; supporting one means adding it to a branch above.
            return failure(AgyErrorCode::NotDelegable);
        }
    }
    // Trailing white space is allowed, but a second value after the object, as in "{} {}", fails.
    reader.skip_whitespace();
    if (!reader.at_end())
        return failure(AgyErrorCode::InvalidStream);
    return parts;
}

} // namespace

// A lighter read than body_read: unknown members are skipped, the messages are not judged and text
// after the closing brace is not looked at. Passing here therefore does not mean that
// agy_turn_input_read will accept the body.
std::optional<AgyModelEffort> agy_request_model_read(std::string_view body)
{
    json::JsonReader reader(body);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    AgyModelEffort found;
    bool has_model = false;
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return std::nullopt;
        if (!*key)
            break;
        if (json::json_key_equals(**key, "model")) {
            auto value = body_string(reader);
            if (!value)
                return std::nullopt;
            found.model = std::move(*value);
            has_model = true;
        } else if (json::json_key_equals(**key, "output_config")) {
            // A value returned here is a failure, so the true branch is the error path.
            if (output_config_read(reader, found.effort))
                return std::nullopt;
        } else if (!json::json_skip_value(reader)) {
            return std::nullopt;
        }
    }
    // The name check also answers with a failure when it finds one. The effort is handed out as
    // written, without a test against the known words.
    if (!has_model || agy_model_name_check(found.model))
        return std::nullopt;
    return found;
}

namespace {

// The raw elements of the messages array.
std::optional<std::vector<std::string_view>> elements_of(std::string_view array)
{
    // The elements are split but not interpreted, so the newest message can be read before the
    // earlier ones. The views point into the request body.
    json::JsonReader reader(array);
    if (!json::json_begin_array(reader))
        return std::nullopt;
    std::vector<std::string_view> out;
    while (true) {
        auto more = json::json_array_has_next(reader);
        if (!more)
            return std::nullopt;
        if (!*more)
            return out;
        auto raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::nullopt;
        out.push_back(*raw);
    }
}

// Gives each element a reader of its own, which lets callers pick elements by index in whatever
// order they need.
std::variant<StrictMessage, AgyFailure> strict_at(std::string_view raw, std::string_view role)
{
    json::JsonReader reader(raw);
    return strict_message(reader, role);
}

} // namespace

// Refuses a missing name, a blank one, one that starts with '-' and one with control characters.
// Trimming serves only the blank test: a name with outer spaces passes and keeps them.
std::optional<AgyFailure> agy_model_name_check(const std::optional<std::string>& model)
{
    if (!model)
        return failure(AgyErrorCode::ModelNotFound);
    if (text::trim_unicode_white_space(*model).empty() || model->starts_with('-'))
        return failure(AgyErrorCode::ModelNotFound);
    for (size_t at = 0; at < model->size();) {
        const text::Utf8Step step = text::utf8_decode_at(*model, at);
        const char32_t cp = step.code_point;
        // Covers the C0 controls, DEL and the C1 controls. Working on code points matters here, as
        // U+0085 takes two bytes in UTF-8 and a byte test would also hit parts of ordinary
        // letters.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return failure(AgyErrorCode::ModelNotFound);
        // The fallback of 1 keeps the loop moving should a decode step report no length.
        at += step.length ? step.length : 1;
    }
    return std::nullopt;
}

// Copies what lies between the blocks and resumes after each closing tag. For
// "Hi\n<quarnel-follow-ups>x</quarnel-follow-ups>\n" the tag opens at 3, the line feed at 2 is
// left out, "Hi" is copied, and the last line feed is trimmed at the end.
std::string agy_strip_follow_ups(std::string_view answer)
{
    constexpr std::string_view OPEN = "<quarnel-follow-ups>";
    constexpr std::string_view CLOSE = "</quarnel-follow-ups>";
    std::string out;
    size_t at = 0;
    while (true) {
        const size_t open = answer.find(OPEN, at);
        if (open == std::string_view::npos)
            break;
        const size_t close = answer.find(CLOSE, open);
        // A block that is never closed stays in the text, tag included.
        if (close == std::string_view::npos)
            break;
        size_t keep_end = open;
        // The bound against at keeps the step back from reaching into text that an earlier round
        // has already consumed.
        if (keep_end > at && answer[keep_end - 1] == '\n')
            --keep_end;
        out.append(answer.substr(at, keep_end - at));
        at = close + CLOSE.size();
    }
    out.append(answer.substr(at));
    // Runs even when no block was found, so a plain answer with trailing line ends is reduced to
    // the same form on every pass.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Checks run from cheap to specific: body, model name, effort, messages, then the transcript. Its
// state picks one of three paths: take the newest message only, verify the delivered ones, or
// start with a history. Only after that are model and effort compared with those on record.
AgyInputResult agy_turn_input_read(std::string_view body, const AgyTranscript& transcript)
{
    auto read = body_read(body);
    if (auto* failed = std::get_if<AgyFailure>(&read))
        return *failed;
    BodyParts& parts = std::get<BodyParts>(read);
    if (auto failed = agy_model_name_check(parts.model))
        return *failed;
    const std::string& model = *parts.model;
    if (parts.effort) {
        if (!is_effort(*parts.effort))
            return failure(AgyErrorCode::ModelNotFound);
        // A model name may itself end in an effort word, and the two must agree: "m-high" with
        // effort "low" is refused, with "high" it passes. The lengths 3 to 6 span the known words,
        // from "low" to "medium". Without a requested effort the ending is not looked at.
        if (const size_t dash = model.rfind('-'); dash != std::string::npos) {
            const std::string_view tail = std::string_view(model).substr(dash + 1);
            if (tail.size() >= 3 && tail.size() <= 6 && is_effort(tail) && tail != *parts.effort)
                return failure(AgyErrorCode::ModelNotFound);
        }
    }
    if (!parts.has_messages)
        return failure(AgyErrorCode::ConversationChanged);
    auto elements = elements_of(parts.messages);
    if (!elements)
        return failure(AgyErrorCode::InvalidStream);

    AgyTurnInput input;
    input.model = model;
    input.system = std::move(parts.system);
    input.effort = parts.effort;
    // The newest message is read strictly on each path, as it is the text to be delivered. It must
    // come from the user; the parts are moved straight into the input.
    const auto take_last = [&](size_t index) -> std::optional<AgyFailure> {
        auto last = strict_at((*elements)[index], "user");
        if (auto* failed = std::get_if<AgyFailure>(&last))
            return *failed;
        input.message = std::move(std::get<StrictMessage>(last).parts);
        return std::nullopt;
    };

    // Nothing before the newest message is compared or summed up here. With 5 elements the
    // position is 4, which agy_transcript_append turns into the number of elements to skip next
    // time.
    if (transcript.last_only) {
        if (elements->empty())
            return failure(AgyErrorCode::ConversationChanged);
        if (auto failed = take_last(elements->size() - 1))
            return *failed;
        input.kind = AgyInputKind::Restart;
        input.position = elements->size() - 1;
    } else if (!transcript.messages.empty() || transcript.skip != 0 || transcript.continuing) {
        const size_t delivered = transcript.messages.size();
        // The request must hold the skipped elements, the delivered ones and exactly one new
        // message: skip 4 with 2 delivered needs 7. With nothing delivered yet, it needs just skip
        // + 1.
        if (elements->size() != transcript.skip + delivered + 1)
            return failure(AgyErrorCode::ConversationChanged);
        for (size_t i = 0; i < delivered; ++i) {
            // Delivered messages alternate starting with the user, so parity gives the expected
            // role.
            const bool user = i % 2 == 0;
            auto message = strict_at((*elements)[transcript.skip + i], user ? "user" : "assistant");
            if (auto* failed = std::get_if<AgyFailure>(&message))
                return *failed;
            std::vector<std::string> got = std::move(std::get<StrictMessage>(message).parts);
            // The transcript stores answers already stripped, so an echoed answer has to be
            // stripped the same way to match. User texts are compared untouched.
            if (!user)
                for (std::string& part : got)
                    part = agy_strip_follow_ups(part);
            // Compared part by part, so the same words split into blocks differently count as a
            // change: {"a", "b"} does not equal {"a\nb"}.
            if (got != transcript.messages[i])
                return failure(AgyErrorCode::ConversationChanged);
        }
        if (auto failed = take_last(elements->size() - 1))
            return *failed;
        input.kind = AgyInputKind::Continue;
    } else {
        if (elements->empty())
            return failure(AgyErrorCode::ConversationChanged);
        if (auto failed = take_last(elements->size() - 1))
            return *failed;
        if (elements->size() == 1) {
            input.kind = AgyInputKind::Continue;
        } else {
            std::string lines;
            // The bound leaves out the newest element, which take_last has already read.
            for (size_t i = 0; i + 1 < elements->size(); ++i) {
                auto line = lenient_line((*elements)[i]);
                if (auto* failed = std::get_if<AgyFailure>(&line))
                    return *failed;
                const std::string& text = std::get<std::string>(line);
                if (text.empty())
                    continue;
                lines += (lines.empty() ? "" : "\n") + text;
            }
            // When no earlier message yields a line there is no history at all, yet the turn still
            // counts as a restart, because the earlier elements must be skipped next time.
            if (!lines.empty())
                input.history = "<conversation-so-far>\n" + lines + "\n</conversation-so-far>";
            input.kind = AgyInputKind::Restart;
            input.position = elements->size() - 1;
        }
    }

    // No model on record means no turn has been recorded yet; the flag makes agy_input_content
    // send the system texts.
    if (!transcript.model) {
        input.new_conversation = true;
        return input;
    }
    if (*transcript.model != model)
        return failure(AgyErrorCode::ConversationChanged);
    // Reached only with an equal model. The optionals are compared whole, so going from no effort
    // to "high" is a change as well.
    if (transcript.effort != input.effort)
        return AgyEffortChanged{};
    return input;
}

// System texts go out only for a new conversation. With system {"S"}, no history and message {"a",
// "b"} the result is "S\n\na\nb": a blank line between the pieces, a single line feed between
// message parts.
std::string agy_input_content(const AgyTurnInput& input)
{
    std::vector<std::string> pieces;
    if (input.new_conversation) {
        std::string system;
        for (size_t i = 0; i < input.system.size(); ++i)
            system += (i ? "\n\n" : "") + input.system[i];
        pieces.push_back(std::move(system));
    }
    if (input.history)
        pieces.push_back(*input.history);
    std::string message;
    for (size_t i = 0; i < input.message.size(); ++i)
        message += (i ? "\n" : "") + input.message[i];
    pieces.push_back(std::move(message));
    std::string content;
    for (const std::string& piece : pieces) {
        // Skipping empty pieces avoids a leading or doubled blank line, for example when there are
        // no system texts.
        if (piece.empty())
            continue;
        if (!content.empty())
            content += "\n\n";
        content += piece;
    }
    return content;
}

std::string agy_input_record(std::string_view content)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "event");
    json::jsonw_string(w, "user");
    json::jsonw_key(w, "message");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "content");
    json::jsonw_string(w, content);
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    // Ends the record. JSON strings carry line feeds only in escaped form, so multi-line content
    // still fits on one line.
    w.buffer += '\n';
    // The explicit move is needed, as returning a member of a local object would otherwise copy
    // it.
    return std::move(w.buffer);
}

void agy_transcript_append(AgyTranscript& transcript, const AgyTurnInput& input, std::string_view answer)
{
    // The earlier elements of a restart are not stored, only counted. Starting with no stored
    // messages, a restart at position 4 adds two, so the next request must have 4 + 2 + 1 = 7
    // elements.
    if (input.kind == AgyInputKind::Restart)
        transcript.skip = input.position;
    transcript.last_only = false;
    transcript.continuing = false;
    // Fixed by the first recorded turn; later inputs have been compared with these values before
    // they get here.
    if (!transcript.model) {
        transcript.model = input.model;
        transcript.effort = input.effort;
    }
    // Both pushes belong together: they keep the user and assistant alternation that the parity
    // test in agy_turn_input_read relies on. The answer is stored as a single part.
    transcript.messages.push_back(input.message);
    transcript.messages.push_back({agy_strip_follow_ups(answer)});
}

} // namespace quarnel::agent::agy
