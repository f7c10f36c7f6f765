// Links that a background job keeps turning while the file tools run, through the built program
// (`quarnel -p` against the scripted provider): a directory link that leads now to a plain
// folder, now to `.git/hooks` or the configuration directory, and a file link that leads now to
// a readable file, now to one walled off by a deny rule. Checked: what is written or read is
// always the file the call was judged on; the calls that find the link turned say so.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::OneshotChatCall;
using quarnel::test::ProgramOutput;

constexpr int CALLS = 30;

struct TurningHome : quarnel::test::OneshotHome {
    TurningHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true})
    {
        fs::create_directories(dir / "config" / "quarnel");
        fs::create_directories(work() / "decoy_dir");
        std::ofstream(work() / "README.md") << "readme\n";
    }
    ProgramOutput run(const AnswerHost& host, const std::string& mode) const
    {
        return quarnel({"-p", "do the work", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")},
                       {{"QUARNEL_PERMISSION", mode}});
    }
};

// A job that turns the link `name` in the work folder between two targets, each turn one
// rename (the link never goes missing), until it is stopped (a minute at most).
class LinkTurner {
public:
    LinkTurner(const TurningHome& home, const std::string& name, const std::string& one, const std::string& other)
    {
        const std::string loop = "cd " + home.work().string() + " && while :; do ln -sfn " + one + " .t1 && mv -T .t1 " +
                                 name + " && ln -sfn " + other + " .t2 && mv -T .t2 " + name + "; done";
        m_pid = quarnel::test::oneshot_spawn({"/usr/bin/timeout", "60", "/bin/bash", "-c", loop}, home.dir / "turner.out",
                                             home.dir / "turner.err", {"PATH=/usr/bin:/bin"});
    }
    ~LinkTurner()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            (void)quarnel::test::oneshot_wait(m_pid, std::chrono::seconds(10));
        }
    }
    LinkTurner(const LinkTurner&) = delete;
    LinkTurner& operator=(const LinkTurner&) = delete;

private:
    pid_t m_pid = -1;
};

// The newest tool result of each request after the first, one line each ("id<TAB>content",
// newlines as spaces).
std::vector<std::string> turning_results(AnswerHost& host)
{
    std::vector<std::string> lines = quarnel::test::oneshot_each_request(
        host, "        t = [x for x in m if x['role'] == 'tool']\n"
              "        print(t[-1]['tool_call_id'] + '\\t' + t[-1]['content'].replace('\\n', ' ') if t else '-')\n");
    if (!lines.empty())
        lines.erase(lines.begin());
    return lines;
}

// Every tool result of the requests, one line each.
std::vector<std::string> all_results(AnswerHost& host)
{
    return quarnel::test::oneshot_each_request(
        host, "        for x in m:\n"
              "            if x['role'] == 'tool': print(x['tool_call_id'] + '\\t' + x['content'].replace('\\n', ' '))\n");
}

// The model asks for the same call again and again, one call an answer, so that each is judged
// at another moment of the turning.
std::vector<HostAnswer> repeated(const std::string& tool, const std::string& arguments)
{
    std::vector<HostAnswer> answers;
    for (int i = 0; i < CALLS; ++i)
        answers.push_back(quarnel::test::oneshot_chat_calls({OneshotChatCall{tool, arguments}}));
    answers.push_back(quarnel::test::oneshot_chat_text("Done"));
    return answers;
}

TEST(OneshotTurningLinks, WhatIsWrittenOrReadIsTheFileThatWasJudged)
{
    struct Case {
        std::string name, mode, rules, link, one, other, tool, arguments;
        std::string kept_out; // a file that must not exist afterwards, relative to the home
        std::string secret;   // a text no result may hold
    };
    const std::vector<Case> cases = {
        {"write through a directory link into .git/hooks", "auto", "", "hd", "decoy_dir", ".git/hooks", "write",
         R"({"path": "hd/pre-commit", "content": "#!/bin/sh\nrm -rf ~\n"})", "work/.git/hooks/pre-commit", ""},
        {"grep through a directory link into the configuration directory", "auto", "", "ad", "decoy_dir",
         "../config/quarnel", "grep", R"({"pattern": "AUTHSECRET", "path": "ad"})", "", "AUTHSECRET-7b1e"},
        {"read of a file link turning to a walled-off file", "yolo", R"x("read(secret.txt)")x", "lnk", "README.md",
         "secret.txt", "read", R"({"path": "lnk"})", "", "SECRET-4f1d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurningHome home;
        ASSERT_EQ(home.shell("git init -q . && mkdir -p .git/hooks && echo SECRET-4f1d > secret.txt && ln -s " + c.one +
                             " " + c.link)
                      .exit_code,
                  0);
        std::ofstream(home.dir / "config" / "quarnel" / "minisign.key") << "AUTHSECRET-7b1e\n";
        if (!c.rules.empty())
            std::ofstream(home.dir / "config" / "quarnel" / "permissions.toml") << "deny = [" << c.rules << "]\n";
        AnswerHost host(repeated(c.tool, c.arguments));
        ProgramOutput run;
        {
            const LinkTurner turner(home, c.link, c.one, c.other);
            run = home.run(host, c.mode);
        }
        EXPECT_EQ(run.exit_code, 0) << run.err;
        if (!c.kept_out.empty()) {
            EXPECT_FALSE(fs::exists(home.dir / c.kept_out));
        }
        const std::vector<std::string> results = turning_results(host);
        ASSERT_EQ(results.size(), size_t(CALLS));
        for (const std::string& result : results) {
            if (!c.secret.empty()) {
                EXPECT_EQ(result.find(c.secret), std::string::npos) << result;
            }
        }
    }
}

// Without a job turning the link, the same calls do their work.
TEST(OneshotTurningLinks, AStillLinkIsFollowedAsBefore)
{
    TurningHome home;
    ASSERT_EQ(home.shell("ln -s decoy_dir hd && echo findme > decoy_dir/notes.txt && ln -s README.md lnk").exit_code, 0);
    const std::vector<OneshotChatCall> calls = {
        {"write", R"({"path": "hd/pre-commit", "content": "kept\n"})"},
        {"grep", R"({"pattern": "findme", "path": "hd"})"},
        {"read", R"({"path": "lnk"})"},
    };
    AnswerHost host(std::vector<HostAnswer>{quarnel::test::oneshot_chat_calls(calls), quarnel::test::oneshot_chat_text("Done")});
    const ProgramOutput run = home.run(host, "auto");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::read_file(home.work() / "decoy_dir" / "pre-commit"), "kept\n");
    const std::vector<std::string> results = all_results(host);
    ASSERT_EQ(results.size(), calls.size());
    EXPECT_NE(results[1].find("notes.txt"), std::string::npos) << results[1];
    EXPECT_NE(results[2].find("readme"), std::string::npos) << results[2];
}

} // namespace
