// tests/cli/oauth_host.h: a stand-in sign-in service on loopback: it answers each POST (or GET)
// with the next scripted status and body and records what it was sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/answer_host.h"

namespace quarnel::test {

class OAuthHost {
public:
    // (status, body) for each request in turn; a body written "base64:" and URL-safe
    // Base64 is sent decoded.
    explicit OAuthHost(const std::vector<std::pair<int, std::string>>& answers);
    std::string url(const std::string& path) const { return m_host.url(path); }
    // Stops the host and gives one JSON line per request: [path, content-type, body], with the
    // authorization header as a fourth member when one was sent.
    std::vector<std::string> requests();

private:
    AnswerHost m_host;
};

} // namespace quarnel::test
