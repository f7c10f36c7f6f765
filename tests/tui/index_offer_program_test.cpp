// The code index's exclusion offer in the whole program, in a real terminal (tmux): a project
// whose large directories pass the index's byte budget gets the "Index exclusions" card once the
// input is free, each candidate with its size and a word on whether it looks generated; the
// directory ticked goes into `.gitignore` and the rebuilt index is ready.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// A repository with one small source file, a generated-looking `target/` of about 1.8 MiB and a
// `notes/` of about 0.6 MiB, under an index budget of 1 MiB.
void offer_project(TmuxQuarnel& q)
{
    const std::filesystem::path work = q.work_dir();
    std::filesystem::create_directories(work / "src");
    std::ofstream(work / "src" / "main.c") << "int main(void) { return 0; }\n";
    const std::string line(99, 'x');
    const auto fill = [&](const std::filesystem::path& file, size_t lines) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file);
        for (size_t i = 0; i < lines; ++i)
            out << "int " << line << i << ";\n";
    };
    for (int i = 0; i < 3; ++i)
        fill(work / "target" / ("gen" + std::to_string(i) + ".c"), 5500);
    fill(work / "notes" / "big.c", 5500);
    ASSERT_EQ(run_program(program_path("git"), {{"init", "-q", "."}, {}, {}, {}, work.string()}).exit_code, 0);
    std::ofstream(q.config_dir() / "settings.toml") << "index_max_mib = 1\n";
}

void offer_start(TmuxQuarnel& q)
{
    TmuxStart start;
    start.cols = 160;
    start.rows = 45;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
}

TEST(IndexOfferProgram, TheTickedDirectoryIsIgnoredAndTheIndexRebuilt)
{
    TmuxQuarnel q;
    offer_project(q);
    offer_start(q);
    ASSERT_TRUE(q.wait_screen("Index exclusions", 30s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("Warning: paths may contain source."), std::string::npos) << screen;
    EXPECT_NE(screen.find("target"), std::string::npos) << screen;
    EXPECT_NE(screen.find("1. [ ] /target/ \xC2\xB7 estimated 1 MiB, 1 files"), std::string::npos) << screen;
    EXPECT_NE(screen.find("possible build/cache directory; review"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("not available yet"), std::string::npos) << screen;

    q.send_keys({"1"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("code index ready: ", 30s)) << q.screen();
    EXPECT_EQ(q.screen().find("Index exclusions:"), std::string::npos) << q.screen();
    const std::string ignored = read_file(q.work_dir() / ".gitignore");
    EXPECT_NE(ignored.find("target"), std::string::npos) << ignored;
    EXPECT_EQ(ignored.find("notes"), std::string::npos) << ignored;
    q.send_keys({"-l", "/index"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("code index (auto): ", 10s)) << q.screen();
}

// Esc leaves the offer without touching the ignore file; `/index build` starts a new build, whose
// own offer comes up again.
TEST(IndexOfferProgram, EscLeavesTheIgnoreFileAloneAndANewBuildOffersAgain)
{
    TmuxQuarnel q;
    offer_project(q);
    offer_start(q);
    ASSERT_TRUE(q.wait_screen("Warning: paths may contain source.", 30s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return q.screen().find("Warning: paths may contain source.") == std::string::npos; }, 10s))
        << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / ".gitignore"));
    q.send_keys({"-l", "/index build"});
    ASSERT_TRUE(q.wait_screen("/index build")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Warning: paths may contain source.", 30s)) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / ".gitignore"));
}

} // namespace
} // namespace quarnel::test
