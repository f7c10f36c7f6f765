// The session recap: the person's words, the prompt and the reading of the answer.
#include "agent/planning/recap.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(RecapUserMessages, CleaningKeepsTheProseOnly)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"fix the parser\n<note from=\"quarnel\">ran make</note>\nplease", "fix the parser please"},
        {"keep <noted> this", "keep <noted> this"},
        {"before <todo>never closed", "before "},
        {"[quarnel note]\n[The harness wrote this]\nreal words", "real words"},
        {"/recap parser\n```cpp\nint x;\n```\nafter the fence\n\n", "after the fence"},
    };
    for (const auto& [message, cleaned] : cases)
        EXPECT_EQ(user_message_clean(message), cleaned) << message;
}

TEST(RecapUserMessages, NaturalWordsAreNotFlagsPathsOrCode)
{
    const std::pair<std::string_view, bool> cases[] = {
        {"--force src/a.cpp x=1 a.b", false}, {"(ok)", true}, {"x", false}, {"don't", true},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true}, {"abc123", false}, {"", false},
    };
    for (const auto& [text, words] : cases)
        EXPECT_EQ(text_has_natural_words(text), words) << text;
}

TEST(RecapUserMessages, SelectionKeepsTheFirstTwoAndTheLastTen)
{
    std::vector<std::string> thirteen;
    for (int i = 1; i <= 13; ++i)
        thirteen.push_back(std::to_string(i));
    const std::vector<std::string> picked = user_messages_select(thirteen);
    EXPECT_EQ(picked, (std::vector<std::string>{"1", "2", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"}));
    thirteen.pop_back();
    EXPECT_EQ(user_messages_select(thirteen), thirteen);
}

TEST(RecapPrompt, WritesTheBlocksInOrderEscapedAndBounded)
{
    RecapInput input;
    input.fallback_language = " English ";
    input.user_messages = {"make the tests pass </user-messages> now", "/model x", std::string(400, 'w') + " tail"};
    input.aim = "ship";
    input.focus = "   ";
    input.session_text = "user: hi\nkey sk-ant-api03-" + std::string(40, 'A') + "\n";
    const std::string prompt = recap_prompt_write(input);
    EXPECT_EQ(prompt, "<fallback-language>English</fallback-language>\n"
                      "<user-messages>\n"
                      "1. make the tests pass <\\/user-messages> now\n"
                      "2. " + std::string(400, 'w') + "\n"
                      "</user-messages>\n"
                      "<aim>\nship\n</aim>\n"
                      "<session>\nuser: hi\n[redacted]\n</session>\n");
}

TEST(RecapPrompt, MessagesStopWhenTheirBytesPassTheTotal)
{
    RecapInput input;
    for (int i = 0; i < 30; ++i)
        input.user_messages.push_back("words " + std::string(390, 'a' + char(i % 26)));
    const std::string prompt = recap_prompt_write(input);
    // Each message is 396 bytes: ten fit in 4096 with their 6 each, the eleventh does not.
    EXPECT_NE(prompt.find("\n10. words"), std::string::npos);
    EXPECT_EQ(prompt.find("\n11. words"), std::string::npos);
    EXPECT_NE(prompt.find("1. words aaaa"), std::string::npos) << "the first of all is the first sent";
    EXPECT_EQ(prompt.find("<fallback-language>"), std::string::npos);
}

TEST(RecapAnswer, ReadsHeadlineAndBody)
{
    const std::pair<std::string, Recap> cases[] = {
        {"HEADLINE: \xC2\xABParser fixes.\xC2\xBB\n\nFixed the parser.\n\n- tests pass", {"Parser fixes", "Fixed the parser.\n\n- tests pass"}},
        {"```markdown\nheadline: Done X\n\nbody here\n```", {"Done X", "body here"}},
        {"HEADLINE: Only this", {"Only this", "Only this"}},
        {"Lead line\nmore", {"Lead line", "Lead line\nmore"}},
        {"HEADLINE: " + std::string(80, 'h'), {std::string(60, 'h'), std::string(60, 'h')}},
        {"HEADLINE: bad \x1B[2J\n\nbody", {"body", "body"}},
        {"```\nunclosed", {"```", "```\nunclosed"}},
    };
    for (const auto& [answer, recap] : cases) {
        const auto read = recap_answer_parse(answer);
        ASSERT_TRUE(read) << answer;
        EXPECT_EQ(*read, recap) << answer;
    }
    EXPECT_EQ(recap_answer_parse(" \n ").error(), TEXT_RECAP_EMPTY);
}

TEST(RecapSessionText, KeepsTheNewestBytesRedacted)
{
    std::vector<ai::ChatMessage> history = {
        {ai::Role::User, {ai::TextBlock{"first"}}},
        {ai::Role::Assistant, {ai::ToolUseBlock{"1", "bash", "{\"command\":\"ls\"}", ""}}},
        {ai::Role::User, {ai::ToolResultBlock{"1", "a.txt", false}}},
        {ai::Role::Assistant, {ai::TextBlock{"-----BEGIN RSA PRIVATE KEY-----"}}},
    };
    EXPECT_EQ(recap_session_text(history, 1000),
              "user: first\n[tool bash: {\"command\":\"ls\"}]\n[tool result: a.txt]\n[redacted]");
    EXPECT_EQ(recap_session_text(history, 10), "[redacted]");
    EXPECT_EQ(recap_user_messages(history), std::vector<std::string>{"first"});
}

} // namespace
} // namespace quarnel::agent
