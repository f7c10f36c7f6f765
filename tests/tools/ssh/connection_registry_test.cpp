#include "platform/child_process.h"
#include "platform/process_tree.h"
#include "tests/support/temp_dir.h"
#include "tools/ssh/connection_registry.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quarnel;
using namespace quarnel::tools;
namespace fs = std::filesystem;

namespace {

// A stand-in master: leaves on "exit" as the real one does, or ignores its input.
std::shared_ptr<KeptConnection> ssh_registry_test_master(const std::string& destination, bool obeys)
{
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", obeys ? "read line; [ \"$line\" = exit ] && exit 0; exec sleep 30" : "exec sleep 30"};
    request.env = platform::process_environment();
    request.stdin_mode = platform::ChildStdin::Pipe;
    auto child = platform::spawn_child_piped(request);
    EXPECT_TRUE(child.has_value());
    platform::assign_process_to_kill_job(child->pid);
    auto connection = std::make_shared<KeptConnection>();
    connection->destination = destination;
    connection->master = std::move(*child);
    return connection;
}

} // namespace

TEST(SshTeardown, ClosingByDestinationClosesOnlyTheMatchingOnesInNameOrder)
{
    SshConnectionRegistry registry;
    registry.connections["b-conn"] = ssh_registry_test_master("alpha", true);
    registry.connections["a-conn"] = ssh_registry_test_master("alpha", false);
    registry.connections["c-conn"] = ssh_registry_test_master("beta", true);
    auto closed_already = std::make_shared<KeptConnection>();
    closed_already->destination = "alpha";
    registry.connections["d-closed"] = closed_already;
    const uint32_t stubborn = registry.connections["a-conn"]->master->pid;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ssh_connections_close(registry, std::string("alpha")), (std::vector<std::string>{"a-conn", "b-conn"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(platform::process_is_gone(stubborn));
    ASSERT_EQ(registry.connections.size(), 1u);
    EXPECT_EQ(registry.connections.begin()->first, "c-conn");
    EXPECT_EQ(ssh_connections_close(registry, std::nullopt), std::vector<std::string>{"c-conn"});
    EXPECT_TRUE(registry.connections.empty());
}

TEST(SshTeardown, AProcessThatNeverUsedSshCreatesNoSocketDirectory)
{
    SshConnectionRegistry registry;
    bool computed = false;
    registry.sockets_base_compute = [&]() -> Result<fs::path> {
        computed = true;
        return fs::path("/nonexistent");
    };
    ssh_registry_shutdown(registry);
    EXPECT_FALSE(computed);
}

TEST(SshTeardown, ShutdownRemovesHostKeyFilesAndAnEmptyDirectory)
{
    quarnel::test::TempDir base;
    for (bool other_file : {false, true}) {
        SshConnectionRegistry registry;
        registry.settings_computed = true;
        registry.run_id = other_file ? "4711-0" : "4712-0";
        registry.sockets_base_compute = [&]() -> Result<fs::path> { return base.path(); };
        registry.connections["conn"] = ssh_registry_test_master("host", true);
        const fs::path dir = base / registry.run_id;
        fs::create_directory(dir);
        std::ofstream(dir / "known_hosts-1") << "x";
        std::ofstream(dir / "known_hosts-2") << "y";
        if (other_file)
            std::ofstream(dir / "other") << "z";
        ssh_registry_shutdown(registry);
        EXPECT_TRUE(registry.connections.empty());
        EXPECT_FALSE(fs::exists(dir / "known_hosts-1"));
        EXPECT_FALSE(fs::exists(dir / "known_hosts-2"));
        EXPECT_EQ(fs::exists(dir / "other"), other_file);
        EXPECT_EQ(fs::exists(dir), other_file);
    }
}
