// The note card: its prompt, the reading of its answer, and the request through the side channel.
#include <gtest/gtest.h>

#include "agent/planning/note_card.h"
#include "tests/agent/planning/scripted_side_provider.h"

namespace quarnel::agent {
namespace {

TEST(NoteCard, TheSystemPromptIsItsTwentyOneLines)
{
    // Exact size and line count make an accidental edit of the prompt fail here; a deliberate
    // change has to update both numbers. Twenty newlines make twenty-one lines because the text
    // does not end with one.
    EXPECT_EQ(NOTE_CARD_SYSTEM_PROMPT.size(), 2641u);
    EXPECT_EQ(std::count(NOTE_CARD_SYSTEM_PROMPT.begin(), NOTE_CARD_SYSTEM_PROMPT.end(), '\n'), 20);
    EXPECT_NE(NOTE_CARD_SYSTEM_PROMPT.find("\n  - `summary`: verdict callout"), std::string_view::npos);
    EXPECT_TRUE(NOTE_CARD_SYSTEM_PROMPT.ends_with("No preamble or outer fence."));
}

TEST(NoteCard, ThePromptHoldsAimAndLastTaskWhenGivenAndAlwaysTheWork)
{
    SuggestContext context;
    // The work block is written even when empty, while the aim and last-task blocks are left out
    // entirely.
    EXPECT_EQ(note_card_prompt_write(context, ""), "<work>\n\n</work>");
    // A closing tag inside the work is escaped so that it cannot end the block early. The outer
    // blanks are trimmed.
    EXPECT_EQ(note_card_prompt_write(context, " made </work> it "), "<work>\nmade <\\/work> it\n</work>");
    context.aim = "the aim";
    context.last_task = "the task";
    EXPECT_EQ(note_card_prompt_write(context, "w"),
              "<aim>\nthe aim\n</aim>\n<last-task>\nthe task\n</last-task>\n<work>\nw\n</work>");
    // The work text leaves the machine: a line with a token in it goes as "[redacted]".
    const std::string token = "ghp_" + std::string(30, 'x');
    EXPECT_EQ(note_card_prompt_write(SuggestContext{}, "ran tests\ncurl -H 'Bearer " + token + "'\npassed"),
              "<work>\nran tests\n[redacted]\npassed\n</work>");
}

TEST(NoteCard, AnswersReadIntoTitleBriefAndBody)
{
    struct Case {
        std::string answer;
        std::optional<NoteCardDigest> card; // none: "note digest answer was empty"
    };
    // Labels match in either case, and both layers of quotes come off the brief. Once the body has
    // begun, a later TITLE line belongs to it. A missing body is filled from the brief, or from
    // the title if there is no brief. Without labels the first line, minus its quote marker,
    // becomes the title and the whole answer stays as the body. An escape byte in the title
    // refuses the answer with the same error as a blank one.
    const Case cases[] = {
        {"title: Parser fixed\nBRIEF: \"\u00ABThe tests pass\u00BB\"\n\n> **Outcome:** done\n\nTITLE: later",
         NoteCardDigest{"Parser fixed", "The tests pass", "> **Outcome:** done\n\nTITLE: later"}},
        {"TITLE: Only a title\nBRIEF: and a brief", NoteCardDigest{"Only a title", "and a brief", "and a brief"}},
        {"TITLE: Alone", NoteCardDigest{"Alone", "", "Alone"}},
        {"> **Outcome:** shipped\n\n- one", NoteCardDigest{"**Outcome:** shipped", "", "> **Outcome:** shipped\n\n- one"}},
        {"   \n\t", std::nullopt},
        {"TITLE: bad \x1b[31m title\n\nbody", std::nullopt},
    };
    for (const Case& c : cases) {
        auto card = note_card_answer_parse(c.answer);
        if (c.card) {
            ASSERT_TRUE(card) << c.answer << ": " << card.error();
            EXPECT_EQ(card->title, c.card->title) << c.answer;
            EXPECT_EQ(card->brief, c.card->brief) << c.answer;
            EXPECT_EQ(card->body, c.card->body) << c.answer;
        } else {
            ASSERT_FALSE(card) << c.answer;
            EXPECT_EQ(card.error(), TEXT_NOTE_CARD_EMPTY);
        }
    }
}

TEST(NoteCard, TheRequestAsksWithTheCardsLimitsAndPassesFailuresOn)
{
    test::ScriptedSideProvider provider;
    // One answer is queued for one request. The queue is replaced further down, before the second
    // call, so each request meets the reply meant for it.
    provider.answers = {{"TITLE: Done\nBRIEF: b\n\nbody"}};
    SuggestContext context;
    context.model = "m";
    context.provider = "openai";
    auto card = note_card_request(provider, context, "the work");
    ASSERT_TRUE(card) << card.error();
    EXPECT_EQ(*card, (NoteCardDigest{"Done", "b", "body"}));
    EXPECT_NE(provider.bodies.at(0).find("4096"), std::string::npos);
    EXPECT_EQ(provider.limits.at(0), std::chrono::seconds(20));
    // The second field is the provider's error. It must reach the caller word for word, not be
    // replaced by the text for an empty answer.
    provider.answers = {{"", "stream ended early"}};
    auto failed = note_card_request(provider, context, "w");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "stream ended early");
}

} // namespace
} // namespace quarnel::agent
