// The boxed windows' top line in the whole program, in a real terminal (tmux): the command
// palette's box opens with "╭", a blank and its title, and with a filter its count stands at the
// right end beside the rule.
#include <gtest/gtest.h>

#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

TEST(BoxLinesProgram, ThePaletteTopLineHoldsItsTitleAndCount)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 90;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"C-p"});
    ASSERT_TRUE(q.wait_screen("\xe2\x95\xad commands and keys \xe2\x94\x80")) << q.screen();
    // A filter gives the box its count: matches of all.
    q.send_keys({"-l", "model"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        for (const std::string& line : q.screen_lines())
            if (line.find("\xe2\x95\xad commands and keys") != std::string::npos && line.find('/') != std::string::npos)
                return true;
        return false;
    })) << q.screen();
    std::string top;
    for (const std::string& line : q.screen_lines())
        if (line.find("\xe2\x95\xad commands and keys") != std::string::npos)
            top = line;
    // "╭ commands and keys ──── N ╮": the count, then one blank before the corner.
    const size_t corner = top.rfind("\xe2\x95\xae");
    ASSERT_NE(corner, std::string::npos) << top;
    ASSERT_GE(corner, 3u);
    EXPECT_EQ(top[corner - 1], ' ') << top;
    EXPECT_TRUE(top[corner - 2] >= '0' && top[corner - 2] <= '9') << top;
    EXPECT_EQ(top.find("\xe2\x95\xad\xe2\x94\x80"), std::string::npos) << "no rule before the title: " << top;
    // The first Esc empties the filter, the second closes the palette.
    // Wait for the first to land: two Escapes sent back to back reach the decoder as one Alt+Esc.
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        for (const std::string& line : q.screen_lines())
            if (line.find("\xe2\x95\xad commands and keys") != std::string::npos)
                return line.find('/') == std::string::npos;
        return false;
    })) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("commands and keys") == std::string::npos; }))
        << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

} // namespace
} // namespace quarnel::test
