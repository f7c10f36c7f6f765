#include "mcp_peers.h"

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/loopback_listener.h"
#include "platform/path_search.h"
#include "platform/process_tree.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quarnel::mcp::test {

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

McpServerSpec fake_spec(const std::string& mode, std::string name)
{
    McpServerSpec spec;
    spec.name = std::move(name);
    spec.command = quarnel::test::python3_path();
    spec.args = {FAKE_SERVER.string(), mode};
    return spec;
}

EverythingHttp::EverythingHttp()
{
    {
        Result<platform::LoopbackListener> probe = platform::LoopbackListener::open(platform::AddressFamily::V4, 0);
        EXPECT_TRUE(probe);
        if (probe)
            m_port = probe->local_port().value_or(0);
    }
    platform::SpawnRequest request;
    request.program = node_program();
    request.args = {EVERYTHING_SERVER.string(), "streamableHttp"};
    request.env = platform::process_environment();
    request.env.push_back("PORT=" + std::to_string(m_port));
    Result<platform::ChildProcess> child = platform::spawn_child_piped(request);
    EXPECT_TRUE(child) << (child ? "" : child.error().message());
    if (!child)
        return;
    m_child = std::move(*child);
    platform::assign_process_to_kill_job(m_child.pid);
    // Ready once it says it listens (on stderr), within 20 s.
    std::string said;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char buffer[1024];
    while (std::chrono::steady_clock::now() < until && said.find("listening on port") == std::string::npos) {
        Result<std::optional<size_t>> got = platform::read_pipe_within(m_child.stderr_pipe.get(), buffer, 200);
        if (!got)
            break;
        if (*got && **got == 0)
            break;
        if (*got)
            said.append(buffer, **got);
    }
    EXPECT_NE(said.find("listening on port"), std::string::npos) << said;
}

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
    if (m_child.pid != 0)
        platform::kill_child_tree_and_wait(m_child);
}

} // namespace quarnel::mcp::test
