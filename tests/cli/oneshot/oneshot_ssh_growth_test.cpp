// The ssh tools offered on demand through the built program (`quarnel -p` against the scripted
// provider): a `bash` line that runs ssh gets the note naming `ssh_run`; while the provider's prompt
// cache is warm the tools wait for its next reset, and the session resumed later offers them at once.
#include "tests/cli/oneshot/oneshot_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quarnel::test::oneshot_python_reads;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

struct SshGrowthHome : quarnel::test::OneshotHome {
    SshGrowthHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true}) {}

    ProgramOutput run(const OneshotProvider& server, std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--model", "test-model@openai", "--url", server.url("/v1/chat/completions")});
        return quarnel(args, {{"QUARNEL_PERMISSION", "yolo"}});
    }
};

// The ssh tools request `n` offered, in their order ("" for none).
std::string ssh_offered(const OneshotProvider& server, int n)
{
    return oneshot_python_reads(server.log(), "' '.join(t['function']['name'] for t in lines[" + std::to_string(n) +
                                                  "]['body'].get('tools', []) if t['function']['name'].startswith('ssh_'))");
}

TEST(OneshotSshGrowth, AnSshCommandNamesTheToolAndTheToolsJoin)
{
    SshGrowthHome home;
    {
        OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"ssh -V"}},{"text":"Checked"}])");
        const ProgramOutput run = home.run(server, {"-p", "which ssh is this"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Checked\n");
        const std::string result = oneshot_python_reads(server.log(), "lines[1]['body']['messages'][-1]['content']");
        EXPECT_NE(result.find("OpenSSH"), std::string::npos) << result;
        // The provider's cache is warm right after the call: the tools wait for its next reset.
        EXPECT_TRUE(result.ends_with("\n(the `ssh_run` tool does this over a kept connection, no handshake a call: it "
                                     "will be offered after the next cache reset)\n"))
            << result;
        EXPECT_EQ(ssh_offered(server, 0), "\n");
        EXPECT_EQ(ssh_offered(server, 1), "\n");
    }
    {
        OneshotProvider server("chat", R"([{"text":"Resumed"}])");
        const ProgramOutput run = home.run(server, {"-c", "-p", "go on"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(ssh_offered(server, 0), "ssh_run ssh_put ssh_get ssh_close\n");
    }
}

} // namespace
