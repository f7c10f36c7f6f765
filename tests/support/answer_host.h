// tests/support/answer_host.h: a Python HTTP server on loopback standing in for a remote service
// (a model provider, a sign-in service): each request gets the next scripted answer, the last
// one again once the script has run out, and every request is kept for the test to read.
#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quarnel::test {

struct HostAnswer {
    int status = 200;
    std::string content_type = "application/json";
    // Sent as it is; written "base64:" and URL-safe Base64, it is sent decoded.
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // besides type, length and close
};

struct HostRequest {
    std::string method;
    std::string path;
    std::string headers; // "name: value" lines, names lower-cased, in arrival order
    std::string body;
    // The request as the JSON array [path, content-type, body], with the authorization header
    // as a fourth member when one was sent (Python's json.dumps form).
    std::string summary;
};

class AnswerHost {
public:
    explicit AnswerHost(const std::vector<HostAnswer>& answers);
    ~AnswerHost();
    AnswerHost(const AnswerHost&) = delete;
    AnswerHost& operator=(const AnswerHost&) = delete;
    std::string url(const std::string& path) const;
    // Stops the host and gives the requests it received, in order.
    const std::vector<HostRequest>& requests();

private:
    TempDir m_dir;
    std::thread m_thread;
    std::string m_err;
    int m_port = 0;
    bool m_joined = false;
    std::vector<HostRequest> m_requests;
};

// A JSON string literal of the text (control characters as \u00XX).
std::string json_quote(const std::string& text);

} // namespace quarnel::test
