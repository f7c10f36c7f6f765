// tests/core/agent_loop_peer.h: a Python model provider on loopback for whole turns of the agent
// loop: each POST gets the next scripted status, headers and streamed body; every request body is
// kept for the test. Also the streamed answers of both dialects a turn needs.
#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quarnel::test {

struct LoopAnswer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // besides content-type and length
    std::string content_type = "text/event-stream";
};

class LoopHost {
public:
    explicit LoopHost(std::vector<LoopAnswer> answers);
    ~LoopHost();
    std::string url(const std::string& path) const;
    // Stops the host and gives the request bodies it received, in order.
    std::vector<std::string> bodies();

private:
    TempDir m_dir;
    std::thread m_thread;
    std::string m_err;
    int m_port = 0;
    bool m_joined = false;
    std::vector<std::string> m_bodies;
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

std::string json_quote(const std::string& text);

} // namespace quarnel::test
