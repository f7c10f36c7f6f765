// The session journal through the built program: `quarnel -p` writes a journal with its index,
// lock and catalog; `--resume ID -p` continues it; `--export` renders it; a second process is
// refused while one holds the journal's lock, and the journal stays as it was.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::OneshotHome;

// A session that cannot be kept (its data folder is a file) is refused before the turn: nothing
// is asked of the provider, and the run ends as a failure before the turn does; without a session
// the same run answers.
TEST(OneshotJournalProgram, ASessionThatCannotBeKeptIsRefusedBeforeTheTurn)
{
    OneshotHome home;
    quarnel::test::OneshotProvider server("chat", R"([{"text":"Hello there"}])");
    std::ofstream(home.dir / "data-file") << "not a folder\n";
    const std::map<std::string, std::string> env = {{"OPENAI_API_KEY", "sk-test-1"},
                                                    {"XDG_DATA_HOME", (home.dir / "data-file").string()}};
    const std::vector<std::string> args = {"-p", "hi", "--model", "test-model@openai", "--url",
                                           server.url("/v1/chat/completions")};
    const ProgramOutput refused = home.quarnel(args, env);
    EXPECT_EQ(refused.exit_code, 2) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "error: the session was not written: mkdir: " + (home.dir / "data-file").string() +
                               ": Not a directory\n");
    EXPECT_EQ(server.log(), "");
    std::vector<std::string> unkept = args;
    unkept.push_back("--no-session");
    const ProgramOutput answered = home.quarnel(unkept, env);
    EXPECT_EQ(answered.exit_code, 0) << answered.err;
    EXPECT_EQ(answered.out, "Hello there\n");
}

TEST(OneshotJournalProgram, RunWritesResumeContinuesExportRenders)
{
    OneshotHome home;
    const ProgramOutput made = quarnel::test::oneshot_recorded("responses", R"([{"text":"Hello there"}])");
    std::ofstream(home.dir / "answer.sse", std::ios::binary) << made.out;

    const ProgramOutput first = home.shell("\"$Q\" -p 'hi <you>' --replay answer.sse");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "Hello there\n");
    // One journal with its index, lock and catalog, private to the user.
    const ProgramOutput files = home.shell(
        "cd data/quarnel/sessions/* && stat -c '%a %n' . catalog *.jsonl *.jsonl.idx *.jsonl.lock && " + quarnel::test::python3_path() + " -c \"import json,struct,sys\n"
        "j=open(sys.argv[1],'rb').read(); x=open(sys.argv[1]+'.idx','rb').read(); ls=j.split(b'\\n')[:-1]\n"
        "assert len(x)==20*len(ls)\n"
        "p=0\n"
        "for k,l in enumerate(ls):\n"
        "  i,par,o,n=struct.unpack('<IIQI',x[20*k:20*k+20]); json.loads(l)\n"
        "  assert (o&((1<<56)-1),n,i)==(p,len(l),k+1); p+=len(l)+1\n"
        "print(len(ls))\" *.jsonl && jq -c .kind *.jsonl | tr '\\n' ' '");
    ASSERT_EQ(files.exit_code, 0) << files.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(files.out);
    ASSERT_EQ(lines.size(), 7u) << files.out;
    EXPECT_EQ(lines[0], "700 .");
    EXPECT_EQ(lines[1], "600 catalog");
    EXPECT_TRUE(lines[2].starts_with("600 ") && lines[2].ends_with(".jsonl")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("600 ") && lines[3].ends_with(".jsonl.idx")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("600 ") && lines[4].ends_with(".jsonl.lock")) << lines[4];
    EXPECT_EQ(lines[5], "6");
    // The turn's model, its messages, its signature, then the environment block the model saw.
    EXPECT_EQ(lines[6], "\"meta\" \"model\" \"message\" \"message\" \"signed\" \"tail\" ");
    const std::string id = lines[2].substr(4, lines[2].size() - 4 - 6);

    // A second process is refused while the lock is held; the journal stays byte for byte.
    const ProgramOutput held = home.shell(
        "cd data/quarnel/sessions/* && before=$(sha256sum " + id + ".jsonl) && cd ~ && flock -n data/quarnel/sessions/*/" + id +
        ".jsonl.lock \"$Q\" --resume " + id + " -p again --replay answer.sse; echo rc=$?; cd data/quarnel/sessions/* && "
        "[ \"$before\" = \"$(sha256sum " + id + ".jsonl)\" ] && echo same");
    EXPECT_NE(held.err.find("the session is open in another quarnel process: finish it there, or open another session"),
              std::string::npos)
        << held.err;
    EXPECT_NE(held.out.find("rc=2\n"), std::string::npos) << held.out;
    EXPECT_NE(held.out.find("same\n"), std::string::npos) << held.out;

    const ProgramOutput resumed = home.shell("\"$Q\" --resume " + id + " -p again --replay answer.sse");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    const ProgramOutput markdown = home.shell("\"$Q\" --export " + id);
    ASSERT_EQ(markdown.exit_code, 0) << markdown.err;
    EXPECT_EQ(markdown.out, "# Session " + home.dir.path().string() +
                                " — deepseek-flash\n\n## User\n\nhi <you>\n\n## Assistant\n\nHello there\n\n"
                                "## Signed\n\ndeepseek-flash@deepseek · high · 17 tok\n\n"
                                "## User\n\nagain\n\n## Assistant\n\nHello there\n\n"
                                "## Signed\n\ndeepseek-flash@deepseek · high · 17 tok\n\n");
    const ProgramOutput html = home.shell("\"$Q\" --export " + id + " --html");
    ASSERT_EQ(html.exit_code, 0) << html.err;
    EXPECT_NE(html.out.find("<h2>User</h2>\n<p>hi &lt;you&gt;</p>\n"), std::string::npos) << html.out;
    EXPECT_TRUE(html.out.ends_with("</html>\n"));
}

// An answer holding escape sequences (a window title, a cleared screen) is exported to a terminal
// in its shown form, so the terminal obeys none of them; to a pipe it is written as it is.
TEST(OneshotJournalProgram, AnExportToATerminalShowsEscapeSequencesHarmlessly)
{
    OneshotHome home;
    const ProgramOutput made =
        quarnel::test::oneshot_recorded("responses", R"([{"text":"\u001b]0;owned\u0007title \u001b[2Jcleared"}])");
    std::ofstream(home.dir / "answer.sse", std::ios::binary) << made.out;
    ASSERT_EQ(home.shell("\"$Q\" -p hi --replay answer.sse >/dev/null").exit_code, 0);

    const ProgramOutput piped = home.shell("\"$Q\" --export | od -An -c | tr -s ' \\n' ' '");
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_NE(piped.out.find("033 ] 0 ; o w n e d \\a t i t l e 033 [ 2 J c l e a r e d"), std::string::npos)
        << piped.out;

    // `script` gives the export a terminal for its standard output and copies what it wrote.
    const ProgramOutput shown = home.shell("script -qec '\"$Q\" --export' /dev/null | od -An -c | tr -s ' \\n' ' '");
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.out.find("033"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("^ [ ] 0 ; o w n e d ^ G t i t l e ^ [ [ 2 J c l e a r e d"), std::string::npos)
        << shown.out;
}

// A journal a newer version wrote into is left exactly as it was; the run goes on in a new one.
TEST(OneshotJournalProgram, ANewerVersionsJournalIsLeftAsItWas)
{
    OneshotHome home;
    const ProgramOutput made = quarnel::test::oneshot_recorded("responses", R"([{"text":"Hello there"}])");
    std::ofstream(home.dir / "answer.sse", std::ios::binary) << made.out;
    ASSERT_EQ(home.shell("\"$Q\" -p hi --replay answer.sse").exit_code, 0);
    const ProgramOutput run = home.shell(
        "cd data/quarnel/sessions/* && j=$(ls *.jsonl) && id=${j%.jsonl} && "
        "printf '{\"id\":4,\"parent\":3,\"time\":1,\"kind\":\"hologram\"}\\n{\"id\":5,' >> $j && "
        "before=$(sha256sum $j *.idx) && cd ~ && \"$Q\" --resume $id -p again --replay answer.sse && "
        "cd data/quarnel/sessions/* && [ \"$before\" = \"$(sha256sum $j $j.idx)\" ] && echo same && ls *.jsonl | wc -l");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find(": a newer quarnel wrote a record into it that this version does not know and must not "
                           "write past, so it is read-only here and left as it is; the conversation goes on in session "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "Hello there\nsame\n2\n");
}

// A journal moved away from goes on in the new one with its model: resumed there, the session
// keeps the model and effort it ran with.
TEST(OneshotJournalProgram, ANewerVersionsJournalHandsItsModelToTheNewOne)
{
    OneshotHome home;
    quarnel::test::OneshotProvider server("chat", R"([{"text":"Hello there"}])");
    const std::map<std::string, std::string> env = {{"OPENAI_API_KEY", "sk-test-1"}};
    const std::vector<std::string> args = {"--model", "test-model@openai", "--effort", "low", "--url",
                                           server.url("/v1/chat/completions")};
    std::vector<std::string> first = {"-p", "hi"};
    first.insert(first.end(), args.begin(), args.end());
    ASSERT_EQ(home.quarnel(first, env).exit_code, 0);
    const ProgramOutput id = home.shell("cd data/quarnel/sessions/* && j=$(ls *.jsonl) && "
                                        "printf '{\"id\":99,\"parent\":1,\"time\":1,\"kind\":\"hologram\"}\\n' >> $j && "
                                        "printf %s ${j%.jsonl}");
    ASSERT_EQ(id.exit_code, 0) << id.err;
    std::vector<std::string> again = {"--resume", id.out, "-p", "again"};
    again.insert(again.end(), args.begin(), args.end());
    const ProgramOutput resumed = home.quarnel(again, env);
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    const ProgramOutput models = home.shell("cd data/quarnel/sessions/* && for j in *.jsonl; do [ $j = " + id.out +
                                            ".jsonl ] || grep -o '\"kind\":\"model\"[^}]*' $j; done");
    EXPECT_EQ(models.out, "\"kind\":\"model\",\"model\":\"test-model@openai\",\"effort\":\"low\"\n") << models.err;
}

// Why the prompt cache was cold for a request is kept on the answer that carries its usage: the
// first request of a session says so.
TEST(OneshotJournalProgram, TheAnswerLineSaysWhyThePromptCacheWasCold)
{
    OneshotHome home;
    quarnel::test::OneshotProvider server("chat", R"([{"text":"Hello there"}])");
    const ProgramOutput run = home.quarnel(
        {"-p", "hi", "--model", "test-model@openai", "--url", server.url("/v1/chat/completions")},
        {{"OPENAI_API_KEY", "sk-test-1"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const ProgramOutput why = home.shell("grep '\"role\":\"assistant\"' data/quarnel/sessions/*/*.jsonl | "
                                         "grep -o '\"why\":\"[a-z]*\"'");
    EXPECT_EQ(why.out, "\"why\":\"first\"\n") << why.err;
}

// Beside why, each answer's line keeps the cache's marks and how long after the request before it
// its own went out: the session's first request is marked as the first and has no request before
// it; the turn's second, after a tool call, has one.
TEST(OneshotJournalProgram, TheAnswerLinesKeepTheCacheMarksAndTheTimeSinceTheRequestBefore)
{
    OneshotHome home;
    quarnel::test::OneshotProvider server("chat", R"([{"tool":"read","args":{"path":"notes.txt"}},{"text":"read"}])");
    const ProgramOutput run = home.quarnel(
        {"-p", "read the notes", "--model", "test-model@openai", "--url", server.url("/v1/chat/completions")},
        {{"OPENAI_API_KEY", "sk-test-1"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "read\n");
    const ProgramOutput journal = home.shell("cat data/quarnel/sessions/*/*.jsonl");
    ASSERT_EQ(journal.exit_code, 0) << journal.err;
    // Of each answer: why, the marks and whether the time since the request before it is kept.
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  journal.out, "[(l.get('why'), l.get('causes'), 'paused_ms' in l) for l in lines "
                               "if l['kind'] == 'message' and l['role'] == 'assistant']"),
              "[('first', 8, False), (None, None, True)]\n")
        << journal.out;
}

// The one-hour cache writes a provider reports are kept on the answer's line, so the token summary
// read from the journals counts them.
TEST(OneshotJournalProgram, OneHourCacheWritesReachTheJournalAndTheTokenSummary)
{
    OneshotHome home;
    quarnel::test::OneshotProvider server(
        "anthropic",
        R"([{"text":"cached","usage":{"cache_creation_input_tokens":30,"cache_creation":{"ephemeral_1h_input_tokens":20}}}])");
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "claude-x@anthropic", "--url", server.url("/v1/messages")},
                                           {{"ANTHROPIC_API_KEY", "sk-ant"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "cached\n");
    const ProgramOutput line = home.shell("grep -ho '\"usage\":{[^}]*}' data/quarnel/sessions/*/*.jsonl");
    EXPECT_EQ(line.out, "\"usage\":{\"in\":30,\"out\":5,\"cw\":30,\"cw1h\":20}\n") << line.err;
    const ProgramOutput tokens = home.quarnel({"tokens", "--json"});
    ASSERT_EQ(tokens.exit_code, 0) << tokens.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(tokens.out, "[(l['cache_write'], l['cache_write_1h']) for l in lines]"),
              "[(30, 20)]\n")
        << tokens.out;
}

// Under --json the newer version's journal is named on stderr as well, as a line for the person;
// stdout holds the run's events only.
TEST(OneshotJournalProgram, ANewerVersionsJournalIsNamedOnStderrUnderJson)
{
    OneshotHome home;
    const ProgramOutput made = quarnel::test::oneshot_recorded("responses", R"([{"text":"Hello there"}])");
    std::ofstream(home.dir / "answer.sse", std::ios::binary) << made.out;
    ASSERT_EQ(home.shell("\"$Q\" -p hi --replay answer.sse").exit_code, 0);
    const ProgramOutput run = home.shell(
        "cd data/quarnel/sessions/* && j=$(ls *.jsonl) && id=${j%.jsonl} && "
        "printf '{\"id\":4,\"parent\":3,\"time\":1,\"kind\":\"hologram\"}\\n' >> $j && "
        "cd ~ && \"$Q\" --resume $id --json again --replay answer.sse");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const size_t at = run.err.find(": a newer quarnel wrote a record into it");
    ASSERT_NE(at, std::string::npos) << run.err;
    const size_t start = run.err.rfind('\n', at);
    EXPECT_EQ(run.err.substr(start == std::string::npos ? 0 : start + 1, 9), "quarnel: ") << run.err;
    EXPECT_EQ(run.out.find("a newer quarnel"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("{\"type\":\"text\""), std::string::npos) << run.out;
}

// A snapshot holds no snapshot: a compaction whose entry is itself a compact record is refused
// as an entry of a kind the snapshot does not hold, and the resume names the record to go back to.
TEST(OneshotJournalProgram, ACompactEntryInsideASnapshotRefusesTheResume)
{
    OneshotHome home;
    const std::string id = quarnel::test::oneshot_first_run(home);
    ASSERT_FALSE(id.empty());
    const std::string bad = R"({"id":4,"parent":3,"time":1,"kind":"compact","crit":1,"compact":[{"id":1,"time":0,"kind":"compact"}]})";
    ASSERT_EQ(home.shell(quarnel::test::oneshot_append_command(id, {bad})).exit_code, 0);
    const ProgramOutput run = home.shell("\"$Q\" --resume " + id + " -p again --replay answer.sse");
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("error: ") &&
                run.err.ends_with("/" + id + ".jsonl: invalid compact snapshot: invalid compact entry; resume its parent 6\n"))
        << run.err;
}

} // namespace
