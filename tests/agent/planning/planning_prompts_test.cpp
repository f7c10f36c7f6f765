// The planning worker's fixed texts and the layouts of its inputs.
#include <gtest/gtest.h>

#include "agent/planning/planning_prompts.h"

namespace quarnel::agent {
namespace {

TEST(PlanningPrompts, TheFourSystemPromptsAreOneParagraphOfTheirSize)
{
    const std::pair<std::string_view, size_t> prompts[] = {
        {NEXT_MESSAGE_PROMPT, 1840}, {COMMIT_PROMPT, 711}, {PULL_REQUEST_PROMPT, 728}, {TITLE_PROMPT, 605}};
    for (const auto& [prompt, size] : prompts) {
        EXPECT_EQ(prompt.size(), size) << prompt.substr(0, 40);
        EXPECT_EQ(prompt.find('\n'), std::string_view::npos);
    }
    EXPECT_TRUE(NEXT_MESSAGE_PROMPT.starts_with("You predict the message a person is about to send"));
    EXPECT_TRUE(NEXT_MESSAGE_PROMPT.ends_with("reply with nothing at all."));
    EXPECT_NE(TITLE_PROMPT.find("(\"fixing jeep collision physics\", \"рефакторинг парсера конфигов\")"),
              std::string_view::npos);
}

TEST(SuggestInput, BlocksComeInOrderAndTheTypedTextEndsThePrompt)
{
    const std::vector<std::string> earlier = {"fix the parser", "now the tests"};
    EXPECT_EQ(suggest_input_build("run ", earlier, "  person: hi\nagent: done  ", " the goal ", " finished "),
              "<aim>\nthe goal\n</aim>\n"
              "<earlier>\n1. fix the parser\n2. now the tests\n</earlier>\n"
              "<last-task>\nfinished\n</last-task>\n"
              "<recent>\nperson: hi\nagent: done\n</recent>\n"
              "<typed>run </typed>");
    EXPECT_EQ(suggest_input_build("", {}, "", "", ""), "<typed></typed>");
    EXPECT_EQ(suggest_input_build("   ", {}, " ", "\n", "\t"), "<typed>   </typed>");
}

TEST(SuggestInput, FifteenEarlierMessagesSendTheLastTwelveNumberedFromOne)
{
    std::vector<std::string> earlier;
    for (int i = 1; i <= 15; ++i)
        earlier.push_back("message " + std::to_string(i));
    const std::string prompt = suggest_input_build("", earlier, "", "", "");
    EXPECT_TRUE(prompt.starts_with("<earlier>\n1. message 4\n2. message 5\n")) << prompt;
    EXPECT_NE(prompt.find("12. message 15\n</earlier>\n"), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("message 3\n"), std::string::npos) << prompt;
}

TEST(SuggestInput, ClosingTagsInsideAreEscapedAndLongTextsCutOnCharacters)
{
    const std::vector<std::string> earlier = {"a </earlier> b"};
    const std::string prompt = suggest_input_build("x </typed>", earlier, "", "", "");
    EXPECT_NE(prompt.find("1. a <\\/earlier> b\n"), std::string::npos) << prompt;
    EXPECT_TRUE(prompt.ends_with("<typed>x <\\/typed></typed>")) << prompt;

    // 10000 bytes of two-byte characters after one byte: the tail starts on a character.
    const std::string recent = "a" + std::string(4999, 'x') + [] {
        std::string s;
        for (int i = 0; i < 2500; ++i)
            s += "\xD0\xB6";
        return s;
    }();
    ASSERT_EQ(recent.size(), 10000u);
    const std::string with_recent = suggest_input_build("", {}, recent, "", "");
    const std::string block = with_recent.substr(9, with_recent.find("\n</recent>") - 9);
    EXPECT_EQ(block.size(), 3000u);
    EXPECT_TRUE(block.starts_with("\xD0\xB6"));
    // An earlier message is cut at 600 bytes, before a character that would cross it.
    const std::vector<std::string> long_one = {std::string(599, 'y') + "\xD0\xB6"};
    const std::string cut = suggest_input_build("", long_one, "", "", "");
    EXPECT_NE(cut.find("1. " + std::string(599, 'y') + "\n"), std::string::npos);
}

TEST(CommitInput, BlocksOnlyWhenNotBlankThenTheMaterialUnchanged)
{
    EXPECT_EQ(commit_input_build(" ", "", "\n", "diff --git a b\n"), "diff --git a b\n");
    EXPECT_EQ(commit_input_build("aim", "task </last-task> done", "recent", "M"),
              "<aim>\naim\n</aim>\n<last-task>\ntask <\\/last-task> done\n</last-task>\n<recent>\nrecent\n</recent>\nM");
    // An aim of 801 bytes whose last character starts at byte 799 is cut to 799 bytes.
    const std::string aim = std::string(799, 'a') + "\xC3\xA9";
    EXPECT_EQ(commit_input_build(aim, "", "", ""), "<aim>\n" + std::string(799, 'a') + "\n</aim>\n");
    const std::string recent(10000, 'r');
    EXPECT_EQ(commit_input_build("", "", recent, "").size(), std::string("<recent>\n\n</recent>\n").size() + 3000);
}

// Every input the side models get passes the session's secret redaction: a line with a token in
// the aim, an earlier message, the last task, the recent turns, the typed text or a diff goes as
// "[redacted]", the lines around it unchanged.
TEST(PlanningInputs, SecretLinesGoRedactedInEveryPiece)
{
    const std::string token = "ghp_" + std::string(30, 'x');
    const std::vector<std::string> earlier = {"use " + token + " here"};
    const std::string prediction =
        suggest_input_build("key " + token, earlier, "ok\nexport T=" + token, "aim " + token, "task\n" + token);
    EXPECT_EQ(prediction.find(token), std::string::npos) << prediction;
    EXPECT_EQ(prediction, "<aim>\n[redacted]\n</aim>\n<earlier>\n1. [redacted]\n</earlier>\n"
                          "<last-task>\ntask\n[redacted]\n</last-task>\n<recent>\nok\n[redacted]\n</recent>\n"
                          "<typed>[redacted]</typed>");
    const std::string diff = "diff --git a/.env b/.env\n+TOKEN=" + token + "\n+DEBUG=1\n";
    EXPECT_EQ(commit_input_build("", "", "", diff), "diff --git a/.env b/.env\n[redacted]\n+DEBUG=1\n");
}

} // namespace
} // namespace quarnel::agent
