// The worker's marks job on a real sessions directory: names cleaned and cut, a session named by
// its id prefix, the mark toggled, deletion of another session (journal, index and mark gone),
// and the refusals: the session in use, a session open in another process, an unreadable file.
#include "session/worker/session_list.h"
#include "session/app_event.h"

#include "agent/journal/journal_writer.h"
#include "agent/sessions/marks.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace marks_job_test {

using namespace quarnel;
using namespace quarnel::session;

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void journal_write(const std::filesystem::path& path)
{
    agent::LiveSession session(path, "/w", "m1");
    ASSERT_TRUE(agent::session_record_messages(session, {{ai::Role::User, {ai::TextBlock{"hello"}}}}));
    ASSERT_TRUE(agent::session_close_journal(session));
}

struct MarksFixture : ::testing::Test {
    test::TempDir dir;
    test::TempDir data;
    std::optional<std::string> old_data;
    std::unique_ptr<agent::LiveSession> journal;

    void SetUp() override
    {
        // The named lock lives in the data directory.
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            old_data = old;
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        journal = std::make_unique<agent::LiveSession>(dir / "20251203-1859aa.jsonl", "/w", "m1");
        journal_write(dir / "20251203-1900ab.jsonl");
        journal_write(dir / "20251204-0800xy.jsonl");
    }
    void TearDown() override
    {
        if (old_data)
            setenv("XDG_DATA_HOME", old_data->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    std::string run(MarksOp op, std::string_view text)
    {
        const AppEvent event = session_marks_job(journal.get(), op, text, agent::journal_now_ms());
        if (const auto* notice = std::get_if<AppEventNotice>(&event))
            return notice->text;
        if (const auto* list = std::get_if<AppEventResumeListLoaded>(&event)) {
            std::string ids = "list:";
            for (const NamedText& row : list->sessions)
                ids += " " + row.name;
            return ids;
        }
        return "(other event)";
    }
};

TEST_F(MarksFixture, NamingCleansAndCuts)
{
    std::string long_name = "a\tb";
    while (long_name.size() < 100)
        long_name += "c";
    EXPECT_EQ(run(MarksOp::Name, long_name).substr(0, 35), "the session 20251203-1859aa is name");
    const std::string stored = "a b" + std::string(77, 'c');
    EXPECT_EQ(read_all(dir / "marks"), "20251203-1859aa\t0\t" + stored + "\n");

    EXPECT_EQ(session_name_clean("  two\n\nlines\x7f here \xC2\x85 "), "two lines here");
    EXPECT_EQ(session_name_clean(std::string(90, 'x') + "\xD0\xAF"), std::string(80, 'x'));

    // An id prefix names that session; a first word that is no id names the current one.
    EXPECT_EQ(run(MarksOp::Name, "20251203-1900a notes"), "the session 20251203-1900ab is named \xC2\xABnotes\xC2\xBB");
    EXPECT_EQ(run(MarksOp::Name, "today's work"), "the session 20251203-1859aa is named \xC2\xABtoday's work\xC2\xBB");
    EXPECT_EQ(run(MarksOp::Name, "20251203-1900ab"), "the session 20251203-1900ab has no name now");
    // The terminal UI names its journals by the milliseconds of their start; the list offers that
    // id to /rename as it is.
    journal_write(dir / "1798955361003.jsonl");
    EXPECT_EQ(run(MarksOp::Name, "1798955361003 from the list"),
              "the session 1798955361003 is named \xC2\xAB" "from the list\xC2\xBB");
    EXPECT_EQ(run(MarksOp::Name, "1798955361003"), "the session 1798955361003 has no name now");
    EXPECT_EQ(read_all(dir / "marks"), "20251203-1859aa\t0\ttoday's work\n");
}

TEST_F(MarksFixture, MarkedSessionsComeFirst)
{
    EXPECT_EQ(run(MarksOp::ToggleMark, "20251203-1900ab"), "list: 20251203-1900ab 20251204-0800xy");
    EXPECT_EQ(read_all(dir / "marks"), "20251203-1900ab\t1\t\n");
    const std::vector<SessionListRow> rows = session_list_rows(dir.path(), "20251203-1859aa", agent::journal_now_ms());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].marked);
    EXPECT_EQ(rows[0].date_class, 1);
    EXPECT_EQ(rows[1].date_class, 2);
    EXPECT_TRUE(rows[0].age_text.starts_with("\xE2\x97\x86 "));
    EXPECT_EQ(run(MarksOp::ToggleMark, "20251203-1900ab"), "list: 20251204-0800xy 20251203-1900ab");
    EXPECT_EQ(read_all(dir / "marks"), "");
}

// A row tells how long ago its session was last used, a marked row after its mark; a last use
// that lies ahead counts as now.
// A journal that holds no record yet (a start cut short) is nothing to go back to: the list
// leaves it out, newest though it is, and it takes no place of a session that has records.
TEST_F(MarksFixture, EmptyJournalsAreNoRows)
{
    std::ofstream(dir / "20251205-0900zz.jsonl").flush();
    std::ofstream(dir / "20251205-0901zy.jsonl") << "not a record\n";
    const std::vector<SessionListRow> rows = session_list_rows(dir.path(), "20251203-1859aa", agent::journal_now_ms());
    std::string ids;
    for (const SessionListRow& row : rows)
        ids += " " + row.id;
    EXPECT_EQ(ids, " 20251204-0800xy 20251203-1900ab");
}

TEST_F(MarksFixture, RowsTellHowLongAgoTheSessionWasUsed)
{
    EXPECT_EQ(run(MarksOp::ToggleMark, "20251204-0800xy").rfind("list:", 0), 0u);
    const uint64_t used = session_list_rows(dir.path(), "20251203-1859aa", agent::journal_now_ms())[0].used_ms;
    const std::pair<int64_t, const char*> cases[] = {
        {-5000, "just now"}, {59999, "just now"}, {60000, "1 min ago"}, {7200000, "2 h ago"}, {3 * 86400000, "3 d ago"},
    };
    for (const auto& [later, age] : cases) {
        const std::vector<SessionListRow> rows = session_list_rows(dir.path(), "20251203-1859aa", used + later);
        ASSERT_EQ(rows.size(), 2u);
        for (const SessionListRow& row : rows)
            if (row.marked)
                EXPECT_EQ(row.age_text, std::string("\xE2\x97\x86 ") + age) << row.id;
            else
                EXPECT_TRUE(row.age_text.ends_with(" ago") || row.age_text == "just now") << row.age_text;
    }
}

// A row says what the person knows the session by, never its bare id: the name, the number of
// requests and the title; the list's line carries it after the date.
TEST_F(MarksFixture, RowsNameTheSessionByNameRequestsAndTitle)
{
    EXPECT_EQ(run(MarksOp::Name, "20251203-1900ab parser work"), "the session 20251203-1900ab is named \xC2\xABparser work\xC2\xBB");
    const std::vector<SessionListRow> rows = session_list_rows(dir.path(), "20251203-1859aa", agent::journal_now_ms());
    ASSERT_EQ(rows.size(), 2u);
    for (const SessionListRow& row : rows) {
        EXPECT_EQ(row.head_text.find(row.id), std::string::npos) << row.head_text;
        if (row.id == "20251203-1900ab")
            EXPECT_EQ(row.head_text, "parser work \xC2\xB7 1 request \xC2\xB7 hello");
        else
            EXPECT_EQ(row.head_text, "1 request \xC2\xB7 hello");
    }
    // Marked, it stays on top with the same text.
    EXPECT_EQ(run(MarksOp::ToggleMark, "20251203-1900ab").rfind("list:", 0), 0u);
    const AppEventResumeListLoaded list =
        session_list_event(session_list_rows(dir.path(), "20251203-1859aa", agent::journal_now_ms()));
    ASSERT_EQ(list.details.size(), 2u);
    EXPECT_EQ(list.details[0].head, "parser work \xC2\xB7 1 request \xC2\xB7 hello");
    EXPECT_TRUE(list.sessions[0].text.ends_with("  parser work \xC2\xB7 1 request \xC2\xB7 hello")) << list.sessions[0].text;
}

TEST_F(MarksFixture, DeletionRemovesJournalIndexAndMark)
{
    ASSERT_EQ(run(MarksOp::Name, "20251203-1900ab gone soon"), "the session 20251203-1900ab is named \xC2\xABgone soon\xC2\xBB");
    ASSERT_TRUE(std::filesystem::exists(dir / "20251203-1900ab.jsonl.idx"));
    EXPECT_EQ(run(MarksOp::Delete, "20251203-1900ab"), "list: 20251204-0800xy");
    EXPECT_FALSE(std::filesystem::exists(dir / "20251203-1900ab.jsonl"));
    EXPECT_FALSE(std::filesystem::exists(dir / "20251203-1900ab.jsonl.idx"));
    EXPECT_EQ(read_all(dir / "marks"), "");
    EXPECT_EQ(run(MarksOp::Delete, "20251203-1859aa"), "the session in use is not deleted");
    EXPECT_EQ(run(MarksOp::Delete, "../x"), "the sessions' marks were not written: there is no session `../x`");
}

TEST_F(MarksFixture, SessionOpenElsewhereIsNotDeleted)
{
    Result<platform::Fd> held = agent::session_journal_lock(dir / "20251204-0800xy.jsonl");
    ASSERT_TRUE(held);
    EXPECT_EQ(run(MarksOp::Delete, "20251204-0800xy"), "the session is open in another quarnel process");
    EXPECT_TRUE(std::filesystem::exists(dir / "20251204-0800xy.jsonl"));
}

TEST_F(MarksFixture, UnreadableMarksAreNeverRewritten)
{
    std::filesystem::create_directory(dir / "marks");
    EXPECT_TRUE(run(MarksOp::Name, "x").starts_with("the name was not written: "));
    EXPECT_TRUE(run(MarksOp::ToggleMark, "20251204-0800xy").starts_with("the sessions' marks were not written: "));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "marks"));
}

TEST_F(MarksFixture, NoJournalNothingToName)
{
    journal.reset();
    EXPECT_EQ(run(MarksOp::Name, "x"), "no session is kept: there is nothing to name");
}

} // namespace marks_job_test
