/*
 * Turns the session memory's facts into the memory window's rows, filtered list and header, and
 * the answers of memory writes into text to show. A change comes in through memory_window_rows: it
 * collects a finished job's outcome, settles a waiting form, refreshes the side panel and, if the
 * window is open, rebuilds the rows. The parts share MemoryWindow, where `visible` holds indexes
 * into `rows`, so memory_window_summary has to run after each change of the rows, the view or the
 * filter. Translation works by matching the English wording of the memory's answers.
 */
#include "app/memory_views.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "agent/memory/activity.h"
#include "agent/memory/anchors/anchor_check.h"
#include "agent/memory/fact_upkeep.h"
#include "agent/memory/recall/fact_class.h"
#include "agent/memory/recall/fact_score.h"
#include "agent/memory/records.h"
#include "agent/memory/stores.h"
#include "app/app_state.h"
#include "app/side_panel_state.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/terminal_safe.h"
#include "text/unicode_lower.h"
#include "text/white_space.h"
#include "tools/fronts/session_memory_service.h"

namespace quarnel::app {

namespace {

constexpr std::string_view CONFLICT_TAIL = " \xC2\xB7 Enter saves yours over it, Esc keeps it";

std::string memory_terminal_safe(std::string_view text)
{
    if (text::text_is_terminal_safe(text))
        return std::string(text);
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

// The empty word for All is not shown: memory_window_summary asks only when the view is narrowed.
std::string_view memory_view_word(MemoryView view, bool russian)
{
    switch (view) {
    case MemoryView::Pinned: return russian ? "\xD0\xB7\xD0\xB0\xD0\xBA\xD1\x80." : "pinned";
    case MemoryView::Stale: return russian ? "\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\xD1\x80." : "stale";
    case MemoryView::Project: return russian ? "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82" : "project";
    case MemoryView::Global: return russian ? "\xD0\xB3\xD0\xBB\xD0\xBE\xD0\xB1\xD0\xB0\xD0\xBB." : "global";
    case MemoryView::All: break;
    }
    return "";
}

bool memory_view_passes(MemoryView view, const MemoryWindowRow& row)
{
    switch (view) {
    case MemoryView::All: return true;
    case MemoryView::Pinned: return row.pinned;
    // Stale takes in both marks. Global facts do not pass, as memory_window_row_build checks
    // anchors for project facts only.
    case MemoryView::Stale: return row.changed || row.gone;
    case MemoryView::Project: return !row.global;
    case MemoryView::Global: return row.global;
    }
    return true;
}

// A save's answer applied to the form that waits for it; answers the text to flash (a success's).
std::optional<std::string> memory_form_answer(MemoryWindow& window, agent::MemoryJobOutcome outcome)
{
    FactForm& form = *window.form;
    if (std::string* done = std::get_if<std::string>(&outcome)) {
        // Noted before the form is reset, because `form` refers into window.form and is gone
        // afterwards. The key is trimmed and lowercased, so " Build " is looked for as "build"
        // once the rows are read again.
        window.reselect = std::pair{form.global, text::ascii_lower(text::trim_unicode_white_space(form.key.text))};
        window.form.reset();
        return memory_write_answer(agent::MemoryWriteOutcome{std::move(*done), true});
    }
    const agent::MemoryWriteError& error = std::get<agent::MemoryWriteError>(outcome);
    // A refused save leaves the form open with its text and lets it be saved again.
    form.saving = false;
    form.status = memory_terminal_safe(agent::memory_write_error_display(error));
    // A conflict on creating keeps the found revision in `overwrite`. On an edit, revision_read
    // moves on only if the conflict is about the very fact the form was opened on, same key and
    // same scope; for another fact the revision would be the wrong one.
    if (const auto* conflict = std::get_if<agent::MemoryWriteConflict>(&error.what)) {
        if (conflict->on_create)
            form.overwrite = conflict->revision;
        else if (form.old_key && *form.old_key == conflict->key &&
                 form.old_global == (conflict->scope == agent::MemoryScope::Global))
            form.revision_read = conflict->revision;
        form.status += CONFLICT_TAIL;
    }
    return std::nullopt;
}

} // namespace

// Bounds the selection first, then the top. With 10 rows, a page of 4, top 2 and selection 7, the
// top may be at most 6 and stays 2; row 7 lies past 2 + 4, so the top becomes 7 - 4 + 1 = 4 and
// rows 4 to 7 show. The last subtraction cannot wrap, as it is reached only when the selection is
// at least a page below the top.
void memory_window_keep_in_view(MemoryWindow& window)
{
    const size_t count = window.visible.size();
    const size_t page = std::max<size_t>(window.page, 1);
    window.selected = count == 0 ? 0 : std::min(window.selected, count - 1);
    size_t top = std::min(window.top, count > page ? count - page : 0);
    top = std::min(top, window.selected);
    window.top = window.selected < top + page ? top : window.selected - page + 1;
}

// Answers null both when there is no service and when it is of another type, since dynamic_cast
// passes a null pointer through. The pointer is borrowed from the service; a caller that must keep
// the memory alive takes session_memory_shared.
agent::SessionMemory* session_memory(AppState& state)
{
    auto* service = dynamic_cast<tools::SessionMemoryService*>(state.memory_window->service.get());
    return service ? &service->memory() : nullptr;
}

std::shared_ptr<agent::SessionMemory> session_memory_shared(AppState& state)
{
    auto* service = dynamic_cast<tools::SessionMemoryService*>(state.memory_window->service.get());
    return service ? service->memory_shared() : nullptr;
}

// A refused write as shown: the refusal of a key no fact holds in the UI language, the others
// as the memory wrote them.
std::string memory_write_error_shown(const agent::MemoryWriteError& error)
{
    std::string text = agent::memory_write_error_display(error);
    constexpr std::string_view head = "no fact `";
    if (!text.starts_with(head))
        return text;
    // For "no fact `build` in the project memory" the rest is "build` in the project memory";
    // cutting the tail leaves the key, "build". Matching the tail at the very end lets the key
    // itself hold a backtick.
    const std::string_view rest = std::string_view(text).substr(head.size());
    if (constexpr std::string_view tail = "` in the memory"; rest.ends_with(tail))
        return state::translate_filled("no fact `{}` in the memory", {rest.substr(0, rest.size() - tail.size())});
    for (const std::string_view scope : {std::string_view("project"), std::string_view("global")}) {
        const std::string tail = "` in the " + std::string(scope) + " memory";
        if (rest.ends_with(tail))
            return state::translate_filled("no fact `{}` in the {} memory",
                                           {rest.substr(0, rest.size() - tail.size()), state::translate_ui_text(scope)});
    }
    // Any other wording is passed on unchanged, so a reworded error is still shown, only
    // untranslated.
    return text;
}

std::string memory_write_answer(const agent::MemoryWriteResult& result)
{
    if (!result)
        return memory_write_error_shown(result.error());
    const std::string& text = result->text;
    for (const std::string_view scope : {std::string_view("project"), std::string_view("global")}) {
        const std::string remembered_tail = "` (" + std::string(scope) + ", revision ";
        const size_t at = text.find(remembered_tail);
        if (text.starts_with("remembered `") && at != std::string::npos && text.ends_with(")")) {
            // In "remembered `build` (project, revision 3)" the opening is 12 characters and the
            // tail is found at 17, so the key is the 5 characters between. The number runs from
            // behind the tail to just before the closing bracket: "3".
            const size_t number = at + remembered_tail.size();
            return state::translate_filled("remembered `{}` ({}, revision {})",
                                           {std::string_view(text).substr(12, at - 12), state::translate_ui_text(scope),
                                            std::string_view(text).substr(number, text.size() - 1 - number)});
        }
        const std::string deleted_tail = "` from the " + std::string(scope) + " memory";
        // "deleted `" is 9 characters; what lies between it and the tail is the key.
        if (text.starts_with("deleted `") && text.ends_with(deleted_tail))
            return state::translate_filled("deleted `{}` from the {} memory",
                                           {std::string_view(text).substr(9, text.size() - 9 - deleted_tail.size()),
                                            state::translate_ui_text(scope)});
    }
    return text;
}

MemoryWindowRow memory_window_row_build(const agent::MemoryFact& fact, const std::filesystem::path& root,
                                        uint64_t now, agent::MemoryFileCache& cache)
{
    const bool russian = state::lang_translates_now();
    MemoryWindowRow row;
    row.global = fact.scope == agent::MemoryScope::Global;
    // Joins the words of the text, so a fact written over several lines fits one row.
    const std::string line = text::join_unicode_words(fact.text);
    // Only project facts are checked against files under `root`. The cache comes from the caller,
    // so the facts of one rebuild share it.
    if (!row.global) {
        const agent::MemorySourceState source = agent::memory_anchors_check(fact, root, cache);
        row.gone = source == agent::MemorySourceState::Gone;
        row.changed = source == agent::MemorySourceState::Changed;
    }
    std::string meta = row.global ? "global" : "project";
    meta += " \xC2\xB7 rev " + std::to_string(fact.revision) + " \xC2\xB7 ";
    if (fact.pinned)
        meta += russian ? "\xD0\xB7\xD0\xB0\xD0\xBA\xD1\x80. \xC2\xB7 " : "pinned \xC2\xB7 ";
    switch (agent::memory_fact_key_class(fact)) {
    case agent::MemoryFactClass::Pitfall: meta += state::translate_ui_text("pitfall \xC2\xB7 "); break;
    case agent::MemoryFactClass::Snapshot: meta += state::translate_ui_text("snapshot \xC2\xB7 "); break;
    case agent::MemoryFactClass::Rule: break;
    }
    meta += agent::memory_age_text(now, fact.at);
    meta += " \xC2\xB7 source ";
    meta += fact.source;
    if (row.gone)
        meta += state::translate_ui_text(" \xC2\xB7 source gone");
    else if (row.changed)
        meta += state::translate_ui_text(" \xC2\xB7 changed since");
    // Built from the raw key, text and source in lower case, apart from the display strings below,
    // which are made fit for the terminal.
    row.search = text::unicode_lowercase(fact.key + " " + line + " " + fact.source);
    row.key = memory_terminal_safe(fact.key);
    row.line = memory_terminal_safe(line);
    row.meta = memory_terminal_safe(meta);
    row.at = fact.at;
    row.rev = fact.revision;
    row.pinned = fact.pinned;
    return row;
}

void memory_window_summary(MemoryWindow& window)
{
    const std::vector<std::string_view> words = text::split_unicode_words(window.filter);
    window.visible.clear();
    for (size_t i = 0; i < window.rows.size(); ++i) {
        const MemoryWindowRow& row = window.rows[i];
        if (!memory_view_passes(window.view, row))
            continue;
        // Each word must occur somewhere in the row, in any order, so one may match the key and
        // another the source. An empty filter has no words and lets every row of the view through.
        if (std::all_of(words.begin(), words.end(),
                        [&](std::string_view word) { return row.search.find(word) != std::string::npos; }))
            window.visible.push_back(i);
    }
    std::string& header = window.header;
    header.clear();
    const bool narrowed = window.view != MemoryView::All || !window.filter.empty();
    if (window.view != MemoryView::All) {
        header += "[";
        header += memory_view_word(window.view, state::lang_translates_now());
        header += "] \xC2\xB7 ";
    }
    if (!window.filter.empty())
        header += "/" + window.filter + " \xC2\xB7 ";
    if (narrowed)
        header += std::to_string(window.visible.size()) + " of ";
    // A narrowed empty store still names its total, so the header never ends in " of ".
    if (!window.rows.empty() || narrowed)
        header += std::to_string(window.rows.size()) + (window.rows.size() == 1 ? " fact" : " facts");
    // The list may have changed under an open question, so the question is dropped rather than
    // left to be answered for another row.
    window.question.reset();
    memory_window_keep_in_view(window);
}

std::optional<std::string> memory_window_rows(AppState& state)
{
    MemoryWindow& window = *state.memory_window;
    agent::SessionMemory* memory = session_memory(state);
    if (!memory)
        return std::nullopt;
    std::optional<std::string> notice;
    if (window.jobs) {
        agent::MemoryJobOutcome outcome;
        {
            const std::lock_guard hold(window.jobs->mutex);
            // The outcome is swapped for an empty one under the lock, so each is reported once,
            // and the lock is let go before any text is made.
            outcome = std::exchange(window.jobs->outcome, std::monostate{});
        }
        // A form that waits for its save gets the outcome first. Without one, a success with text
        // or an error becomes the notice, and a success with empty text gives none.
        if (window.form && window.form->saving && !std::holds_alternative<std::monostate>(outcome))
            notice = memory_form_answer(window, std::move(outcome));
        else if (std::string* done = std::get_if<std::string>(&outcome); done && !done->empty())
            notice = memory_write_answer(agent::MemoryWriteOutcome{std::move(*done), true});
        else if (const auto* error = std::get_if<agent::MemoryWriteError>(&outcome))
            notice = memory_write_error_shown(*error);
    }
    // Stands before the check for an open window, because the side panel shows the memory's
    // figures while the window is closed too.
    memory_panel_refresh(state);
    if (!window.open)
        return notice;
    const uint64_t now = agent::memory_now_seconds();
    // A new cache for each rebuild: what it holds about files does not outlast this reading.
    agent::MemoryFileCache cache;
    window.rows.clear();
    for (const agent::MemoryFact& fact : agent::memory_facts_live_sorted(memory->stores))
        window.rows.push_back(memory_window_row_build(fact, memory->project_root, now, cache));
    window.loaded = true;
    memory_window_summary(window);
    // Has to follow the summary, which fills `visible`. The target is taken out even if no row
    // matches, say when the filter hides the saved fact; the selection then stays where the
    // summary put it.
    if (std::optional<std::pair<bool, std::string>> target = std::exchange(window.reselect, std::nullopt)) {
        for (size_t i = 0; i < window.visible.size(); ++i) {
            const MemoryWindowRow& row = window.rows[window.visible[i]];
            if (row.global == target->first && row.key == target->second) {
                window.selected = i;
                memory_window_keep_in_view(window);
                break;
            }
        }
    }
    return notice;
}

void memory_panel_refresh(AppState& state)
{
    PanelMemoryCopy& copy = state.side_panel->sources.memory;
    agent::SessionMemory* memory = session_memory(state);
    if (!memory) {
        // Without a memory the copy is reset whole, so figures from an earlier one do not stay on
        // the panel.
        copy = PanelMemoryCopy{};
        return;
    }
    agent::MemoryActivity activity = agent::memory_activity(*memory);
    copy.on = true;
    copy.facts = activity.live;
    copy.changes = activity.changes;
    copy.newest = std::move(activity.newest);
    copy.newest_at = activity.newest_at;
}

} // namespace quarnel::app
