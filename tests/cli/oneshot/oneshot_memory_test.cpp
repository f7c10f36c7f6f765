// The model's memory_write through the built program: `quarnel -p` against a scripted provider
// on loopback. Checked: the tool results the provider received, the project's memory file and
// its archive, the file a linked work tree shares, and a write waiting on another quarnel's lock.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include "state/fs/path_key.h"
#include "state/fs/session_dir.h"
#include "text/unicode_lower.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <signal.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_chat_calls;
using quarnel::test::oneshot_chat_text;

// Plays the model's side of a conversation to the built program, then compares two records of what
// happened: the tool results sent back to the provider and the files left in the project's memory
// directory. The host takes its answers up front and its URL goes into the command line, so it has
// to exist before the run; its requests are read once the run has ended. The first request carries
// no tool result, so the result of the first scripted call is at index 1 and that of the second at
// index 2.
struct MemoryTestHome : quarnel::test::OneshotHome {
    MemoryTestHome() : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}}, {}, true}) {}

    // Kept apart from run() because two tests start the program differently with the same command
    // line: one through a shell in another directory, one under a changing permission mode.
    std::vector<std::string> args(const AnswerHost& host) const
    {
        return {"-p", "remember things", "--model", "test-model@openai", "--url", host.url("/v1/chat/completions")};
    }
    ProgramOutput run(const AnswerHost& host) const { return quarnel(args(host), {{"QUARNEL_PERMISSION", "yolo"}}); }
    fs::path data() const { return dir / "data" / "quarnel"; }
    fs::path memory_dir(const fs::path& project) const { return quarnel::state::session_dir_for_project(data(), project); }
};

// The content of the last tool result of each request.
std::vector<std::string> memory_test_results(AnswerHost& host)
{
    // A request repeats the conversation so far, so only its last tool message is new. A request
    // without tool messages prints an empty line, which keeps indexes in step with requests. The
    // content is printed raw, so a result with line breaks takes several printed lines.
    return quarnel::test::oneshot_each_request(host, "        tools = [x for x in m if x['role'] == 'tool']\n"
                                                     "        print(tools[-1]['content'] if tools else '')\n");
}

// One call per answer, so its result comes back in a request of its own and the last-result lookup
// above misses none.
HostAnswer memory_call(const std::string& arguments)
{
    return oneshot_chat_calls({{"memory_write", arguments}});
}

TEST(OneshotMemory, TheModelRemembersRefusesAndDeletes)
{
    // The first key has outer blanks and capitals, the second is its normal form. Both must reach
    // the same entry, so the second call finds its text already there at revision 1 instead of
    // making revision 2.
    AnswerHost host(std::vector<HostAnswer>{
        memory_call(R"({"key":" Build.Musl ","text":"musl needs static linking","source":"README.md"})"),
        memory_call(R"({"key":"build.musl","text":"musl needs static linking","source":"README.md"})"),
        memory_call(R"({"key":"build.token","text":"api_key=sk_live_0123456789abcdef","source":"README.md"})"),
        memory_call(R"({"key":"build.musl","deleted":true})"), oneshot_chat_text("Done")});
    MemoryTestHome home;
    quarnel::test::oneshot_write_file(home.work() / "README.md", "musl needs static linking\n");
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Done\n");
    const std::vector<std::string> results = memory_test_results(host);
    // Four calls and the closing text make five requests; results[0] is the empty one.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[1], "remembered `build.musl` (project, revision 1)");
    EXPECT_EQ(results[2], "`build.musl` already says that (revision 1)");
    EXPECT_EQ(results[3], "not remembered: it contains what looks like a credential");
    EXPECT_EQ(results[4], "deleted `build.musl` from the project memory");

    const fs::path dir = home.memory_dir(home.work());
    const std::vector<std::string> lines = quarnel::test::output_lines(quarnel::test::read_file(dir / "memory"));
    // Four calls leave two lines: the repeat and the refusal append nothing, and the deletion
    // appends a record with "x":1 and revision 2 while the first line stays.
    ASSERT_EQ(lines.size(), 2u);
    // The comparison stops before the value of "at", which the test does not fix.
    EXPECT_TRUE(lines[0].starts_with(R"({"k":"build.musl","r":1,"t":"musl needs static linking","s":"README.md","at":)"))
        << lines[0];
    EXPECT_TRUE(lines[1].starts_with(R"({"k":"build.musl","r":2,"x":1,"at":)")) << lines[1];
    const std::string archive = quarnel::test::read_file(dir / "memory.archive");
    EXPECT_NE(archive.find(R"("why":"deleted")"), std::string::npos) << archive;
    EXPECT_EQ(archive.find("sk_live"), std::string::npos);
    EXPECT_EQ(quarnel::test::read_file(dir / "memory").find("sk_live"), std::string::npos);
    // The mask keeps the nine read, write and execute bits, so this asks for exactly 0600: any
    // access for group or others fails.
    EXPECT_EQ(fs::status(dir / "memory").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A memory file whose last line was left open (a hand edit, an append cut short) gets its line
// closed before the next write, so the write is not lost with it; a search by one word of 50,000
// letters answers.
TEST(OneshotMemory, AWriteAfterAnOpenLastLineIsALineOfItsOwn)
{
    AnswerHost host(std::vector<HostAnswer>{
        memory_call(R"({"key":"a.second","text":"the second fact","source":"README.md"})"),
        oneshot_chat_calls({{"memory_search", R"({"key":"a.second"})"}}), oneshot_chat_calls({{"memory_search", R"({"key":"a.first"})"}}),
        // One very long word is looked up by its last letters only, not by every head of it.
        oneshot_chat_calls({{"memory_search", R"({"query":")" + std::string(50000, 'q') + R"("})"}}),
        oneshot_chat_text("Done")});
    MemoryTestHome home;
    quarnel::test::oneshot_write_file(home.work() / "README.md", "x\n");
    const fs::path dir = home.memory_dir(home.work());
    fs::create_directories(dir);
    // The raw string ends at the brace with no line break, which makes this the open last line. It
    // must be on disk before the run.
    quarnel::test::oneshot_write_file(dir / "memory", R"({"k":"a.first","r":1,"t":"the first fact","s":"README.md","at":1})");
    const ProgramOutput run = home.run(host);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> results = memory_test_results(host);
    // Only results[1] is read by index. The search answers may span lines, so they are joined
    // below and searched as one text.
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[1], "remembered `a.second` (project, revision 1)");
    std::string found;
    for (const std::string& result : results)
        found += result + "\n";
    EXPECT_NE(found.find("- a.second [project \u00b7 rev 1 "), std::string::npos) << found;
    EXPECT_NE(found.find("- a.first [project \u00b7 rev 1 "), std::string::npos) << found;
    EXPECT_EQ(run.out, "Done\n");
    const std::vector<std::string> lines = quarnel::test::output_lines(quarnel::test::read_file(dir / "memory"));
    // Had the new record been glued to the open one, the file would hold one line here instead of
    // two.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with(R"({"k":"a.second","r":1,"t":"the second fact")")) << lines[1];
}

// A linked work tree writes the main checkout's memory file.
TEST(OneshotMemory, ALinkedWorkTreeSharesTheProjectFile)
{
    AnswerHost host(std::vector<HostAnswer>{
        memory_call(R"({"key":"repo.fact","text":"shared by work trees","source":"README.md"})"), oneshot_chat_text("Ok")});
    MemoryTestHome home;
    quarnel::test::oneshot_write_file(home.work() / "README.md", "x\n");
    // The identity is passed on the command line so that the commit does not depend on any git
    // configuration; -c holds for one git command, hence the repeated prefix.
    const std::string git = "git -c user.name=t -c user.email=t@t ";
    // The commit comes before the work tree because the new tree needs one to check out. The
    // relative path puts it beside the main checkout, where home.dir / "linked" finds it.
    ASSERT_EQ(home.shell(git + "init -q && " + git + "add README.md && " + git + "commit -qm one && " + git
                         + "worktree add -q ../linked")
                  .exit_code,
              0);
    const fs::path linked = home.dir / "linked";
    // Builds one shell line with the program's path taken from $Q. The single quotes keep
    // "remember things" one argument; an argument holding a single quote itself would break the
    // line.
    std::string line = "QUARNEL_PERMISSION=yolo \"$Q\"";
    for (const std::string& arg : home.args(host))
        line += " '" + arg + "'";
    const ProgramOutput run = home.shell_at(linked, line);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(memory_test_results(host).back(), "remembered `repo.fact` (project, revision 1)");
    EXPECT_NE(quarnel::test::read_file(home.memory_dir(home.work()) / "memory").find("shared by work trees"),
              std::string::npos);
    // The linked tree has a directory name of its own under the data directory, and nothing may be
    // written there.
    EXPECT_FALSE(fs::exists(home.memory_dir(linked) / "memory"));
}

// Another quarnel holding the memory's lock: the write gives up after its 10 seconds and says so.
TEST(OneshotMemory, AWriteWaitsForAnotherWriterAndGivesUp)
{
    AnswerHost host(std::vector<HostAnswer>{
        memory_call(R"({"key":"busy.fact","text":"later","source":"README.md"})"), oneshot_chat_text("Ok")});
    MemoryTestHome home;
    const fs::path dir = home.memory_dir(home.work());
    // Comes before the lock's name is worked out, since fs::canonical throws when the path does
    // not exist.
    fs::create_directories(dir);
    fs::create_directories(home.data() / "locks");
    // The lock is named after the canonical, lowercased path of the memory directory. The test has
    // to derive the same name as the program, or it would hold a lock that nobody waits for.
    const std::string key = quarnel::text::unicode_lowercase(fs::canonical(dir).string());
    const fs::path lock = home.data() / "locks" / (quarnel::state::lock_name_for_key(key) + ".lock");
    // flock keeps the lock while sleep runs. The 30 seconds must outlast the program's start and
    // its 10-second wait, otherwise the lock would come free and the write would succeed.
    const pid_t holder = quarnel::test::oneshot_spawn({"/usr/bin/flock", lock.string(), "sleep", "30"},
                                                      home.dir / "flock.out", home.dir / "flock.err", {});
    // Wait (bounded) until the lock is held.
    bool held = false;
    // With -n the probe fails at once if the lock is taken; if it gets the lock, it gives it back
    // as soon as true exits. 100 rounds with 50 ms pauses allow about 5 seconds.
    for (int i = 0; i < 100 && !held; ++i) {
        held = home.shell("flock -n '" + lock.string() + "' true").exit_code != 0;
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(held);
    const auto start = std::chrono::steady_clock::now();
    const ProgramOutput run = home.run(host);
    const auto waited = std::chrono::steady_clock::now() - start;
    ::kill(holder, SIGKILL);
    quarnel::test::oneshot_wait(holder, std::chrono::seconds(5));
    // Giving up on the lock is a tool result for the model, not a failure of the program, so the
    // exit code stays 0.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(memory_test_results(host).back(), "the memory is being written by another quarnel: try again");
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(dir / "memory"));
}

} // namespace

namespace {

// A credential is never remembered, in ask as in yolo: a Linear key, and each secret auth.json
// holds for an account (an API key of no known form, a sign-in's access and refresh tokens, an
// access key's secret); an ordinary fact still is.
TEST(OneshotMemory, NoFormOfACredentialIsRemembered)
{
    // The first entry is in no file and has to be refused by its form alone. Entries 1 to 4 are
    // written into auth.json below.
    const std::vector<std::string> secrets = {
        "lin_api_Zx81Qw93Er45Ty67Ui89Op01As23Df45Gh67Jk89", "zq81-plain-55aa66bb77cc", "oauth-access-0b1c2d3e4f5a",
        "oauth-refresh-9f8e7d6c5b4a", "access-secret-1a2b3c4d5e6f"};
    // Each mode gets a new host and home. With a shared memory file, the second round would find
    // ops.plain already there and not answer "remembered".
    for (const std::string mode : {"ask", "yolo"}) {
        SCOPED_TRACE(mode);
        std::vector<HostAnswer> answers;
        // Makes the keys ops.k0 to ops.k4, one for each secret, with the secret inside a sentence
        // rather than as the whole text.
        for (size_t i = 0; i < secrets.size(); ++i)
            answers.push_back(memory_call(R"({"key":"ops.k)" + std::to_string(i) + R"(","text":"the value is )" +
                                          secrets[i] + R"(","source":"README.md"})"));
        // The ordinary fact is the last call, so its result is the last one, and it shows that the
        // refusals before it do not block later writes.
        answers.push_back(memory_call(R"({"key":"ops.plain","text":"deploys go through make ship","source":"README.md"})"));
        answers.push_back(oneshot_chat_text("Done"));
        AnswerHost host(answers);
        MemoryTestHome home;
        fs::create_directories(home.dir / "config" / "quarnel");
        quarnel::test::oneshot_write_file(
            home.dir / "config" / "quarnel" / "auth.json",
            R"({"providers":{"custom/x":{"type":"api-key","key":")" + secrets[1] +
                R"(","base":"http://127.0.0.1:9/v1","api":"openai"},"openai-codex":{"type":"oauth","access":")" +
                secrets[2] + R"(","refresh":")" + secrets[3] + R"(","expires":0},"bedrock":{"type":"api-key","key":"bedrock-key-0011",)" +
                R"("access_key_id":"AKIDPLAIN","access_key_secret":")" + secrets[4] + R"("}}})");
        const ProgramOutput run = home.quarnel(home.args(host), {{"QUARNEL_PERMISSION", mode}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::vector<std::string> results = memory_test_results(host);
        // Counting makes the test strict: five refusals for five secrets, so a call that fails
        // with some other message is noticed too.
        size_t refused = 0;
        for (const std::string& result : results) {
            EXPECT_FALSE(result.starts_with("remembered `ops.k")) << result;
            refused += result == "not remembered: it contains what looks like a credential" ? 1 : 0;
        }
        EXPECT_EQ(refused, secrets.size());
        EXPECT_EQ(results.back(), "remembered `ops.plain` (project, revision 1)");
        const std::string memory = quarnel::test::read_file(home.memory_dir(home.work()) / "memory");
        for (const std::string& secret : secrets)
            EXPECT_EQ(memory.find(secret), std::string::npos) << secret;
    }
}

} // namespace
