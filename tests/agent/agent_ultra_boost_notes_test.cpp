// The ultra-mode notes and the `/boost` prompts: exact sizes where they are fixed, the placeholder
// replacement, the goal notes with and without remarks, recognition as harness prompts, the
// "nothing left" answer and the git-only request test.
#include "agent/boost_prompts.h"
#include "agent/run/harness_reads.h"
#include "agent/ultra_notes.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(UltraNotes, TextsAndWrapping)
{
    EXPECT_EQ(ultra_wrap_text("x"), "<ultra from=\"quarnel\">x</ultra>");
    const std::string answered = ultra_answered_note(std::nullopt);
    EXPECT_EQ(answered.size(), 655u + 30u);
    EXPECT_NE(answered.find("`.quarnel/deep/SLUG.md`"), std::string::npos);
    EXPECT_EQ(ultra_answered_note(std::string_view("  \t")), answered);
    const std::string named = ultra_answered_note(std::string_view(" .quarnel/deep/cache-plan.md "));
    EXPECT_NE(named.find("only update `.quarnel/deep/cache-plan.md` during"), std::string::npos);
    // The note is recognised, and its research path read back; the placeholder gives none.
    EXPECT_TRUE(ultra_mode_notes(named));
    EXPECT_EQ(deep_artifact_path_in_ultra_note(named), ".quarnel/deep/cache-plan.md");
    EXPECT_EQ(deep_artifact_path_in_ultra_note(answered), std::nullopt);

    EXPECT_EQ(ultra_artifact_note(".quarnel/deep/a.md"),
              "<ultra from=\"quarnel\">Ultra mode: `.quarnel/deep/` artifact `.quarnel/deep/a.md` has not been written "
              "yet. Write the settled solution model to `.quarnel/deep/a.md` via `write` (change no other files), then "
              "emit your `ULTRA: goal` and `GOAL:` lines.</ultra>");

    const std::string execute = ultra_goal_notes("  ship it \n", std::string_view(" \n "));
    EXPECT_TRUE(execute.starts_with("<ultra from=\"quarnel\">Ultra mode: execute the approved goal directly.\n"));
    EXPECT_TRUE(execute.ends_with("finishing.\n\nGoal:\nship it</ultra>"));
    EXPECT_EQ(execute.size(), 335u + 7u + 7u + 30u);
    const std::string judged = ultra_goal_notes("ship it", std::string_view(" tests fail "));
    EXPECT_EQ(judged.size(), 172u + 7u + 7u + 19u + 10u + 30u);
    EXPECT_TRUE(judged.ends_with("\n\nGoal:\nship it\n\nJudge's remarks:\ntests fail</ultra>"));

    EXPECT_NE(ultra_goal_too_long_note(5000).find("your `GOAL:` is 5000 bytes, and a goal holds at most 4096 bytes "
                                                  "(4 KiB)"),
              std::string::npos);
    EXPECT_TRUE(ultra_goal_too_long_note(5000).ends_with("\nULTRA: goal\nGOAL: the shortened outcomes</ultra>"));
    EXPECT_TRUE(ultra_line_missing_note().ends_with("ULTRA: wait — you are waiting for the person's answer</ultra>"));
}

TEST(BoostPrompts, PromptsAreHarnessPrompts)
{
    const std::string round = next_message_prompt(2);
    EXPECT_EQ(round.size(), 723u + std::string_view("\nThis is refinement 2 of 3.").size() + 94u);
    EXPECT_TRUE(round.starts_with("[quarnel boost]\nThe work above is done."));
    EXPECT_TRUE(round.ends_with("\nThis is refinement 2 of 3.\n[The harness wrote this for the person's /boost; the "
                                "person did not type it.]"));
    EXPECT_TRUE(ultra_mode_notes(round));
    const std::string brief = boost_brief_prompt();
    EXPECT_EQ(brief.size(), 873u + 94u);
    EXPECT_TRUE(ultra_mode_notes(brief));
    EXPECT_EQ(boost_prompt_wrap("a", "b"), "[quarnel boost]\nab\n[The harness wrote this for the person's /boost; the "
                                           "person did not type it.]");
}

TEST(BoostPrompts, DoneReply)
{
    for (const auto& [answer, done] : std::vector<std::pair<std::string, bool>>{
             {"BOOST: done", true}, {"**BOOST: done.**", true}, {"`BOOST: DONE`", true}, {" \"boost: done\" \n", true},
             {"BOOST: done!", false}, {"BOOST: done - nothing", false}, {"BOOST:done", false}, {"", false}})
        EXPECT_EQ(boost_done_reply(answer), done) << answer;
}

// Shipping words alone make a small task; a word that asks for code, a thirteenth word or a third
// line never do; "pr" counts as a whole word only, and Russian stems count as the English ones.
TEST(GitOnlyRequest, ShippingWordsAloneMakeTheMessageGitOnly)
{
    struct Case {
        std::string text;
        bool git_only;
    };
    const std::vector<Case> cases = {
        {"commit and push", true},
        {"  Commit and PUSH the fix\n", true},
        {"open a pull request", true},
        {"Pull Request please", true},
        {"PR it", true},
        {"prepare the release", true},
        {"prepare the notes", false},
        {"print the prs", true},
        {"implement the cache and commit", false},
        {"commit, then refactor the parser", false},
        {"закоммить и запушь", true},
        {"добавь тест и закоммить", false},
        {"cherry-pick the fix onto main", true},
        {"fix the flaky test", false},
        {"commit this please one two three four five six seven eight nine ten", false},
        {"commit this please one two three four five six seven eight nine", true},
        {"commit\npush\nmerge", false},
        {"commit\npush\n", true},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(git_only_request(c.text), c.git_only) << c.text;
}

// The notes that open a cycle and end a research prompt in ultra mode, whole.
TEST(UltraNotes, TheStartNotesAndTheResearchLines)
{
    EXPECT_EQ(ultra_start_note(true),
              "<ultra from=\"quarnel\">Ultra mode: the person's message below is a small task — shipping, or a step or "
              "two. Do it yourself now, in this turn; open no goal. Before you answer, have a separate `explore` subagent "
              "review the result with fresh eyes, and end with the line `ULTRA: done` (after any "
              "`<quarnel-follow-ups>` line).</ultra>");
    const std::string cycle = ultra_start_note(false);
    EXPECT_TRUE(cycle.starts_with("<ultra from=\"quarnel\">Ultra mode: the message below starts a cycle.\n- Interview "
                                  "adaptively: read code/docs/history first;"))
        << cycle;
    EXPECT_NE(cycle.find("never truncate. Clear task: no questions; say so.\n- This turn: question/check"),
              std::string::npos);
    EXPECT_NE(cycle.find("(follow-ups first).\n- Everything else is `ULTRA: goal` — the default"), std::string::npos);
    EXPECT_TRUE(cycle.ends_with("Change no files; end with:\nULTRA: goal\nGOAL: outcomes verifiable in this session "
                                "(tests, commands, diffs, synthetic load/repro), never passive waits for live client "
                                "traffic, human actions in external UIs, or unverified external API keys/services; ~2–3 "
                                "KiB (≤4 KiB max), conditions only</ultra>"))
        << cycle;
    const std::string_view research = ultra_research_note();
    EXPECT_TRUE(research.starts_with("\n- Ultra mode is on: do not edit implementation files during the "
                                     "interview/research. When nothing is left to decide"));
    EXPECT_NE(research.find("else end with exactly:\nULTRA: goal\nGOAL: outcomes verifiable"), std::string::npos);
    EXPECT_TRUE(research.ends_with("conditions only"));
}

} // namespace
} // namespace quarnel::agent
