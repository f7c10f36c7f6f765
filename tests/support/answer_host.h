// tests/support/answer_host.h: a Python HTTP server on loopback standing in for a remote service
// (a model provider, a sign-in service, a model-list service): each request gets the next
// scripted answer (the last one again once the script has run out) or the answer of its path,
// and every request is kept for the test to read.
#pragma once

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quarnel::test {

struct HostAnswer {
    int status = 200;
    std::string content_type = "application/json";
    // Sent as it is; written "base64:" and URL-safe Base64, or "hex:" and hexadecimal digits, it
    // is sent decoded.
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

    // The value of a header (name lower-cased); empty when it was not sent.
    std::string header(const std::string& name) const;
};

class AnswerHost {
public:
    explicit AnswerHost(const std::vector<HostAnswer>& answers);
    // The paths of `routes` by route, every other request the next of `answers`: a request the
    // program may or may not make (a catalog's refresh) takes none of the answers meant for others.
    AnswerHost(const std::vector<HostAnswer>& answers, const std::map<std::string, HostAnswer>& routes);
    // Answers by path (query included); any other path gets 404 "no route".
    explicit AnswerHost(const std::map<std::string, HostAnswer>& routes);
    ~AnswerHost();
    AnswerHost(const AnswerHost&) = delete;
    AnswerHost& operator=(const AnswerHost&) = delete;
    std::string url(const std::string& path) const;
    // Stops the host and gives the requests it received, in order.
    const std::vector<HostRequest>& requests();

private:
    void start(const std::string& config);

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
