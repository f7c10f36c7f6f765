// app/git_window.cpp: the repository window's rows: the work tree by section and the last
// commits, or the pull request with its review state, checks and review threads.
#include "app/git_window.h"

#include <algorithm>

#include "app/app_state.h"
#include "app/git_jobs.h"
#include "app/notices.h"
#include "text/terminal_safe.h"
#include "app/git_window_state.h"
#include "app/background_windows_state.h"
#include "app/books_window_state.h"
#include "app/linear_board_state.h"
#include "app/memory_window_state.h"
#include "app/skills_window.h"
#include "app/skills_window_state.h"
#include "app/todo_window_state.h"

namespace quarnel::app {

namespace {

using tools::git::CheckState;
using tools::git::DiffSide;
using tools::git::EntryKind;
using tools::git::PullRequestState;
using tools::git::ReviewDecision;

// Text written on GitHub or in the repository by anyone: shown only in its terminal-safe form.
std::string gw_safe(std::string_view text) { return std::string(text::display_safe_text(text).view()); }

// Rows made here keep an empty `path`, the default `side` and `index` 0. The check and thread
// loops therefore set `index` on `rows.back()` straight after the call, before another row is
// pushed.
void gw_push(GitWindow& window, std::string text, uint8_t role, GitRowKind kind = GitRowKind::Plain)
{
    GitRow row;
    row.text = std::move(text);
    row.role = role;
    row.kind = kind;
    window.rows.push_back(std::move(row));
}

// Builds a row such as "R a.cpp → b.cpp" when the entry has a `from_path`, or "M b.cpp" when it
// has none. The visible text is made terminal-safe, while `row.path` keeps the path exactly as
// reported, so it must not be drawn without going through `gw_safe`.
void gw_push_file(std::vector<GitRow>& section, char letter, const tools::git::StatusEntry& entry, DiffSide side,
               uint8_t role)
{
    GitRow row;
    row.text = std::string(1, letter) + " ";
    if (!entry.from_path.empty())
        row.text += gw_safe(entry.from_path) + " \u2192 ";
    row.text += gw_safe(entry.path);
    row.kind = GitRowKind::File;
    row.role = role;
    row.path = entry.path;
    row.side = side;
    section.push_back(std::move(row));
}

// Appends a heading with the row count, then moves the rows into the window. The passed vector is
// left holding moved-from rows, so it must not be read again. An empty section adds no heading at
// all. The heading is a Plain row, which the selection skips.
void gw_push_section(GitWindow& window, std::string_view name, std::vector<GitRow>& section)
{
    if (section.empty())
        return;
    gw_push(window, notice_text("{} \u00B7 {}", {ui_text(name), std::to_string(section.size())}), 1);
    for (GitRow& row : section)
        window.rows.push_back(std::move(row));
}

// Relies on `git_window_rebuild_rows` having emptied the rows and the header: with no status yet
// it returns after one dim row and leaves the header blank. The log is not shown in that case
// either, even if it has already arrived.
void gw_status_rows(GitWindow& window, const tools::git::StatusSnapshot* status)
{
    window.title = ui_text("git");
    if (!status) {
        gw_push(window, ui_text("reading the repository's status\u2026"), 6);
        return;
    }
    window.title += " \u00B7 ";
    // An empty head means a detached HEAD, named by the first seven characters of its commit id.
    // `substr` clamps its length, so a shorter or empty id is harmless.
    window.title += status->head.empty()
                        ? notice_text("a detached HEAD at {}", {std::string_view(status->oid).substr(0, 7)})
                        : gw_safe(status->head);
    // Joins the parts that are present with single spaces: 2 ahead, 1 behind and an upstream of
    // origin/main give "↑2 ↓1 origin/main". Zero counts and a missing upstream leave no gap.
    std::string header;
    const auto add = [&](const std::string& part) {
        if (!header.empty())
            header += ' ';
        header += part;
    };
    if (status->ahead > 0)
        add("\u2191" + std::to_string(status->ahead));
    if (status->behind > 0)
        add("\u2193" + std::to_string(status->behind));
    if (!status->upstream.empty())
        add(gw_safe(status->upstream));
    window.header = std::move(header);

    // The rows are gathered per section first, because one entry can add a row to two sections and
    // the headings need the final counts.
    std::vector<GitRow> staged, changed, untracked;
    for (const tools::git::StatusEntry& entry : status->entries) {
        switch (entry.kind) {
        case EntryKind::Changed:
            // `x` is the index column and `y` the work tree column, with '.' for no change. A file
            // staged and then edited again (x 'M', y 'M') thus appears under both Staged and
            // Changed, while x '.', y 'D' gives one row under Changed in the deleted colour.
            if (entry.x != '.')
                gw_push_file(staged, entry.x, entry, DiffSide::Staged, 8);
            if (entry.y != '.')
                gw_push_file(changed, entry.y, entry, DiffSide::Changed, entry.y == 'D' ? 9 : 0);
            break;
        // A conflicted file gets one row with a fixed 'U', whatever its two status letters are,
        // and is listed under Changed in the error colour.
        case EntryKind::Unmerged: gw_push_file(changed, 'U', entry, DiffSide::Changed, 5); break;
        case EntryKind::Untracked: gw_push_file(untracked, '?', entry, DiffSide::Untracked, 6); break;
        }
    }
    gw_push_section(window, "Staged", staged);
    gw_push_section(window, "Changed", changed);
    gw_push_section(window, "Untracked", untracked);
    if (status->entries.empty())
        gw_push(window, ui_text("nothing to commit: the tree is clean"), 6);
    // Reached for a clean tree as well, so the commits are listed below the "nothing to commit"
    // row.
    if (window.log.empty())
        return;
    gw_push(window, ui_text("Log"), 1);
    for (const tools::git::RecentCommit& commit : window.log) {
        GitRow row;
        row.text = gw_safe(commit.hash) + " " + gw_safe(commit.subject) + " \u00B7 " + gw_safe(commit.author) + ", " +
                   gw_safe(commit.date);
        row.kind = GitRowKind::LogEntry;
        // The hash is kept as reported, apart from the sanitized copy in the text.
        row.path = commit.hash;
        window.rows.push_back(std::move(row));
    }
}

// Gives the English word, which the caller passes through `ui_text`. The switch has no default, so
// a compiler can warn when a new state is left out; the last return covers a value outside the
// enumerators.
std::string_view gw_state_word(PullRequestState state)
{
    switch (state) {
    case PullRequestState::Open: return "open";
    case PullRequestState::Draft: return "draft";
    case PullRequestState::Closed: return "closed";
    case PullRequestState::Merged: return "merged";
    }
    return "open";
}

// With no pull request to show, a single dim row says why and the header stays empty. Otherwise
// the rows run from title and summary through review state and checks to threads. Check and thread
// rows carry their position in the `pr` vectors, so those indexes hold just for the pull request
// the rows were built from.
void gw_pull_request_rows(GitWindow& window, const tools::git::StatusSnapshot* status,
                       const tools::git::PullRequestStatus* pr)
{
    window.title = ui_text("pull request");
    if (!pr) {
        std::string text;
        // The order of these tests matters. A missing gh explains every other failure, so it comes
        // first. The cases for a number chosen by the person come before `gh_message`, which
        // belongs to the branch's look-up and would mislead here. Without a status the upstream is
        // unknown, so the text speaks of looking rather than claiming the branch is not pushed.
        if (window.gh_missing)
            text = ui_text("gh is not on PATH: GitHub's CLI (and `gh auth login`) shows pull requests here");
        else if (window.pr_choice == 1 && window.chosen_message)
            text = notice_text("gh: {}", {gw_safe(*window.chosen_message)});
        else if (window.pr_choice == 1)
            text = notice_text("looking up pull request #{}\u2026", {std::to_string(window.pr_number)});
        else if (window.gh_message)
            text = notice_text("gh: {}", {gw_safe(*window.gh_message)});
        else if (!status || !status->upstream.empty())
            text = ui_text(window.pr_read ? "the branch has no open pull request"
                                          : "looking for the branch's pull request\u2026");
        else
            text = ui_text("the branch is not pushed: there is no pull request to look for");
        gw_push(window, std::move(text), 6);
        return;
    }
    gw_push(window, "#" + std::to_string(pr->number) + " " + gw_safe(pr->title), 1, GitRowKind::PrHeader);
    gw_push(window,
         notice_text("{} \u00B7 {} \u00B7 {} \u2190 {} \u00B7 +{} \u2212{} in {} files",
                     {ui_text(gw_state_word(pr->state)), gw_safe(pr->author), gw_safe(pr->base_branch), gw_safe(pr->head_branch),
                      std::to_string(pr->additions), std::to_string(pr->deletions),
                      std::to_string(pr->changed_files)}),
         6, GitRowKind::PrHeader);
    // Holds up to two parts, for example "approved · conflicts with the base". The colour follows
    // the review decision alone, so that example is still drawn as good. Any other `mergeable`
    // value adds nothing, and with both parts missing no row is pushed.
    std::string review;
    switch (pr->review_decision) {
    case ReviewDecision::Approved: review = ui_text("approved"); break;
    case ReviewDecision::ChangesRequested: review = ui_text("changes requested"); break;
    case ReviewDecision::ReviewRequired: review = ui_text("review required"); break;
    case ReviewDecision::None: break;
    }
    if (pr->mergeable == "MERGEABLE" || pr->mergeable == "CONFLICTING") {
        if (!review.empty())
            review += " \u00B7 ";
        review += ui_text(pr->mergeable == "MERGEABLE" ? "mergeable" : "conflicts with the base");
    }
    if (!review.empty())
        gw_push(window, std::move(review),
             pr->review_decision == ReviewDecision::Approved           ? 8
             : pr->review_decision == ReviewDecision::ChangesRequested ? 5
                                                                       : 6);
    if (pr->checks.empty()) {
        gw_push(window, ui_text("no checks ran on the last commit"), 6);
    } else {
        // Skipped checks are left out of the total: three passed, one failed and one skipped read
        // "3/4 passed, 1 failed". Each comparison adds 0 or 1. If all were skipped the line reads
        // "0/0 passed".
        uint32_t total = 0, passed = 0, failed = 0, running = 0;
        for (const tools::git::PullRequestCheck& check : pr->checks) {
            total += check.state != CheckState::Skipped;
            passed += check.state == CheckState::Passed;
            failed += check.state == CheckState::Failed;
            running += check.state == CheckState::Pending;
        }
        std::string line = notice_text("Checks \u00B7 {}/{} passed", {std::to_string(passed), std::to_string(total)});
        if (failed > 0)
            line += notice_text(", {} failed", {std::to_string(failed)});
        if (running > 0)
            line += notice_text(", {} running", {std::to_string(running)});
        gw_push(window, std::move(line), 1);
        for (size_t i = 0; i < pr->checks.size(); ++i) {
            const tools::git::PullRequestCheck& check = pr->checks[i];
            std::string glyph;
            uint8_t role = 6;
            switch (check.state) {
            case CheckState::Failed: glyph = "\u2717"; role = 5; break;
            case CheckState::Pending: glyph = "\u25D0"; role = 1; break;
            case CheckState::Passed: glyph = "\u2713"; role = 8; break;
            case CheckState::Skipped: glyph = "\u2013"; role = 6; break;
            }
            std::string text = glyph + " " + gw_safe(check.name);
            if (!check.workflow.empty())
                text += " \u00B7 " + gw_safe(check.workflow);
            // The duration is split into minutes and two-digit seconds: 125 gives "2m 05s" and
            // 3725 gives "62m 05s", as hours are not split off. Zero shows no time.
            if (check.duration > 0) {
                const uint64_t seconds = check.duration % 60;
                text += " \u00B7 " + std::to_string(check.duration / 60) + "m " + (seconds < 10 ? "0" : "") +
                        std::to_string(seconds) + "s";
            }
            gw_push(window, std::move(text), role, GitRowKind::Check);
            window.rows.back().index = uint32_t(i);
        }
    }
    if (!pr->review_threads.empty()) {
        uint32_t open = 0;
        for (const tools::git::ReviewThread& thread : pr->review_threads)
            open += !thread.resolved;
        gw_push(window,
             notice_text("Threads \u00B7 {} open of {}",
                         {std::to_string(open), std::to_string(pr->review_threads.size())}),
             1);
        for (size_t i = 0; i < pr->review_threads.size(); ++i) {
            const tools::git::ReviewThread& thread = pr->review_threads[i];
            std::string text = thread.resolved ? "\u2611 " : "\u22A0 ";
            text += gw_safe(thread.path);
            if (thread.line != 0)
                text += ":" + std::to_string(thread.line);
            text += "  ";
            if (!thread.comments.empty()) {
                // A view into the comment's own string, cut to its first line: "Fix
                // this\r\nplease" becomes "Fix this". Without a newline `find` returns `npos` and
                // the whole body is kept. The carriage return is dropped before the text is
                // sanitized.
                std::string_view body = thread.comments.front().body;
                body = body.substr(0, body.find('\n'));
                if (body.ends_with('\r'))
                    body.remove_suffix(1);
                text += gw_safe(thread.comments.front().author) + ": " + gw_safe(body);
            }
            gw_push(window, std::move(text), thread.resolved ? 6 : 0, GitRowKind::Thread);
            window.rows.back().index = uint32_t(i);
        }
    }
    window.header = "#" + std::to_string(pr->number);
}

} // namespace

bool git_row_selectable(const GitRow& row) { return row.kind != GitRowKind::Plain; }

// Single-line values go through `gw_safe`, whereas the hunk and the comment bodies go through
// `push_sanitized_lines`, which appends to `text` and is used where line breaks matter. The
// wording is fixed English, not passed through `ui_text`.
std::string review_thread_text(uint32_t number, const tools::git::ReviewThread& thread)
{
    std::string place = gw_safe(thread.path);
    if (thread.line != 0)
        place += ":" + std::to_string(thread.line);
    std::string text = "Review thread on " + place + " of pull request #" + std::to_string(number) + " (" +
                       (thread.resolved ? "resolved" : "open") + "):\n";
    if (!thread.hunk.empty()) {
        text::push_sanitized_lines(thread.hunk, text);
        text += "\n";
    }
    for (const tools::git::ReviewComment& comment : thread.comments) {
        text += "\n" + gw_safe(comment.author) + ":\n";
        text::push_sanitized_lines(comment.body, text);
        text += "\n";
    }
    // With a count of 12 and 10 comments held, this adds "2 more comments". The test also keeps
    // the subtraction from going below zero.
    if (thread.comment_count > thread.comments.size())
        text += "\n… " + std::to_string(thread.comment_count - thread.comments.size()) + " more comments on GitHub\n";
    return text;
}

// Settles the selection first and the scroll second, since the scroll depends on where the
// selection ends up. A selection on a heading moves down to the next selectable row, and up only
// if there is none below: with rows Plain, File, Plain, File, selection 2 becomes 3.
void git_window_fix_selection(GitWindow& window)
{
    const size_t n = window.rows.size();
    size_t& at = window.selection;
    if (at >= n || !git_row_selectable(window.rows[at])) {
        std::optional<size_t> found;
        for (size_t i = at; i < n; ++i)
            if (git_row_selectable(window.rows[i])) {
                found = i;
                break;
            }
        // `i` is one past the row being tested, so the unsigned counter can stop at 0 without
        // wrapping. Starting from `min(at, n)` handles a selection left beyond the end after the
        // rows shrank.
        for (size_t i = std::min(at, n); !found && i > 0; --i)
            if (git_row_selectable(window.rows[i - 1]))
                found = i - 1;
        // With no selectable row the selection rests on 0, which may be a Plain row or no row at
        // all, so users of it still have to check.
        at = found.value_or(0);
    }
    at = n == 0 ? 0 : std::min(at, n - 1);
    // `page` starts as 0, and is taken as at least one row here.
    const size_t page = std::max<size_t>(window.page, 1);
    // First limits the scroll to the last full page, then moves it just enough to show the
    // selection. With 30 rows and a page of 10 the limit is 20; selection 25 with scroll 10 gives
    // scroll 16, putting the selection on the bottom row.
    window.scroll = std::min(window.scroll, n > page ? n - page : 0);
    if (at < window.scroll)
        window.scroll = at;
    else if (at >= window.scroll + page)
        window.scroll = at + 1 - page;
}

void git_window_rebuild_rows(GitWindow& window, const tools::git::StatusSnapshot* status,
                             const tools::git::PullRequestStatus* pr)
{
    // A closed window keeps its old rows and selection untouched, so they are still there when a
    // sheet closes and the window returns.
    if (window.mode == GitWindowMode::Closed)
        return;
    window.rows.clear();
    window.header.clear();
    if (window.mode == GitWindowMode::PullRequest)
        gw_pull_request_rows(window, status, pr);
    else
        gw_status_rows(window, status);
    git_window_fix_selection(window);
}

// Does not fall back to the branch's pull request while a chosen number is unread, as keys would
// then act on a different one from the one asked for. The pointer leads into the app state and is
// good until that record is reset or replaced.
const tools::git::PullRequestStatus* git_window_shown_pr(const AppState& state)
{
    const GitWindow& window = *state.git_window;
    if (window.pr_choice == 1)
        return window.chosen_pr ? &*window.chosen_pr : nullptr;
    return state.git_jobs->pull_request ? &*state.git_jobs->pull_request : nullptr;
}

void git_window_rebuild(AppState& state)
{
    git_window_rebuild_rows(*state.git_window, state.git_jobs->status.get(), git_window_shown_pr(state));
}

// Updates the record, posts the reading jobs, then rebuilds at once from what is already known;
// the answers arrive later. Posting can wait while the job queue is full. Without a git thread or
// a repository the jobs are dropped, and the window keeps showing the last known data.
void git_window_refresh(AppState& state, GitWindowMode mode, uint32_t pr_choice, uint32_t pr_number)
{
    GitWindow& window = *state.git_window;
    window.mode = mode;
    window.selection = 0;
    window.scroll = 0;
    // The same number asked afresh keeps showing what was read of it until the answer comes.
    if (pr_choice != 1 || window.pr_choice != 1 || window.pr_number != pr_number) {
        // Going from #12 to #15, or between the branch's and a chosen one, clears both the result
        // and the failure text, so nothing of #12 appears under #15. Asking for #12 again keeps
        // both.
        window.chosen_pr.reset();
        window.chosen_message.reset();
    }
    // Any choice other than 1 is stored as 0, and the number is then cleared with it.
    window.pr_choice = pr_choice == 1 ? 1 : 0;
    window.pr_number = window.pr_choice == 1 ? pr_number : 0;
    if (mode == GitWindowMode::Status) {
        git_post_job(*state.git_jobs, tools::git::JobRefreshNow{});
        git_post_job(*state.git_jobs, tools::git::JobRecentCommits{});
    }
    // The status view shows no pull request: GitHub is asked only for the pull-request view.
    if (mode == GitWindowMode::PullRequest && window.pr_choice == 1)
        git_post_job(*state.git_jobs, tools::git::JobLookUpPullRequest{true, window.pr_number});
    else if (mode == GitWindowMode::PullRequest)
        git_post_job(*state.git_jobs, tools::git::JobLookUpPullRequest{});
    git_window_rebuild(state);
}

// The check for a closed window also protects the remembered view: a second call while the sheet
// is up would otherwise overwrite `return_mode` with Closed.
void git_window_sheet_opened(GitWindow& window)
{
    if (window.mode == GitWindowMode::Closed)
        return;
    window.return_mode = window.mode;
    window.mode = GitWindowMode::Closed;
}

// Changes the modes alone. Rebuilding does nothing while the window is closed, so the rows are
// those of the last rebuild before the sheet opened until the next one runs.
void git_window_sheet_closed(GitWindow& window, bool back)
{
    if (back && window.return_mode != GitWindowMode::Closed)
        window.mode = window.return_mode;
    window.return_mode = GitWindowMode::Closed;
}

namespace {

// What the frame draws ahead of the repository window, and whose keys come first, gives way to
// it: the text sheet and the full-size windows. Each keeps what it holds, so opening it again
// finds the person's filter, list and choices as they were.
void git_window_covers_close(AppState& state)
{
    // The flag is cleared directly, without `git_window_sheet_closed`, so `return_mode` is left
    // for `git_window_open` to reset.
    state.sheet_view.open = false;
    state.todo_window->open = false;
    state.linear_board->open = false;
    // The issue's details would bring the board back on their closing: they are closed too.
    state.linear_board->detail = false;
    state.books_window->open = false;
    if (state.skills_window->open)
        skills_window_close(*state.skills_window);
    state.jobs_window->open = false;
    // The memory and schedules windows are drawn after it: they stay open under it.
}

} // namespace

// Clears what belonged to the earlier visit before refreshing. A question left pending would still
// be waiting for Enter or y, though the view it was asked in is gone.
void git_window_open(AppState& state)
{
    git_window_covers_close(state);
    state.git_window->return_mode = GitWindowMode::Closed;
    state.git_window->pending_question.reset();
    state.git_window->number_input.reset();
    // Passes the current choice and number back in, so a pull request chosen earlier by number
    // stays chosen, with what was read of it, for a later switch to that view.
    git_window_refresh(state, GitWindowMode::Status, state.git_window->pr_choice, state.git_window->pr_number);
}

} // namespace quarnel::app
