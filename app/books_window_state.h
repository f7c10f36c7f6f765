// app/books_window_state.h: the books window's record (`/books`): the folding tree of the shelf's
// books and the online library's groups with their checkboxes, the shelf edit line, the status of
// the jobs sent to the books thread, and the spawner that starts each job. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::app {

enum class BooksRowKind : uint8_t { Group = 0, PrefixGroup = 1, Book = 2 };

struct BooksRow {
    std::optional<size_t> parent;
    std::string key; // a book's key as listed; empty in headings
    std::string label;
    std::string text; // the line the tree shows
    std::string mark = "[ ] ";
    uint32_t depth = 0;
    size_t subtree_end = 0; // headings: one past the last row under it
    bool expanded = false;
    bool on = false;
    BooksRowKind kind = BooksRowKind::Book;
};

enum class BooksStatusKind : uint8_t { Idle = 0, Reading = 1, Applying = 2, Error = 3 };

struct BooksStatus {
    BooksStatusKind kind = BooksStatusKind::Idle;
    std::string error;
};

enum class BooksJobKind : uint8_t { Load = 0, Apply = 1, SetShelf = 2 };

struct BooksJob {
    BooksJobKind kind = BooksJobKind::Load;
    std::vector<std::string> keys; // Apply
    std::string shelf;             // SetShelf
};

// Starts one job, numbered, on a thread of its own; its results come back as books events.
using BooksJobSpawner = std::function<void(uint64_t number, BooksJob job)>;

struct BooksWindow {
    std::string service_name = "pendrax";
    std::vector<BooksRow> rows;
    std::vector<size_t> visible;
    std::vector<std::string> on_keys;
    std::string count_text;
    std::string title = "books \xC2\xB7 pendrax";
    std::string shelf_text;
    std::optional<std::string> shelf_edit;
    std::string shelf_line;
    BooksStatus status;
    BooksJobSpawner job_spawner; // none: the session keeps no books
    uint64_t list_request = 0;
    uint64_t applies_sent = 0;
    uint64_t applies_seen_at_list = 0;
    size_t selected = 0;
    size_t scroll = 0;
    size_t page_rows = 0;
    bool open = false;
    bool has_groups = false;
    bool loaded = false;
    bool awaiting_list = false;
};

} // namespace quarnel::app
