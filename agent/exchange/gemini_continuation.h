// agent/exchange/gemini_continuation.h: a Gemini generateContent answer whose stream broke
// off is asked for again with the text received so far as its continuation token, so the model
// goes on where it stopped; at most four sends per break, waiting between them. Used on the thread
// that runs the dialect turn; the send's chunks are decoded by the caller's sink.
#pragma once

#include "ai/dialects/gemini_stream.h"
#include "ai/turn_stream.h"
#include "agent/connection_result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr uint32_t CONTINUATION_SENDS = 4;

// What the continuation needs of its dialect turn.
struct ContinuationContext {
    // Sends a body; its chunks go to the turn's decoder. `bytes_arrived` is set when any came.
    std::function<ConnResult<void>(std::string_view body, bool& bytes_arrived)> send;
    // Waits; false when the person stopped the run meanwhile.
    std::function<bool(std::chrono::seconds wait)> wait;
    // The person's stop flag (raised: no further send).
    std::function<bool()> stopped;
    // The Retry-After value of the connection's last answer, when it kept one.
    std::function<std::optional<uint32_t>()> retry_after;
};

// The text of the answer's text blocks so far, in block order.
std::string stream_answer_text(const ai::TurnStreamState& state);

// A provider that does not take the continuation token answers again from the start: the text of
// a continued answer that repeats the answer so far from its first byte is neither shown nor kept
// twice. While the new text matches the beginning of the old one it is held; once it repeated all
// of it, the held part is dropped and the new answer goes on where the old one stopped (it
// replaces it); at the first difference, the held part goes on as new text (a true continuation).
struct ContinuationRepeat {
    std::string old;    // the answer so far, as the continued request carries it
    size_t matched = 0; // bytes of it the new text repeated so far
    bool decided = false;
    std::string scratch;
};

// Starts the filter over for a continuation send that carries `text`.
void continuation_repeat_reset(ContinuationRepeat& repeat, std::string text);
// Passes one decoded event of a continuation send on to `next`, holding or dropping repeated text.
void continuation_repeat_event(ContinuationRepeat& repeat, const ai::StreamEvent& event,
                               const ai::StreamEventSink& next);

// Adds the output counted so far to the counters carried into the continued answer's usage.
void gemini_partial_usage_carry(ai::GeminiStreamState& decoder);

// The request body with the text so far as its continuation token: a first token is appended,
// a later one replaces the previous token.
std::string continuation_body(std::string_view body, std::string_view text);

// Up to four sends of `body`, which carries `text` as its token. A failed send is tried again only
// while it reads as passing; when more text arrived meanwhile the token grows to it, and a send
// that brought bytes but no new text ends the attempts. Waits: the Retry-After value, else 2, 4
// and 8 seconds, at most 15.
ConnResult<void> gemini_continuation_send(ai::TurnStreamState& state, ai::GeminiStreamState& decoder,
                                          std::string body, std::string text, const ContinuationContext& context);

// After a send that ended: while the answer broke off (the decoder's break mark, read and
// cleared) with text received, and neither the person stopped nor the answer degenerated or ends
// in a loop, the answer is continued. Success, or the failure of a continuation send.
ConnResult<void> gemini_continuation_resume(ai::TurnStreamState& state, ai::GeminiStreamState& decoder,
                                            std::string_view request_body, const ContinuationContext& context);

} // namespace quarnel::agent
