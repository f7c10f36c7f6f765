// The history kept inside the window through the built program: `quarnel -p` against a scripted
// provider on loopback (chat completions). A long run past the `clear_tools` threshold sends old
// results cleared and journals where it folded; `--resume` folds the restored history at the same
// places; a run past the `compact_at` share of its window compacts its history into a summary and journals it.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::json_quote;
using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_chat_bash;
using quarnel::test::oneshot_chat_text;

constexpr std::string_view SESSOPS_CLEARED =
    "[an old tool result, cleared from the context to save tokens: run the tool again if you need it]";

// A compactor's answer the summary check takes whole.
constexpr std::string_view SESSOPS_SUMMARY =
    "## Goal\nCount.\n## Constraints\nNone\n## Decisions\nNone\n## Rejected Approaches\nNone\n"
    "## Files and Checks\nNot recorded\n## Unresolved Issues\nNone\n## Next Steps\nFinish.\n"
    "<!-- compact:complete -->";

// The runs work in the home's "work" folder, with a key and in yolo mode.
struct SessopsHome : quarnel::test::OneshotHome {
    SessopsHome()
        : OneshotHome(quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}},
                                                  {}, true}) {}

    ProgramOutput run(const AnswerHost& host, const std::vector<std::string>& extra) const
    {
        std::vector<std::string> args = {"--model", "test-model@openai", "--url", host.url("/v1/chat/completions")};
        args.insert(args.end(), extra.begin(), extra.end());
        return quarnel(args, {}, "", "120");
    }

    // The one journal of the project: its id and its records' kinds, one line of Python output.
    ProgramOutput journal(const std::string& script) const
    {
        return shell_at(dir.path(), "cd data/quarnel/sessions/* && " + quarnel::test::python3_path() + " -c \"$S\" *.jsonl", {{"S", script}});
    }
};

// Per request: how many tool results it sends whole and how many cleared.
std::vector<std::string> sessops_tool_counts(AnswerHost& host)
{
    return quarnel::test::oneshot_each_request(
        host,
        "        tools = [x['content'] for x in m if x['role'] == 'tool']\n"
        "        cleared = sum(1 for c in tools if c == " + json_quote(std::string(SESSOPS_CLEARED)) + ")\n"
        "        print(len(tools) - cleared, cleared)\n");
}

// `calls` answers of one counting bash call each (call_1, call_2, ...), then "Done".
std::vector<HostAnswer> sessops_counting(int calls)
{
    std::vector<HostAnswer> script;
    for (int i = 1; i <= calls; ++i)
        script.push_back(oneshot_chat_bash("seq " + std::to_string(i * 1000) + " " + std::to_string(i * 1000 + 400),
                                           "call_" + std::to_string(i)));
    script.push_back(oneshot_chat_text("Done"));
    return script;
}

TEST(OneshotSessops, ALongRunFoldsOldResultsAndAResumeFoldsThemAgain)
{
    SessopsHome home;
    home.settings("clear_tools = 10\n");
    AnswerHost host(sessops_counting(12));
    const ProgramOutput first = home.run(host, {"-p", "count a lot"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "Done\n");
    const std::vector<std::string> counts = sessops_tool_counts(host);
    ASSERT_EQ(counts.size(), 13u);
    EXPECT_EQ(counts[0], "0 0");
    // Early requests go whole; the last ones carry the oldest results cleared.
    EXPECT_EQ(counts[3], "3 0");
    const std::string last = counts.back();
    EXPECT_NE(last, "12 0") << last;

    // The journal knows where the history was folded.
    const ProgramOutput sealed = home.journal(
        "import json, sys\n"
        "rs = [json.loads(l) for l in open(sys.argv[1])]\n"
        "e = [r['edges'] for r in rs if r['kind'] == 'sealed']\n"
        "print(sys.argv[1][:-6]); print(len(e), len(e[-1]) > 0 if e else None)\n");
    ASSERT_EQ(sealed.exit_code, 0) << sealed.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(sealed.out);
    ASSERT_EQ(lines.size(), 2u) << sealed.out;
    EXPECT_EQ(lines[1], "1 True");

    // Resumed with folding switched off, the restored history still goes out folded where it
    // was, not whole.
    home.settings("clear_tools = \"off\"\n");
    AnswerHost again(std::vector<HostAnswer>{oneshot_chat_text("Resumed")});
    const ProgramOutput resumed = home.run(again, {"--resume", lines[0], "-p", "go on"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Resumed\n");
    const std::vector<std::string> after = sessops_tool_counts(again);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], "12 0") << after[0];
    EXPECT_EQ(after[0], last);
}

// The fold places a journal records are what a resume folds at, even when the messages were
// journaled whole.
TEST(OneshotSessops, AResumeFoldsAtTheRecordedPlaces)
{
    SessopsHome home;
    home.settings("clear_tools = \"off\"\n");
    AnswerHost host(sessops_counting(6));
    const ProgramOutput first = home.run(host, {"-p", "count a lot"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(sessops_tool_counts(host).back(), "6 0");

    // A sealed record at message 9: the results of the first four calls lie before it.
    const ProgramOutput marked = home.journal(
        "import json, sys\n"
        "rs = [json.loads(l) for l in open(sys.argv[1])]\n"
        "assert not any(r['kind'] == 'sealed' for r in rs)\n"
        "last = rs[-1]['id']\n"
        "open(sys.argv[1], 'a').write(json.dumps({'id': last + 1, 'parent': last, 'time': 1, 'kind': 'sealed', "
        "'edges': [9]}) + '\\n')\n"
        "print(sys.argv[1][:-6])\n");
    ASSERT_EQ(marked.exit_code, 0) << marked.err;
    const std::vector<std::string> id = quarnel::test::output_lines(marked.out);
    ASSERT_EQ(id.size(), 1u) << marked.out;

    AnswerHost again(std::vector<HostAnswer>{oneshot_chat_text("Resumed")});
    const ProgramOutput resumed = home.run(again, {"--resume", id[0], "-p", "go on"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Resumed\n");
    const std::vector<std::string> after = sessops_tool_counts(again);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], "6 0") << after[0];
}

TEST(OneshotSessops, ARunPastTheContextGateCompactsIntoASummaryAndJournalsIt)
{
    SessopsHome home;
    home.settings("compact_at = 50\n\n[windows]\n\"test-model\" = 20\n");
    const std::string summary(SESSOPS_SUMMARY);
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_bash("echo counted", "call_1"), oneshot_chat_text(summary),
                                            oneshot_chat_text("Finished")});
    const ProgramOutput run = home.run(host, {"-p", "count once"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Finished\n");
    EXPECT_NE(run.err.find("the context was 60% full mid-turn: the history is folded into a summary"),
              std::string::npos)
        << run.err;
    const std::vector<quarnel::test::HostRequest>& requests = host.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].body.find("Summarize this conversation for the next coding agent."), std::string::npos);
    EXPECT_NE(requests[2].body.find("## Rejected Approaches"), std::string::npos) << requests[2].body;

    const ProgramOutput kinds = home.journal(
        "import json, sys\n"
        "rs = [json.loads(l) for l in open(sys.argv[1])]\n"
        "print(' '.join(r['kind'] for r in rs if r['kind'] in ('compact', 'signed')))\n");
    ASSERT_EQ(kinds.exit_code, 0) << kinds.err;
    // The compaction's request, the compaction, then the turn's own signature.
    EXPECT_EQ(kinds.out, "signed compact signed\n");
}

// The compaction keeps the model in force with its effort: a session resumed after it goes on at
// the effort it ran at, as one resumed without a compaction does.
TEST(OneshotSessops, ASessionResumedAfterACompactionKeepsItsEffort)
{
    SessopsHome home;
    home.settings("compact_at = 50\n\n[windows]\n\"test-model\" = 20\n");
    const std::string summary(SESSOPS_SUMMARY);
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_bash("echo counted", "call_1"), oneshot_chat_text(summary),
                                            oneshot_chat_text("Finished")});
    const ProgramOutput run = home.run(host, {"--effort", "low", "-p", "count once"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Finished\n");
    const ProgramOutput snapshot = home.journal(
        "import json, sys\n"
        "rs = [json.loads(l) for l in open(sys.argv[1])]\n"
        "c = [r for r in rs if r['kind'] == 'compact'][0]['compact']\n"
        "print(' '.join(e['kind'] for e in c), json.dumps(c[4:5], separators=(',', ':')))\n");
    ASSERT_EQ(snapshot.exit_code, 0) << snapshot.err;
    EXPECT_EQ(snapshot.out, "summary todo goal schedule model "
                            "[{\"id\":1,\"time\":0,\"kind\":\"model\",\"model\":\"test-model@openai\",\"effort\":\"low\"}]\n");

    home.settings("");
    AnswerHost again(std::vector<HostAnswer>{oneshot_chat_text("Resumed")});
    const ProgramOutput resumed = home.run(again, {"-c", "-p", "go on"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Resumed\n");
    // The resumed turn ran at the recorded effort, and no model record had to be written again.
    const ProgramOutput after = home.journal(
        "import json, sys\n"
        "rs = [json.loads(l) for l in open(sys.argv[1])]\n"
        "p = max(i for i, r in enumerate(rs) if r['kind'] == 'compact')\n"
        "print([r['signed']['by'] for r in rs if r['kind'] == 'signed'][-1], [r['kind'] for r in rs[p:]].count('model'))\n");
    ASSERT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(after.out, "[{'model': 'test-model@openai', 'effort': 'low'}] 0\n");
}

// A todo list the journal holds outlives a compaction: the session resumed after it shows the
// model its list again, as one resumed without a compaction does.
TEST(OneshotSessops, ATodoListOutlivesACompactionOnResume)
{
    SessopsHome home;
    AnswerHost listed(std::vector<HostAnswer>{
        quarnel::test::oneshot_chat_calls({{"todo", R"({"items":[{"text":"read the code"},{"text":"write the fix"}]})"}}),
        oneshot_chat_text("Listed")});
    const ProgramOutput first = home.run(listed, {"-p", "list"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "Listed\n");

    home.settings("compact_at = 50\n\n[windows]\n\"test-model\" = 20\n");
    const std::string summary(SESSOPS_SUMMARY);
    AnswerHost folded(std::vector<HostAnswer>{oneshot_chat_text(summary), oneshot_chat_text("Finished")});
    const ProgramOutput second = home.run(folded, {"-c", "-p", "count"});
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "Finished\n");
    const ProgramOutput kinds = home.journal(
        "import json, sys\n"
        "print(' '.join(r['kind'] for r in (json.loads(l) for l in open(sys.argv[1])) if r['kind'] in ('compact', 'todo')))\n");
    ASSERT_EQ(kinds.exit_code, 0) << kinds.err;
    EXPECT_EQ(kinds.out, "todo compact\n");

    home.settings("");
    AnswerHost again(std::vector<HostAnswer>{oneshot_chat_text("Resumed")});
    const ProgramOutput resumed = home.run(again, {"-c", "-p", "go on"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "Resumed\n");
    const std::vector<std::string> opening = quarnel::test::oneshot_each_request(
        again, "        print([x['content'] for x in m if x['role'] == 'user'][-1].startswith('<todo>The list of steps as it stands:\\n#1 [ ] read the code\\n#2 [ ] write the fix\\n</todo>'))\n");
    EXPECT_EQ(opening, std::vector<std::string>{"True"});
}

// A summary the check refuses leaves the history as it was, and the turn goes on as the note says:
// the tool's result reaches the model, and the gate's next request asks for no second summary.
TEST(OneshotSessops, ARefusedSummaryMidTurnLetsTheTurnGoOn)
{
    SessopsHome home;
    home.settings("compact_at = 50\n\n[windows]\n\"test-model\" = 20\n");
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_bash("echo counted", "call_1"), oneshot_chat_text("not a summary"),
                                            oneshot_chat_bash("echo again", "call_2"), oneshot_chat_text("Finished")});
    const ProgramOutput run = home.run(host, {"-p", "count once"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Finished\n");
    EXPECT_NE(run.err.find("% full mid-turn, and the fold failed: "), std::string::npos) << run.err;
    const std::vector<quarnel::test::HostRequest>& requests = host.requests();
    ASSERT_EQ(requests.size(), 4u) << run.err;
    EXPECT_NE(requests[1].body.find("Summarize this conversation for the next coding agent."), std::string::npos);
    EXPECT_NE(requests[2].body.find("counted"), std::string::npos) << requests[2].body;
    EXPECT_EQ(requests[3].body.find("Summarize this conversation"), std::string::npos) << requests[3].body;
    EXPECT_NE(requests[3].body.find("again"), std::string::npos) << requests[3].body;
}

// The model of each request, marked "*" when it asks for a summary.
std::string sessops_request_models(AnswerHost& host)
{
    std::string models;
    for (const quarnel::test::HostRequest& request : host.requests()) {
        const size_t at = request.body.find("\"model\":\"");
        const size_t start = at == std::string::npos ? request.body.size() : at + 9;
        models += (models.empty() ? "" : " ") + request.body.substr(start, request.body.find('"', start) - start);
        if (request.body.find("Summarize this conversation for the next coding agent.") != std::string::npos)
            models += "*";
    }
    return models;
}

// The settings' compactor writes the summary of every fold of the run, the second as the first,
// over the history with its tool calls told as text, while the turn's requests stay with the
// session's model. A compactor that cannot be connected (an unknown account, an account without a
// key) leaves the summary to the session's model without a word; only when that fails too does
// the note tell both failures.
TEST(OneshotSessops, TheSettingsCompactorWritesTheSummariesAndTheSessionModelStandsIn)
{
    const std::string summary(SESSOPS_SUMMARY);
    struct Case {
        std::string compactor;
        std::vector<HostAnswer> answers;
        std::string models;
        // The fold's failure in the note as it begins and as it ends (none: the fold succeeds).
        std::pair<std::string, std::string> failure;
    };
    const std::vector<Case> cases = {
        {"cheap-model",
         {oneshot_chat_bash("echo counted", "call_1"), oneshot_chat_text(summary),
          oneshot_chat_bash("echo again", "call_2"), oneshot_chat_text(summary), oneshot_chat_text("Finished")},
         "test-model cheap-model* test-model cheap-model* test-model",
         {}},
        {"cheap-model@nosuch",
         {oneshot_chat_bash("echo counted", "call_1"), oneshot_chat_text(summary), oneshot_chat_text("Finished")},
         "test-model test-model* test-model",
         {}},
        {"cheap-model@anthropic",
         {oneshot_chat_bash("echo counted", "call_1"), oneshot_chat_text("not a summary"),
          oneshot_chat_text("Finished")},
         "test-model test-model* test-model",
         {"the fold failed: compactor: there is no key: sign in with `quarnel login anthropic` or set ANTHROPIC_API_KEY",
          "; session model: summary is incomplete — the history is unchanged, and the turn goes on as it is\n"}},
    };
    for (const Case& c : cases) {
        SessopsHome home;
        home.settings("compactor = \"" + c.compactor + "\"\ncompact_at = 50\n\n[windows]\n\"test-model\" = 20\n");
        AnswerHost host(c.answers);
        const ProgramOutput run = home.run(host, {"-p", "count once"});
        ASSERT_EQ(run.exit_code, 0) << c.compactor << ": " << run.err;
        EXPECT_EQ(run.out, "Finished\n") << c.compactor;
        EXPECT_EQ(sessops_request_models(host), c.models) << c.compactor << ": " << run.err;
        if (c.failure.first.empty()) {
            EXPECT_EQ(run.err.find("fold failed"), std::string::npos) << c.compactor << ": " << run.err;
        } else {
            EXPECT_NE(run.err.find(c.failure.first), std::string::npos) << c.compactor << ": " << run.err;
            EXPECT_TRUE(run.err.ends_with(c.failure.second)) << c.compactor << ": " << run.err;
        }
        // Another model is not shown the session's tool calls as calls: they come as text.
        const std::vector<quarnel::test::HostRequest>& requests = host.requests();
        if (requests.size() > 1 && c.models.find("cheap-model*") != std::string::npos) {
            EXPECT_EQ(requests[1].body.find("\"tool_calls\""), std::string::npos) << requests[1].body;
        }
    }
}

// Over the Responses dialect the answer is a message item kept whole beside its reasoning item: the
// summary is read from the message, the reasoning stays out of it, and the history folds.
TEST(OneshotSessops, AResponsesSummaryWithItsReasoningFoldsTheHistory)
{
    SessopsHome home;
    home.settings("compact_at = 50\n\n[windows]\n\"gpt-x\" = 20\n");
    const std::string summary =
        "## Goal\\nCount the marbles.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected Approaches\\nNone\\n"
        "## Files and Checks\\nNot recorded\\n## Unresolved Issues\\nNone\\n## Next Steps\\nFinish.\\n"
        "<!-- compact:complete -->";
    quarnel::test::OneshotProvider server(
        "responses", R"([{"tool":"bash","args":{"command":"echo counted"}},{"thinking":"weighing the sections","text":")" +
                         summary + R"("},{"text":"Finished"}])");
    const ProgramOutput run = home.quarnel(
        {"-p", "count once", "--model", "gpt-x@openai", "--url", server.url("/v1/responses")}, {}, "", "120");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Finished\n");
    EXPECT_NE(run.err.find("the context was 60% full mid-turn: the history is folded into a summary"), std::string::npos)
        << run.err;
    // The last request opens with the summary, and the reasoning is in none of its text.
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[('marbles' in json.dumps(l['body']), 'weighing' in json.dumps(l['body'])) "
                                "for l in lines]"),
              "[(False, False), (False, False), (True, False)]\n");
}

} // namespace

namespace {

// The settings' compactor on a model whose levels are known asks at the session's effort lowered
// to low, as every summary does, in the dialect's field: its connection knows the model's levels.
TEST(OneshotSessops, TheSettingsCompactorAsksAtTheLoweredEffortOfItsModel)
{
    const std::string summary(SESSOPS_SUMMARY);
    SessopsHome home;
    home.settings("compactor = \"gpt-5.4\"\ncompact_at = 50\n\n[windows]\n\"test-model\" = 20\n");
    AnswerHost host(std::vector<HostAnswer>{oneshot_chat_bash("echo counted", "call_1"), oneshot_chat_text(summary),
                                            oneshot_chat_text("Finished")});
    const ProgramOutput run = home.run(host, {"-p", "count once", "--effort", "high"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "Finished\n");
    EXPECT_EQ(sessops_request_models(host), "test-model gpt-5.4* test-model") << run.err;
    const std::vector<quarnel::test::HostRequest>& requests = host.requests();
    ASSERT_EQ(requests.size(), 3u);
    const ProgramOutput read = quarnel::test::run_python(
        "import json, sys\nprint(json.load(sys.stdin).get('reasoning_effort'))\n", requests[1].body);
    EXPECT_EQ(read.out, "low\n") << requests[1].body;
}

} // namespace
