// tests/agent/agent_loop_peer.h: the shared answer host as a model provider for whole turns of the
// agent loop: each POST gets the next scripted status, headers and streamed body; every request
// body is kept for the test. Also the streamed answers of both dialects a turn needs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/answer_host.h"

namespace quarnel::test {

struct LoopAnswer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // besides content-type and length
    std::string content_type = "text/event-stream";
};

class LoopHost {
public:
    explicit LoopHost(const std::vector<LoopAnswer>& answers);
    std::string url(const std::string& path) const { return m_host.url(path); }
    // Stops the host and gives the request bodies it received, in order.
    std::vector<std::string> bodies();

private:
    AnswerHost m_host;
};

// How an answer ends.
enum class AnswerEnd { Stop, Length, ToolCall, Refusal };

// A Chat Completions answer: text pieces, then (for ToolCall) one call, and the finish reason.
std::string chat_answer(const std::vector<std::string>& pieces, AnswerEnd end = AnswerEnd::Stop,
                        const std::string& call_id = "", const std::string& call_name = "",
                        const std::string& call_args = "", unsigned long long prompt_tokens = 11);
// An Anthropic Messages answer of the same shape.
std::string anthropic_answer(const std::vector<std::string>& pieces, AnswerEnd end = AnswerEnd::Stop,
                             const std::string& call_id = "", const std::string& call_name = "",
                             const std::string& call_args = "", unsigned long long input_tokens = 5);


} // namespace quarnel::test
