// Ultra mode, the whole program in tmux against the scripted provider, from a fresh start as a
// person turns it on: `ultra_mode = true` in settings.toml. A plain message opens the cycle with
// its note beside the person's words; the model's `ULTRA:` line then decides (a proposed goal on
// its card, "Set goal" and the working turn; done; wait; the missing-line retry; an oversized
// goal sent back once); a shipping request gets the small-task note; and `/deep` opens a cycle
// that asks for its design file before the goal.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// The notes the cycle sends, as the model is to read them.
const std::string ULTRA_OPEN = "<ultra from=\"quarnel\">";
const std::string ULTRA_CLOSE = "</ultra>";

const std::string GOAL_RULE =
    "GOAL: outcomes verifiable in this session (tests, commands, diffs, synthetic load/repro), never passive waits "
    "for live client traffic, human actions in external UIs, or unverified external API keys/services; ~2\xe2\x80\x93"
    "3 KiB (\xe2\x89\xa4" "4 KiB max), conditions only";

const std::string CYCLE_NOTE =
    ULTRA_OPEN +
    "Ultra mode: the message below starts a cycle.\n"
    "- Interview adaptively: read code/docs/history first; `question` \xe2\x89\xa4" "3, recommend first; personal "
    "choices only. RECAP before `question`: `> [!RECAP] \xe2\x9c\x93 Found: \xe2\x80\xa6 \xe2\x86\x92 Next: "
    "\xe2\x80\xa6` (or multiline; RU: `\xe2\x9c\x93 \xd0\x9d\xd0\xb0\xd0\xb9\xd0\xb4\xd0\xb5\xd0\xbd\xd0\xbe:` / "
    "`\xe2\x86\x92 \xd0\x94\xd0\xb0\xd0\xbb\xd1\x8c\xd1\x88\xd0\xb5:`); 1\xe2\x80\x93" "3 lines, \xe2\x89\xa4" "240 "
    "chars, never truncate. Clear task: no questions; say so.\n"
    "- This turn: question/check, ship/release/deploy/tests, or few-line edit + test (`explore` reviews code); end "
    "with `ULTRA: done` (follow-ups first).\n"
    "- Everything else is `ULTRA: goal` \xe2\x80\x94 the default, and the answer in doubt (new code/features, "
    "several files, rounds, proposals). Change no files; end with:\n"
    "ULTRA: goal\n" +
    GOAL_RULE + ULTRA_CLOSE;

const std::string SMALL_NOTE =
    ULTRA_OPEN +
    "Ultra mode: the person's message below is a small task \xe2\x80\x94 shipping, or a step or two. Do it yourself "
    "now, in this turn; open no goal. Before you answer, have a separate `explore` subagent review the result with "
    "fresh eyes, and end with the line `ULTRA: done` (after any `<quarnel-follow-ups>` line)." +
    ULTRA_CLOSE;

const std::string RETRY_NOTE =
    ULTRA_OPEN +
    "Ultra mode: your last answer ended without an `ULTRA:` line, and the cycle cannot go on without one. Add no "
    "prose (a `<quarnel-follow-ups>` line before `ULTRA: done` is fine); end this turn with exactly one of:\n"
    "ULTRA: done \xe2\x80\x94 the task is done and reviewed\n"
    "ULTRA: goal, then a `GOAL:` line \xe2\x80\x94 a goal is ready for confirmation\n"
    "ULTRA: wait \xe2\x80\x94 you are waiting for the person's answer" +
    ULTRA_CLOSE;

// The lines a research or interview prompt ends with in ultra mode.
const std::string RESEARCH_LINES =
    "\n- Ultra mode is on: do not edit implementation files during the interview/research. When nothing is left to "
    "decide, do not ask where to keep the summary; end with `ULTRA: done` if the person asked to stop without "
    "implementation, else end with exactly:\nULTRA: goal\n" +
    GOAL_RULE;

std::string approved_goal_note(const std::string& goal)
{
    return ULTRA_OPEN +
           "Ultra mode: execute the approved goal directly.\n- Maintain a concise `todo` list (`doing` before each "
           "step, `done` after).\n- Delegate 2+ independent parts in one `task` batch (`general` or `explore`) when "
           "parallel work helps; do single steps yourself.\n- Verify every outcome with tests/commands/repro in this "
           "session before finishing.\n\nGoal:\n" +
           goal + ULTRA_CLOSE;
}

std::string shorten_note(size_t bytes)
{
    return ULTRA_OPEN + "Ultra mode: your `GOAL:` is " + std::to_string(bytes) +
           " bytes, and a goal holds at most 4096 bytes (4 KiB): it is a condition, not a spec. The goal was not set. "
           "Change no files; state the same outcomes in fewer words \xe2\x80\x94 drop the how, keep what the judge "
           "can verify \xe2\x80\x94 and end with:\nULTRA: goal\nGOAL: the shortened outcomes" +
           ULTRA_CLOSE;
}

// The note the turn itself adds when a research answer ends before its file is written.
std::string research_file_note(const std::string& path)
{
    return "<note from=\"quarnel\">Your `/deep` artifact `" + path + "` has not been written yet. Write the solution model to `" +
           path + "` via `write` (change no other files) before ending.</note>";
}

std::string artifact_note(const std::string& path)
{
    return ULTRA_OPEN + "Ultra mode: `.quarnel/deep/` artifact `" + path +
           "` has not been written yet. Write the settled solution model to `" + path +
           "` via `write` (change no other files), then emit your `ULTRA: goal` and `GOAL:` lines." + ULTRA_CLOSE;
}

TmuxStart ultra_start(TmuxQuarnel& q, const TmuxTestProvider& provider, const std::string& settings)
{
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "settings.toml") << settings;
    TmuxStart start;
    // Wide and tall: a notice stays on one row, and an oversized goal's two answers leave the
    // notice between them on the screen.
    start.cols = 200;
    start.rows = 80;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (q.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    return start;
}

// The main road: the setting on, a message, the model's goal line, the card, "Set goal", and the
// working turn with the approved goal; the next message after the cycle goes plain until then.
TEST(UltraModeProgram, AMessageOpensTheInterviewAndTheGoalItProposesIsSetOnTheCard)
{
    TmuxTestProvider provider(R"([{"text": "Settled.\nULTRA: goal\nGOAL: every parser test passes"},
                                  {"text": "working toward it"}, {"text": "more work"}])");
    TmuxQuarnel q;
    // One goal turn, then the goal pauses at its limit: the test ends on its own terms.
    q.start(ultra_start(q, provider, "ultra_mode = true\nautonomy = \"observe\"\ngoal_turns = 1\n"));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "make the parser faster");

    // The message reaches the model whole, after the cycle's note.
    std::vector<std::string> requests = wait_last_user_messages(provider, 1);
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0], CYCLE_NOTE + "\n\nmake the parser faster");

    // Under observe the proposal waits on its card.
    ASSERT_TRUE(q.wait_screen("Proposed goal", 30s)) << q.screen();
    std::string screen = q.screen();
    EXPECT_NE(screen.find("every parser test passes"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Refine goal"), std::string::npos) << screen;
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba 1. Set goal")) << q.screen();
    EXPECT_EQ(last_user_messages(provider).size(), 1u) << "nothing goes to the model while the card waits";
    q.send_keys({"Enter"});

    // "Set goal": the standing goal, whose turn carries the approved goal to execute.
    ASSERT_TRUE(q.wait_screen("\xe2\x97\x8e goal \xc2\xb7 ", 15s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("working toward it", 30s)) << q.screen();
    requests = last_user_messages(provider);
    ASSERT_GE(requests.size(), 2u) << joined_messages(requests);
    EXPECT_NE(requests[1].find(approved_goal_note("every parser test passes")), std::string::npos) << requests[1];
    EXPECT_EQ(requests[1].find("starts a cycle"), std::string::npos) << requests[1];
    quit_with_ctrl_d(q);
}

// A working turn after which the goal still runs (its check failed) is followed by a repair round
// that carries the judge's remarks; once the check passes and the judge agrees, the cycle ends.
TEST(UltraModeProgram, AWorkingTurnThatLeavesTheGoalRunningGetsARepairRound)
{
    TmuxTestProvider provider(
        R"([{"text": "ULTRA: goal\nGOAL: the file ok exists"},)"
        R"( {"text": "Looking.\nRESULT: not yet"},)"
        R"( {"text": "It is there now.\nRESULT: test passes\nGOAL: done"},)"
        R"( {"text": "{\"verdict\":\"met\",\"audit\":[{\"req\":\"the goal\",\"evidence\":\"the check exited 0\"}],)"
        R"(\"blockers\":[],\"reason\":\"it holds\",\"wanted\":\"the goal\",\"done\":\"shown\"}"}])");
    TmuxQuarnel q;
    TmuxStart start = ultra_start(
        q, provider, "ultra_mode = true\ngoal_default_check = \"test -f ok || { touch ok; false; }\"\n");
    start.env.emplace_back("QUARNEL_PERMISSION", "yolo");
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "make sure the file ok exists");
    const std::vector<std::string> requests = wait_last_user_messages(provider, 4);
    ASSERT_GE(requests.size(), 4u) << joined_messages(requests);
    EXPECT_EQ(requests[0], CYCLE_NOTE + "\n\nmake sure the file ok exists");
    EXPECT_NE(requests[1].find(approved_goal_note("the file ok exists")), std::string::npos) << requests[1];
    EXPECT_NE(requests[2].find(ULTRA_OPEN + "Ultra mode: the judge checked the goal and found remaining work. Update "
                                            "`todo` for only what remains, fix the root cause without re-exploring "
                                            "settled parts, and re-verify.\n\nGoal:\nthe file ok exists\n\nJudge's "
                                            "remarks:\n"),
              std::string::npos)
        << requests[2];
    EXPECT_NE(requests[3].find("<untrusted_objective>\nthe file ok exists\n</untrusted_objective>"), std::string::npos)
        << "the judge weighs the goal: " << requests[3];
    ASSERT_TRUE(q.wait_screen("met", 30s)) << q.screen();
    // The met goal ended the cycle: the next message opens a new one.
    type_and_enter(q, "now the printer");
    const std::vector<std::string> later = wait_last_user_messages(provider, 5);
    ASSERT_GE(later.size(), 5u) << joined_messages(later);
    EXPECT_EQ(later[4], CYCLE_NOTE + "\n\nnow the printer");
    quit_with_ctrl_d(q);
}

// The other ends of a fresh cycle's first turn, each as the person sees and the model reads it.
TEST(UltraModeProgram, TheFirstAnswersLineDecidesWhatFollows)
{
    const std::string big_goal(4200, 'x');
    struct Case {
        std::string name;
        std::string message;
        std::string script;
        std::string first_note;  // beside the message
        std::string second;      // the harness's next request, empty: none
        std::vector<std::string> shown; // on the screen once the cycle is over
    };
    const std::vector<Case> cases = {
        {"shipping, done", "commit and push",
         R"([{"text": "Pushed.\nULTRA: done"}, {"text": "spare"}])", SMALL_NOTE, "", {"Pushed."}},
        {"wait", "make the parser faster",
         R"([{"text": "Which parser?\nULTRA: wait"}, {"text": "spare"}])", CYCLE_NOTE, "", {"Which parser?"}},
        {"no line twice", "make the parser faster",
         R"([{"text": "a thought without the line"}, {"text": "still no line"}, {"text": "spare"}])", CYCLE_NOTE,
         RETRY_NOTE, {"ultra: the interview closed without a goal"}},
        {"oversized goal", "make the parser faster",
         R"([{"text": "ULTRA: goal\nGOAL: )" + big_goal + R"("}, {"text": "ULTRA: goal\nGOAL: )" + big_goal +
             R"("}, {"text": "spare"}])",
         CYCLE_NOTE, shorten_note(4200),
         {"ultra: the goal is 4200 bytes, over 4 KiB: asking the model to shorten it",
          "ultra: the goal is 4200 bytes again, over 4 KiB: no goal is set \xe2\x80\x94 `/goal` takes a shorter one"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TmuxTestProvider provider(c.script);
        TmuxQuarnel q;
        q.start(ultra_start(q, provider, "ultra_mode = true\n"));
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        type_and_enter(q, c.message);
        std::vector<std::string> requests = wait_last_user_messages(provider, c.second.empty() ? 1 : 2);
        ASSERT_GE(requests.size(), c.second.empty() ? 1u : 2u) << joined_messages(requests);
        EXPECT_EQ(requests[0], c.first_note + "\n\n" + c.message);
        if (!c.second.empty()) {
            EXPECT_EQ(requests[1], c.second);
        }
        for (const std::string& text : c.shown)
            ASSERT_TRUE(q.wait_screen(text, 30s)) << q.screen();
        // The cycle is over: the next message opens a new one with the interview's note.
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba", 15s)) << q.screen();
        const size_t before = wait_last_user_messages(provider, requests.size()).size();
        type_and_enter(q, "now the printer");
        requests = wait_last_user_messages(provider, before + 1);
        ASSERT_GE(requests.size(), before + 1) << joined_messages(requests);
        EXPECT_EQ(requests[before], CYCLE_NOTE + "\n\nnow the printer");
        quit_with_ctrl_d(q);
    }
}

// `/deep` in ultra mode: the research prompt ends with the ultra lines and names its file for the
// goal; an answer that ends before the file is written brings the turn's note, and a goal that
// still arrives without it the cycle's artifact note; once the model wrote it, the goal (under
// the default autonomy) is set and worked on at once.
TEST(UltraModeProgram, DeepResearchOpensACycleThatAsksForItsFileBeforeTheGoal)
{
    const std::string goal = "the cache keeps its hit rate, as `.quarnel/deep/cache.md` says";
    TmuxTestProvider provider(R"([{"text": "Settled.\nULTRA: goal\nGOAL: the cache keeps its hit rate"},
        {"text": "Still settled.\nULTRA: goal\nGOAL: the cache keeps its hit rate"},
        {"tool": "write", "args": {"path": ".quarnel/deep/cache.md", "content": "# Cache\n"}},
        {"text": "Written.\nULTRA: goal\nGOAL: )" + goal + R"("},
        {"text": "working on the cache"}, {"text": "spare"}])");
    TmuxQuarnel q;
    TmuxStart start = ultra_start(q, provider, "ultra_mode = true\ngoal_turns = 1\n");
    start.env.emplace_back("QUARNEL_PERMISSION", "yolo");
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/deep --quick cache");
    std::vector<std::string> requests = wait_last_user_messages(provider, 3);
    ASSERT_GE(requests.size(), 3u) << joined_messages(requests);
    const std::string& research = requests[0];
    const std::string path = ".quarnel/deep/cache.md";
    const std::string tail = RESEARCH_LINES + "\n- Cite `" + path + "` in `GOAL:` so implementation turns keep the design pointer.";
    EXPECT_NE(research.find("- The file for this problem: `" + path + "`." + tail +
                            "\n[The harness wrote this for the person's /deep;"),
              std::string::npos)
        << research;
    EXPECT_TRUE(research.ends_with("Their own words follow: the problem.]\n\ncache")) << research;
    EXPECT_EQ(requests[1], research_file_note(path));
    EXPECT_EQ(requests[2], artifact_note(path));

    // The file written, the goal goes to work: its turn carries the approved goal.
    ASSERT_TRUE(q.wait_screen("\xe2\x97\x8e goal \xc2\xb7 ", 30s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("working on the cache", 30s)) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / path), "# Cache\n");
    requests = last_user_messages(provider);
    ASSERT_GE(requests.size(), 5u) << joined_messages(requests);
    EXPECT_NE(joined_messages(requests).find(approved_goal_note(goal)), std::string::npos) << joined_messages(requests);
    quit_with_ctrl_d(q);
}

// `/interview` in ultra mode ends its prompt with the same lines and opens the cycle: an answer
// without its `ULTRA:` line gets the retry.
TEST(UltraModeProgram, AnInterviewEndsItsPromptWithTheUltraLinesAndOpensTheCycle)
{
    TmuxTestProvider provider(R"([{"text": "a first look, no line"}, {"text": "Over to you.\nULTRA: wait"}])");
    TmuxQuarnel q;
    q.start(ultra_start(q, provider, "ultra_mode = true\n"));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/interview the cache");
    const std::vector<std::string> requests = wait_last_user_messages(provider, 2);
    ASSERT_GE(requests.size(), 2u) << joined_messages(requests);
    EXPECT_NE(requests[0].find(RESEARCH_LINES + "\n[The harness wrote this for the person's /interview;"),
              std::string::npos)
        << requests[0];
    EXPECT_TRUE(requests[0].ends_with("\n\nthe cache")) << requests[0];
    EXPECT_EQ(requests[1], RETRY_NOTE);
    quit_with_ctrl_d(q);
}

} // namespace
} // namespace quarnel::test
