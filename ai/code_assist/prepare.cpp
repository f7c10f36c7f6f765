#include "ai/code_assist/prepare.h"

#include <algorithm>
#include <array>

#include "ai/http/error_body.h"
#include "json/reader.h"
#include "json/text.h"
#include "json/writer.h"
#include "platform/file.h"
#include "text/char_class.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::ai::code_assist {

namespace {

constexpr std::string_view THINKING_LEVEL = "\"thinkingLevel\":\"";
constexpr std::string_view THINKING_BUDGET = "\"thinkingBudget\":";
constexpr std::string_view EMPTY_THINKING_CONFIG = "\"thinkingConfig\":{}";

// What the service keeps from the first request of a continued conversation.
constexpr auto CONTINUATION_DROPPED = text::pack_texts([] {
    return std::array<std::string_view, 6>{
        "tools", "contents", "generationConfig", "generation_config", "systemInstruction", "system_instruction"};
});

// The end of the string value whose body starts at `from`: just past its closing quote.
std::optional<size_t> string_value_end(std::string_view text, size_t from)
{
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::nullopt;
}

std::optional<size_t> integer_value_end(std::string_view text, size_t from)
{
    size_t i = from;
    if (i < text.size() && text[i] == '-')
        ++i;
    const size_t digits = i;
    while (i < text.size() && text::is_ascii_digit(text[i]))
        ++i;
    if (i == digits)
        return std::nullopt;
    return i;
}

// Cuts the last occurrence of `member` whose value ends where `value_end` says.
template <class ValueEnd>
std::string cut_last(std::string body, std::string_view member, ValueEnd value_end)
{
    const size_t at = body.rfind(member);
    if (at == std::string::npos)
        return body;
    const std::optional<size_t> end = value_end(body, at + member.size());
    if (!end)
        return body;
    return json_cut_member(body, at, *end);
}

} // namespace

std::string json_cut_member(std::string_view text, size_t start, size_t end)
{
    if (end < text.size() && text[end] == ',')
        ++end;
    else if (start != 0 && text[start - 1] == ',')
        --start;
    std::string out;
    out.reserve(text.size() - (end - start));
    out.append(text.substr(0, start)).append(text.substr(end));
    return out;
}

std::string thinking_settings_removed(std::string body)
{
    body = cut_last(std::move(body), THINKING_LEVEL, string_value_end);
    body = cut_last(std::move(body), THINKING_BUDGET, integer_value_end);
    return cut_last(std::move(body), EMPTY_THINKING_CONFIG,
                    [](std::string_view, size_t from) { return std::optional<size_t>(from); });
}

std::optional<std::string> continuation_members_dropped(std::string_view body)
{
    if (!http::json_member_raw(body, "continuationToken"))
        return std::nullopt;
    json::JsonReader reader(body);
    std::string members;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const bool dropped = !text::utf8_is_valid(key.bytes) ||
                             std::find(CONTINUATION_DROPPED.begin(), CONTINUATION_DROPPED.end(), key.bytes) !=
                                 CONTINUATION_DROPPED.end();
        if (dropped)
            return json::json_skip_value(reader);
        return json::json_append_raw_value(members, key.bytes, reader);
    });
    if (!walked)
        return std::nullopt;
    return "{" + members + "}";
}

std::string code_assist_request_id(int64_t unix_ns, uint64_t counter)
{
    return "quarnel-req-" + std::to_string(unix_ns < 0 ? 0 : unix_ns) + "-" + std::to_string(counter);
}

std::string code_assist_envelope(const CodeAssistSession& session, std::string_view body,
                                 std::string_view request_id)
{
    json::JsonWriter w;
    w.buffer.reserve(body.size() + 512);
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "model");
    json::jsonw_string_bytes(w, session.model);
    json::jsonw_key(w, "project");
    json::jsonw_string_bytes(w, session.project);
    json::jsonw_key(w, "userAgent");
    json::jsonw_string(w, "antigravity");
    json::jsonw_key(w, "requestType");
    json::jsonw_string(w, "agent");
    json::jsonw_key(w, "requestId");
    json::jsonw_string_bytes(w, request_id);
    if (session.user_prompt_id && !session.user_prompt_id->empty()) {
        json::jsonw_key(w, "userPromptId");
        json::jsonw_string_bytes(w, *session.user_prompt_id);
    }
    if (session.use_credits) {
        json::jsonw_key(w, "enabledCreditTypes");
        json::jsonw_begin_array(w);
        json::jsonw_string(w, "GOOGLE_ONE_AI");
        json::jsonw_end_array(w);
    }
    json::jsonw_key(w, "request");

    const std::string_view trimmed = text::trim_ascii_white_space(body);
    const bool with_session = session.session_id && !session.session_id->empty() && trimmed.size() >= 2 &&
                              trimmed.front() == '{' && trimmed.back() == '}' &&
                              !http::json_member_raw(trimmed, "sessionId");
    if (!with_session) {
        json::jsonw_raw(w, body);
    } else {
        // The body's own members stay as written; the id goes in as its last member.
        json::jsonw_raw(w, trimmed.substr(0, trimmed.size() - 1));
        w.comma_pending = !text::trim_ascii_white_space(trimmed.substr(1, trimmed.size() - 2)).empty();
        json::jsonw_key(w, "sessionId");
        json::jsonw_string_bytes(w, *session.session_id);
        w.buffer.push_back('}');
        w.comma_pending = true;
    }
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

std::string code_assist_prepare(CodeAssistSession& session, std::string_view body, int64_t unix_ns)
{
    session.last_consumed_credits.reset();
    session.last_remaining_credits.reset();
    session.last_trace_id.reset();
    ++session.request_counter;
    const std::string request_id = code_assist_request_id(unix_ns, session.request_counter);

    std::string request(body);
    if (session.model_has_effort_suffix)
        request = thinking_settings_removed(std::move(request));
    if (auto slim = continuation_members_dropped(request))
        request = std::move(*slim);
    return code_assist_envelope(session, request, request_id);
}

std::string code_assist_prepare(CodeAssistSession& session, std::string_view body)
{
    return code_assist_prepare(session, body, platform::wall_clock_ns());
}

} // namespace quarnel::ai::code_assist
