// tests/cli/oauth_host.h: a Python HTTP server on loopback standing in for a sign-in service:
// it answers each POST (or GET) with the next scripted status and body and records what it was
// sent.
#pragma once

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quarnel::test {

class OAuthHost {
public:
    // (status, body) for each request in turn; a body written "base64:" and URL-safe
    // Base64 is sent decoded.
    explicit OAuthHost(std::vector<std::pair<int, std::string>> answers);
    ~OAuthHost();
    std::string url(const std::string& path) const;
    // Stops the host and gives one JSON line per request: [path, content-type, body], with the
    // authorization header as a fourth member when one was sent.
    std::vector<std::string> requests();

private:
    TempDir m_dir;
    std::thread m_thread;
    std::string m_out;
    std::string m_err;
    int m_port = 0;
    bool m_joined = false;
};

} // namespace quarnel::test
