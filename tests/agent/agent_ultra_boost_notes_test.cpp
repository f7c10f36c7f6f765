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

} // namespace
} // namespace quarnel::agent
