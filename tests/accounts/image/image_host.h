// tests/accounts/image/image_host.h: a scripted image provider over HTTPS on loopback
// (tests/peers/image_host.py) with a certificate authority of the test's own, trusted by the
// program's TLS configuration for this test process. Ended when dropped.
#pragma once

#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::image_test {

struct HostReply {
    int status = 200;
    std::string body;                                        // "{base}" is the host's own address
    std::vector<std::pair<std::string, std::string>> headers;
    std::string hex;                                         // bytes to send instead of `body`
};

// One logged request.
struct HostCall {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
};

class ImageHost {
public:
    // Routes are "METHOD PATH"; each request takes the route's next reply, the last repeating.
    explicit ImageHost(const std::map<std::string, std::vector<HostReply>>& routes);
    std::string base() const; // https://127.0.0.1:PORT
    std::vector<HostCall> calls() const;

private:
    quarnel::test::TempDir m_dir;
    uint16_t m_port = 0;
    std::unique_ptr<quarnel::test::PeerProcess> m_process;
};

} // namespace quarnel::image_test
