// The books window's tree and its traffic with the books thread: prefix groups and the missing
// heading, checkboxes and folding kept across lists, stale results dropped by job number, and
// what an apply tells the person and the model.
#include "app/books_window.h"
#include "session/app_event.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using session::BooksEntry;
using session::BooksResultKind;

std::vector<std::string> texts(const BooksWindow& window)
{
    std::vector<std::string> out;
    for (size_t index : window.visible)
        out.push_back(window.rows[index].mark + window.rows[index].text);
    return out;
}

struct BooksPosted {
    std::vector<std::pair<uint64_t, BooksJob>> jobs;
};

BooksWindow window_with(BooksPosted& posted)
{
    BooksWindow window;
    window.job_spawner = [&posted](uint64_t number, BooksJob job) { posted.jobs.emplace_back(number, std::move(job)); };
    return window;
}

session::AppEventBooksUpdate listed(uint64_t number, std::vector<BooksEntry> entries, std::vector<std::string> on,
                                    BooksResultKind kind = BooksResultKind::Listed)
{
    session::AppEventBooksUpdate result;
    result.tag = number;
    result.kind = kind;
    result.entries = std::move(entries);
    result.keys = std::move(on);
    return result;
}

TEST(BooksTree, GroupsPrefixesAndMissingBooks)
{
    const std::vector<BooksEntry> entries{{"a", "Alpha", "", 0},
                                          {"g1", "Guide \xE2\x80\x94 Part 1", "Docs", 3},
                                          {"g2", "Guide \xE2\x80\x94 Part 2", "Docs", 0},
                                          {"solo", "Lone \xE2\x80\x94 Part 1", "Docs", 1},
                                          {"blank", "\xE2\x80\x94 Part 1", "Docs", 0}};
    const std::vector<BooksRow> rows = books_rows_build(entries, {"gone"}, BOOKS_MISSING_FINAL);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].text, "Alpha");
    EXPECT_EQ(rows[0].depth, 0u);
    EXPECT_EQ(rows[1].kind, BooksRowKind::Group);
    EXPECT_EQ(rows[1].subtree_end, 7u);
    EXPECT_EQ(rows[2].kind, BooksRowKind::PrefixGroup);
    EXPECT_EQ(rows[2].text, "Guide \xC2\xB7 Part 1, Part 2");
    EXPECT_EQ(rows[3].text, "Part 1 \xC2\xB7 3 docs");
    EXPECT_EQ(rows[3].depth, 2u);
    EXPECT_EQ(rows[3].parent, 2u);
    EXPECT_EQ(rows[5].text, "Lone \xE2\x80\x94 Part 1 \xC2\xB7 1 docs");
    EXPECT_EQ(rows[6].text, "\xE2\x80\x94 Part 1");
    EXPECT_EQ(rows[7].label, "not on the shelf");
    EXPECT_EQ(rows[8].key, "gone");
    EXPECT_FALSE(books_title_split("Guide \xE2\x80\x94 "));
}

// A group's line counts the books that are on among its own; with none on, only how many it
// holds. Its checkbox is full, partial or empty by the same counts.
TEST(BooksTree, AGroupLineCountsItsBooksThatAreOn)
{
    const std::vector<BooksEntry> entries{{"b1", "One", "Docs", 0}, {"b2", "Two", "Docs", 0}, {"b3", "Three", "Docs", 0}};
    const struct {
        std::vector<bool> on;
        std::string line;
    } cases[] = {
        {{true, true, true}, "[x] Docs \xC2\xB7 3 of 3 on"},
        {{false, true, false}, "[-] Docs \xC2\xB7 1 of 3 on"},
        {{false, false, false}, "[ ] Docs \xC2\xB7 3"},
    };
    for (const auto& c : cases) {
        BooksWindow window;
        window.rows = books_rows_build(entries, {}, BOOKS_MISSING_FINAL);
        for (size_t i = 0; i < c.on.size(); ++i)
            window.rows[i + 1].on = c.on[i];
        books_rows_mark(window);
        EXPECT_EQ(window.rows[0].mark + window.rows[0].text, c.line);
    }
    // A group without books reads as its label and 0.
    BooksWindow empty;
    empty.rows = {books_row_header(BooksRowKind::Group, "Empty", 0)};
    empty.rows[0].subtree_end = 1;
    books_rows_mark(empty);
    EXPECT_EQ(empty.rows[0].mark + empty.rows[0].text, "[ ] Empty \xC2\xB7 0");
}

TEST(BooksTree, UnappliedChecksAndFoldingSurviveARereadAndStaleListsAreDropped)
{
    BooksPosted posted;
    BooksWindow window = window_with(posted);
    books_window_open(window);
    ASSERT_EQ(posted.jobs.size(), 1u);
    EXPECT_EQ(window.status.kind, BooksStatusKind::Reading);
    const std::vector<BooksEntry> entries{{"a", "Alpha", "", 0}, {"w", "Web", "Docs", 0}};
    // The early list fills the tree; the final one replaces it.
    books_window_apply_result(window, listed(1, {entries[0]}, {"w"}, BooksResultKind::EarlyBooks));
    EXPECT_EQ(texts(window), (std::vector<std::string>{"[ ] Alpha", "[x] not listed yet \xC2\xB7 1 of 1 on", "[x] w"}));
    books_window_apply_result(window, listed(1, entries, {"w"}));
    EXPECT_EQ(window.status.kind, BooksStatusKind::Idle);
    EXPECT_EQ(texts(window), (std::vector<std::string>{"[ ] Alpha", "[x] Docs \xC2\xB7 1 of 1 on", "[x] Web"}));
    EXPECT_EQ(window.count_text, "1 of 2 on");

    // Space on the book, then a fold; a reread keeps both, and a result of an older load changes nothing.
    books_select(window, 0);
    window.rows[0].on = true;
    books_rows_mark(window);
    window.rows[1].expanded = false;
    books_visible_update(window);
    books_job_post(window, {BooksJobKind::Load, {}, {}});
    EXPECT_EQ(window.list_request, 2u);
    EXPECT_EQ(books_window_apply_result(window, listed(1, {}, {})).kind, BooksReportKind::NoReport);
    books_window_apply_result(window, listed(2, {{"a", "Alpha", "", 0}, {"w", "Web", "Docs", 0}}, {"w"}));
    EXPECT_EQ(texts(window), (std::vector<std::string>{"[x] Alpha", "[x] Docs \xC2\xB7 1 of 1 on"}));
    EXPECT_EQ(books_on_keys_collect(window.rows), (std::vector<std::string>{"a", "w"}));
}

TEST(BooksTree, AnApplyNamesTheBooksAndHandsTheNoteOn)
{
    BooksPosted posted;
    BooksWindow window = window_with(posted);
    books_window_open(window);
    books_window_apply_result(window, listed(1, {{"g1", "Guide \xE2\x80\x94 One", "Docs", 0},
                                                 {"g2", "Guide \xE2\x80\x94 Two", "Docs", 0}}, {}));
    books_job_post(window, {BooksJobKind::Apply, {"g2", "old\x1b"}, {}});
    EXPECT_EQ(window.status.kind, BooksStatusKind::Applying);
    // A failed listing while applying flashes but keeps the status.
    books_job_post(window, {BooksJobKind::Load, {}, {}});
    session::AppEventBooksUpdate failed = listed(window.list_request, {}, {});
    failed.error = "offline";
    EXPECT_EQ(books_window_apply_result(window, failed).kind, BooksReportKind::FlashText);
    EXPECT_EQ(window.status.kind, BooksStatusKind::Applying);

    session::AppEventBooksUpdate applied;
    applied.kind = BooksResultKind::Applied;
    applied.keys = {"g2", "old\x1b"};
    applied.text = "<note/>";
    const BooksReport report = books_window_apply_result(window, applied);
    EXPECT_EQ(report.kind, BooksReportKind::NoticeWithNote);
    EXPECT_EQ(report.text, "books on: Guide \xE2\x80\x94 Two, old^[");
    EXPECT_EQ(report.note, "<note/>");
    EXPECT_FALSE(window.open);

    applied.keys.clear();
    EXPECT_EQ(books_window_apply_result(window, applied).text, "books: every book of `pendrax` is off");
    // A shelf change is refused while one is on its way.
    EXPECT_TRUE(books_set_shelf(window, "/shelf"));
    EXPECT_FALSE(books_set_shelf(window, "/other"));
}

} // namespace
} // namespace quarnel::app
