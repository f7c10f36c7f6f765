// keys/git_window_keys.cpp: the repository window's keys; a change of the repository or of the
// pull request on GitHub is only ever run after its question is answered with Enter or y.
#include "keys/git_window_keys.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "app/git_jobs.h"
#include "app/git_window.h"
#include "app/input_box.h"
#include "app/notices.h"
#include "keys/command_menu.h"
#include "keys/keys_table.h"
#include "app/sheet_state.h"
#include "state/lang/lang.h"
#include "text/number.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "transcript/sheet_content.h"
#include "tools/git/commit_plan.h"
#include "tools/git/output_shaping.h"
#include "tools/git/ship_action.h"
#include "app/git_window_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using app::GitRow;
using app::GitRowKind;
using app::GitWindow;

KeyOutcome gw_redraw() { return outcome(OUTCOME_REDRAW); }

// Returns the redraw itself, so a refusal can be shown and the key finished in a single return
// statement.
KeyOutcome gw_flash(app::AppState& state, std::string_view english)
{
    app::flash_for(state, app::ui_text(english), std::chrono::steady_clock::now());
    return gw_redraw();
}

// The selection moved to `target`, then onto a row that can be chosen in the key's direction.
void gw_move(GitWindow& window, int64_t delta, bool backwards)
{
    const size_t n = window.rows.size();
    if (n == 0)
        return;
    // The sum is signed so that a step above the first row becomes negative and is clamped to 0,
    // where an unsigned value would wrap to a huge index.
    const int64_t wanted = int64_t(window.selection) + delta;
    const size_t target = size_t(std::clamp<int64_t>(wanted, 0, int64_t(n) - 1));
    std::optional<size_t> found;
    // The search starts at the target and goes on in the key's direction, then tries the other
    // side. If row 0 cannot be chosen, Up from row 1 finds nothing at 0, turns round and lands on
    // row 1 again.
    if (backwards) {
        // `i` runs one above the index it looks at, so the loop can reach row 0 without an
        // unsigned value going below it.
        for (size_t i = target + 1; i > 0 && !found; --i)
            if (app::git_row_selectable(window.rows[i - 1]))
                found = i - 1;
        for (size_t i = target + 1; i < n && !found; ++i)
            if (app::git_row_selectable(window.rows[i]))
                found = i;
    } else {
        for (size_t i = target; i < n && !found; ++i)
            if (app::git_row_selectable(window.rows[i]))
                found = i;
        for (size_t i = target; i > 0 && !found; --i)
            if (app::git_row_selectable(window.rows[i - 1]))
                found = i - 1;
    }
    // With no row that can be chosen the old selection stays, and the window's own correction has
    // the last word.
    window.selection = found.value_or(window.selection);
    app::git_window_fix_selection(window);
}

std::string gw_runs_line(const tools::git::ShipAction& action)
{
    std::string line(state::translate_ui_text("runs: "));
    // The preview can hold branch names or text from GitHub, so it is sanitized on its way into
    // the line.
    text::push_sanitized_text(tools::git::ship_preview(action), line);
    return line;
}

KeyOutcome gw_push_question(app::AppState& state)
{
    GitWindow& window = *state.git_window;
    // The pointer is null until a status has been read. Nothing can be asked before that, because
    // the question names the branch and its upstream.
    const tools::git::StatusSnapshot* status = state.git_jobs->status.get();
    if (!status)
        return gw_flash(state, "the status is still being read");
    if (status->head.empty())
        return gw_flash(state, "HEAD is detached: there is no branch to push");
    // No upstream info means there is nothing to push, which is said at once without putting up a
    // question.
    const std::optional<tools::git::UpstreamInfo> upstream = tools::git::git_upstream_info(*status);
    if (!upstream) {
        app::flash_for(state, app::notice_text("nothing to push: {} is even with {}", {status->head, status->upstream}),
                       std::chrono::steady_clock::now());
        return gw_redraw();
    }
    app::GitPendingQuestion question;
    // A branch that is new on the remote has no count of commits to name. Otherwise the question
    // gives it: 1 ahead on main reads "push 1 commit of main to origin/main".
    if (upstream->set_upstream) {
        question.question = app::notice_text("push {} to {}, a new branch there", {upstream->branch, upstream->remote});
    } else {
        const std::string count =
            std::to_string(upstream->ahead) + " " +
            std::string(state::choose_plural_form(state::lang_translates_now(), upstream->ahead, "commit", "commits"));
        question.question = app::notice_text("push {} of {} to {}", {count, upstream->branch, status->upstream});
    }
    // One action serves both the preview line and the job, so the command the person agrees to is
    // the command that is run.
    const tools::git::ShipAction action = tools::git::ShipPush{*upstream};
    question.runs_line = gw_runs_line(action);
    // Made terminal-safe as a whole, after the branch and remote names have been put in.
    question.question = std::string(text::display_safe_text(question.question).view());
    question.job = tools::git::JobShip{action};
    window.pending_question = std::move(question);
    return gw_redraw();
}

// Text written on GitHub by anyone: shown only in its terminal-safe form.
std::string gw_safe(std::string_view text) { return std::string(text::display_safe_text(text).view()); }

// The result may be null when no pull request is shown, so each caller tests it before use.
const tools::git::PullRequestStatus* gw_shown_pr(const app::AppState& state) { return app::git_window_shown_pr(state); }

// The selected row when it is of `kind`: its index in the shown pull request.
std::optional<uint32_t> gw_selected_index(const GitWindow& window, GitRowKind kind)
{
    // The bounds test comes first: the rows can be empty or fewer than before, and indexing them
    // with a stale selection would read past the end.
    if (window.selection >= window.rows.size() || window.rows[window.selection].kind != kind)
        return std::nullopt;
    return window.rows[window.selection].index;
}

// Common form of the merge and re-run questions. It makes the sentence terminal-safe, so callers
// may pass titles and check names just as GitHub gave them.
app::GitPendingQuestion gw_question(std::string question, tools::git::ShipAction action)
{
    app::GitPendingQuestion made;
    made.question = gw_safe(question);
    // The preview has to be made before the action is moved into the job on the next line.
    made.runs_line = gw_runs_line(action);
    made.job = tools::git::JobShip{std::move(action)};
    return made;
}

std::string_view gw_method_word(tools::git::MergeMethod method)
{
    switch (method) {
    case tools::git::MergeMethod::Merge: return "merge";
    case tools::git::MergeMethod::Squash: return "squash";
    case tools::git::MergeMethod::Rebase: return "rebase";
    }
    // Reached only by a value outside the enumeration; the function still has to return a word
    // then.
    return "merge";
}

std::string_view gw_state_word(tools::git::PullRequestState state)
{
    switch (state) {
    case tools::git::PullRequestState::Open: return "open";
    case tools::git::PullRequestState::Draft: return "draft";
    case tools::git::PullRequestState::Closed: return "closed";
    case tools::git::PullRequestState::Merged: return "merged";
    }
    return "open";
}

std::string gw_thread_place(const tools::git::ReviewThread& thread)
{
    std::string place = gw_safe(thread.path);
    // A line of 0 means the thread has no line, and the path stands alone: "src/a.cpp" and not
    // "src/a.cpp:0".
    if (thread.line != 0)
        place += ":" + std::to_string(thread.line);
    return place;
}

KeyOutcome gw_merge_question(app::AppState& state)
{
    const tools::git::PullRequestStatus* pr = gw_shown_pr(state);
    if (!pr)
        return gw_flash(state, "no pull request is shown");
    const std::string number = std::to_string(pr->number);
    const auto flash_text = [&](std::string text) {
        app::flash_for(state, std::move(text), std::chrono::steady_clock::now());
        return gw_redraw();
    };
    // A draft is refused here as well as a closed or merged pull request, and the message names
    // the state it is in.
    if (pr->state != tools::git::PullRequestState::Open)
        return flash_text(app::notice_text("#{} is {}: only an open pull request is merged",
                                           {number, app::ui_text(gw_state_word(pr->state))}));
    if (pr->mergeable == "CONFLICTING")
        return flash_text(app::notice_text("#{} conflicts with {}: resolve it first", {number, gw_safe(pr->base_branch)}));
    // A copy is taken, since Tab will later turn the order round and the pull request's own list
    // must not change with it. An empty list falls back to a plain merge.
    std::vector<tools::git::MergeMethod> methods = pr->merge_methods;
    if (methods.empty())
        methods.push_back(tools::git::MergeMethod::Merge);
    // The first method in the list is the one being asked about; gw_merge_rotate relies on the
    // same order.
    app::GitPendingQuestion question =
        gw_question(app::notice_text("merge #{} \u00AB{}\u00BB into {} by {}",
                                     {number, pr->title, pr->base_branch, gw_method_word(methods.front())}),
                    tools::git::ShipMerge{pr->number, methods.front()});
    // The list is moved in last, because the question and the job above still read its front.
    question.methods = std::move(methods);
    state.git_window->pending_question = std::move(question);
    return gw_redraw();
}

// Tab on a merge question: the next allowed method is asked instead.
void gw_merge_rotate(app::GitPendingQuestion& question)
{
    // [merge, squash, rebase] becomes [squash, rebase, merge], so repeated Tabs come back to the
    // first method. The list must not be empty here; git_window_keys calls this for two or more
    // methods.
    std::rotate(question.methods.begin(), question.methods.begin() + 1, question.methods.end());
    // The job is a variant inside a variant. Both layers are opened to get the pull request's
    // number, and a job that is not a merge keeps its question.
    const auto* ship = std::get_if<tools::git::JobShip>(&question.job);
    const auto* merge = ship ? std::get_if<tools::git::ShipMerge>(&ship->action) : nullptr;
    if (!merge)
        return;
    const size_t by = question.question.rfind(" by ");
    const std::string head = question.question.substr(0, by);
    app::GitPendingQuestion made = gw_question(
        head + " by " + std::string(gw_method_word(question.methods.front())),
        tools::git::ShipMerge{merge->number, question.methods.front()});
    // The rotated list is carried over before the old question is overwritten, or the next Tab
    // would have nothing to turn.
    made.methods = std::move(question.methods);
    question = std::move(made);
}

KeyOutcome gw_rerun_question(app::AppState& state)
{
    const tools::git::PullRequestStatus* pr = gw_shown_pr(state);
    if (!pr)
        return gw_flash(state, "no pull request is shown");
    std::vector<uint64_t> runs;
    std::string names;
    size_t named = 0;
    for (const tools::git::PullRequestCheck& check : pr->checks) {
        if (check.state != tools::git::CheckState::Failed)
            continue;
        // A failed check without a run id cannot be run again from here, but it is still counted
        // and named.
        if (check.run_id != 0)
            runs.push_back(check.run_id);
        // Up to four names go into the question while `named` counts every failed check, so six
        // failures show four names.
        if (named++ < 4)
            names += (names.empty() ? "" : ", ") + check.name;
    }
    // Several failed checks can belong to one run. Sorting brings equal ids together for unique to
    // drop, so each run is started again once: 7, 5, 7 becomes 5, 7.
    std::sort(runs.begin(), runs.end());
    runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
    // `named` tells the two empty cases apart: checks failed but none has a run, or nothing failed
    // at all.
    if (runs.empty())
        return gw_flash(state, named > 0 ? "the failed checks are not Actions runs: o opens their pages"
                                         : "no check of the pull request failed");
    state.git_window->pending_question =
        gw_question(app::notice_text("run the failed jobs of #{} again: {}", {std::to_string(pr->number), names}),
                    tools::git::ShipReRun{std::move(runs), pr->number});
    return gw_redraw();
}

// c: the comment (or, on a review thread, the reply) is written in the input box under a header
// saying what it answers and what posting it runs.
KeyOutcome gw_compose(app::AppState& state)
{
    const tools::git::PullRequestStatus* pr = gw_shown_pr(state);
    if (!pr)
        return gw_flash(state, "no pull request is shown");
    const std::string number = std::to_string(pr->number);
    // Stands for the unwritten words in the preview and is not posted: composer_post builds the
    // real action from the input.
    const std::string placeholder = "<the text below>";
    app::PrComposer composer{pr->number, std::nullopt};
    std::string sentence;
    tools::git::ShipAction action;
    // A reply needs a selected thread row whose index is still within the list and whose thread
    // has an id. If one of these is missing, the words become a comment on the whole pull request.
    const std::optional<uint32_t> at = gw_selected_index(*state.git_window, GitRowKind::Thread);
    if (at && *at < pr->review_threads.size() && !pr->review_threads[*at].id.empty()) {
        const tools::git::ReviewThread& thread = pr->review_threads[*at];
        const std::string place = gw_thread_place(thread);
        // The id says where the reply goes and the place is kept for naming it; composer_post
        // reads both from here.
        composer.thread = std::pair<std::string, std::string>{thread.id, place};
        sentence = app::notice_text("a reply to the review thread at {} of #{}", {place, number});
        action = tools::git::ShipReply{thread.id, place, placeholder, pr->number};
    } else {
        sentence = app::notice_text("a comment on pull request #{}", {number});
        action = tools::git::ShipComment{placeholder, pr->number};
    }
    // Setting this is what makes composer_keys claim Enter and Esc at the prompt.
    state.pr_composer = std::move(composer);
    state.pr_composer_lines = {{1, gw_safe(sentence)},
                               {6, gw_runs_line(action)},
                               {6, app::ui_text("Enter posts it to GitHub \u00B7 Shift+Enter a new line \u00B7 Esc cancels")}};
    // An unsent draft is taken out of the input first, or Enter would post it as part of the
    // comment.
    if (!state.input.text.empty())
        app::input_replace_text(state, "");
    command_menu_update(state);
    // The window takes every key while it is open: it gives way to the input box for the words.
    state.git_window->mode = app::GitWindowMode::Closed;
    // The window no longer waits for a diff or log that was asked for before the comment was
    // started.
    state.git_window->awaiting_text = false;
    return gw_redraw();
}

// A note for the model with the person's next message; the prompt fills an empty input line.
KeyOutcome gw_note_for_model(app::AppState& state, std::string_view note, std::string_view prompt)
{
    // A line the person has already begun is kept as it is; white space alone counts as empty.
    if (!prompt.empty() && text::trim_unicode_white_space(state.input.text).empty())
        app::input_replace_text(state, prompt);
    app::flash_for(state, app::ui_text("it goes to the model with your next message"), std::chrono::steady_clock::now());
    // The same channel as the books window's follow-up: the worker queues it for the next request.
    KeyOutcome out = outcome(uint8_t(app::UiActionKind::BooksFollowUp));
    // The note travels in the outcome and not in the input line, so the person sees the short
    // prompt while the wrapped text goes to the model.
    out.texts.push_back(tools::git::git_note_wrap(note));
    return out;
}

KeyOutcome gw_address_thread(app::AppState& state)
{
    const tools::git::PullRequestStatus* pr = gw_shown_pr(state);
    const std::optional<uint32_t> at = gw_selected_index(*state.git_window, GitRowKind::Thread);
    // The row carries an index into the thread list, so it is checked against the list's present
    // length before it is used.
    if (!pr || !at || *at >= pr->review_threads.size())
        return gw_flash(state, "a is for a review thread: choose one");
    const tools::git::ReviewThread& thread = pr->review_threads[*at];
    return gw_note_for_model(state, app::review_thread_text(pr->number, thread),
                             "address the review thread at " + gw_thread_place(thread));
}

KeyOutcome gw_address_all_threads(app::AppState& state)
{
    const tools::git::PullRequestStatus* pr = gw_shown_pr(state);
    if (!pr)
        return gw_flash(state, "no pull request is shown");
    std::string note;
    std::string place;
    size_t open = 0;
    for (const tools::git::ReviewThread& thread : pr->review_threads) {
        // Threads already resolved are left out of both the note and the count.
        if (thread.resolved)
            continue;
        // A blank line goes between threads and none before the first.
        if (open++ > 0)
            note += "\n\n";
        note += app::review_thread_text(pr->number, thread);
        // Overwritten at each open thread. It is read only when exactly one is open, and then it
        // is that thread's place.
        place = gw_thread_place(thread);
    }
    if (open == 0)
        return gw_flash(state, "no review thread is open");
    const std::string prompt =
        open == 1 ? "address the review thread at " + place
                  : "address the " + std::to_string(open) + " open review threads of pull request #" +
                        std::to_string(pr->number);
    return gw_note_for_model(state, note, prompt);
}

KeyOutcome gw_fix_check(app::AppState& state)
{
    const tools::git::PullRequestStatus* pr = gw_shown_pr(state);
    if (!pr)
        return gw_redraw();
    const tools::git::PullRequestCheck* check = nullptr;
    // A selected check is taken if it failed. Otherwise the loop below picks the first failed one,
    // so f also works from any other row.
    if (const std::optional<uint32_t> at = gw_selected_index(*state.git_window, GitRowKind::Check);
        at && *at < pr->checks.size() && pr->checks[*at].state == tools::git::CheckState::Failed)
        check = &pr->checks[*at];
    for (size_t i = 0; i < pr->checks.size() && !check; ++i)
        if (pr->checks[i].state == tools::git::CheckState::Failed)
            check = &pr->checks[i];
    if (!check)
        return gw_flash(state, "no check of the pull request failed");
    // Without an Actions job id there is no log to ask for, so the person is pointed to the page
    // instead.
    if (check->check_id == 0)
        return gw_flash(state, "that check is not an Actions job: its page is on o");
    // The heading is for the model and goes inside the git note; the prompt is drawn in the input
    // line, so the name written on GitHub is made terminal-safe there.
    state.git_window->pending_fix =
        app::GitPendingFix{"The check \"" + check->name + "\" of pull request #" + std::to_string(pr->number) +
                               " failed; the last lines of its failed steps' log:",
                           "fix the failing check \"" + gw_safe(check->name) + "\""};
    // The last value is true here, where the log is for the model, and false in gw_enter, where it
    // is opened for reading. The pending fix is set before the job is posted, so it is in place
    // when the log arrives.
    app::git_post_job(*state.git_jobs, tools::git::JobFailedStepsLog{check->name, check->check_id, true});
    return gw_flash(state, "asking gh for the log; it goes to the model with your next message");
}

// o: the selected check's page, else the pull request's.
KeyOutcome gw_browser(app::AppState& state)
{
    const tools::git::PullRequestStatus* pr = gw_shown_pr(state);
    if (!pr)
        return gw_redraw();
    std::string url = pr->url;
    // A selected check replaces the pull request's address even when its own is empty. The key
    // then does nothing, so o on a check does not open some other page.
    if (const std::optional<uint32_t> at = gw_selected_index(*state.git_window, GitRowKind::Check))
        url = *at < pr->checks.size() ? pr->checks[*at].url : std::string();
    if (url.empty())
        return gw_redraw();
    KeyOutcome out = outcome(OUTCOME_OPEN_LINK);
    out.texts.push_back(std::move(url));
    return out;
}

// The "git" sheet in the window's place, titled with what it shows, as a diff opens; Esc brings
// the window back.
void gw_sheet(app::AppState& state, std::string_view title, std::string_view text)
{
    transcript::sheet_open(state.sheet_view, app::SheetKind::Git, gw_safe(title), text);
    // Tells the window that a sheet covers it, which is how Esc on the sheet finds its way back.
    app::git_window_sheet_opened(*state.git_window);
}

KeyOutcome gw_enter(app::AppState& state)
{
    GitWindow& window = *state.git_window;
    // An empty window, or a selection past its last row, has nothing to open.
    if (window.selection >= window.rows.size())
        return gw_redraw();
    const GitRow& row = window.rows[window.selection];
    switch (row.kind) {
    case GitRowKind::File:
        // The diff is made by the git jobs and not here, so the key returns at once and the flag
        // notes that a text is expected.
        app::git_post_job(*state.git_jobs, tools::git::JobFileDiff{row.path, row.side});
        window.awaiting_text = true;
        return gw_redraw();
    case GitRowKind::LogEntry:
        app::git_post_job(*state.git_jobs, tools::git::JobShowCommit{row.path});
        window.awaiting_text = true;
        return gw_redraw();
    case GitRowKind::PrHeader:
        if (const tools::git::PullRequestStatus* pr = gw_shown_pr(state)) {
            std::string text;
            // A description of white space alone is treated as missing, so the sheet does not open
            // blank.
            if (text::trim_unicode_white_space(pr->body).empty())
                text = app::ui_text("the pull request has no description");
            else
                text::push_sanitized_lines(pr->body, text);
            gw_sheet(state, "#" + std::to_string(pr->number) + " \u00B7 " + pr->title, text);
        }
        return gw_redraw();
    case GitRowKind::Check: {
        const tools::git::PullRequestStatus* pr = gw_shown_pr(state);
        if (!pr || row.index >= pr->checks.size())
            return gw_redraw();
        const tools::git::PullRequestCheck& check = pr->checks[row.index];
        // A failed Actions job shows its log inside the program; every other check, failed or not,
        // opens its page if it has one.
        if (check.state == tools::git::CheckState::Failed && check.check_id != 0) {
            app::git_post_job(*state.git_jobs, tools::git::JobFailedStepsLog{check.name, check.check_id, false});
            window.awaiting_text = true;
            return gw_flash(state, "asking gh for the failed steps' log");
        }
        if (check.url.empty())
            return gw_redraw();
        KeyOutcome out = outcome(OUTCOME_OPEN_LINK);
        out.texts.push_back(check.url);
        return out;
    }
    case GitRowKind::Thread:
        if (const tools::git::PullRequestStatus* pr = gw_shown_pr(state); pr && row.index < pr->review_threads.size()) {
            const tools::git::ReviewThread& thread = pr->review_threads[row.index];
            // The sheet shows the same text that a sends to the model, so the person can read it
            // there first.
            gw_sheet(state, gw_thread_place(thread), app::review_thread_text(pr->number, thread));
        }
        return gw_redraw();
    case GitRowKind::Plain: return gw_redraw();
    }
    return gw_redraw();
}

// The number typed after #: digits are added at the end, Backspace or Ctrl+H takes the last one
// off, Ctrl+U empties it, Enter shows that pull request (an empty number: the branch's), Esc
// leaves it; every other key is taken without effect.
KeyOutcome gw_number_key(app::AppState& state, const console::KeyEvent& key)
{
    GitWindow& window = *state.git_window;
    // Refers into the optional, so it is no longer valid once number_input has been reset.
    std::string& digits = *window.number_input;
    if (key.is_plain(KeyTag::Esc)) {
        window.number_input.reset();
        return gw_redraw();
    }
    if (key.is_plain(KeyTag::Backspace) || key.is_ctrl(U'h')) {
        if (!digits.empty())
            digits.pop_back();
        return gw_redraw();
    }
    if (key.is_ctrl(U'u')) {
        digits.clear();
        return gw_redraw();
    }
    if (key.is_plain(KeyTag::Enter)) {
        // The digits are moved out before the reset destroys the string they are in.
        const std::string number = std::move(digits);
        window.number_input.reset();
        if (number.empty()) {
            // An empty number passes 0 and 0, which asks for the branch's own pull request; a
            // typed one passes 1 and the number.
            app::git_window_refresh(state, app::GitWindowMode::PullRequest, 0, 0);
            return gw_redraw();
        }
        // The parse cannot fail and the cast cannot cut anything off, because the checks below
        // admit digits alone and keep the value within 32 bits.
        app::git_window_refresh(state, app::GitWindowMode::PullRequest, 1, uint32_t(*text::parse_u64(number)));
        return gw_redraw();
    }
    if (key.code.tag() != KeyTag::Char || key.mods != console::MOD_NONE)
        return gw_redraw();
    const char32_t ch = key.code.ch();
    // A leading zero is refused, so the number is either empty or at least 1. The range test also
    // makes the later cast to char exact. After 429496729 a 5 is taken and a 6 is not, as
    // 4294967296 no longer fits.
    if (ch < U'0' || ch > U'9' || (ch == U'0' && digits.empty()))
        return gw_redraw();
    // Pull request numbers are unsigned 32-bit: a digit that would pass that is not taken.
    if (text::parse_u64(digits + char(ch)).value_or(UINT64_MAX) <= UINT32_MAX)
        digits += char(ch);
    return gw_redraw();
}

} // namespace

// The order of the checks sets who gets a key: the number being typed, then an open question, then
// F1, moves and letters. While the window is open each key is taken, even one without effect, so
// nothing is typed into the input behind it.
KeyOutcome git_window_keys(app::AppState& state, const console::KeyEvent& key)
{
    GitWindow& window = *state.git_window;
    if (window.mode == app::GitWindowMode::Closed)
        return outcome(OUTCOME_NOT_HANDLED);
    const bool plain = key.mods == console::MOD_NONE;
    if (window.number_input)
        return gw_number_key(state, key);
    if (window.pending_question) {
        // Tab turns the method when there are at least two to choose from. On any other question
        // it counts as a no, like every key but Enter and y.
        if (key.is_plain(KeyTag::Tab) && window.pending_question->methods.size() > 1) {
            gw_merge_rotate(*window.pending_question);
            return gw_redraw();
        }
        const bool yes = key.is_plain(KeyTag::Enter) || (plain && key.code == console::KeyCode::character(U'y'));
        // A stray key cancels and is used up: p pressed over a question does not put up the push
        // question as well.
        if (!yes) {
            window.pending_question.reset();
            return gw_flash(state, "cancelled: nothing was run");
        }
        // The job is taken out and the question removed before it is posted, so a second Enter
        // finds no question and cannot run it again.
        tools::git::GitJob job = std::move(window.pending_question->job);
        window.pending_question.reset();
        app::git_post_job(*state.git_jobs, std::move(job));
        return gw_flash(state, "sent: what it came to is said when it ends");
    }
    if (key.code == console::KeyCode::function(1)) {
        // F1 with a modifier is used up without opening the keys sheet.
        if (plain) {
            keys_sheet_open(state);
            app::git_window_sheet_opened(window);
        }
        return gw_redraw();
    }
    // A page size of 0 counts as 1, so PageUp and PageDown still move by a row.
    const int64_t page = int64_t(std::max<size_t>(window.page, 1));
    switch (key.code.tag()) {
    case KeyTag::Up: gw_move(window, -1, true); return gw_redraw();
    case KeyTag::Down: gw_move(window, 1, false); return gw_redraw();
    case KeyTag::Home:
        // The first row may be one that cannot be chosen. A move by 0 then searches forward from
        // it to the first that can.
        window.selection = 0;
        gw_move(window, 0, false);
        return gw_redraw();
    case KeyTag::End:
        // The empty case is kept apart because `size() - 1` would wrap round; the search then goes
        // backwards from the last row.
        window.selection = window.rows.empty() ? 0 : window.rows.size() - 1;
        gw_move(window, 0, true);
        return gw_redraw();
    case KeyTag::PageUp: gw_move(window, -page, true); return gw_redraw();
    case KeyTag::PageDown: gw_move(window, page, false); return gw_redraw();
    case KeyTag::ScrollUp: gw_move(window, -3, true); return gw_redraw();
    case KeyTag::ScrollDown: gw_move(window, 3, false); return gw_redraw();
    case KeyTag::Esc:
        if (!plain)
            return gw_redraw();
        window.mode = app::GitWindowMode::Closed;
        // A text still on its way is no longer waited for once the window is closed.
        window.awaiting_text = false;
        return gw_redraw();
    case KeyTag::Enter: return plain ? gw_enter(state) : gw_redraw();
    case KeyTag::Char: break;
    default: return gw_redraw();
    }
    const bool pull_request_view = window.mode == app::GitWindowMode::PullRequest;
    const char32_t ch = key.code.ch();
    // Terminals report Shift+A as a capital or as a small letter with the Shift flag, and both are
    // caught here. A capital without the flag is handled in the switch below.
    if ((ch == U'A' && key.mods == console::MOD_SHIFT) || (ch == U'a' && key.mods == console::MOD_SHIFT))
        return gw_address_all_threads(state);
    // "#" is typed with Shift on most keyboards; some terminals say so.
    if (ch == U'#' && key.mods == console::MOD_SHIFT) {
        window.number_input = std::string();
        return gw_redraw();
    }
    // From here on the letters count without modifiers, so Ctrl+P does not ask to push.
    if (!plain)
        return gw_redraw();
    switch (ch) {
    case U' ': {
        // Staging belongs to the status view; elsewhere Space is used up without effect.
        if (window.mode != app::GitWindowMode::Status || window.selection >= window.rows.size())
            return gw_redraw();
        const GitRow& row = window.rows[window.selection];
        if (row.kind != GitRowKind::File)
            return gw_redraw();
        // The side the row is listed on decides: a staged file is unstaged, any other is staged.
        // No question is asked, unlike for a push or a merge.
        if (row.side == tools::git::DiffSide::Staged)
            app::git_post_job(*state.git_jobs, tools::git::JobUnstage{row.path});
        else
            app::git_post_job(*state.git_jobs, tools::git::JobStage{row.path});
        return gw_redraw();
    }
    case U'p': return gw_push_question(state);
    // Comment, merge and re-run work in the pull request view alone, so a stray letter in another
    // view puts up no question about a pull request that is not in front of the person.
    case U'c': return pull_request_view ? gw_compose(state) : gw_redraw();
    case U'm': return pull_request_view ? gw_merge_question(state) : gw_redraw();
    case U'x': return pull_request_view ? gw_rerun_question(state) : gw_redraw();
    case U'f': return gw_fix_check(state);
    case U'a': return gw_address_thread(state);
    case U'A': return gw_address_all_threads(state);
    case U'o': return gw_browser(state);
    case U'r':
        // The present view, choice and number are passed back in, so r reads the same thing again
        // and does not fall back to the branch's pull request.
        app::git_window_refresh(state, window.mode, window.pr_choice, window.pr_number);
        return gw_flash(state, "asked afresh");
    case U'#':
        // An empty string is not the same as no value: its presence sends the following keys to
        // gw_number_key.
        window.number_input = std::string();
        return gw_redraw();
    default: return gw_redraw();
    }
}

} // namespace quarnel::keys
