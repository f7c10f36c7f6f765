// The whole program in tmux against the scripted provider: the sessions list of `/resume` pins a
// session with Ctrl+F and deletes one with Ctrl+X and a yes, in the marks file and on the disk,
// and the list the person looks at follows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view SL_PROMPT_MARK = "\xe2\x80\xba"; // "›"

// Every journal below the data directory.
std::vector<std::filesystem::path> sl_journals(const std::filesystem::path& data)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().extension() == ".jsonl")
            found.push_back(it->path());
    return found;
}

TmuxStart sl_start(const TmuxTestProvider& provider, const std::filesystem::path& data,
                   const std::filesystem::path& work)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai", "--url", provider.url()};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"XDG_DATA_HOME", data.string()}};
    start.cwd = work;
    return start;
}

TEST(SessionListProgram, TheResumeListPinsAndDeletesASession)
{
    TmuxTestProvider provider(R"([{"text": "looked at it"}])");
    TmuxQuarnel first;
    TmuxStart start = sl_start(provider, first.dir() / "data", first.work_dir());
    first.start(start);
    ASSERT_TRUE(first.wait_screen(std::string(SL_PROMPT_MARK))) << first.screen();
    type_and_enter(first, "please fix the parser bug");
    ASSERT_TRUE(first.wait_screen("looked at it", 20s)) << first.screen();
    quit_with_ctrl_d(first);
    const std::vector<std::filesystem::path> before = sl_journals(first.dir() / "data");
    ASSERT_EQ(before.size(), 1u);
    const std::filesystem::path old_journal = before[0];
    const std::string old_id = old_journal.stem().string();
    const std::filesystem::path marks = old_journal.parent_path() / "marks";

    TmuxQuarnel second;
    second.start(start);
    ASSERT_TRUE(second.wait_screen(std::string(SL_PROMPT_MARK))) << second.screen();
    type_and_enter(second, "a second task");
    ASSERT_TRUE(second.wait_screen("looked at it", 20s)) << second.screen();
    type_and_enter(second, "/resume");
    ASSERT_TRUE(second.wait_screen("1 request \xc2\xb7 please fix the parser bug")) << second.screen();
    // The row tells how long ago the session was used.
    EXPECT_TRUE(second.wait_screen("please fix the parser bug just now")) << second.screen();

    // Ctrl+F pins it: the marks file holds it marked and the list shows it on top, marked.
    second.send_keys({"C-f"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(marks).find(old_id + "\t1\t") != std::string::npos; }))
        << read_file(marks) << second.screen();
    ASSERT_TRUE(second.wait_screen("Pinned")) << second.screen();
    EXPECT_TRUE(second.wait_screen("\xe2\x97\x86 just now")) << second.screen();
    EXPECT_EQ(second.screen().find("not available yet"), std::string::npos) << second.screen();

    // Ctrl+X asks; y deletes the journal and its mark, and the list has no row left.
    second.send_keys({"C-x"});
    ASSERT_TRUE(second.wait_screen("delete \xc2\xab" + old_id + "\xc2\xbb?")) << second.screen();
    second.send_keys({"y"});
    ASSERT_TRUE(second.wait_screen("there are no other sessions in this directory now")) << second.screen();
    EXPECT_FALSE(std::filesystem::exists(old_journal));
    EXPECT_EQ(read_file(marks).find(old_id), std::string::npos) << read_file(marks);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        return second.screen().find("1 request \xc2\xb7 please fix the parser bug") == std::string::npos;
    })) << "the deleted session's row is gone: " << second.screen();
    EXPECT_EQ(sl_journals(first.dir() / "data").size(), 1u) << "the session in use stays";
    second.send_keys({"C-u"});
    quit_with_ctrl_d(second);
}

// A journal without a single record (a start cut short) beside a real session: the list offers
// only the real one, and once that is deleted, nothing.
TEST(SessionListProgram, AJournalWithoutRecordsIsNoRow)
{
    TmuxTestProvider provider(R"([{"text": "looked at it"}])");
    TmuxQuarnel first;
    TmuxStart start = sl_start(provider, first.dir() / "data", first.work_dir());
    first.start(start);
    ASSERT_TRUE(first.wait_screen(std::string(SL_PROMPT_MARK))) << first.screen();
    type_and_enter(first, "please fix the parser bug");
    ASSERT_TRUE(first.wait_screen("looked at it", 20s)) << first.screen();
    quit_with_ctrl_d(first);
    const std::vector<std::filesystem::path> before = sl_journals(first.dir() / "data");
    ASSERT_EQ(before.size(), 1u);
    const std::string old_id = before[0].stem().string();
    const std::filesystem::path empty = before[0].parent_path() / "9999999999999.jsonl";
    std::ofstream(empty).flush();
    ASSERT_TRUE(std::filesystem::exists(empty));

    TmuxQuarnel second;
    second.start(start);
    ASSERT_TRUE(second.wait_screen(std::string(SL_PROMPT_MARK))) << second.screen();
    type_and_enter(second, "a second task");
    ASSERT_TRUE(second.wait_screen("looked at it", 20s)) << second.screen();
    type_and_enter(second, "/resume");
    ASSERT_TRUE(second.wait_screen("1 request \xc2\xb7 please fix the parser bug")) << second.screen();
    EXPECT_EQ(second.screen().find("0 requests"), std::string::npos) << second.screen();

    second.send_keys({"C-x"});
    ASSERT_TRUE(second.wait_screen("delete \xc2\xab" + old_id + "\xc2\xbb?")) << second.screen();
    second.send_keys({"y"});
    ASSERT_TRUE(second.wait_screen("there are no other sessions in this directory now")) << second.screen();
    EXPECT_TRUE(std::filesystem::exists(empty));
    second.send_keys({"C-u"});
    quit_with_ctrl_d(second);
}

} // namespace
} // namespace quarnel::test
