// tests/support/model_list_host.h: the shared answer host standing in for a provider's
// model-list address: it answers every request with one status and body and records the paths
// and authorization headers it was sent; the test's thread.
#pragma once

#include "tests/support/answer_host.h"

#include <string>
#include <vector>

namespace quarnel::test {

class ModelListHost {
public:
    ModelListHost(int status, const std::string& body)
        : m_host(std::vector<HostAnswer>{{status, "application/json", hex_body(body), {}}})
    {
    }

    std::string base() const { return m_host.url(""); }

    // Stops the host; one line per request: "PATH AUTHORIZATION".
    std::vector<std::string> requests()
    {
        std::vector<std::string> lines;
        for (const HostRequest& request : m_host.requests())
            lines.push_back(request.path + " " + request.header("authorization"));
        return lines;
    }

private:
    // Any bytes, also ones that are not UTF-8, reach the host through its JSON configuration.
    static std::string hex_body(const std::string& body)
    {
        static constexpr char HEX[] = "0123456789abcdef";
        std::string out = "hex:";
        for (const char c : body) {
            out += HEX[static_cast<unsigned char>(c) >> 4];
            out += HEX[static_cast<unsigned char>(c) & 15];
        }
        return out;
    }

    AnswerHost m_host;
};

} // namespace quarnel::test
