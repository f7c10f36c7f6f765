// ai/cursor/run_errors.cpp: the end-of-stream error decision and the refusal texts.
#include "ai/cursor/run_errors.h"

#include <array>
#include <string>

#include "ai/usage.h"
#include "text/ascii.h"
#include "text/packed_texts.h"

namespace quarnel::ai::cursor {

namespace {

constexpr auto CODE_NAMES = text::pack_texts([] { return std::array<std::string_view, 16>{
    "canceled",          "unknown",   "invalid_argument", "deadline_exceeded", "not_found",    "already_exists",
    "permission_denied", "resource_exhausted", "failed_precondition", "aborted",  "out_of_range", "unimplemented",
    "internal",          "unavailable", "data_loss",      "unauthenticated"}; });

struct RefusalText {
    std::string_view before;
    std::string_view after;
};
constexpr RefusalText LIMIT_EN{"Cursor refused the run: the account's Agent usage limit is reached (",
                               "); wait for the limit to reset or change the plan"};
constexpr RefusalText LIMIT_RU{"Cursor отказал в запуске: исчерпан лимит Agent аккаунта (",
                               "); дождитесь сброса лимита или смените план"};
constexpr RefusalText API_EN{"Cursor refused the run: ", "; the Agent API is not enabled for this account or model"};
constexpr RefusalText API_RU{"Cursor отказал в запуске: ", "; Agent API не включён для этого аккаунта или модели"};

json::JsonRawStr errors_raw(std::string_view text) { return {text, false}; }

// The refusal reaches the person as the answer's last text block, then the answer stops Blocked.
CursorStreamOutcome refuse(const RefusalText& text, std::string_view message,
                           CursorBlockTracker& blocks, const CursorEventSink& sink)
{
    cursor_answer_start(blocks, sink);
    cursor_block_close(blocks, sink);
    // Text blocks of one answer are shown joined: after text already shown, the refusal stands
    // apart as a paragraph of its own instead of running on from the cut-off answer.
    std::string notice = blocks.text_shown ? "\n\n" : "";
    notice += text.before;
    notice += message;
    notice += text.after;
    const uint32_t index = blocks.opened++;
    sink.events(stream_event_block_start(StreamBlockKind::Text, index));
    sink.events(stream_event_text(StreamEventType::TextDelta, index, errors_raw(notice)));
    sink.events(stream_event_block_stop(index));
    sink.events(stream_event_message_delta(static_cast<uint8_t>(StopReason::Blocked), Usage{}));
    return CursorStreamOutcome::Refused;
}

} // namespace

std::string_view connect_code_name(uint8_t code) { return code < CODE_NAMES.size() ? CODE_NAMES[code] : "unknown"; }

std::optional<uint8_t> connect_code_of(std::string_view name)
{
    for (size_t i = 0; i < CODE_NAMES.size(); ++i)
        if (CODE_NAMES[i] == name)
            return static_cast<uint8_t>(i);
    return std::nullopt;
}

void cursor_answer_start(CursorBlockTracker& blocks, const CursorEventSink& sink)
{
    if (blocks.started)
        return;
    blocks.started = true;
    sink.events(stream_event_message_start(errors_raw(sink.model), Usage{}));
}

void cursor_block_close(CursorBlockTracker& blocks, const CursorEventSink& sink)
{
    if (!blocks.open_index)
        return;
    sink.events(stream_event_block_stop(*blocks.open_index));
    blocks.open_index.reset();
}

CursorErrorResult cursor_end_stream_error(uint8_t code, std::string_view message, bool prompt_in_field_8,
                                          bool& retry_signal, CursorBlockTracker& blocks,
                                          const CursorEventSink& sink)
{
    const std::string low = text::ascii_lower(message);
    const bool not_enabled = low.find("not enabled") != std::string::npos;
    if (prompt_in_field_8 && blocks.opened == 0 && !blocks.open_index &&
        low.find("custom system prompt") != std::string::npos && not_enabled) {
        retry_signal = true;
        return CursorStreamOutcome::RetryWithoutCustomPrompt;
    }
    if (code == CONNECT_CODE_UNAUTHENTICATED)
        return std::unexpected(http::TransportError::http_status(401, std::string(message)));
    if (code == CONNECT_CODE_RESOURCE_EXHAUSTED)
        return refuse(sink.russian ? LIMIT_RU : LIMIT_EN, message, blocks, sink);
    if (not_enabled)
        return refuse(sink.russian ? API_RU : API_EN, message, blocks, sink);
    return std::unexpected(http::TransportError::bad_answer("Cursor: " + std::string(connect_code_name(code)) + ": " +
                                                         std::string(message)));
}

void cursor_finish_cancelled(CursorBlockTracker& blocks, const CursorEventSink& sink)
{
    cursor_block_close(blocks, sink);
    cursor_answer_start(blocks, sink);
    sink.events(stream_event_message_delta(static_cast<uint8_t>(StopReason::Cancelled), Usage{}));
}

} // namespace quarnel::ai::cursor
