// The /next request texts and the reader of the model's answer.
#include "agent/planning/next_step.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Fills in the prompt alone, so the verdict keeps the struct's default. The cases built on it are
// compared whole with replies that say act, which pins that default to Act.
NextStepAnswer act(std::string prompt)
{
    NextStepAnswer answer;
    answer.prompt = std::move(prompt);
    return answer;
}

TEST(NextStepAnswerParse, ReadsTheSectionedForms)
{
    NextStepAnswer blocked;
    blocked.verdict = NextVerdict::Blocked;
    // The blank line after the PROMPT header and the carriage return go, while the indent of the
    // second line stays. The empty WHY that follows ends the prompt and adds no reason.
    NextStepAnswer two_lines = act("first\n  second");
    NextStepAnswer done;
    // The reply for this one says "PROMPT: none", which must read as no prompt at all, so the
    // prompt stays empty here.
    done.verdict = NextVerdict::Done;
    NextStepAnswer full = act("Run the tests");
    full.mode = NextMode::Goal;
    // The reply gives five WHY lines and four are kept. A dash, a bullet character and an asterisk
    // are each stripped from the front, and "four" counts although it has no marker.
    full.why = {"one", "two", "three", "four"};
    full.deferred = "docs later";
    NextStepAnswer fenced = act("Fix it");
    // Nothing is set for the deferred part because "n/a" reads as nothing. The verdict in this
    // reply also carries bold marks and a full stop, and both must be ignored.
    NextStepAnswer bold = act("Go");
    const std::pair<std::string_view, NextStepAnswer> cases[] = {
        {"VERDICT: Blocked", blocked},
        {"VERDICT: act\nPROMPT:\n\nfirst\n  second\r\nWHY:", two_lines},
        {"VERDICT: done\nPROMPT: none", done},
        {"verdict: **ACT**.\nMode: `goal`\nPROMPT: Run the tests\nWHY:\n- one\n\xE2\x80\xA2 two\n* three\nfour\nfive\n"
         "DEFERRED: docs later",
         full},
        {"```text\nVERDICT: act\nPROMPT: Fix it\n```", fenced},
        {"VERDICT: **act**.\nPROMPT: Go\nDEFERRED: n/a", bold},
    };
    for (const auto& [reply, expected] : cases) {
        // The flag passed here comes back as in_session, so it must match the default in the
        // expected values or the whole-struct comparison below fails.
        const auto read = next_step_answer_parse(reply, false);
        ASSERT_TRUE(read) << reply << ": " << read.error();
        EXPECT_EQ(*read, expected) << reply;
    }
}

TEST(NextStepAnswerParse, RefusesAnswersThatSayNothingUsable)
{
    // The order of the checks shows in these errors. "(empty)" counts as no prompt, and act needs
    // one. An escape byte in the prompt refuses the whole answer instead of being stripped. In the
    // last case neither header gives a value, so the missing verdict is what gets reported.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  \n ", TEXT_NEXT_EMPTY},
        {"WHY: because", TEXT_NEXT_NO_VERDICT},
        {"VERDICT: act\nPROMPT: (empty)", TEXT_NEXT_ACT_EMPTY},
        {"VERDICT: act\nPROMPT: rm \x1B[2J", TEXT_NEXT_CONTROL},
        {"**VERDICT:** act\nPROMPT:", TEXT_NEXT_NO_VERDICT}, // a header in bold is no header
    };
    for (const auto& [reply, error] : cases) {
        const auto read = next_step_answer_parse(reply, true);
        ASSERT_FALSE(read) << reply;
        EXPECT_EQ(read.error(), error) << reply;
    }
}

TEST(NextStepAnswerParse, APromptWithoutVerdictActsAndAnUnclosedFenceIsReadLineByLine)
{
    // With no closing fence the first line is not peeled off as a wrapper; it is passed over as an
    // ordinary line before the first header. The PROMPT line alone is then enough to imply Act.
    const auto read = next_step_answer_parse("```\nPROMPT: do it", true);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->verdict, NextVerdict::Act);
    EXPECT_EQ(read->prompt, "do it");
    EXPECT_TRUE(read->in_session);
}

TEST(NextVerdictParse, ReadsEveryWord)
{
    // Synonyms map to the same four verdicts, and brackets or underscores around a word are
    // ignored. An unknown or empty word gives no value instead of falling back to some verdict, so
    // the caller has to handle that case.
    const std::pair<std::string_view, std::optional<NextVerdict>> cases[] = {
        {"proceed now", NextVerdict::Act}, {"waiting", NextVerdict::Wait},
        {"[need_decision]", NextVerdict::Blocked}, {"_completed_", NextVerdict::Done},
        {"maybe", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [word, verdict] : cases)
        EXPECT_EQ(next_verdict_parse(word), verdict) << word;
}

TEST(SessionStateBlock, WritesEverySectionInOrder)
{
    TodoStep open;
    open.id = 3;
    open.text = " write tests ";
    open.state = TodoState::Blocked;
    open.by = true;
    open.after = {1, 2};
    TodoStep finished;
    finished.id = 1;
    finished.state = TodoState::Done;
    NextStepContext context;
    context.focus = "parser";
    context.goal = "ship it";
    context.goal_mode = true;
    // The first entry is flagged and its 3 becomes three marks before the text. The second has
    // neither, so its line is just number and text. Numbering follows the position in this list,
    // from 1.
    context.follow_ups = {{"verify", true, 3}, {"extend", false, 0}};
    // The blank entry must vanish without leaving an empty bullet, so the section ends up with one
    // line.
    context.recent_checks = {"", "make: ok"};
    context.edited_files = {"a.cpp"};
    context.fallback_language = "English";
    const TodoStep steps[] = {finished, open};
    EXPECT_EQ(session_state_block_write(steps, "reviewer", context, true),
              "<session-state>\n"
              "focus: parser\n"
              "active_role:\nreviewer\n"
              "todo_open:\n- #3 blocked (person) after=1,2: write tests\n"
              "goal:\nship it\n"
              "open_follow_ups (goal_mode=on):\n- [1] [MARKED BY USER] \xE2\x98\x85\xE2\x98\x85\xE2\x98\x85 verify\n"
              "- [2] extend\n"
              "recent_checks:\n- make: ok\n"
              "edited_files:\n- a.cpp\n"
              "fallback_language: English\n"
              "</session-state>");
    // The same role is passed again with the last argument false. That flag alone decides whether
    // the section appears, even when a role is given.
    EXPECT_EQ(session_state_block_write(steps, "reviewer", context, false).find("active_role"), std::string::npos);
}

TEST(SessionStateBlock, AnOversizedBlockIsCutBeforeItsClosingTag)
{
    NextStepContext context;
    // Steps, goal, follow-ups and files are all made large together so that the block passes its
    // byte limit. All the text is single-byte, so the cut can fall exactly on the limit without
    // splitting a character.
    std::vector<TodoStep> steps(30);
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].id = uint32_t(i + 1);
        steps[i].text = std::string(200, 't');
    }
    for (int i = 0; i < 16; ++i)
        context.edited_files.push_back(std::string(200, 'x'));
    context.goal = std::string(1500, 'g');
    context.follow_ups.assign(4, NextFollowUp{std::string(300, 'f'), false, 0});
    const std::string block = session_state_block_write(steps, std::nullopt, context, false);
    EXPECT_TRUE(block.ends_with("\n\xE2\x80\xA6</session-state>"));
    // The content is cut at 8192 bytes, then come a newline with the three-byte ellipsis (4) and
    // the closing tag (16), 8212 in all. The tag is added after the cut, so the block is closed
    // even when it overflows.
    EXPECT_EQ(block.size(), 8192 + 4 + 16);
    // Twenty step lines take at most some 4300 bytes, well under 8192. The missing step 21
    // therefore comes from the limit on steps and not from the byte cut.
    EXPECT_NE(block.find("- #20 todo"), std::string::npos);
    EXPECT_EQ(block.find("- #21 todo"), std::string::npos) << "at most twenty open steps";
}

TEST(NextStepHistoryRequest, BoundsTheExcerptAndStartsWithThePerson)
{
    const std::string big(10'000, 'r');
    // Each entry exercises one rule: an assistant message at the front is dropped, text is
    // trimmed, tool calls and results turn into plain text, and blank text and thinking blocks
    // disappear.
    std::vector<ai::ChatMessage> history = {
        {ai::Role::Assistant, {ai::TextBlock{"stray answer"}}},
        {ai::Role::User, {ai::TextBlock{"  please fix  "}}},
        {ai::Role::Assistant, {ai::ToolUseBlock{"1", "bash", std::string(300, 'a'), ""}}},
        {ai::Role::User, {ai::ToolResultBlock{"1", big, true}, ai::TextBlock{" "}}},
        {ai::Role::Assistant, {ai::TextBlock{"done"}, ai::ThinkingBlock{"hidden", "", ""}}},
    };
    const std::vector<ai::ChatMessage> messages = next_step_history_request(history, {}, std::nullopt, {});
    // Four of the five history messages survive. The last of them is from the assistant, so the
    // instruction becomes a fifth message of its own.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], (ai::ChatMessage{ai::Role::User, {ai::TextBlock{"please fix"}}}));
    // The 300 bytes of arguments are cut to 240 and an ellipsis marks the cut.
    EXPECT_EQ(std::get<ai::TextBlock>(messages[1].blocks[0]).text,
              "[tool bash: " + std::string(240, 'a') + "\xE2\x80\xA6]");
    // A long result keeps 1536 bytes after a marker saying that earlier output was left out. The
    // word "error" comes from the true flag on the result block.
    EXPECT_EQ(std::get<ai::TextBlock>(messages[2].blocks[0]).text,
              "[tool error:\n\xE2\x80\xA6[earlier output omitted]\xE2\x80\xA6\n" + std::string(1536, 'r') + "\n]");
    EXPECT_EQ(messages[3], (ai::ChatMessage{ai::Role::Assistant, {ai::TextBlock{"done"}}}));
    EXPECT_EQ(std::get<ai::TextBlock>(messages[4].blocks[0]).text,
              std::string(NEXT_STEP_HISTORY_INSTRUCTION) + "\n\n<session-state>\n</session-state>");
}

TEST(NextStepHistoryRequest, TheNewestMessageIsAlwaysTakenAndOlderOnesStopAtTheBudget)
{
    std::vector<ai::ChatMessage> history;
    history.push_back({ai::Role::User, {ai::TextBlock{"old"}}});
    history.push_back({ai::Role::User, {}});
    // The blocks go into the second, newest message, making 30,000 bytes of text. That is enough
    // to leave no room for even the three bytes of "old".
    for (int i = 0; i < 15; ++i)
        history.back().blocks.emplace_back(ai::TextBlock{std::string(2'000, 'n')});
    const std::vector<ai::ChatMessage> messages = next_step_history_request(history, {}, std::nullopt, {});
    ASSERT_EQ(messages.size(), 1u) << "the older message would pass the budget";
    ASSERT_EQ(messages[0].blocks.size(), 2u) << "the instruction joins the person's message";
    // The fifteen texts are joined into one block with a one-byte separator between neighbours:
    // 30,000 + 14 = 30,014 bytes. Nothing is cut, because the newest message is taken whole
    // whatever the budget.
    EXPECT_EQ(std::get<ai::TextBlock>(messages[0].blocks[0]).text.size(), 15 * 2'000 + 14u);
}

TEST(NextStepInlineRequest, PutsTheStateAfterTheRequestWithoutTheRole)
{
    // Steps and context are both empty, so the state block shrinks to its two tags. The function
    // takes no role, which is why none can appear.
    const std::string text = next_step_inline_request({}, {});
    EXPECT_TRUE(text.starts_with("<next-request>\nSide request from the person (/next): do NOT execute work"));
    EXPECT_TRUE(text.ends_with("DEFERRED: <optional 1 line>\n</next-request>\n\n<session-state>\n</session-state>"));
}

TEST(HistoryAppendUserText, JoinsThePersonsLastMessageOrAddsOne)
{
    std::vector<ai::ChatMessage> messages;
    history_append_user_text(messages, "a");
    history_append_user_text(messages, "b");
    // Both texts must share one message as separate blocks, so that two messages from the person
    // never stand next to each other.
    EXPECT_EQ(messages, (std::vector<ai::ChatMessage>{{ai::Role::User, {ai::TextBlock{"a"}, ai::TextBlock{"b"}}}}));
    messages.push_back({ai::Role::Assistant, {ai::TextBlock{"x"}}});
    history_append_user_text(messages, "c");
    EXPECT_EQ(messages.size(), 3u);
}

} // namespace
} // namespace quarnel::agent
