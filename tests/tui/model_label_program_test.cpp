// The model label of the status line and /attach in the whole program, in a real terminal
// (tmux): the model and the account it runs on, rebuilt by the one label builder at start-up; a
// file attached once, refused a second time and a text file refused.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

TEST(ModelLabelProgram, TheStatusLineNamesTheModelAndItsAccount)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "label-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("label-model@openai")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

TEST(ModelLabelProgram, AttachTakesAnImageOnceAndRefusesPlainText)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "label-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    std::filesystem::create_directories(q.work_dir());
    std::ofstream(q.work_dir() / "shot.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8)
                                                                << std::string(32, '\0');
    std::ofstream(q.work_dir() / "notes.txt") << "plain words";
    q.start(start);
    ASSERT_TRUE(q.wait_screen("label-model@openai")) << q.screen();
    q.send_keys({"/attach notes.txt", "Enter"});
    ASSERT_TRUE(q.wait_screen("notes.txt: this is text \u2014 no need to attach it")) << q.screen();
    q.send_keys({"/attach shot.png", "Enter"});
    q.send_keys({"/attach shot.png", "Enter"});
    ASSERT_TRUE(q.wait_screen("shot.png: already attached")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

} // namespace
} // namespace quarnel::test
