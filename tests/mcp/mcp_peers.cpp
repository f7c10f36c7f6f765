/*
 * Supplies the MCP servers that the tests talk to. Two functions build specs that the code under
 * test uses to launch a server over its standard streams, while EverythingHttp runs the HTTP one
 * itself for as long as the object lives. Its constructor picks a port, spawns the server and
 * waits for its ready line, trying another port if that one is taken. Later reads add the server's
 * output to one stored log, and the destructor kills the process tree. Setup problems are recorded
 * as test failures, and the code then carries on or returns.
 */
#include "mcp_peers.h"

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/loopback_listener.h"
#include "platform/path_search.h"
#include "platform/process_tree.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace quarnel::mcp::test {

// Also checks that the server script is installed, since callers need both. A missing program is
// recorded as a failure and the bare name returned, so the caller still gets a usable string.
std::string node_program()
{
    const std::optional<std::string> found = platform::find_program_on_path("node", platform::env_var("PATH").value_or(""));
    EXPECT_TRUE(found) << "node is not on PATH: scripts/setup-deps.sh --tests installs it";
    EXPECT_TRUE(std::filesystem::exists(EVERYTHING_SERVER)) << "run scripts/setup-deps.sh --tests";
    return found.value_or("node");
}

McpServerSpec everything_stdio_spec(std::string name)
{
    McpServerSpec spec;
    spec.name = std::move(name);
    spec.command = node_program();
    spec.args = {EVERYTHING_SERVER.string(), "stdio"};
    return spec;
}

// The mode is passed to the script as its argument and selects how the fake server behaves.
McpServerSpec fake_spec(const std::string& mode, std::string name)
{
    McpServerSpec spec;
    spec.name = std::move(name);
    spec.command = quarnel::test::python3_path();
    spec.args = {FAKE_SERVER.string(), mode};
    return spec;
}

namespace {

// A free port below the range the system hands out for port 0, so that no other test's listener
// can be given it between this probe and the server's own bind (a probed port given back at once
// could go to the next one that asks). A server that still finds it taken is started again.
uint16_t port_below_ephemeral_range(uint32_t attempt)
{
    // This value stays in use if the file cannot be opened.
    uint32_t low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    // With low at 32768 the search covers the 8000 ports from 24768 up. A low start of the range
    // falls back to 1024, which keeps clear of the privileged ports.
    const uint32_t bottom = low > 9024 ? low - 8000 : 1024;
    const uint32_t span = low > bottom ? low - bottom : 1;
    // Drawn once for the process, so that test programs running side by side are likely to begin
    // at different ports.
    static const uint32_t start = std::random_device{}();
    for (uint32_t tried = 0; tried < span; ++tried) {
        // The factor moves each attempt to another place: with a span of 8000 the next one begins
        // 729 ports further on. The modulo wraps the search around, so the whole span is tried
        // once.
        const auto port = uint16_t(bottom + (start + attempt * 104729u + tried) % span);
        // The listener is a temporary that closes when the condition has been evaluated, so the
        // port is free again for the server.
        if (platform::LoopbackListener::open(platform::AddressFamily::V4, port))
            return port;
    }
    return 0;
}

} // namespace

EverythingHttp::EverythingHttp()
{
    for (uint32_t attempt = 0; attempt < 10; ++attempt) {
        m_port = port_below_ephemeral_range(attempt);
        EXPECT_NE(m_port, 0) << "no free port below the ephemeral range";
        platform::SpawnRequest request;
        request.program = node_program();
        request.args = {EVERYTHING_SERVER.string(), "streamableHttp"};
        request.env = platform::process_environment();
        request.env.push_back("PORT=" + std::to_string(m_port));
        Result<platform::ChildProcess> child = platform::spawn_child_piped(request);
        EXPECT_TRUE(child) << (child ? "" : child.error().message());
        if (!child)
            return;
        // Stored before the wait, so the process and its pipes belong to the object and the
        // destructor can end it.
        m_child = std::move(*child);
        platform::assign_process_to_kill_job(m_child.pid);
        // Ready once it says it listens (on stderr), within 20 s.
        std::string said;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buffer[1024];
        while (std::chrono::steady_clock::now() < until && said.find("listening on port") == std::string::npos &&
               said.find("already in use") == std::string::npos) {
            // Each read waits 200 ms at most, so the 20 s limit is checked even when the server is
            // silent. An empty optional means nothing came in that time, and zero bytes mean the
            // pipe was closed.
            Result<std::optional<size_t>> got = platform::read_pipe_within(m_child.stderr_pipe.get(), buffer, 200);
            if (!got)
                break;
            if (*got && **got == 0)
                break;
            if (*got)
                said.append(buffer, **got);
        }
        if (said.find("listening on port") != std::string::npos)
            return;
        platform::kill_child_tree_and_wait(m_child);
        // Cleared so that the destructor, which goes by the pid, does not kill a process that is
        // already gone.
        m_child = {};
        // Only a taken port is worth another attempt. Another cause would be likely to repeat, so
        // it is reported with what the server said.
        if (said.find("already in use") == std::string::npos) {
            ADD_FAILURE() << "the everything server did not start: " << said;
            return;
        }
    }
    ADD_FAILURE() << "the everything server found every port it was given taken";
}

// Text read by earlier calls is kept and searched first, so a line that has already come is found
// without waiting. Searching the whole log also finds a text split between two reads. The log is
// returned whether or not the text came, and the caller has to check.
std::string EverythingHttp::logged_until(const std::string& text, int most_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(most_ms);
    char buffer[1024];
    while (std::chrono::steady_clock::now() < until && m_logged.find(text) == std::string::npos) {
        Result<std::optional<size_t>> got = platform::read_pipe_within(m_child.stdout_pipe.get(), buffer, 200);
        if (!got || (*got && **got == 0))
            break;
        if (*got)
            m_logged.append(buffer, **got);
    }
    return m_logged;
}

EverythingHttp::~EverythingHttp()
{
    // A pid of zero means that no server is running, either because the spawn failed or because
    // the constructor has already ended it.
    if (m_child.pid != 0)
        platform::kill_child_tree_and_wait(m_child);
}

} // namespace quarnel::mcp::test
