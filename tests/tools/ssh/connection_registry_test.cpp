// The kept-pipe table: which keys belong to a host, and closing kept children politely or hard.
#include "platform/child_process.h"
#include "platform/process_tree.h"
#include "tools/ssh/connection_registry.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::tools;

namespace {

// A stand-in kept child: leaves on "exit" as the remote `sh -s` does, or ignores its input.
std::shared_ptr<KeptPipe> kept_test_pipe(bool obeys)
{
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", obeys ? "read line; [ \"$line\" = exit ] && exit 0; exec sleep 30" : "exec sleep 30"};
    request.env = platform::process_environment();
    request.stdin_mode = platform::ChildStdin::Pipe;
    auto child = platform::spawn_child_piped(request);
    EXPECT_TRUE(child.has_value());
    platform::assign_process_to_kill_job(child->pid);
    auto pipe = std::make_shared<KeptPipe>();
    pipe->child = PipeChild{std::move(*child), "d", std::chrono::steady_clock::now()};
    return pipe;
}

} // namespace

TEST(SshKept, KeysOfAHostAreItsOwnAndThoseThroughIt)
{
    struct Case {
        std::string key;
        bool matches;
    };
    for (const Case& c : std::vector<Case>{{"h", true},
                                           {"h -J j", true},
                                           {"x -J h -i k", true},
                                           {"h -i /k", true},
                                           {"hh", false},
                                           {"x -J hh", false},
                                           {"x -i h", false}})
        EXPECT_EQ(ssh_kept_matches(c.key, "h"), c.matches) << c.key;
    EXPECT_TRUE(ssh_kept_matches("anything -J x", std::nullopt));
    EXPECT_EQ(ssh_pipe_key("u@h:22", std::string("j"), std::string("/k")), "u@h:22 -J j -i /k");
    EXPECT_EQ(ssh_pipe_key("h", std::nullopt, std::nullopt), "h");
}

TEST(SshKept, ClosingAHostEndsItsChildrenPolitelyOrHardInKeyOrder)
{
    KeptPipeTable table;
    table.entries["h -i k"] = kept_test_pipe(true);
    table.entries["h"] = kept_test_pipe(false);
    table.entries["other"] = kept_test_pipe(true);
    table.entries["h -J j"] = std::make_shared<KeptPipe>(); // closed already: not named
    const uint32_t stubborn = table.entries["h"]->child->process.pid;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ssh_kept_close_matching(table, "h"), (std::vector<std::string>{"h", "h -i k"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(platform::process_is_gone(stubborn));
    EXPECT_FALSE(table.entries["h"]->child);
    EXPECT_TRUE(table.entries["other"]->child);
    EXPECT_EQ(ssh_kept_close_matching(table, std::nullopt), std::vector<std::string>{"other"});
    EXPECT_TRUE(ssh_kept_close_matching(table, std::nullopt).empty());
}

TEST(SshKept, AChildWhosePipeIsBrokenStillEnds)
{
    auto pipe = kept_test_pipe(false);
    pipe->child->process.stdin_pipe = platform::Fd();
    const uint32_t pid = pipe->child->process.pid;
    ssh_connection_close(pipe->child->process);
    EXPECT_TRUE(platform::process_is_gone(pid));
}
