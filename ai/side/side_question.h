// ai/side/side_question.h: the side question step: the person's /btw question, asked while the
// work goes on, sent with the earlier side questions over the session's connection in its own
// dialect, with at most six exchanges of read-only tools inside the working directory. Runs on
// the side question's own thread; the cancel flag is shared with the asker.
#pragma once

#include "ai/dialects/provider_request.h"
#include "ai/http/deadline.h"
#include "ai/side/side_messages.h"
#include "ai/stream/side_exchange.h"
#include "ai/stream/wire_dialect.h"
#include "ai/usage.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

inline constexpr size_t SIDE_MAX_EXCHANGES = 6;
// The most bytes the answer of all exchanges together holds.
inline constexpr size_t SIDE_ANSWER_CAP = 16384;
inline constexpr std::chrono::seconds SIDE_EXCHANGE_TIME_LIMIT{120};

inline constexpr std::string_view TEXT_SIDE_PROTOCOL_CHANGED =
    "the side-question connection changed protocol; ask again on the current model";
inline constexpr std::string_view TEXT_SIDE_NO_WIRE = "this provider's wire takes no side question";
inline constexpr std::string_view TEXT_SIDE_NO_REQUEST = "there is no request of this session to ask aside from yet";

// What the asker gives: the session's side questions so far, the new one, and the last request
// of the session as it was sent.
struct SideQuestion {
    std::vector<SideExchange> earlier;
    std::string question;
    std::string body;          // the last request's body
    size_t messages_end = 0;   // where its messages array ends in `body`
    WireDialect dialect = WireDialect::AnthropicMessages; // the dialect `body` is written in
    std::optional<RequestControls> controls;             // the last request's controls
};

// Receives the answer: on the event-stream roads the data of one event per call.
using SideChunkSink = std::function<void(std::string_view bytes)>;

// The session's connection as the side question uses it, in the order it is called.
class SideConnection {
public:
    virtual ~SideConnection() = default;
    // Makes the connection ready for a request; a failure's text.
    virtual std::optional<std::string> preflight() = 0;
    // None for a connection without a wire dialect (the Cursor back end).
    virtual std::optional<WireDialect> wire_dialect() = 0;
    // Lets the connection choose its headers (the anthropic-beta values) as for that request.
    virtual void apply_request_options(const RequestControls& controls) = 0;
    // The read loop ends when the flag is set.
    virtual void set_cancel_flag(const http::SharedFlag& flag) = 0;
    // One request; the answer goes to the sink. A failure's text.
    virtual std::optional<std::string> send_request(std::string_view body, std::chrono::nanoseconds time_limit,
                                                    const SideChunkSink& sink) = 0;
};

struct SideToolOutcome {
    std::string text;
    bool is_error = false;
};

// Runs one tool call that passed the side question's checks.
class SideToolRunner {
public:
    virtual ~SideToolRunner() = default;
    virtual SideToolOutcome run(std::string_view name, std::string_view arguments) = 0;
};

// Present when the session lets side questions use tools.
struct SideToolContext {
    std::filesystem::path working_dir;
    SideToolRunner* runner = nullptr; // must be set; borrowed for the step
};

struct SideQuestionResult {
    std::string answer;               // gathered over the exchanges
    std::optional<std::string> error; // why the step ended early; the answer so far stays
    Usage usage;                      // the exchanges' sum
    std::optional<std::string> tool_attempt; // the tool whose call ended an exchange
};

// Runs the step and fills `result`. The answer reaches the listener piece by piece as it
// streams; the listener is also told once that the model thinks, and the name of each allowed
// tool before it runs. Setting the cancel flag ends the step with the answer gathered; the step
// also sets it itself to end an exchange whose answer is full or whose model called a tool it
// may not.
void side_question_step(SideQuestionResult& result, SideConnection& connection, const SideQuestion& question,
                        const SideToolContext* tools, const http::SharedFlag& cancel, SideListener listener);

// Takes a trailing follow-ups block out of an answer text (the tagged block, else a bare array
// on the last line), as the turn's answer does; the text stays as it is when there is none.
void side_follow_ups_strip(std::string& text);

} // namespace quarnel::ai
