// The whole program in a real terminal (tmux): a hand edit of settings.toml that the session
// cannot take says so in one line naming the file, the line and the problem, and a file that no
// longer parses leaves the settings in force as they were.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view INPUT_ROW = "\xe2\x80\xba"; // "›"

// A new modification time each time, so the watch sees every write: where the file system keeps
// too coarse a time to tell the write from the last one, a second past that one.
void rewrite(TmuxQuarnel& q, const std::string& text)
{
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    const std::filesystem::file_time_type before = std::filesystem::last_write_time(file);
    std::ofstream(file, std::ios::binary) << text;
    if (std::filesystem::last_write_time(file) <= before)
        std::filesystem::last_write_time(file, before + 1s);
}

void start_drawn(TmuxQuarnel& q)
{
    TmuxStart start;
    start.cols = 200;
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(INPUT_ROW))) << q.screen();
}

TEST(SettingsReloadProgram, BadValuesAndBrokenFilesAreToldAndKeepTheSettings)
{
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml", std::ios::binary) << "steps = 5\n";
    start_drawn(q);

    // A value the session cannot read: the line and the key are named, the rest is followed.
    rewrite(q, "steps = 5\ntool_output_bytes = \"lots\"\nbell = \"loud\"\n");
    ASSERT_TRUE(q.wait_screen("settings.toml: line 2: \xc2\xablots\xc2\xbb is not a value of tool_output_bytes "
                              "\xe2\x80\x94 tool_output_bytes is left as it was (and 1 more line)"))
        << q.screen();

    // A file that no longer parses: told once, and its new steps are not taken.
    rewrite(q, "steps = 9\nthis line is broken\n");
    ASSERT_TRUE(q.wait_screen("settings.toml: line 2: \xc2\xabthis line is broken\xc2\xbb is not a key = value "
                              "line \xe2\x80\x94 keeping the previous settings"))
        << q.screen();
    EXPECT_EQ(q.screen().find("steps changed"), std::string::npos) << q.screen();

    // Saved in another encoding than UTF-8: told, and its steps are not taken either.
    rewrite(q, "steps = 9\nname = \"caf\xE9\"\n");
    ASSERT_TRUE(q.wait_screen("settings.toml: not UTF-8 text \xe2\x80\x94 keeping the previous settings")) << q.screen();
    EXPECT_EQ(q.screen().find("steps changed"), std::string::npos) << q.screen();

    // Mended: the settings follow the file again, so the kept steps = 5 now becomes 9.
    rewrite(q, "steps = 9\n");
    ASSERT_TRUE(q.wait_screen("settings.toml: steps changed")) << q.screen();

    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// A file saved with a UTF-8 byte order mark: the session's own write keeps the mark and puts the
// new value on the first line, and a bad value on that line is told like any other.
TEST(SettingsReloadProgram, AFileWithAByteOrderMarkKeepsItsFirstLine)
{
    const std::string mark = "\xEF\xBB\xBF";
    TmuxQuarnel q;
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    std::ofstream(file, std::ios::binary) << mark << "theme = \"latte\"\nsteps = 5\n";
    start_drawn(q);

    q.send_keys({"-l", "/theme dracula"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("theme dracula: written into settings.toml")) << q.screen();
    EXPECT_EQ(read_file(file), mark + "theme = \"dracula\"\nsteps = 5\n");

    rewrite(q, mark + "bell = \"loud\"\nsteps = 5\n");
    ASSERT_TRUE(q.wait_screen("settings.toml: line 1: \xc2\xabloud\xc2\xbb is not a value of bell "
                              "\xe2\x80\x94 bell is left as it was"))
        << q.screen();

    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

// A language chosen by a hand edit is the screen's at once: the status row and the slash menu
// read in it, and the skills and templates stay in the menu.
TEST(SettingsReloadProgram, ALanguageWrittenIntoTheFileIsTheScreensAtOnce)
{
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml", std::ios::binary) << "steps = 5\n";
    std::filesystem::create_directories(q.config_dir() / "prompts");
    std::ofstream(q.config_dir() / "prompts" / "greet.md", std::ios::binary) << "Say hello.\n";
    start_drawn(q);
    ASSERT_TRUE(q.wait_screen(" \xc2\xb7 ready \xc2\xb7 ")) << q.screen();

    rewrite(q, "steps = 5\nlanguage = \"ru\"\n");
    ASSERT_TRUE(q.wait_screen(" \xc2\xb7 \xd0\xb3\xd0\xbe\xd1\x82\xd0\xbe\xd0\xb2 \xc2\xb7 ")) << q.screen(); // "готов"
    q.send_keys({"-l", "/gre"});
    EXPECT_TRUE(q.wait_screen("greet")) << q.screen();

    kill(q.pid(), SIGTERM);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }));
}

} // namespace
} // namespace quarnel::test
