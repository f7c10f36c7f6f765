// tests/support/linear_standin.h: graphql_standin.py, a Linear GraphQL service on loopback,
// started for one test with its script, and Python reading the requests it logged.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::test {

inline const std::string LINEAR_STANDIN = QUARNEL_SOURCE_DIR "/tests/support/graphql_standin.py";
// Checks logged requests against Linear's schema as its official SDK declares it.
inline const std::string LINEAR_SCHEMA_CHECK = QUARNEL_SOURCE_DIR "/tests/peers/sdk/linear_schema_check.mjs";

class LinearStandin {
public:
    explicit LinearStandin(const std::string& script = "{}")
    {
        std::ofstream(m_dir / "script.json") << script;
        // The service binds a port the system picks and names it: a port picked here first could be
        // taken by another test's peer before the service binds it, and this test would then talk to
        // that peer.
        m_peer = std::make_unique<PeerProcess>(
            std::vector<std::string>{python3_path(), LINEAR_STANDIN, "0", (m_dir / "log").string(),
                                     (m_dir / "script.json").string(), (m_dir / "port").string()},
            m_dir / "out");
        for (int attempt = 0; attempt < 1000 && m_port == 0; ++attempt) {
            std::ifstream file(m_dir / "port");
            unsigned port = 0;
            if (file >> port)
                m_port = uint16_t(port);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(m_port, 0) << "the Linear stand-in did not start";
        EXPECT_TRUE(m_port != 0 && m_peer->wait_listening(m_port));
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/graphql"; }
    // The requests so far, one JSON line each.
    std::string log() const
    {
        return read_file(m_dir / "log");
    }
    // A Python expression over the logged requests `rs`, as JSON and a line feed.
    std::string reads(const std::string& expression) const
    {
        const ProgramOutput read = run_python(
            "import json, sys\nrs = [json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
            "print(json.dumps(" + expression + ", ensure_ascii=False))",
            log());
        EXPECT_EQ(read.exit_code, 0) << read.err;
        return read.out;
    }

    // Every test's requests are held to Linear's schema as its official SDK declares it: each
    // parses with the reference GraphQL parser (graphql-js) and names only fields, arguments,
    // variable and input types and enum values that Linear has. The peers are installed by
    // scripts/setup-deps.sh --tests.
    ~LinearStandin()
    {
        m_peer.reset();
        const std::string requests = log();
        if (requests.empty())
            return;
        const std::string node = node_path();
        EXPECT_FALSE(node.empty()) << "node is not installed: run scripts/setup-deps.sh --tests";
        if (node.empty())
            return;
        const ProgramOutput check = run_program(node, {.args = {LINEAR_SCHEMA_CHECK}, .stdin_text = requests});
        EXPECT_EQ(check.exit_code, 0) << "requests that Linear's schema refuses:\n" << check.out << check.err;
    }
    LinearStandin(const LinearStandin&) = delete;
    LinearStandin& operator=(const LinearStandin&) = delete;

private:
    TempDir m_dir;
    uint16_t m_port = 0;
    std::unique_ptr<PeerProcess> m_peer;
};

} // namespace quarnel::test
