// Deny rules and hard bans through the built program (`quarnel -p` against a scripted provider on
// loopback): a path with a NUL byte is refused before the gate in every mode, and a rules file
// that cannot be read whole keeps the rules it could read, says so before the first call, and
// never lets a broken array carry a section's rules elsewhere.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::oneshot_chat_calls;
using quarnel::test::oneshot_chat_text;
using quarnel::test::OneshotChatCall;
using quarnel::test::ProgramOutput;

constexpr std::string_view RULES_CONTROL_REFUSAL = "the path holds a control character: nothing was done";

struct RulesTestHome : quarnel::test::OneshotHome {
    RulesTestHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true})
    {
        fs::create_directories(config());
        std::ofstream(work() / "secret.txt") << "the secret\n";
        std::ofstream(work() / "victim") << "keep me\n";
    }

    fs::path config() const { return dir / "config" / "quarnel"; }

    void personal_rules(const std::string& bytes) const
    {
        std::ofstream(config() / "permissions.toml", std::ios::binary) << bytes;
    }

    ProgramOutput run(const AnswerHost& host, const std::string& mode, const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> args = {"-p", "do the work", "--model", "test-model@openai", "--url",
                                         host.url("/v1/chat/completions")};
        args.insert(args.end(), extra.begin(), extra.end());
        return quarnel(args, {{"QUARNEL_PERMISSION", mode}});
    }
};

// The tool results of the request after the calls, one content per line (JSON strings).
std::vector<std::string> rules_test_results(AnswerHost& host)
{
    const std::vector<std::string> lines = quarnel::test::oneshot_each_request(
        host,
        "        for x in m:\n"
        "            if x['role'] == 'tool': print(json.dumps(x['content']))\n");
    return lines;
}

std::string rules_test_quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

TEST(OneshotRules, PathsWithANulByteAreRefusedInEveryMode)
{
    for (const std::string mode : {"ask", "auto", "yolo"}) {
        SCOPED_TRACE(mode);
        RulesTestHome home;
        home.personal_rules("deny = [\"read(secret.txt)\", \"write(victim)\", \"edit(victim)\"]\n");
        const std::string auth = (home.config() / "auth.json").string();
        AnswerHost host(std::vector<HostAnswer>{
            oneshot_chat_calls({{"read", R"({"path":"secret.txt\u0000"})"},
                                {"write", R"({"path":"victim\u0000x","content":"gone\n"})"},
                                {"edit", R"({"path":"victim\u0000x","old":"keep","new":"gone"})"},
                                {"write", R"({"path":".quarnel/permissions.toml\u0000x","content":"allow = []\n"})"},
                                {"write", R"({"path":")" + auth + R"(\u0000x","content":"{}"})"}}),
            oneshot_chat_text("Done")});
        const ProgramOutput run = home.run(host, mode);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(quarnel::test::read_file(home.work() / "victim"), "keep me\n");
        EXPECT_FALSE(fs::exists(home.work() / ".quarnel" / "permissions.toml"));
        EXPECT_FALSE(fs::exists(auth));
        const std::vector<std::string> results = rules_test_results(host);
        ASSERT_EQ(results.size(), 5u) << run.err;
        for (const std::string& result : results)
            EXPECT_EQ(result, rules_test_quoted(RULES_CONTROL_REFUSAL));
        EXPECT_EQ(quarnel::test::oneshot_request_bodies(host).find("the secret"), std::string::npos);
    }
}

// One byte that is not UTF-8 in a comment: the deny rule below it holds even in yolo, and the
// person hears of the byte before the call the rule refuses.
TEST(OneshotRules, ANonUtf8CommentKeepsItsDenyRuleAndIsToldFirst)
{
    const std::string note =
        "~/.config/quarnel/permissions.toml: line 1 is not UTF-8 text: a rule or section name holding its bad bytes "
        "was skipped";
    {
        RulesTestHome home;
        home.personal_rules("# caf\xe9 rules\ndeny = [\"bash(rm *)\"]\n");
        AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"bash", R"({"command":"rm victim"})"}}),
                                                oneshot_chat_text("Done")});
        const ProgramOutput run = home.run(host, "yolo");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(fs::exists(home.work() / "victim"));
        EXPECT_NE(run.err.find("quarnel: " + note + "\n"), std::string::npos) << run.err;
        const std::vector<std::string> results = rules_test_results(host);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_NE(results[0].find("bash(rm *)"), std::string::npos) << results[0];
    }
    // The event stream shows the order: the note, then the refused call.
    RulesTestHome home;
    home.personal_rules("# caf\xe9 rules\ndeny = [\"bash(rm *)\"]\n");
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"bash", R"({"command":"rm victim"})"}}),
                                            oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host, "yolo", {"--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::exists(home.work() / "victim"));
    const std::string order = quarnel::test::oneshot_python_reads(
        run.out, "[l.get('type') for l in lines if l.get('type') in ('harness', 'permission', 'tool_start', "
                 "'tool_done') and ('UTF-8' in l.get('text', '') or l.get('type') != 'harness')][:2]");
    EXPECT_EQ(order, "['harness', 'permission']\n") << run.out;
}

// An array left open in another project's section does not carry this project's deny rule away.
TEST(OneshotRules, ABrokenArrayAboveLeavesThisProjectsDenyRuleInPlace)
{
    RulesTestHome home;
    home.personal_rules("[project.\"/elsewhere\"]\nallow = [\"bash(ls *)\",\n[project." + rules_test_quoted(home.work().string())
                        + "]\ndeny = [\"bash(rm *)\"]\n");
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_calls({{"bash", R"({"command":"rm victim"})"}}),
                                            oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host, "yolo");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::exists(home.work() / "victim"));
    const std::vector<std::string> results = rules_test_results(host);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].find("bash(rm *)"), std::string::npos) << results[0];
}

} // namespace
