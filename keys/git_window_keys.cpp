// keys/git_window_keys.cpp: the repository window's keys; a change of the repository is only
// ever run after its question is answered with Enter or y.
#include "keys/git_window_keys.h"

#include <algorithm>
#include <chrono>

#include "app/git_jobs.h"
#include "app/git_window.h"
#include "app/notices.h"
#include "text/terminal_safe.h"
#include "tools/git/commit_plan.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using app::GitRow;
using app::GitRowKind;
using app::GitWindow;

KeyOutcome gw_redraw() { return outcome(OUTCOME_REDRAW); }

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
    const int64_t wanted = int64_t(window.selection) + delta;
    const size_t target = size_t(std::clamp<int64_t>(wanted, 0, int64_t(n) - 1));
    std::optional<size_t> found;
    if (backwards) {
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
    window.selection = found.value_or(window.selection);
    app::git_window_fix_selection(window);
}

KeyOutcome gw_push_question(app::AppState& state)
{
    GitWindow& window = state.git_window;
    const tools::git::StatusSnapshot* status = state.git_jobs.status.get();
    if (!status)
        return gw_flash(state, "the status is still being read");
    if (status->head.empty())
        return gw_flash(state, "HEAD is detached: there is no branch to push");
    const std::optional<tools::git::UpstreamInfo> upstream = tools::git::git_upstream_info(*status);
    if (!upstream) {
        app::flash_for(state, app::notice_text("nothing to push: {} is even with {}", {status->head, status->upstream}),
                       std::chrono::steady_clock::now());
        return gw_redraw();
    }
    app::GitPendingQuestion question;
    if (upstream->set_upstream) {
        question.question = app::notice_text("push {} to {}, a new branch there", {upstream->branch, upstream->remote});
    } else {
        const std::string count = upstream->ahead == 1 ? app::ui_text("1 commit")
                                                       : std::to_string(upstream->ahead) + " " + app::ui_text("commits");
        question.question = app::notice_text("push {} of {} to {}", {count, upstream->branch, status->upstream});
    }
    const tools::git::ShipAction action = tools::git::ShipPush{*upstream};
    question.runs_line = "runs: ";
    text::push_sanitized_text(tools::git::ship_preview(action), question.runs_line);
    question.question = std::string(text::display_safe_text(question.question).view());
    question.job = tools::git::JobShip{action};
    window.pending_question = std::move(question);
    return gw_redraw();
}

KeyOutcome gw_enter(app::AppState& state)
{
    GitWindow& window = state.git_window;
    if (window.selection >= window.rows.size())
        return gw_redraw();
    const GitRow& row = window.rows[window.selection];
    switch (row.kind) {
    case GitRowKind::File:
        app::git_post_job(state.git_jobs, tools::git::JobFileDiff{row.path, row.side});
        window.awaiting_text = true;
        return gw_redraw();
    case GitRowKind::LogEntry:
        app::git_post_job(state.git_jobs, tools::git::JobShowCommit{row.path});
        window.awaiting_text = true;
        return gw_redraw();
    case GitRowKind::Plain:
    case GitRowKind::PrHeader:
    case GitRowKind::Check:
    case GitRowKind::Thread: return gw_redraw();
    }
    return gw_redraw();
}

} // namespace

KeyOutcome git_window_keys(app::AppState& state, const console::KeyEvent& key)
{
    GitWindow& window = state.git_window;
    if (window.mode == app::GitWindowMode::Closed)
        return outcome(OUTCOME_NOT_HANDLED);
    const bool plain = key.mods == console::MOD_NONE;
    if (window.pending_question) {
        const bool yes = key.is_plain(KeyTag::Enter) || (plain && key.code == console::KeyCode::character(U'y'));
        if (!yes) {
            window.pending_question.reset();
            return gw_flash(state, "cancelled: nothing was run");
        }
        tools::git::GitJob job = std::move(window.pending_question->job);
        window.pending_question.reset();
        app::git_post_job(state.git_jobs, std::move(job));
        return gw_flash(state, "sent: what it came to is said when it ends");
    }
    const int64_t page = int64_t(std::max<size_t>(window.page, 1));
    switch (key.code.tag()) {
    case KeyTag::Up: gw_move(window, -1, true); return gw_redraw();
    case KeyTag::Down: gw_move(window, 1, false); return gw_redraw();
    case KeyTag::Home:
        window.selection = 0;
        gw_move(window, 0, false);
        return gw_redraw();
    case KeyTag::End:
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
        window.awaiting_text = false;
        return gw_redraw();
    case KeyTag::Enter: return plain ? gw_enter(state) : gw_redraw();
    case KeyTag::Char: break;
    default: return gw_redraw();
    }
    if (!plain)
        return gw_redraw();
    switch (key.code.ch()) {
    case U' ': {
        if (window.mode != app::GitWindowMode::Status || window.selection >= window.rows.size())
            return gw_redraw();
        const GitRow& row = window.rows[window.selection];
        if (row.kind != GitRowKind::File)
            return gw_redraw();
        if (row.side == tools::git::DiffSide::Staged)
            app::git_post_job(state.git_jobs, tools::git::JobUnstage{row.path});
        else
            app::git_post_job(state.git_jobs, tools::git::JobStage{row.path});
        return gw_redraw();
    }
    case U'p': return gw_push_question(state);
    case U'r':
        app::git_window_refresh(state, window.mode);
        return gw_flash(state, "asked afresh");
    default: return gw_redraw();
    }
}

} // namespace quarnel::keys
