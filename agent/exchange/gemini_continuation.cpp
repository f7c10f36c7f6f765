#include "agent/exchange/gemini_continuation.h"

#include "ai/prompt_split.h"
#include "ai/usage.h"
#include "agent/dialect_turn.h"
#include "agent/exchange/transient_failure.h"
#include "json/reader.h"
#include "json/writer.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

constexpr std::string_view TOKEN_MEMBER = ",\"continuationToken\":";
constexpr uint32_t LONGEST_WAIT_SECONDS = 15;

} // namespace

std::string stream_answer_text(const ai::TurnStreamState& state)
{
    std::string text;
    for (const ai::StreamBlock& block : state.blocks)
        if (block.kind == ai::StreamBlockKind::Text)
            text += block.text;
    return text;
}

void continuation_repeat_reset(ContinuationRepeat& repeat, std::string text)
{
    repeat.old = std::move(text);
    repeat.matched = 0;
    repeat.decided = repeat.old.empty();
}

void continuation_repeat_event(ContinuationRepeat& repeat, const ai::StreamEvent& event,
                               const ai::StreamEventSink& next)
{
    if (repeat.decided || event.type != ai::StreamEventType::TextDelta) {
        next(event);
        return;
    }
    const std::string piece = json::json_raw_text(event.text1);
    const std::string_view left = std::string_view(repeat.old).substr(repeat.matched);
    const size_t common = static_cast<size_t>(
        std::mismatch(piece.begin(), piece.end(), left.begin(), left.end()).first - piece.begin());
    if (common == piece.size() && common < left.size()) {
        repeat.matched += common; // the beginning again, so far
        return;
    }
    repeat.decided = true;
    if (common == left.size()) {
        // The whole answer came again: what follows it goes on from the text already there.
        repeat.scratch = piece.substr(common);
    } else {
        repeat.scratch = repeat.old.substr(0, repeat.matched);
        repeat.scratch += piece;
    }
    if (repeat.scratch.empty())
        return;
    ai::StreamEvent released = event;
    released.text1 = json::JsonRawStr{repeat.scratch, false};
    next(released);
}

void gemini_partial_usage_carry(ai::GeminiStreamState& decoder)
{
    decoder.carried_output = ai::saturating_add(decoder.carried_output, decoder.max_output);
    decoder.carried_reasoning = ai::saturating_add(decoder.carried_reasoning, decoder.max_reasoning);
    decoder.max_output = 0;
    decoder.max_reasoning = 0;
}

std::string continuation_body(std::string_view body, std::string_view text)
{
    const size_t at = body.rfind(TOKEN_MEMBER);
    if (at == std::string_view::npos)
        return ai::request_body_with_continuation_token(body, text);
    // What stays before the old token may itself end in a brace of an inner object: the new token
    // goes right where the old one stood.
    json::JsonWriter w;
    w.buffer.reserve(at + text.size() + 24);
    w.buffer.append(body.substr(0, at));
    w.buffer.append(TOKEN_MEMBER);
    json::jsonw_string_bytes(w, text);
    w.buffer.push_back('}');
    return std::move(w.buffer);
}

ConnResult<void> gemini_continuation_send(ai::TurnStreamState& state, ai::GeminiStreamState& decoder,
                                          std::string body, std::string text, const ContinuationContext& context)
{
    for (uint32_t attempt = 1;; ++attempt) {
        bool bytes_arrived = false;
        ConnResult<void> sent = context.send(body, bytes_arrived);
        if (sent)
            return sent;
        if (attempt >= CONTINUATION_SENDS || context.stopped()
            || !stream_failure_is_transient(connection_error_text(sent.error())))
            return sent;
        std::string now = stream_answer_text(state);
        if (now != text) {
            gemini_partial_usage_carry(decoder);
            body = continuation_body(body, now);
            text = std::move(now);
        } else if (bytes_arrived) {
            return sent;
        }
        const std::optional<uint32_t> retry_after = context.retry_after();
        const uint32_t seconds =
            std::min(retry_after ? *retry_after : 2u << (attempt - 1), LONGEST_WAIT_SECONDS);
        if (!context.wait(std::chrono::seconds(seconds)))
            return sent;
    }
}

ConnResult<void> gemini_continuation_resume(ai::TurnStreamState& state, ai::GeminiStreamState& decoder,
                                            std::string_view request_body, const ContinuationContext& context)
{
    while (!context.stopped() && !state.stopped) {
        const bool broke_off = std::exchange(decoder.continuation, false);
        std::string text = stream_answer_text(state);
        if (!broke_off || text.empty())
            return {};
        gemini_partial_usage_carry(decoder);
        if (turn_blocks_degenerate(state))
            return {};
        std::string body = continuation_body(request_body, text);
        if (ConnResult<void> sent = gemini_continuation_send(state, decoder, std::move(body), std::move(text), context);
            !sent)
            return sent;
    }
    return {};
}

} // namespace quarnel::agent
