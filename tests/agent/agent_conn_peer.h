// tests/agent/agent_conn_peer.h: the shared answer host standing in for a model provider: it
// answers each POST with the next scripted status and streamed body and keeps every request's
// path, headers and body for the test to read.
#pragma once

#include <string>
#include <vector>

#include "tests/support/answer_host.h"

namespace quarnel::test {

struct ModelAnswer {
    int status = 200;
    std::string content_type = "text/event-stream";
    std::string body;
};

struct ModelRequest {
    std::string path;
    std::string headers; // "name: value" lines, names lower-cased, in arrival order
    std::string body;
};

class ModelHost {
public:
    explicit ModelHost(const std::vector<ModelAnswer>& answers);
    std::string url(const std::string& path) const { return m_host.url(path); }
    // Stops the host and gives the requests it received, in order.
    std::vector<ModelRequest> requests();

private:
    AnswerHost m_host;
};

// Server-sent events of a Chat Completions answer streaming `text`, then usage and [DONE].
std::string chat_sse_answer(const std::vector<std::string>& pieces);
// Server-sent events of an Anthropic Messages answer streaming `pieces` as one text block.
std::string anthropic_sse_answer(const std::vector<std::string>& pieces);

} // namespace quarnel::test
