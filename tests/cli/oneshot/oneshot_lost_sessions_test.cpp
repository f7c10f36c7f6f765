// Sessions that used to be lost, through the built program against the scripted provider: a run
// killed during a command or cut short by a full disk resumes with the call answered as
// interrupted; a tool result is journaled before the request that carries it; a damaged journal
// line or an index that does not match is damage, not a newer record; a closed terminal
// (SIGHUP) cleans up as SIGTERM does, and a killed program's commands end with it; a broken
// auth.json keeps its readable accounts and login repairs it; answer text shown before a kill is
// kept.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/process_group.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_python_reads;

constexpr auto LOST_WAIT = std::chrono::seconds(20);

// Polls `ready` every 20 ms for at most LOST_WAIT.
bool lost_wait_for(const std::function<bool()>& ready)
{
    const auto until = std::chrono::steady_clock::now() + LOST_WAIT;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct LostRun {
    OneshotHome home{quarnel::test::OneshotPlace{{}, {}, true}};

    std::vector<std::string> args(const OneshotProvider& server, std::vector<std::string> head) const
    {
        head.insert(head.end(), {"--model", "test-model@openai", "--url", server.url("/v1/chat/completions")});
        return head;
    }
    std::map<std::string, std::string> vars() const { return {{"OPENAI_API_KEY", "sk-1"}, {"QUARNEL_PERMISSION", "yolo"}}; }

    // quarnel started in the background; its output goes to files in the home.
    pid_t start(const OneshotProvider& server, std::vector<std::string> head) const
    {
        std::vector<std::string> argv{quarnel::test::quarnel_path()};
        for (std::string& a : args(server, std::move(head)))
            argv.push_back(std::move(a));
        std::vector<std::string> env{"PATH=/usr/bin:/bin"};
        for (const auto& [k, v] : home.env())
            env.push_back(k + "=" + v);
        for (const auto& [k, v] : vars())
            env.push_back(k + "=" + v);
        // The run works in the home's work folder: a shell hands it over.
        std::vector<std::string> shell{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", home.work().string()};
        shell.insert(shell.end(), argv.begin(), argv.end());
        return quarnel::test::oneshot_spawn(shell, home.dir / "out", home.dir / "err", env);
    }
    ProgramOutput run(const OneshotProvider& server, std::vector<std::string> head) const
    {
        return home.quarnel(args(server, std::move(head)), vars());
    }
    std::string journal_text() const
    {
        const ProgramOutput cat = home.shell("cat ~/data/quarnel/sessions/*/*.jsonl");
        return cat.out;
    }
    std::string err() const { return quarnel::test::read_file(home.dir / "err"); }
};

// The messages of the last request, one short line each: role, tool call ids, tool result.
std::string last_request(const OneshotProvider& server)
{
    return oneshot_python_reads(server.log(),
                                "[(m['role'], [c['id'] for c in m.get('tool_calls') or []], m.get('tool_call_id'), "
                                "m['content'] if m['role'] == 'tool' else None) for m in lines[-1]['body']['messages'][1:]]");
}

const std::string INTERRUPTED_REQUEST =
    "[('user', [], None, None), ('assistant', ['call_1'], None, None), "
    "('tool', [], 'call_1', 'the call was not run: the turn was interrupted'), ('user', [], None, None)]\n";

pid_t read_pid(const fs::path& file)
{
    const std::string text = quarnel::test::read_file(file);
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

// kill -9 during a command: the command's whole group ends with the program, and the resumed
// session answers the call as interrupted, so the provider takes the request.
TEST(OneshotLostSessions, KilledDuringACallResumes)
{
    OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"echo $$ > sleeper.pid; sleep 30 | cat"}},)"
                                   R"({"text":"Done."}])");
    LostRun lost;
    const pid_t pid = lost.start(server, {"-p", "run it"});
    ASSERT_GT(pid, 0);
    const fs::path pid_file = lost.home.work() / "sleeper.pid";
    ASSERT_TRUE(lost_wait_for([&] { return read_pid(pid_file) != 0; })) << lost.err();
    const pid_t group = read_pid(pid_file);
    ASSERT_TRUE(quarnel::test::process_group_running(group));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(quarnel::test::oneshot_wait(pid, LOST_WAIT), 128 + SIGKILL);
    EXPECT_TRUE(quarnel::test::process_group_ends(group)) << "the command outlived the killed program";
    EXPECT_NE(lost.journal_text().find("\"tool_use\""), std::string::npos);

    const ProgramOutput resumed = lost.run(server, {"-c", "-p", "go on"});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Done.\n");
    EXPECT_EQ(last_request(server), INTERRUPTED_REQUEST);
}

// A full disk (here a file-size limit) cuts the journal in the middle of the tool result's line;
// the program dies there. The resumed session cuts the torn line and answers the call.
TEST(OneshotLostSessions, JournalCutShortByAFullDiskResumes)
{
    OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"yes a | head -c 5000"}},)"
                                   R"({"text":"Done."}])");
    LostRun lost;
    const std::vector<std::string> args = lost.args(server, {"-p", "make output"});
    std::string line = "ulimit -f 3; exec \"$Q\"";
    for (const std::string& a : args)
        line += " '" + a + "'";
    const ProgramOutput cut = lost.home.shell(line, lost.vars());
    EXPECT_NE(cut.exit_code, 0) << cut.err; // killed by SIGXFSZ at the limit
    const std::string journal = lost.journal_text();
    EXPECT_FALSE(journal.ends_with("\n")) << "the journal was not cut";
    EXPECT_NE(journal.find("\"tool_result\""), std::string::npos);

    const ProgramOutput resumed = lost.run(server, {"-c", "-p", "go on"});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(last_request(server), INTERRUPTED_REQUEST);
    EXPECT_TRUE(lost.journal_text().ends_with("\n"));
}

// The command ran and its result went to the model: a kill while the answer is awaited keeps the
// result in the journal, and the resumed session sends it, not an interrupted one.
TEST(OneshotLostSessions, ToolResultIsJournaledBeforeItsRequest)
{
    OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"echo ran-it"}},{"text":"late","delay":40},)"
                                   R"({"text":"Done."}])");
    LostRun lost;
    const pid_t pid = lost.start(server, {"-p", "run it"});
    ASSERT_GT(pid, 0);
    // The provider may be writing the second request's line as the log is read: only lines
    // ended by their line feed are counted.
    ASSERT_TRUE(lost_wait_for([&] {
        const std::string log = server.log();
        return std::count(log.begin(), log.end(), '\n') == 2;
    })) << lost.err();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(quarnel::test::oneshot_wait(pid, LOST_WAIT), 128 + SIGKILL);
    EXPECT_NE(lost.journal_text().find("\"content\":\"ran-it\\n\""), std::string::npos) << lost.journal_text();
}

// Answer text is journaled as it is shown: a kill while the answer stalls keeps its shown text,
// and the resumed session sends it as the answer.
TEST(OneshotLostSessions, ShownAnswerTextSurvivesAKill)
{
    OneshotProvider server("chat",
                           R"([{"text":"first line\nsecond line\nnot yet","pace":0.2,"stall":40},{"text":"Done."}])");
    LostRun lost;
    const pid_t pid = lost.start(server, {"-p", "tell me"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(lost_wait_for([&] {
        return lost.journal_text().find("line\\nnot yet\"") != std::string::npos;
    })) << lost.journal_text() << lost.err();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(quarnel::test::oneshot_wait(pid, LOST_WAIT), 128 + SIGKILL);
    const ProgramOutput resumed = lost.run(server, {"-c", "-p", "go on"});
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(oneshot_python_reads(server.log(),
                                   "[(m['role'], m['content']) for m in lines[-1]['body']['messages'][1:]]"),
              "[('user', 'tell me'), ('assistant', 'first line\\nsecond line\\nnot yet'), ('user', 'go on')]\n");
}

// What a resumed journal tells of itself is a line for the person on stderr under --json too:
// the events on stdout stay the run's own.
TEST(OneshotLostSessions, ADamagedRecordIsNamedOnStderrUnderJson)
{
    OneshotProvider server("chat", R"([{"text":"one"},{"text":"two"}])");
    LostRun lost;
    ASSERT_EQ(lost.run(server, {"-p", "first"}).exit_code, 0);
    const ProgramOutput spoil = lost.home.shell(
        "cd ~/data/quarnel/sessions/* && " + quarnel::test::python3_path() + " -c \"import sys\np=sys.argv[1]; l=open(p,'rb').read().split(b'\\n')\n"
        "l[2]=l[2][:30]\nopen(p,'wb').write(b'\\n'.join(l))\" *.jsonl");
    ASSERT_EQ(spoil.exit_code, 0) << spoil.err;
    const ProgramOutput damaged = lost.run(server, {"-c", "--json", "second"});
    EXPECT_EQ(damaged.exit_code, 0) << damaged.err;
    const std::string line = ": 1 damaged record of the history no longer read and passed over; the rest is resumed\n";
    const size_t at = damaged.err.find(line);
    ASSERT_NE(at, std::string::npos) << damaged.err;
    const size_t start = damaged.err.rfind('\n', at);
    EXPECT_EQ(damaged.err.substr(start == std::string::npos ? 0 : start + 1, 9), "quarnel: ") << damaged.err;
    EXPECT_EQ(damaged.out.find("damaged record"), std::string::npos) << damaged.out;
    EXPECT_NE(damaged.out.find("{\"type\":\"text\""), std::string::npos) << damaged.out;
}

// A damaged journal line is reported as a damaged record passed over; an index of another file is
// rebuilt. Neither makes the session read-only.
TEST(OneshotLostSessions, DamagedLineAndForeignIndexAreDamageNotNewerRecords)
{
    OneshotProvider server("chat", R"([{"text":"one"},{"text":"two"},{"text":"three"}])");
    LostRun lost;
    ASSERT_EQ(lost.run(server, {"-p", "first"}).exit_code, 0);
    // Line 3 (the prompt) loses its end, as a bad copy leaves it.
    const ProgramOutput spoil = lost.home.shell(
        "cd ~/data/quarnel/sessions/* && " + quarnel::test::python3_path() + " -c \"import sys\np=sys.argv[1]; l=open(p,'rb').read().split(b'\\n')\n"
        "l[2]=l[2][:30]\nopen(p,'wb').write(b'\\n'.join(l))\" *.jsonl");
    ASSERT_EQ(spoil.exit_code, 0) << spoil.err;
    const ProgramOutput damaged = lost.run(server, {"-c", "-p", "second"});
    EXPECT_EQ(damaged.exit_code, 0) << damaged.err;
    EXPECT_EQ(damaged.out, "two\n");
    EXPECT_NE(damaged.err.find(": 1 damaged record of the history no longer read and passed over; the rest is resumed\n"),
              std::string::npos)
        << damaged.err;
    EXPECT_EQ(damaged.err.find("a newer quarnel"), std::string::npos) << damaged.err;

    const ProgramOutput foreign = lost.home.shell("cd ~/data/quarnel/sessions/* && head -c 45 /dev/urandom > *.idx");
    ASSERT_EQ(foreign.exit_code, 0);
    const ProgramOutput rebuilt = lost.run(server, {"-c", "-p", "third"});
    EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
    EXPECT_EQ(rebuilt.err.find("a newer quarnel"), std::string::npos) << rebuilt.err;
    EXPECT_EQ(lost.home.shell("ls ~/data/quarnel/sessions/*/*.jsonl | wc -l").out, "1\n");
    // The index now describes every line of the journal.
    const ProgramOutput agrees = lost.home.shell(
        "cd ~/data/quarnel/sessions/* && " + quarnel::test::python3_path() + " -c \"import struct,sys\nj=open(sys.argv[1],'rb').read()\n"
        "x=open(sys.argv[1]+'.idx','rb').read()\nls=j.split(b'\\n')[:-1]\np=0\nk=0\nfor l in ls:\n"
        "  if l.startswith(b'{\\\"id\\\":3,') and len(l)==30: p+=len(l)+1; continue\n"
        "  i,par,o,n=struct.unpack('<IIQI',x[20*k:20*k+20]); assert (o&((1<<56)-1),n)==(p,len(l)); p+=len(l)+1; k+=1\n"
        "assert len(x)==20*k\nprint('ok')\" *.jsonl");
    EXPECT_EQ(agrees.out, "ok\n") << agrees.err;
}

// A closed terminal: the command is stopped, the journal written with the result, as SIGTERM.
TEST(OneshotLostSessions, HangupCleansUpAsTerminate)
{
    OneshotProvider server("chat", R"([{"tool":"bash","args":{"command":"echo $$ > sleeper.pid; sleep 30"}},)"
                                   R"({"text":"Done."}])");
    LostRun lost;
    const pid_t pid = lost.start(server, {"-p", "run it"});
    ASSERT_GT(pid, 0);
    const fs::path pid_file = lost.home.work() / "sleeper.pid";
    ASSERT_TRUE(lost_wait_for([&] { return read_pid(pid_file) != 0; })) << lost.err();
    const pid_t group = read_pid(pid_file);
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    EXPECT_EQ(quarnel::test::oneshot_wait(pid, LOST_WAIT), 130);
    EXPECT_TRUE(quarnel::test::process_group_ends(group));
    EXPECT_EQ(lost.err(), "error: interrupted: the turn was cancelled and its commands stopped\n");
    EXPECT_NE(lost.journal_text().find("\"tool_result\",\"id\":\"call_1\""), std::string::npos) << lost.journal_text();
}

// One account of auth.json cut short: the others still serve, the broken one is named, and
// login keeps the readable accounts, sets the damaged file aside (0600) and writes a whole one.
TEST(OneshotLostSessions, BrokenAuthFileKeepsItsReadableAccounts)
{
    OneshotProvider server("chat", R"([{"text":"served"}])");
    LostRun lost;
    const fs::path config = lost.home.dir / "config" / "quarnel";
    fs::create_directories(config);
    const std::string broken = R"({"providers":{"openai":{"type":"api-key","key":"sk-kept"},"deepseek":{"type":"api-key","key":"sk-cu)";
    quarnel::test::oneshot_write_file(config / "auth.json", broken);
    fs::permissions(config / "auth.json", fs::perms::owner_read | fs::perms::owner_write);

    const ProgramOutput served = lost.home.quarnel(lost.args(server, {"-p", "hi"}), {{"QUARNEL_PERMISSION", "yolo"}});
    EXPECT_EQ(served.exit_code, 0) << served.err;
    EXPECT_EQ(served.out, "served\n");
    EXPECT_EQ(oneshot_python_reads(server.log(), "[r['headers'].get('authorization') for r in lines]"),
              "['Bearer sk-kept']\n");

    const ProgramOutput keyless = lost.home.quarnel({"-p", "hi", "--model", "deepseek-flash@deepseek"});
    EXPECT_EQ(keyless.exit_code, 2);
    EXPECT_NE((keyless.out + keyless.err).find("there is no key"), std::string::npos) << keyless.out << keyless.err;
    EXPECT_NE((keyless.out + keyless.err).find("auth.json did not read whole: " + (config / "auth.json").string() +
                                               ": deepseek: UnexpectedEnd"),
              std::string::npos)
        << keyless.out << keyless.err;

    const ProgramOutput login = lost.home.quarnel({"login", "xai", "--key", "xk", "--no-check"});
    EXPECT_EQ(login.exit_code, 0) << login.out << login.err;
    const std::string aside = (config / "auth.json.broken").string();
    EXPECT_EQ(login.out.find(aside), login.out.rfind(aside)) << "named once";
    EXPECT_NE(login.out.find("the damaged file is kept as " + aside), std::string::npos) << login.out;
    EXPECT_EQ(quarnel::test::read_file(aside), broken);
    struct stat st {};
    ASSERT_EQ(::stat(aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(oneshot_python_reads("[" + quarnel::test::read_file(config / "auth.json") + "]",
                                   "sorted((k, v.get('key')) for k, v in lines[0][0]['providers'].items())"),
              "[('openai', 'sk-kept'), ('xai', 'xk')]\n");

    // The file is whole now: logout leaves no second copy.
    const ProgramOutput logout = lost.home.quarnel({"logout", "xai"});
    EXPECT_EQ(logout.exit_code, 0) << logout.out << logout.err;
    EXPECT_EQ(logout.out.find("damaged"), std::string::npos) << logout.out;
    EXPECT_FALSE(fs::exists(config / "auth.json.broken-1"));
}

} // namespace
