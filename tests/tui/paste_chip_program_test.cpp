// A long paste stands in the prompt as its chip ("[paste #1 · 12 lines]"), and whatever way the
// line goes to the model, the model gets the pasted lines, never the chip's label: after Esc gave
// queued words back, after a word or row move and a typed character next to the chip, after an
// undo or a yank brought the chip back, as the reason of a refused tool call, and as the text after
// a dropped file. The whole program in tmux against the scripted provider.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace paste_chip_program {

using namespace std::chrono_literals;

// Twelve lines, as the editor keeps them (the terminal's CR back to LF).
std::string twelve_lines()
{
    std::string lines;
    for (int i = 0; i < 12; ++i)
        lines += "pasted line " + std::to_string(i) + "\n";
    return lines;
}

// A bracketed paste of the bytes as they are.
void paste(TmuxQuarnel& q, const std::string& bytes)
{
    q.tmux({"set-buffer", "-b", "chip", bytes});
    q.tmux({"paste-buffer", "-p", "-r", "-b", "chip", "-t", "q"});
}

void start_ready(TmuxQuarnel& q, const TmuxTestProvider& provider, std::vector<std::pair<std::string, std::string>> env = {})
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    start.env.insert(start.env.end(), env.begin(), env.end());
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

const std::string CHIP = "[paste #1 \xc2\xb7 12 lines]";

// Esc stops the turn and gives the queued words back under the typed line: its chip goes back
// as the pasted lines, and Enter sends them with the words.
TEST(PasteChipProgram, EscGivingQueuedWordsBackKeepsThePaste)
{
    TmuxTestProvider provider(R"([{"text": "first answer", "hold": "first"}, {"text": "second answer"}])");
    TmuxQuarnel q;
    start_ready(q, provider);
    type_and_enter(q, "start the work");
    ASSERT_EQ(wait_last_user_messages(provider, 1).size(), 1u);
    type_and_enter(q, "also check the tests");
    ASSERT_TRUE(q.wait_screen("queued")) << q.screen();
    paste(q, twelve_lines());
    ASSERT_TRUE(q.wait_screen(CHIP)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("interrupted")) << q.screen();
    ASSERT_TRUE(q.wait_screen("also check the tests")) << q.screen();
    q.send_keys({"Enter"});
    const std::vector<std::string> sent = wait_last_user_messages(provider, 2);
    ASSERT_EQ(sent.size(), 2u) << joined_messages(sent);
    EXPECT_EQ(sent[1], twelve_lines() + "\nalso check the tests");
    provider.release("first");
    quit_with_ctrl_d(q);
}

// A word move or a row move onto the chip stops at its edge, so a character typed there goes
// beside the chip and the whole paste is sent.
TEST(PasteChipProgram, ACharacterTypedAfterAWordOrRowMoveLeavesTheChipWhole)
{
    struct Case {
        std::string name;
        std::string before;             // typed before the paste
        bool line_break;                // Alt+Enter after those words
        std::vector<std::string> moves; // tmux keys after the paste
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"ctrl left", "see ", false, {"C-Left"}, "see !" + twelve_lines()},
        {"down from the line above", "fix", true, {"Up", "End", "Down"}, "fix\n!" + twelve_lines()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TmuxTestProvider provider(R"([{"text": "the answer"}])");
        TmuxQuarnel q;
        start_ready(q, provider);
        q.send_keys({"-l", c.before});
        if (c.line_break)
            q.send_keys({"M-Enter"});
        paste(q, twelve_lines());
        ASSERT_TRUE(q.wait_screen(CHIP)) << q.screen();
        for (const std::string& key : c.moves)
            q.send_keys({key});
        q.send_keys({"-l", "!"});
        EXPECT_TRUE(q.wait_screen("!" + CHIP, 5s)) << q.screen();
        q.send_keys({"Enter"});
        const std::vector<std::string> sent = wait_last_user_messages(provider, 1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.sent);
        quit_with_ctrl_d(q);
    }
}

// The chip comes back by Ctrl+Z after the external editor gave the line back, and by a yank
// (Alt+Y) after its line was killed with Ctrl+U and another message sent: Enter sends the paste.
TEST(PasteChipProgram, AChipBroughtBackByUndoOrYankSendsThePaste)
{
    {
        SCOPED_TRACE("undo after the editor");
        TmuxTestProvider provider(R"([{"text": "the answer"}])");
        TmuxQuarnel q;
        start_ready(q, provider, {{"EDITOR", "/bin/true"}, {"VISUAL", "/bin/true"}});
        paste(q, twelve_lines());
        ASSERT_TRUE(q.wait_screen(CHIP)) << q.screen();
        q.send_keys({"C-g"});
        ASSERT_TRUE(q.wait_screen("pasted line 11")) << q.screen();
        q.send_keys({"C-z"});
        ASSERT_TRUE(q.wait_screen(CHIP)) << q.screen();
        q.send_keys({"Enter"});
        const std::vector<std::string> sent = wait_last_user_messages(provider, 1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], twelve_lines());
        quit_with_ctrl_d(q);
    }
    {
        SCOPED_TRACE("yank after a send");
        TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
        TmuxQuarnel q;
        start_ready(q, provider);
        q.send_keys({"-l", "review this: "});
        paste(q, twelve_lines());
        ASSERT_TRUE(q.wait_screen(CHIP)) << q.screen();
        q.send_keys({"C-u"});
        type_and_enter(q, "quick question first");
        ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();
        q.send_keys({"M-y"});
        ASSERT_TRUE(q.wait_screen("review this: ")) << q.screen();
        q.send_keys({"Enter"});
        const std::vector<std::string> sent = wait_last_user_messages(provider, 2);
        ASSERT_EQ(sent.size(), 2u) << joined_messages(sent);
        EXPECT_EQ(sent[1], "review this: " + twelve_lines());
        quit_with_ctrl_d(q);
    }
}

// Words typed at a permission question refuse the call with them as the reason: a chip among
// them reaches the model as the pasted lines.
TEST(PasteChipProgram, AChipInTheReasonOfARefusalReachesTheModelAsThePaste)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "touch made.txt"}}, {"text": "all done"}])");
    TmuxQuarnel q;
    start_ready(q, provider);
    type_and_enter(q, "make the file");
    ASSERT_TRUE(q.wait_screen("1. allow", 20s)) << q.screen();
    q.send_keys({"-l", "not yet: "});
    paste(q, twelve_lines());
    ASSERT_TRUE(q.wait_screen("not yet: " + CHIP)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("all done", 20s)) << q.screen();
    // The reason goes back to the model as the call's result.
    const std::string log = provider.log();
    EXPECT_NE(log.find("not yet: pasted line 0\\npasted line 1"), std::string::npos);
    EXPECT_NE(log.find("pasted line 11"), std::string::npos);
    EXPECT_EQ(log.find("[paste #"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "made.txt"));
    quit_with_ctrl_d(q);
}

// A dropped picture's path with text after it: the picture is attached and the text is a paste
// like any other, cleaned (a tab four spaces, CR LF one line break, an escape its visible form)
// and shown as a chip when it is long.
TEST(PasteChipProgram, TheTextAfterADroppedFileIsAPaste)
{
    TmuxTestProvider provider(R"([{"text": "the answer"}])");
    TmuxQuarnel q;
    const std::filesystem::path png = q.work_dir() / "shot.png";
    std::ofstream(png, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(32, '\0');
    start_ready(q, provider);
    std::string rest = " describe\tit\r\nplease \x1b[31mnow\n";
    for (int i = 0; i < 30; ++i)
        rest += "line " + std::to_string(i) + "\n";
    paste(q, png.string() + rest);
    ASSERT_TRUE(q.wait_screen("attached 1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("[paste #1 \xc2\xb7 32 lines]", 5s)) << q.screen();
    q.send_keys({"Enter"});
    const std::vector<std::string> sent = wait_last_user_messages(provider, 1);
    ASSERT_EQ(sent.size(), 1u);
    std::string cleaned = " describe    it\nplease ^[[31mnow\n";
    for (int i = 0; i < 30; ++i)
        cleaned += "line " + std::to_string(i) + "\n";
    EXPECT_TRUE(sent[0].ends_with(cleaned)) << sent[0];
    EXPECT_NE(provider.log().find("image_url"), std::string::npos);
    quit_with_ctrl_d(q);
}

} // namespace paste_chip_program
} // namespace quarnel::test
