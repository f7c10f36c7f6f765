// The whole program in a real terminal (tmux): the interactive start builds the project's code
// index in the background, without a turn or a tool asking for it.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

bool index_file_under(const std::filesystem::path& dir)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() == "index.v4.bin")
            return true;
    return false;
}

TEST(BackgroundProgram, TheInteractiveStartBuildsTheCodeIndex)
{
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir());
    std::ofstream(q.work_dir() / "main.cpp") << "int answer() { return 42; }\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return index_file_under(q.dir() / "data"); }, 30s))
        << "no index was built under " << (q.dir() / "data");
}

} // namespace
} // namespace quarnel::test
