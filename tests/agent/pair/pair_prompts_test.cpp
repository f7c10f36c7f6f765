// The words after `/pair`, the partner's turn block and the `ask_partner` request.
#include "agent/pair/pair_prompts.h"

#include "text/utf8.h"

#include <gtest/gtest.h>

namespace quarnel::agent::pair_prompts_tests {

PairCommand start(std::string task, std::optional<std::string> model = std::nullopt, uint32_t rounds = 12,
                  bool discuss = true)
{
    return PairCommandStart{std::move(task), std::move(model), rounds, discuss};
}

PairCommand error(std::string message) { return PairCommandError{std::move(message)}; }

TEST(PairPrompts, CommandWords)
{
    const std::pair<std::string_view, PairCommand> cases[] = {
        {"", PairCommandStatus{}},
        {"   ", PairCommandStatus{}},
        {"status", PairCommandStatus{}},
        {"PAUSE", PairCommandPause{}},
        {" Resume ", PairCommandResume{}},
        {"STOP", PairCommandStop{}},
        {"Off", PairCommandStop{}},
        {"end", PairCommandStop{}},
        {"Next", PairCommandPass{}},
        {"pass", PairCommandPass{}},
        {"swap", PairCommandSwap{}},
        {"stop now", start("stop now")},
        {"refactor", start("refactor")},
        {"fix the flaky test", start("fix the flaky test")},
        {"-r 5 claude@anthropic --no-discuss fix it", start("fix it", "claude@anthropic", 5, false)},
        {"--rounds=7 --discuss fix it", start("fix it", std::nullopt, 7)},
        {"--rounds 100 go", start("go", std::nullopt, 100)},
        {"--rounds +3 go", start("go", std::nullopt, 3)},
        {"claude@anthropic", start("claude@anthropic")},
        {"bob@example.com please review", start("bob@example.com please review")},
        {"@B look at the tests", start("@B look at the tests")},
        {"@A2@x look", start("@A2@x look")},
        {"claude@ look", start("claude@ look")},
        {"claude@anthropic gpt@openai task", start("gpt@openai task", "claude@anthropic")},
        {"--no-discussion x", start("--no-discussion x")},
        {"--rounds=1 go", error("--rounds must be between 2 and 100 (got 1)")},
        {"--rounds 101 go", error("--rounds must be between 2 and 100 (got 101)")},
        {"--rounds=abc go", error("invalid --rounds value `abc` (expected 2..=100)")},
        {"-r 99999999999 go", error("invalid --rounds value `99999999999` (expected 2..=100)")},
        {"go --rounds", start("go --rounds")},
        {"--rounds", error("invalid --rounds value `` (expected 2..=100)")},
        {"-r", error("invalid --rounds value `` (expected 2..=100)")},
        {"--rounds 5", error(std::string(TEXT_PAIR_USAGE))},
        {"--no-discuss", error(std::string(TEXT_PAIR_USAGE))},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(pair_command_parse(text), expected) << text;
}

PairState pair_for_prompt(bool discuss, uint32_t turn, uint8_t done_streak)
{
    PairState state = pair_run_new("gpt-5@openai", "claude@anthropic", "fix the parser", 12, discuss).state;
    state.turn = turn;
    state.done_streak = done_streak;
    return state;
}

TEST(PairPrompts, TurnBlockOfTheFirstDiscussionTurn)
{
    EXPECT_EQ(
        pair_turn_prompt(pair_for_prompt(true, 0, 0), PairSide::A),
        "<pair from=\"quarnel\">\n"
        "You are Partner A (gpt-5@openai) in an equal-rights Ping-Pong pair programming session with Partner B "
        "(claude@anthropic).\n"
        "Round 1/12. Both partners have full tools and share the workspace.\n"
        "Dialogue rules: address Partner B directly as an equal peer \u2014 respond to their specific points, "
        "questions, and edits, critique or negotiate trade-offs, and coordinate the next step. Do NOT write a "
        "user-facing progress report or restate the whole task from scratch on intermediate turns; write a concise "
        "user-facing summary ONLY when closing with `PAIR: done`.\n"
        "Mid-turn alignment: call `ask_partner(question, context?)` (fast text-only reply from Partner B, up to "
        "3/turn) whenever you want quick alignment or a sanity check before editing, instead of guessing alone or "
        "spending an entire turn on one question.\n"
        "Task: fix the parser\n"
        "Discussion turn (Turn 1 \u2014 plan only, NO file edits yet): inspect the codebase read-only, address Partner "
        "B directly with a concrete plan, key trade-offs, and 1\u20133 focused questions (you may also call "
        "`ask_partner` for a quick mid-turn check). Do NOT edit or write any files in this turn, and do NOT write a "
        "final report to the user. End with `PAIR: continue`.\n"
        "Do not emit `<quarnel-follow-ups>` on intermediate pair turns (if also in `/goal`, place any "
        "`<quarnel-follow-ups>` line immediately before the final `PAIR:` / `GOAL:` markers and write no prose after "
        "`PAIR:`).\n"
        "</pair>");
}

TEST(PairPrompts, ClosingParagraphByTheStateOfThePair)
{
    struct Case {
        bool discuss;
        uint32_t turn;
        uint8_t done_streak;
        std::string_view begins;
    };
    const Case cases[] = {
        {true, 1, 0, "\nPartner A proposed the initial plan above. Address Partner A directly: critique"},
        {true, 3, 1, "\nPartner A signaled `PAIR: done`. Independently verify"},
        {true, 1, 1, "\nPartner A signaled `PAIR: done`."},
        {false, 0, 0, "\nAddress Partner A directly: build on or critique"},
        {false, 1, 0, "\nAddress Partner A directly: build on or critique"},
        {true, 4, 0, "\nAddress Partner A directly: build on or critique"},
    };
    for (const Case& c : cases) {
        const std::string prompt = pair_turn_prompt(pair_for_prompt(c.discuss, c.turn, c.done_streak), PairSide::B);
        EXPECT_NE(prompt.find("Task: fix the parser" + std::string(c.begins)), std::string::npos) << prompt;
        EXPECT_NE(prompt.find("You are Partner B (claude@anthropic)"), std::string::npos);
        EXPECT_NE(prompt.find("Round " + std::to_string(c.turn + 1) + "/12."), std::string::npos);
    }
    EXPECT_NE(pair_turn_prompt(pair_for_prompt(true, 3, 1), PairSide::B)
                  .find("Otherwise address Partner A directly with the issues you found"),
              std::string::npos);
}

TEST(PairPrompts, TruncateWithEllipsisCutsOnACharacterBoundary)
{
    EXPECT_EQ(text::truncate_with_ellipsis("abcdef", 6), "abcdef");
    EXPECT_EQ(text::truncate_with_ellipsis("abcdefg", 6), "abc...");
    // Byte 3 (N - 3) lies inside "é": the cut falls before it.
    EXPECT_EQ(text::truncate_with_ellipsis("ab\xC3\xA9xyz", 6), "ab...");
}

ai::ChatMessage message(ai::Role role, std::string text) { return {role, {ai::TextBlock{std::move(text)}}}; }

TEST(PairPrompts, AskPartnerRequestQuotesTheRecentConversation)
{
    std::vector<ai::ChatMessage> history;
    for (int i = 1; i <= 7; ++i)
        history.push_back(message(i % 2 ? ai::Role::User : ai::Role::Assistant, "m" + std::to_string(i)));
    history.insert(history.begin() + 3, ai::ChatMessage{ai::Role::User, {ai::ToolResultBlock{"t", "out", false}}});
    history.push_back(ai::ChatMessage{ai::Role::Assistant, {ai::TextBlock{"  "}}});
    const AskPartnerRequest request =
        ask_partner_request_build(PairSide::A, "claude@anthropic", " fix it ", history, " which file? ", "  ");
    EXPECT_EQ(request.system,
              "You are Partner B (claude@anthropic) in a live pair-programming session with Partner A. Partner A is "
              "asking you a quick mid-turn alignment question while holding the floor. Reply directly to Partner A in "
              "a concise, concrete, text-only answer (no tools, no `PAIR:` control lines, no user-facing report). "
              "State your recommendation, trade-offs, or objections clearly.");
    EXPECT_EQ(request.message,
              message(ai::Role::User, "Pair task: fix it\n\nRecent session context:\n[You] m2\n\n[User/Partner] m3\n\n"
                                      "[You] m4\n\n[User/Partner] m5\n\n[You] m6\n\n[User/Partner] m7\n\n"
                                      "Question from Partner A:\nwhich file?"));
}

TEST(PairPrompts, AskPartnerRequestKeepsItsBudgetAndCutsLongTexts)
{
    const std::string long_text(5000, 'x');
    const std::vector<ai::ChatMessage> history = {message(ai::Role::User, long_text), message(ai::Role::User, long_text),
                                                  message(ai::Role::User, long_text), message(ai::Role::User, long_text),
                                                  message(ai::Role::User, long_text), message(ai::Role::Assistant, long_text)};
    const AskPartnerRequest request =
        ask_partner_request_build(PairSide::B, "gpt-5@openai", "t", history, long_text, long_text);
    const std::string& text = std::get<ai::TextBlock>(request.message.blocks[0]).text;
    const std::string excerpt = text::truncate_with_ellipsis(long_text, 2048);
    // Each excerpt is about 2060 bytes with its label: five fit under 12289, the sixth does not.
    size_t excerpts = 0;
    for (size_t at = text.find("] " + excerpt); at != std::string::npos; at = text.find("] " + excerpt, at + 1))
        ++excerpts;
    EXPECT_EQ(excerpts, 5u);
    EXPECT_NE(text.find("\n\nContext from Partner B:\n" + text::truncate_with_ellipsis(long_text, 4096) +
                        "\n\nQuestion from Partner B:\n" + excerpt),
              std::string::npos);
    EXPECT_TRUE(text.ends_with(excerpt));
}

} // namespace quarnel::agent::pair_prompts_tests
