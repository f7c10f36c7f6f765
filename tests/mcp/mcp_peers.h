// tests/mcp/mcp_peers.h: the MCP servers the tests talk to: npm's everything and filesystem
// servers (installed by scripts/setup-deps.sh --tests) and a scripted Python server for the
// edge cases; the everything server over streamable HTTP on a free loopback port.
#pragma once

#include "mcp/config/server_list.h"
#include "platform/child_spawn.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quarnel::mcp::test {

inline const std::filesystem::path SDK_PEERS = std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests/peers/sdk";
inline const std::filesystem::path EVERYTHING_SERVER =
    SDK_PEERS / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
inline const std::filesystem::path FILESYSTEM_SERVER =
    SDK_PEERS / "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js";
inline const std::filesystem::path FAKE_SERVER = std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests/mcp/fake_server.py";

// node on PATH; a missing node or server fails the calling test.
std::string node_program();
McpServerSpec everything_stdio_spec(std::string name = "everything");
McpServerSpec fake_spec(const std::string& mode, std::string name = "fake");

// The everything server over streamable HTTP; put down with its process group when dropped.
class EverythingHttp {
public:
    EverythingHttp();
    ~EverythingHttp();
    EverythingHttp(const EverythingHttp&) = delete;
    EverythingHttp& operator=(const EverythingHttp&) = delete;
    uint16_t port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/mcp"; }
    // What it logged on its standard output until `text` appeared or `most_ms` passed.
    std::string logged_until(const std::string& text, int most_ms);

private:
    platform::ChildProcess m_child;
    uint16_t m_port = 0;
    std::string m_logged;
};

} // namespace quarnel::mcp::test
