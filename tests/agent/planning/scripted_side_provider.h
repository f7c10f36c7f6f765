// tests/agent/planning/scripted_side_provider.h: a SessionProvider that records each body it is
// sent and answers from a script (a chat completions or Anthropic stream of a text, or a failure).
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/session_provider.h"
#include "json/writer.h"

namespace quarnel::test {

// Replaces a real connection with a script, so that a test can look at what was sent and choose
// what comes back. A test fills the provider's public fields with these answers, and each send
// records its body and limit, then takes the answer at the front. A set `failure` is returned as
// the error and `text` is not streamed; otherwise `text` goes to the sink as a finished stream in
// the chosen dialect.
struct ScriptedAnswer {
    std::string text;
    std::optional<std::string> failure;
};

// The result includes the surrounding quotes and has its special characters escaped, so the stream
// texts below join it in without quotes of their own.
inline std::string scripted_json_text(std::string_view text)
{
    json::JsonWriter writer;
    json::jsonw_string(writer, text);
    return writer.buffer;
}

class ScriptedSideProvider final : public agent::SessionProvider {
public:
    // Decides both what the caller is told and which stream is written: Anthropic events for
    // AnthropicMessages, chat completions for any other value.
    ai::WireDialect dialect = ai::WireDialect::ChatCompletions;
    std::optional<std::string> preflight_failure;
    // Used from the front. The last answer stays and repeats for further requests, and an empty
    // script answers with an empty text.
    std::deque<ScriptedAnswer> answers;
    // Grows together with `limits`, one entry per send. Failed sends are recorded too, so an empty
    // list proves that nothing was sent.
    std::vector<std::string> bodies;
    std::vector<agent::TimeLimit> limits;
    std::vector<ai::http::SharedFlag> cancel_flags;
    // Returned whatever model is asked for; when unset, the provider has no record to offer.
    std::optional<agent::ConnectionCapabilities> capabilities;
    // Called while a request is on the wire, before it answers.
    std::function<void()> during_send;

    ai::WireDialect wire_dialect() override { return dialect; }
    std::optional<std::string> preflight() override { return preflight_failure; }
    std::optional<agent::ConnectionCapabilities> model_capabilities(std::string_view) override { return capabilities; }
    void apply_request_options(const ai::RequestControls&) override {}
    std::optional<std::string> send_request(std::string_view body, agent::TimeLimit limit, const agent::ChunkSink& sink) override
    {
        bodies.emplace_back(body);
        limits.push_back(limit);
        if (during_send)
            during_send();
        // The script is read after `during_send` has run, so that callback can still change the
        // answer to the request in progress.
        ScriptedAnswer answer;
        if (!answers.empty()) {
            answer = answers.front();
            if (answers.size() > 1)
                answers.pop_front();
        }
        // A failure ends the request before the sink gets its first event.
        if (answer.failure)
            return answer.failure;
        const std::string text = scripted_json_text(answer.text);
        if (dialect == ai::WireDialect::AnthropicMessages) {
            sink(R"({"type":"message_start","message":{"model":"m","usage":{"input_tokens":7,"output_tokens":1}}})");
            sink(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
            sink(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + text + "}}");
            sink(R"({"type":"content_block_stop","index":0})");
            sink(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})");
            sink(R"({"type":"message_stop"})");
        } else {
            sink(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":)" + text + "}}]}");
            sink(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":7,"completion_tokens":3}})");
        }
        return std::nullopt;
    }
    // Refuses with a fixed text, so a caller has to go through send_request.
    std::optional<std::string> lead_turn(const agent::RequestParts&, ai::StreamEventSink) override
    {
        return std::string(agent::TEXT_LEADS_NO_TURN);
    }
    void set_cancel_flag(const ai::http::SharedFlag& flag) override { cancel_flags.push_back(flag); }
    void reserved_hook(uint64_t) override {}
    void warm_up() override {}
    void set_response_head_limit(agent::TimeLimit) override {}
    std::optional<std::string> swap_text(std::optional<std::string>) override { return std::nullopt; }
    uint64_t reserved_count() override { return 0; }
};

} // namespace quarnel::test
