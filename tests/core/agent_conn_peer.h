// tests/core/agent_conn_peer.h: a Python HTTP server on loopback standing in for a model
// provider: it answers each POST with the next scripted status and streamed body and keeps
// every request's path, headers and body for the test to read.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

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
    explicit ModelHost(std::vector<ModelAnswer> answers);
    ~ModelHost();
    std::string url(const std::string& path) const;
    // Stops the host and gives the requests it received, in order.
    std::vector<ModelRequest> requests();

private:
    TempDir m_dir;
    std::thread m_thread;
    std::string m_err;
    int m_port = 0;
    bool m_joined = false;
    std::vector<ModelRequest> m_requests;
};

// Server-sent events of a Chat Completions answer streaming `text`, then usage and [DONE].
std::string chat_sse_answer(const std::vector<std::string>& pieces);
// Server-sent events of an Anthropic Messages answer streaming `pieces` as one text block.
std::string anthropic_sse_answer(const std::vector<std::string>& pieces);

} // namespace quarnel::test
