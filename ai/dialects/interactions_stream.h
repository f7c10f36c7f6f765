// ai/dialects/interactions_stream.h: decodes the server-sent event payloads of a streamed Gemini
// Interactions answer into stream events, checking their order strictly; one state per answer,
// used on the thread that reads the stream.
#pragma once

#include "ai/stream_event.h"
#include "ai/usage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

// A function call being streamed; its arguments are shown only once the interaction completes,
// because they may still be replaced by argument pieces until then.
struct InteractionsCall {
    std::string id;   // decoded, valid UTF-8, not empty
    std::string name; // decoded, valid UTF-8, not empty
    // Raw JSON as given at the step's start, or the decoded pieces appended so far.
    std::string arguments;
    // `arguments` still are the ones the step started with.
    bool initial_arguments = true;
};

enum class InteractionsStepKind : uint8_t {
    ModelOutput = 0,
    Thought = 1,
    FunctionCall = 2,
};

struct InteractionsStep {
    std::optional<InteractionsCall> call; // function-call steps only
    uint32_t index = 0;                   // the provider's step index, also the block index
    bool stopped = false;
    bool signature_seen = false; // a thought signature was delivered for this step
    InteractionsStepKind kind = InteractionsStepKind::ModelOutput;
};

// What one answer has shown so far. Created empty; dropped with the answer.
struct InteractionsStreamState {
    // The last usage report; the reports are totals and replace each other.
    Usage usage;
    // In the order they started, which is increasing index order.
    std::vector<InteractionsStep> steps;
    // Decoded; empty until the interaction was created.
    std::string interaction_id;
    // Reused to decode argument pieces.
    std::string scratch;
    // A failure was reported; every later payload is ignored.
    bool failed = false;
    // Set when the interaction completed (a StopReason); any later event is out of order.
    uint8_t stop_reason = STOP_REASON_NONE;
};

// The type of every StreamError this decoder yields, and its three messages.
inline constexpr std::string_view INTERACTIONS_ERROR_TYPE = "gemini_interactions";
inline constexpr std::string_view INTERACTIONS_INVALID = "Invalid Gemini Interactions stream.";
inline constexpr std::string_view INTERACTIONS_UNSUPPORTED = "Unsupported Gemini Interactions status or step.";
inline constexpr std::string_view INTERACTIONS_FAILED = "Gemini Interactions reported a stream failure.";

// Decodes one event's data and hands the events it stands for to the sink, in order. A payload
// that breaks the stream's order or cannot be read yields one StreamError and ends the answer:
// from then on payloads are ignored. "[DONE]" is ignored. Event texts borrow the payload or the
// state and live for the call only.
void gemini_interactions_event_decode(InteractionsStreamState& state, std::string_view payload,
                                      StreamEventSink sink);

// The id of the interaction the answer completed, which the next request continues from; none
// when the answer did not complete or failed.
std::optional<std::string> interactions_completed_id(const InteractionsStreamState& state);

} // namespace quarnel::ai
