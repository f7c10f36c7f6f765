// app/books_window.cpp: the books window's tree, jobs and results.
#include "app/books_window.h"

#include <algorithm>
#include <unordered_map>

#include "state/lang/lang.h"
#include "session/app_event_parts.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

// Turns a flat list of books into a foldable tree of rows, keeps the ticks, and follows the jobs
// that load the list, apply the ticks and change the shelf. Rows lie in one vector in display
// order: a heading's `subtree_end` is one past its last descendant and `parent` is an index, so a
// new list rebuilds the vector. After a rebuild come folding, marks, then `visible`, the row
// indexes that selection and scroll count in. Jobs leave through `books_job_post`; results return
// through `books_window_apply_result`, which drops answers to an outdated listing.
constexpr std::string_view BOOKS_TITLE_SPLIT = " \xE2\x80\x94 "; // " — "

// For labels; a row's `key` stays raw, so that it still compares equal to the session's keys.
std::string bk_clean(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text::trim_unicode_white_space(text), out);
    return out;
}

// A count of 0 adds nothing; the missing books rely on this, being built with 0.
std::string bk_docs_suffix(std::string label, uint64_t docs)
{
    if (docs > 0)
        label += " \xC2\xB7 " + std::to_string(docs) + " docs";
    return label;
}

bool bk_is_heading(const BooksRow& row) { return row.kind != BooksRowKind::Book; }

// A row's name across rebuilds: a book by its key, a heading by its chain of kinds and labels.
std::string bk_row_path(const std::vector<BooksRow>& rows, size_t index)
{
    // The key alone, without the parents, so a book that moved to another group is still found
    // after a rebuild.
    if (!bk_is_heading(rows[index]))
        return "B\x1f" + rows[index].key;
    std::vector<size_t> chain;
    for (std::optional<size_t> at = index; at; at = rows[*at].parent)
        chain.push_back(*at);
    std::string path = "H";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const BooksRow& row = rows[*it];
        // The heading of the missing books changes its label between the early and the final list;
        // giving both the same path keeps its folding and the selection on it.
        const std::string_view label =
            row.kind == BooksRowKind::Group && row.label == BOOKS_MISSING_EARLY ? BOOKS_MISSING_FINAL : row.label;
        path += "\x1f" + std::to_string(int(row.kind)) + "\x1e" + std::string(label);
    }
    return path;
}

// Books whose titles share a prefix go under one heading, placed where the first of them stood. "A
// — x", "B", "A — y" become the heading "A · x, y", then x and y one level deeper, then "B".
void bk_rows_push_group(std::vector<BooksRow>& rows, const std::vector<const session::BooksEntry*>& members,
                     std::optional<size_t> parent)
{
    const uint32_t depth = parent ? 1 : 0;
    std::vector<std::optional<std::pair<std::string, std::string>>> splits;
    std::unordered_map<std::string, std::vector<size_t>> by_prefix;
    for (size_t i = 0; i < members.size(); ++i) {
        splits.push_back(books_title_split(members[i]->title));
        if (splits.back())
            by_prefix[splits.back()->first].push_back(i);
    }
    for (size_t i = 0; i < members.size(); ++i) {
        const auto& split = splits[i];
        // A prefix needs two books to earn a heading; a lone "A — x" keeps its full title.
        if (split && by_prefix[split->first].size() >= 2) {
            const std::vector<size_t>& gathered = by_prefix[split->first];
            // The first member has already emitted the whole prefix group, so the later ones are
            // skipped here.
            if (gathered.front() != i)
                continue;
            // An index, not a reference: the pushes below may reallocate `rows`.
            const size_t head = rows.size();
            BooksRow header = books_row_header(BooksRowKind::PrefixGroup, split->first, depth);
            header.parent = parent;
            std::string names;
            for (size_t member : gathered)
                names += (names.empty() ? "" : ", ") + bk_clean(splits[member]->second);
            header.text = header.label + " \xC2\xB7 " + names;
            rows.push_back(std::move(header));
            for (size_t member : gathered) {
                BooksRow book = books_row_book(members[member]->key, splits[member]->second, members[member]->docs,
                                               depth + 1);
                book.parent = head;
                rows.push_back(std::move(book));
            }
            rows[head].subtree_end = rows.size();
            continue;
        }
        BooksRow book = books_row_book(members[i]->key, members[i]->title, members[i]->docs, depth);
        book.parent = parent;
        rows.push_back(std::move(book));
    }
}

// Clamps the selection to the visible rows, then moves the scroll as little as needed to show it.
// With 20 rows, a page of 5, selection 12 and scroll 3, the scroll becomes 12 - 5 + 1 = 8. A page
// of 0 rows, before any drawing, counts as 1, and an empty list gives 0 for both.
void bk_scroll_settle(BooksWindow& window)
{
    const size_t count = window.visible.size();
    const size_t page = std::max<size_t>(window.page_rows, 1);
    window.selected = count == 0 ? 0 : std::min(window.selected, count - 1);
    window.scroll = std::min(window.scroll, count > page ? count - page : 0);
    window.scroll = std::min(window.scroll, window.selected);
    if (window.selected >= window.scroll + page)
        window.scroll = window.selected - page + 1;
}

bool bk_key_listed(const std::vector<std::string>& keys, std::string_view key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A heading found in `folding` takes its remembered state; any other, or all when `folding` is
// null, opens when a book beneath it is on. `subtree_end` must be set already.
void bk_headings_expand_by_books(BooksWindow& window, const std::map<std::string, bool>* folding)
{
    for (size_t i = 0; i < window.rows.size(); ++i) {
        BooksRow& row = window.rows[i];
        if (!bk_is_heading(row))
            continue;
        if (folding)
            if (auto found = folding->find(bk_row_path(window.rows, i)); found != folding->end()) {
                row.expanded = found->second;
                continue;
            }
        row.expanded = false;
        for (size_t j = i + 1; j < row.subtree_end && j < window.rows.size(); ++j)
            if (window.rows[j].on)
                row.expanded = true;
    }
}

// "books on: …" label of one key.
std::string bk_on_label(const BooksWindow& window, const std::string& key)
{
    for (const BooksRow& row : window.rows) {
        if (row.kind != BooksRowKind::Book || row.key != key)
            continue;
        // Under a prefix heading the row's label is just the rest of the title, so the prefix is
        // put back in front.
        if (row.parent && window.rows[*row.parent].kind == BooksRowKind::PrefixGroup)
            return window.rows[*row.parent].label + " \xE2\x80\x94 " + row.label;
        return row.label;
    }
    // A key without a row is shown as itself, cleaned because keys are kept raw.
    std::string shown;
    text::push_sanitized_text(key, shown);
    return shown;
}

std::string bk_sanitized(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

// Falls back to the service's name while the shelf text is empty.
void bk_title_set(BooksWindow& window)
{
    window.title = state::translate_filled(
        "books \xC2\xB7 {}", {bk_sanitized(window.shelf_text.empty() ? window.service_name : window.shelf_text)});
}

} // namespace

// Splits at the first separator: "A — B — C" gives "A" and "B — C". Trimming comes first, so a
// title ending in " — " loses its last space and no longer matches.
std::optional<std::pair<std::string, std::string>> books_title_split(std::string_view title)
{
    const std::string_view trimmed = text::trim_unicode_white_space(title);
    const size_t at = trimmed.find(BOOKS_TITLE_SPLIT);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view prefix = trimmed.substr(0, at);
    const std::string_view rest = trimmed.substr(at + BOOKS_TITLE_SPLIT.size());
    if (text::trim_unicode_white_space(prefix).empty() || text::trim_unicode_white_space(rest).empty())
        return std::nullopt;
    return std::pair{std::string(prefix), std::string(rest)};
}

BooksRow books_row_header(BooksRowKind kind, std::string_view label, uint32_t depth)
{
    BooksRow row;
    row.kind = kind;
    row.label = bk_clean(label);
    row.text = row.label;
    row.depth = depth;
    return row;
}

BooksRow books_row_book(std::string_view key, std::string_view title, uint64_t docs, uint32_t depth)
{
    BooksRow row;
    row.kind = BooksRowKind::Book;
    row.key = std::string(key);
    row.label = bk_clean(title);
    row.text = bk_docs_suffix(row.label, docs);
    row.depth = depth;
    return row;
}

// Groups keep the order in which they first appear, and books keep their order within one. Books
// without a group stand at the top level with no heading. The pointers to `entries` live only
// during this call; the rows hold copies.
std::vector<BooksRow> books_rows_build(const std::vector<session::BooksEntry>& entries,
                                       const std::vector<std::string>& missing, std::string_view heading)
{
    std::vector<std::pair<std::string, std::vector<const session::BooksEntry*>>> groups;
    for (const session::BooksEntry& entry : entries) {
        const std::string group(text::trim_unicode_white_space(entry.group));
        auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == group; });
        if (found == groups.end()) {
            groups.push_back({group, {}});
            // `push_back` may have moved the vector, so the iterator is taken again.
            found = groups.end() - 1;
        }
        found->second.push_back(&entry);
    }
    std::vector<BooksRow> rows;
    for (const auto& [group, members] : groups) {
        if (group.empty()) {
            bk_rows_push_group(rows, members, std::nullopt);
            continue;
        }
        const size_t head = rows.size();
        rows.push_back(books_row_header(BooksRowKind::Group, group, 0));
        bk_rows_push_group(rows, members, head);
        rows[head].subtree_end = rows.size();
    }
    if (!missing.empty()) {
        const size_t head = rows.size();
        rows.push_back(books_row_header(BooksRowKind::Group, heading, 0));
        for (const std::string& key : missing) {
            // With no entry to take a title from, the key serves as the label.
            BooksRow book = books_row_book(key, key, 0, 1);
            book.parent = head;
            rows.push_back(std::move(book));
        }
        rows[head].subtree_end = rows.size();
    }
    return rows;
}

// Must run after each change of `on`, since marks and counts are stored as text. Nested headings
// are skipped in the counts, so a group counts the books inside its prefix headings once.
void books_rows_mark(BooksWindow& window)
{
    size_t on = 0, books = 0;
    for (size_t i = 0; i < window.rows.size(); ++i) {
        BooksRow& row = window.rows[i];
        if (!bk_is_heading(row)) {
            row.mark = row.on ? "[x] " : "[ ] ";
            ++books;
            on += row.on ? 1 : 0;
            continue;
        }
        size_t under = 0, under_on = 0;
        for (size_t j = i + 1; j < row.subtree_end && j < window.rows.size(); ++j)
            if (!bk_is_heading(window.rows[j])) {
                ++under;
                under_on += window.rows[j].on ? 1 : 0;
            }
        // With three books beneath, one on gives "[-]" and three give "[x]"; a heading with no
        // books stays "[ ]".
        row.mark = under > 0 && under_on == under ? "[x] " : under_on > 0 ? "[-] " : "[ ] ";
        // A group tells how many of its books are on, or only how many it holds when none is.
        if (row.kind == BooksRowKind::Group)
            row.text = row.label + " \xC2\xB7 " +
                       (under_on > 0 ? state::translate_filled("{} of {} on", {std::to_string(under_on), std::to_string(under)})
                                     : std::to_string(under));
    }
    window.count_text = state::translate_filled("{} of {} on", {std::to_string(on), std::to_string(books)});
}

// Needs `expanded` settled first. Call it after any folding change, as selection and scroll are
// positions in `visible`, not in `rows`.
void books_visible_update(BooksWindow& window)
{
    window.visible.clear();
    for (size_t i = 0; i < window.rows.size();) {
        window.visible.push_back(i);
        const BooksRow& row = window.rows[i];
        // A folded heading jumps past its subtree; the lower bound of `i + 1` keeps the loop
        // moving even if `subtree_end` was not set.
        i = bk_is_heading(row) && !row.expanded ? std::max(row.subtree_end, i + 1) : i + 1;
    }
    bk_scroll_settle(window);
}

// Marks and visibility are redone together because the first step may change which rows show.
void books_rows_refresh(BooksWindow& window, const std::map<std::string, bool>* folding)
{
    bk_headings_expand_by_books(window, folding);
    books_rows_mark(window);
    books_visible_update(window);
}

void books_select(BooksWindow& window, size_t index)
{
    window.selected = index;
    bk_scroll_settle(window);
}

// Replaces the rows while keeping what the person did to the old ones: ticks not applied yet,
// folding, the selected row and its place on the screen. It runs for the early list and again for
// the final one.
void books_window_apply_list(BooksWindow& window, const std::vector<session::BooksEntry>& entries,
                             const std::vector<std::string>& on_keys, bool final_list)
{
    std::map<std::string, bool> old_on;
    for (const BooksRow& row : window.rows)
        if (!bk_is_heading(row))
            old_on[row.key] = row.on;
    // Before the first list there is no folding worth keeping, so the headings open by their
    // books.
    std::map<std::string, bool> folding;
    if (window.loaded)
        for (size_t i = 0; i < window.rows.size(); ++i)
            if (bk_is_heading(window.rows[i]))
                folding[bk_row_path(window.rows, i)] = window.rows[i].expanded;
    std::optional<std::string> selected_path;
    size_t offset = 0;
    if (window.selected < window.visible.size()) {
        selected_path = bk_row_path(window.rows, window.visible[window.selected]);
        // The selection's distance from the top of the page, used below to put it back at the same
        // height.
        offset = window.selected > window.scroll ? window.selected - window.scroll : 0;
    }
    // When an apply was posted after this listing was asked for, the listing's keys may be older
    // than that apply, so the known ones stay.
    if (window.applies_sent == window.applies_seen_at_list)
        window.on_keys = on_keys;
    // Ticked books count as chosen too, so one that vanished from the list shows among the missing
    // instead of losing its tick.
    std::vector<std::string> chosen = window.on_keys;
    for (const auto& [key, on] : old_on)
        if (on && !bk_key_listed(chosen, key))
            chosen.push_back(key);
    std::vector<std::string> missing;
    for (const std::string& key : chosen)
        if (std::none_of(entries.begin(), entries.end(), [&](const session::BooksEntry& e) { return e.key == key; }))
            missing.push_back(key);
    window.rows = books_rows_build(entries, missing, final_list ? BOOKS_MISSING_FINAL : BOOKS_MISSING_EARLY);
    window.has_groups = std::any_of(window.rows.begin(), window.rows.end(), bk_is_heading);
    for (BooksRow& row : window.rows)
        if (!bk_is_heading(row)) {
            const auto old = old_on.find(row.key);
            // The person's tick or untick wins over the session's state; only books new to the
            // window take theirs from `on_keys`.
            row.on = old != old_on.end() ? old->second : bk_key_listed(window.on_keys, row.key);
        }
    window.loaded = true;
    if (window.status.kind == BooksStatusKind::Reading)
        window.status = {};
    books_rows_refresh(window, folding.empty() ? nullptr : &folding);
    if (!selected_path)
        return;
    for (size_t i = 0; i < window.rows.size(); ++i) {
        if (bk_row_path(window.rows, i) != *selected_path)
            continue;
        // The selected row may now lie under a folded heading; its parents are opened, or it would
        // have no place in `visible`.
        bool unfolded = false;
        for (std::optional<size_t> up = window.rows[i].parent; up; up = window.rows[*up].parent)
            if (!window.rows[*up].expanded) {
                window.rows[*up].expanded = true;
                unfolded = true;
            }
        if (unfolded) {
            books_rows_mark(window);
            books_visible_update(window);
        }
        const auto at = std::find(window.visible.begin(), window.visible.end(), i);
        if (at == window.visible.end())
            return;
        const size_t index = size_t(at - window.visible.begin());
        window.selected = index;
        // At index 10 with an offset of 3 the scroll is 7; settling then corrects it if the list
        // became shorter.
        window.scroll = index > offset ? index - offset : 0;
        bk_scroll_settle(window);
        return;
    }
}

// Reads `rows`, not `visible`, so ticked books under folded headings are included, as are ticked
// missing ones.
std::vector<std::string> books_on_keys_collect(const std::vector<BooksRow>& rows)
{
    std::vector<std::string> keys;
    for (const BooksRow& row : rows)
        if (!bk_is_heading(row) && row.on)
            keys.push_back(row.key);
    return keys;
}

// Without a spawner nothing changes, so no status waits for a result that cannot come. Otherwise
// the window's state is updated first, then the job leaves with the current request number.
void books_job_post(BooksWindow& window, BooksJob job)
{
    if (!window.job_spawner)
        return;
    switch (job.kind) {
    case BooksJobKind::Load:
        // A new number makes the answer to an earlier listing outdated.
        ++window.list_request;
        window.awaiting_list = true;
        window.applies_seen_at_list = window.applies_sent;
        // An apply on its way keeps its status: its result is what the person waits for.
        if (window.status.kind != BooksStatusKind::Applying)
            window.status = {window.loaded ? BooksStatusKind::Idle : BooksStatusKind::Reading, {}};
        break;
    case BooksJobKind::Apply:
        // `list_request` stays as it is, so a listing on its way is still accepted; the raised
        // counter tells it not to overwrite `on_keys`.
        ++window.applies_sent;
        window.status = {BooksStatusKind::Applying, {}};
        break;
    case BooksJobKind::SetShelf:
        // A listing still on its way belongs to the old shelf: the new number and the cleared flag
        // both turn its tagged answer away.
        ++window.list_request;
        window.awaiting_list = false;
        window.status = {BooksStatusKind::Reading, {}};
        break;
    }
    window.job_spawner(window.list_request, std::move(job));
}

// Ticks left unapplied from the last time are dropped and the headings fold by their books, unless
// an apply is running, whose ticks stay as they are.
void books_window_open(BooksWindow& window)
{
    window.open = true;
    window.selected = 0;
    window.scroll = 0;
    if (window.status.kind != BooksStatusKind::Applying) {
        for (BooksRow& row : window.rows)
            if (!bk_is_heading(row))
                row.on = bk_key_listed(window.on_keys, row.key);
        books_rows_refresh(window, nullptr);
    }
    // Reading without an awaited list means a shelf change is running; its result posts the load
    // itself while the window is open.
    if (!window.loaded && !window.awaiting_list && window.status.kind != BooksStatusKind::Reading)
        books_job_post(window, {BooksJobKind::Load, {}, {}});
}

// False, with nothing changed, while an apply or another shelf change is running. A listing being
// read is no obstacle, since the new job makes it outdated.
bool books_set_shelf(BooksWindow& window, std::string_view text)
{
    if (window.status.kind == BooksStatusKind::Applying ||
        (window.status.kind == BooksStatusKind::Reading && !window.awaiting_list))
        return false;
    // The rows must go as well: the next list would otherwise carry the old shelf's ticks over.
    window.loaded = false;
    window.rows.clear();
    window.visible.clear();
    books_job_post(window, {BooksJobKind::SetShelf, {}, std::string(text)});
    return true;
}

BooksReport books_window_apply_result(BooksWindow& window, session::AppEventBooksUpdate result)
{
    using Kind = session::BooksResultKind;
    // A tagged result counts only while its own listing is the one awaited; results without a tag
    // pass straight on.
    if (result.tag) {
        if (*result.tag != window.list_request || !window.awaiting_list)
            return {};
        result.tag.reset();
    }
    // For a failed apply or shelf change: the error stays in the status and is also flashed. The
    // window stays open if it was, with its ticks, so the person can try again.
    auto failed = [&window](const std::string& error) {
        const std::string text = bk_sanitized(error);
        window.status = {BooksStatusKind::Error, text};
        return BooksReport{BooksReportKind::FlashText, text, {}};
    };
    switch (result.kind) {
    case Kind::EarlyBooks:
        // An early list never replaces one already shown. `awaiting_list` stays set, so the final
        // list is still accepted.
        if (!window.loaded)
            books_window_apply_list(window, result.entries, result.keys, false);
        return {};
    case Kind::Listed:
        // Cleared on an error too; otherwise opening the window again would not ask for the list.
        window.awaiting_list = false;
        if (result.error) {
            const std::string text = bk_sanitized(*result.error);
            // A running apply keeps its status, and the listing's error is then only flashed.
            if (window.status.kind != BooksStatusKind::Applying)
                window.status = {BooksStatusKind::Error, text};
            return {BooksReportKind::FlashText, text, {}};
        }
        books_window_apply_list(window, result.entries, result.keys, true);
        return {};
    case Kind::Applied: {
        if (result.error)
            return failed(*result.error);
        window.status = {};
        // The keys the result reports become the truth, and the rows follow them even where the
        // person ticked otherwise meanwhile.
        window.on_keys = std::move(result.keys);
        for (BooksRow& row : window.rows)
            row.on = !bk_is_heading(row) && bk_key_listed(window.on_keys, row.key);
        books_rows_mark(window);
        window.open = false;
        std::string notice;
        if (window.on_keys.empty()) {
            notice = state::translate_filled("books: every book of `{}` is off", {window.service_name});
        } else {
            notice = state::translate_ui_text("books on: ");
            for (size_t i = 0; i < window.on_keys.size(); ++i)
                notice += (i ? ", " : "") + bk_on_label(window, window.on_keys[i]);
        }
        return {BooksReportKind::NoticeWithNote, std::move(notice), std::move(result.text)};
    }
    case Kind::ShelfSet:
        if (result.error)
            return failed(*result.error);
        // Reading has to end even when the window is closed: `books_window_open` posts no load
        // while it lasts.
        window.status = {};
        // A closed window loads later, when it is opened, because `loaded` was cleared with the
        // change.
        if (window.open)
            books_job_post(window, {BooksJobKind::Load, {}, {}});
        return {BooksReportKind::NoticeText, bk_sanitized(result.text), {}};
    case Kind::ShelfText:
        // Stored raw; `bk_title_set` cleans it for the title.
        window.shelf_text = std::move(result.text);
        bk_title_set(window);
        return {};
    }
    return {};
}

} // namespace quarnel::app
