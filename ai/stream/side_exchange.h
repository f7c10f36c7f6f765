// ai/stream/side_exchange.h: the stream path of a side exchange (the person's side question,
// asked while a turn runs): its chunk decoder, its event sink with a capped answer and a tool-call
// guard, and the text that wraps each side question; used on the thread that reads the side
// exchange's answer, except the abort flag, which its read loop watches.
#pragma once

#include "ai/stream/decode.h"
#include "ai/stream/deliver.h"
#include "ai/stream_event.h"
#include "ai/turn_stream.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::ai {

enum class SideOutputKind : uint8_t {
    ThinkingNotice, // the model is thinking; sent once, no text
    AnswerText,     // a piece of the answer
    ToolCall,       // the side question runs a read-only tool; the text is its name
};

struct SideListener {
    void* context = nullptr;
    void (*receive)(void* context, SideOutputKind kind, std::string_view text) = nullptr;
};

// The side exchange's record of its answer.
struct SideStep {
    std::string answer;
    size_t answer_cap = 0; // the most bytes `answer` may hold
    bool done = false;     // the answer is complete or cut
    bool thinking_noticed = false;
    bool tools_allowed = false; // when clear, a tool call ends the exchange
    // The tool the model tried to call, or "a tool" when its name was not valid text.
    std::optional<std::string> tool_attempt;
    // Shared with the exchange's read loop, which stops when it is set.
    std::atomic<bool>* abort = nullptr;
    SideListener listener;
};

// The sink context of one side exchange.
struct SideSink {
    TurnStreamState& state;
    SideStep& step;
};

// The chunk callback's context.
struct SideStreamContext {
    StreamDecodeState& decode;
    WireDialect dialect;
    SideSink& sink;
};

// Decodes one chunk as the turn's path does; dialects without a side decoder (Gemini
// Interactions, the option picker, Devin) yield nothing.
void side_stream_decode(SideStreamContext& context, std::string_view chunk);

// Applies one event and shows its visible text through side_event_react; no Started record.
void side_stream_deliver(SideSink& sink, const StreamEvent& event);


// What the side answer makes of an event, or of a piece of visible text.
void side_event_react(SideStep& step, const StreamEvent& event);
void side_event_react(SideStep& step, std::string_view piece);

// Appends a piece of answer text and shows it, within `answer_cap`: a piece that does not fit is
// cut back to a character boundary (an empty piece is shown when nothing fits) and ends the
// exchange, as does an answer that reaches the cap.
void side_answer_append(SideStep& step, std::string_view piece);

// The fixed block that tells the model how to answer a side question, followed by the question
// trimmed of white space.
std::string side_question_wrap(std::string_view question);

inline constexpr std::string_view SIDE_QUESTION_BLOCK =
    "<btw>\n"
    "A side question from the person, asked aside while the work goes on (/btw). Answer it briefly \xE2\x80\x94 a few "
    "sentences, a short list at most \xE2\x80\x94 from what this conversation already holds. If the code or history "
    "must be looked at, only read, grep, find, symbol, outline, git, memory_search, session_search and inject run "
    "here, inside the working directory, for a few calls at most; no other tool will run. Do not go on with the "
    "work: this answer is shown to the person alone and does not join the conversation.\n"
    "</btw>\n"
    "\n";

} // namespace quarnel::ai
