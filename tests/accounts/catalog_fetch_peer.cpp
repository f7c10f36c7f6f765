// tests/accounts/catalog_fetch_peer.cpp: the model-list service's routes in the shared host's form.
#include "tests/accounts/catalog_fetch_peer.h"

namespace quarnel::test {

namespace {

std::map<std::string, HostAnswer> host_routes(const std::map<std::string, std::pair<int, std::string>>& routes)
{
    std::map<std::string, HostAnswer> out;
    for (const auto& [path, answer] : routes)
        out[path] = {answer.first, "application/json", answer.second, {}};
    return out;
}

} // namespace

CatalogPeer::CatalogPeer(const std::map<std::string, std::pair<int, std::string>>& routes) : m_host(host_routes(routes))
{
}

std::vector<CatalogPeerRequest> CatalogPeer::requests()
{
    std::vector<CatalogPeerRequest> out;
    for (const HostRequest& sent : m_host.requests()) {
        CatalogPeerRequest request{sent.method, sent.path, {}, sent.body};
        size_t from = 0;
        while (from < sent.headers.size()) {
            const size_t end = std::min(sent.headers.find('\n', from), sent.headers.size());
            const std::string line = sent.headers.substr(from, end - from);
            if (const size_t colon = line.find(": "); colon != std::string::npos)
                request.headers[line.substr(0, colon)] = line.substr(colon + 2);
            from = end + 1;
        }
        out.push_back(std::move(request));
    }
    return out;
}

} // namespace quarnel::test
