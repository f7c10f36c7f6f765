// tests/accounts/catalog_fetch_peer.h: the shared answer host standing in for a provider's
// model-list service: it answers each request by its path (query included) and records what it
// was sent. Plain http, so only loopback addresses reach it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/answer_host.h"

namespace quarnel::test {

struct CatalogPeerRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;

    std::string header(const std::string& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class CatalogPeer {
public:
    // Path (with its query) to (status, body); any other path is answered 404 "no route". A body
    // written "hex:" and hexadecimal digits is sent as those bytes.
    explicit CatalogPeer(const std::map<std::string, std::pair<int, std::string>>& routes);

    std::string url(const std::string& path) const { return m_host.url(path); }
    // Stops the server and gives every request it received, in order.
    std::vector<CatalogPeerRequest> requests();

private:
    AnswerHost m_host;
};

} // namespace quarnel::test
