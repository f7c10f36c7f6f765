#include "agent/advice/advice_transcript.h"

#include "agent/harness_notes.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel;
using agent::advice_transcript;

ai::ChatMessage user(std::string text) { return {ai::Role::User, {ai::TextBlock{std::move(text)}}}; }
ai::ChatMessage assistant(std::string text) { return {ai::Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

ai::ChatMessage failed(std::string content)
{
    return {ai::Role::User, {ai::ToolResultBlock{"c", std::move(content), true}}};
}

TEST(AdviceTranscript, MessagesAndBlocksRender)
{
    ai::ImageBlock image;
    image.name = "shot.png";
    image.width = 640;
    image.height = 480;
    image.byte_size = 2048;
    const std::vector<ai::ChatMessage> history = {
        user("  fix the build \n"),
        {ai::Role::Assistant,
         {ai::ThinkingBlock{" thinking it over ", "", ""}, ai::TextBlock{"   "},
          ai::ToolUseBlock{"1", "bash", R"({"command":"make all"})", ""},
          ai::ToolUseBlock{"2", "read", R"({"path":"src/main.cpp"})", ""}}},
        {ai::Role::User, {ai::ToolResultBlock{"1", "ok", false}, ai::ToolResultBlock{"2", "int main", false}}},
        {ai::Role::User, {image}},
        {ai::Role::User, {ai::TextBlock{""}, ai::TextBlock{" \n"}}},
        {ai::Role::Assistant, {}},
    };
    const std::string text = advice_transcript(history, agent::ADVISOR_TRANSCRIPT_BUDGET);
    EXPECT_TRUE(text.starts_with("Human: fix the build\n\nAssistant: thinking it over\n· bash ")) << text;
    EXPECT_NE(text.find("make all"), std::string::npos) << text;
    EXPECT_NE(text.find("\n· read "), std::string::npos) << text;
    EXPECT_NE(text.find("src/main.cpp"), std::string::npos) << text;
    EXPECT_EQ(text.find("int main"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\nHuman: [attachment shot.png — image 640×480, 2 KB]")) << text;
    EXPECT_EQ(advice_transcript({}, 1000), "");
    EXPECT_EQ(advice_transcript(std::vector<ai::ChatMessage>{{ai::Role::User, {ai::TextBlock{" "}}}}, 1000), "");
}

TEST(AdviceTranscript, FailedToolOutputIsATailWithSecretsRedacted)
{
    const std::vector<ai::ChatMessage> history = {failed(
        "line 1\nline 2\r\n\n   \nline 3\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5v\r\n"
        "bmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n-----END OPENSSH PRIVATE KEY-----\nline 5\r\n"
        "token ghp_abcdefghijklmnopqrstuvwxyz0123456789\nline 7\nline 8\nline 9\nline 10   \n")};
    // The key's block is one "[redacted]": its body lines alone look like nothing.
    EXPECT_EQ(advice_transcript(history, 10000),
              "Human: ! error: line 3\n[redacted]\nline 5\n[redacted]\nline 7\nline 8\nline 9\nline 10");
    // A key whose END was cut off hides everything after its BEGIN.
    EXPECT_EQ(advice_transcript(std::vector<ai::ChatMessage>{failed("ok\n-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nmore")},
                                10000),
              "Human: ! error: ok\n[redacted]");
    // Only harness notes or blanks: no error line at all, so the message is left out.
    EXPECT_EQ(advice_transcript(std::vector<ai::ChatMessage>{failed(" \n\t ")}, 1000), "");
    // A long error keeps at most its last 350 bytes, from a line start.
    const std::string many = std::string(300, 'a') + "\n" + std::string(300, 'b');
    EXPECT_EQ(advice_transcript(std::vector<ai::ChatMessage>{failed(many)}, 10000),
              "Human: ! error: " + std::string(300, 'b'));
}

TEST(AdviceTranscript, LongToolCallLineIsCut)
{
    const std::vector<ai::ChatMessage> history = {
        {ai::Role::Assistant, {ai::ToolUseBlock{"1", "bash", R"({"command":")" + std::string(400, 'x') + R"("})", ""}}}};
    const std::string text = advice_transcript(history, 10000);
    ASSERT_TRUE(text.starts_with("Assistant: · bash ")) << text;
    const std::string line = text.substr(std::string_view("Assistant: ").size());
    EXPECT_EQ(line.size(), 237u + 3u) << line;
    EXPECT_TRUE(line.ends_with("…")) << line;
}

TEST(AdviceTranscript, BudgetKeepsTheNewestMessages)
{
    const std::vector<ai::ChatMessage> history = {user("aaaa"), assistant("bbbb"), user("cccc")};
    // "Human: aaaa" is 11 bytes, "Assistant: bbbb" 15: costs 13 + 17 + 13 = 43.
    EXPECT_EQ(advice_transcript(history, 43), "Human: aaaa\n\nAssistant: bbbb\n\nHuman: cccc");
    const std::string header(agent::ADVICE_OMITTED_HEADER);
    // One byte short: the oldest goes and the header comes; then room is 42 - 46 < 0, so only the
    // newest is left, cut.
    const std::string one_short = advice_transcript(history, 42);
    EXPECT_TRUE(one_short.starts_with(header + "\n\n")) << one_short;
    EXPECT_LE(one_short.size(), 42u + 10u);
    // Kept by the walk (14 + 33 = 47 of 60) but over the room the header leaves (14): the older goes.
    const std::vector<ai::ChatMessage> walked = {user(std::string(20, 'a')), assistant(std::string(20, 'b')),
                                                 user("ccccc")};
    EXPECT_EQ(advice_transcript(walked, 60), header + "\n\nHuman: ccccc");
    const std::vector<ai::ChatMessage> longer = {user(std::string(100, 'o')), assistant("bbbb"), user("cccc")};
    EXPECT_EQ(advice_transcript(longer, 100), header + "\n\nAssistant: bbbb\n\nHuman: cccc");
}

TEST(AdviceTranscript, OneMessageOverTheBudgetIsCutToIt)
{
    const uint64_t budget = 200;
    const std::string text = advice_transcript(std::vector<ai::ChatMessage>{user(std::string(500, 'x'))}, budget);
    const std::string header(agent::ADVICE_OMITTED_HEADER);
    EXPECT_EQ(text, header + "\n\nHuman: " + std::string(budget - 51 - 7, 'x') + "…");
    EXPECT_EQ(text.size(), budget);
    // A two-byte character across the cut moves it back: a byte fewer in all.
    const std::string wide = advice_transcript(
        std::vector<ai::ChatMessage>{user(std::string(budget - 51 - 8, 'y') + "\xD0\x96" + std::string(300, 'z'))}, budget);
    EXPECT_EQ(wide, header + "\n\nHuman: " + std::string(budget - 51 - 8, 'y') + "…");
    EXPECT_EQ(wide.size(), budget - 1);
}

} // namespace
