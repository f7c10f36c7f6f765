// app/books_window.h: the books window's tree and its traffic with the books thread: building
// the rows from a list while keeping the unapplied checkboxes, the folding and the selection;
// the marks and counts; the jobs sent (numbered, with the status they set); the results applied
// with what the app must show. Pure over the window, UI thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/books_window_state.h"

namespace quarnel::session { // session/app_event.h
struct AppEventBooksUpdate;
struct BooksEntry;
}

namespace quarnel::app {

inline constexpr std::string_view BOOKS_MISSING_EARLY = "not listed yet";
inline constexpr std::string_view BOOKS_MISSING_FINAL = "not on the shelf";
inline constexpr std::string_view BOOKS_KEY_LINE =
    "\xE2\x86\x91\xE2\x86\x93 choose \xC2\xB7 \xE2\x86\x92\xE2\x86\x90 open/fold \xC2\xB7 Space on/off \xC2\xB7 Enter "
    "apply \xC2\xB7 s shelf \xC2\xB7 r read again \xC2\xB7 Esc close";

// What a result asks the app to show.
enum class BooksReportKind : uint8_t { NoReport = 0, FlashText = 1, NoticeText = 2, NoticeWithNote = 3 };
struct BooksReport {
    BooksReportKind kind = BooksReportKind::NoReport;
    std::string text;
    std::string note;
};

// The prefix and the rest of a title "prefix — rest" when both are not blank (the prefix untrimmed).
std::optional<std::pair<std::string, std::string>> books_title_split(std::string_view title);

BooksRow books_row_header(BooksRowKind kind, std::string_view label, uint32_t depth);
BooksRow books_row_book(std::string_view key, std::string_view title, uint64_t docs, uint32_t depth);
std::vector<BooksRow> books_rows_build(const std::vector<session::BooksEntry>& entries,
                                       const std::vector<std::string>& missing, std::string_view heading);

// Checkbox marks, the groups' counts and `count_text` from the books' `on`.
void books_rows_mark(BooksWindow& window);
// The rows under no folded heading; the selection and the scroll clamped to them.
void books_visible_update(BooksWindow& window);
// Marks and the visible rows; headings keep their folding from `folding` by path, others are
// expanded when a book under them is on.
void books_rows_refresh(BooksWindow& window, const std::map<std::string, bool>* folding);
// Replaces the tree with a list (final, or the early shelf part of one).
void books_window_apply_list(BooksWindow& window, const std::vector<session::BooksEntry>& entries,
                             const std::vector<std::string>& on_keys, bool final_list);

std::vector<std::string> books_on_keys_collect(const std::vector<BooksRow>& rows);

// The one sender of jobs: numbers them, sets the status, hands them to the spawner.
void books_job_post(BooksWindow& window, BooksJob job);
void books_window_open(BooksWindow& window);
// Refused (false) while applying or while a shelf change is on its way.
bool books_set_shelf(BooksWindow& window, std::string_view text);

// Moves the selection to a visible index and brings it onto the page.
void books_select(BooksWindow& window, size_t index);

BooksReport books_window_apply_result(BooksWindow& window, session::AppEventBooksUpdate result);

} // namespace quarnel::app
