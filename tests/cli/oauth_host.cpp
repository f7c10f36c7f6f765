// tests/cli/oauth_host.cpp: the sign-in service's answers in the shared host's form.
#include "tests/cli/oauth_host.h"

namespace quarnel::test {

namespace {

std::vector<HostAnswer> host_answers(const std::vector<std::pair<int, std::string>>& answers)
{
    std::vector<HostAnswer> out;
    for (const auto& [status, body] : answers)
        out.push_back({status, "application/json", body, {}});
    return out;
}

} // namespace

OAuthHost::OAuthHost(const std::vector<std::pair<int, std::string>>& answers) : m_host(host_answers(answers)) {}

std::vector<std::string> OAuthHost::requests()
{
    std::vector<std::string> lines;
    for (const HostRequest& request : m_host.requests())
        lines.push_back(request.summary);
    return lines;
}

} // namespace quarnel::test
