// session/worker/session_list.cpp: the list's rows from the catalog and the marks, and the marks
// job under the named lock.
#include "session/worker/session_list.h"
#include "session/app_event.h"

#include <algorithm>

#include "agent/journal/branch_checkpoint.h"
#include "agent/journal/journal_writer.h"
#include "agent/sessions/catalog.h"
#include "agent/sessions/marks.h"
#include "platform/file.h"
#include "state/fs/file_lock.h"
#include "state/lang/lang.h"
#include "state/zone/local_date.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::session {

namespace {

// The named data lock every change of the marks file is made under, and how long a change waits.
constexpr std::string_view MARKS_LOCK_NAME = "the sessions' marks";
constexpr uint64_t MARKS_LOCK_WAIT_SECONDS = 1;

namespace fs = std::filesystem;

constexpr int64_t DAY_SECONDS = 86'400;

// "20251203-1859" and longer: eight digits, a hyphen, four digits; or the terminal UI's own
// journal names, the milliseconds of their start (thirteen digits and more), which the list
// offers to /rename as they are.
bool looks_like_session_id(std::string_view word)
{
    if (word.size() <= 12)
        return false;
    if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    if (word[8] != '-')
        return false;
    for (size_t i = 0; i < 13; ++i)
        if (i != 8 && (word[i] < '0' || word[i] > '9'))
            return false;
    return true;
}

int64_t local_day(uint64_t ms)
{
    const int64_t seconds = static_cast<int64_t>(ms / 1000);
    const int64_t local = seconds + state::time_zone_resolve(seconds);
    return local >= 0 ? local / DAY_SECONDS : (local - DAY_SECONDS + 1) / DAY_SECONDS;
}

std::string safe(std::string_view text)
{
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

SessionListRow row_of(const agent::CatalogEntry& entry)
{
    return {.id = entry.id,
            .used_ms = entry.used,
            .requests = entry.requests,
            .compacted = entry.summarized,
            .title = safe(entry.title),
            .asked = safe(entry.asked),
            .answered = safe(entry.answered)};
}

// The list after a change, or the notice that there is nothing to list.
AppEvent list_after_change(const fs::path& dir, std::string_view current_id, uint64_t now_ms)
{
    AppEventResumeListLoaded list = session_list_event(session_list_rows(dir, current_id, now_ms));
    if (list.sessions.empty())
        return AppEventNotice{std::string(NO_OTHER_SESSIONS_TEXT)};
    return list;
}

// Load, change, save under the marks' lock; the first error.
Result<void> marks_change(const fs::path& dir, const std::function<void(std::vector<agent::SessionMark>&)>& change)
{
    // Before a session's first record its journal's directory may not be there yet: it is made
    // as the journal makes it, so a name given first is kept for the journal to come.
    QUARNEL_TRY(platform::create_directories(dir, 0700));
    state::FileLock lock = QUARNEL_TRY(state::data_lock_acquire(dir, MARKS_LOCK_NAME, MARKS_LOCK_WAIT_SECONDS));
    std::vector<agent::SessionMark> marks = agent::session_marks_load(dir);
    change(marks);
    return agent::session_marks_save(marks, dir);
}

} // namespace

bool session_list_row_order(const SessionListRow& a, const SessionListRow& b)
{
    if (a.marked != b.marked)
        return a.marked;
    return a.used_ms > b.used_ms;
}

std::vector<SessionListRow> session_list_rows(const fs::path& dir, std::string_view current_id, uint64_t now_ms)
{
    std::vector<SessionListRow> rows;
    // One more than the list holds, since the current session is passed over. A journal without a
    // single record holds nothing to go back to, so it is no row of the list.
    for (const agent::CatalogEntry& entry : agent::session_catalog_scan(dir, SESSION_LIST_RECENT + 1, false))
        if (entry.id != current_id && rows.size() < SESSION_LIST_RECENT)
            rows.push_back(row_of(entry));
    const std::vector<agent::SessionMark> marks = agent::session_marks_load(dir);
    for (const agent::SessionMark& mark : marks) {
        if (!mark.pinned || mark.id == current_id)
            continue;
        if (std::any_of(rows.begin(), rows.end(), [&](const SessionListRow& row) { return row.id == mark.id; }))
            continue;
        // A marked session older than the newest ones is read from its own journal.
        if (std::optional<agent::BuiltCatalogEntry> built = agent::session_catalog_entry_build(dir / (mark.id + ".jsonl"))) {
            built->entry.id = mark.id;
            rows.push_back(row_of(built->entry));
        }
    }
    for (SessionListRow& row : rows)
        for (const agent::SessionMark& mark : marks)
            if (mark.id == row.id) {
                row.name = safe(mark.note);
                row.marked = mark.pinned;
                break;
            }
    if (rows.size() > 1)
        std::stable_sort(rows.begin(), rows.end(), session_list_row_order);
    const int64_t today = local_day(now_ms);
    for (SessionListRow& row : rows) {
        const int64_t day = local_day(row.used_ms);
        row.date_class = row.marked ? 1 : day == today ? 2 : day == today - 1 ? 3 : 4;
        row.age_text = row.marked ? "\xE2\x97\x86 " : "";
        // A last use that lies ahead (another machine's clock) counts as now.
        row.age_text += state::age_text(row.used_ms < now_ms ? (now_ms - row.used_ms) / 1000 : 0);
        row.head_text = row.name.empty() ? std::string() : row.name + " \xC2\xB7 ";
        row.head_text += std::to_string(row.requests) + " " +
                         std::string(state::choose_plural_form(state::lang_translates_now(), row.requests, "request",
                                                               "requests"));
        if (row.compacted)
            row.head_text += state::translate_ui_text(" \xC2\xB7 compacted");
        if (!row.title.empty())
            row.head_text += " \xC2\xB7 " + row.title;
    }
    return rows;
}

std::string session_list_row_line(const SessionListRow& row)
{
    return row.age_text + "  " + row.head_text;
}

AppEventResumeListLoaded session_list_event(std::vector<SessionListRow> rows)
{
    AppEventResumeListLoaded list;
    for (SessionListRow& row : rows) {
        std::string line = session_list_row_line(row);
        list.details.push_back({row.head_text, row.age_text, row.name, std::move(row.asked), std::move(row.answered),
                                row.date_class});
        list.sessions.push_back({std::move(row.id), std::move(line)});
    }
    return list;
}

std::string session_name_clean(std::string_view text)
{
    std::string blanked;
    blanked.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const size_t length = step.length == 0 ? 1 : step.length;
        const char32_t cp = step.code_point;
        if (step.valid && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)))
            blanked += ' ';
        else
            blanked.append(text.substr(pos, length));
        pos += length;
    }
    std::string joined = text::join_unicode_words(blanked);
    size_t chars = 0;
    for (size_t pos = 0; pos < joined.size();) {
        if (chars == SESSION_NAME_CHARS) {
            joined.resize(pos);
            break;
        }
        const text::Utf8Step step = text::utf8_decode_at(joined, pos);
        pos += step.length == 0 ? 1 : step.length;
        ++chars;
    }
    return joined;
}

AppEvent session_marks_job(const agent::LiveSession* journal, MarksOp op, std::string_view text, uint64_t now_ms)
{
    if (!journal)
        return AppEventNotice{"no session is kept: there is nothing to name"};
    const fs::path path = agent::session_journal_path(*journal);
    if (!path.has_parent_path())
        return AppEventNotice{"the session's journal has no directory"};
    const fs::path dir = path.parent_path();
    const std::string current_id = agent::session_id_from_log_path(*journal);

    if (op == MarksOp::Name) {
        std::string target = current_id;
        std::string_view name = text;
        const size_t blank = text.find(' ');
        const std::string_view first = text.substr(0, blank);
        if (looks_like_session_id(first))
            if (const std::optional<fs::path> found = agent::session_select_journal(dir, first)) {
                target = agent::session_id_from_path(*found);
                name = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
            }
        const std::string clean = session_name_clean(name);
        const Result<void> written = marks_change(dir, [&](std::vector<agent::SessionMark>& marks) {
            agent::session_marks_entry(marks, target).note = clean;
        });
        if (!written)
            return AppEventNotice{state::translate_filled("the name was not written: {}", {written.error().message()})};
        if (clean.empty())
            return AppEventNotice{state::translate_filled("the session {} has no name now", {target})};
        return AppEventNotice{state::translate_filled("the session {} is named \xC2\xAB{}\xC2\xBB", {target, clean})};
    }

    const std::string id(text);
    Result<void> changed;
    if (op == MarksOp::ToggleMark) {
        changed = marks_change(dir, [&](std::vector<agent::SessionMark>& marks) {
            agent::SessionMark& mark = agent::session_marks_entry(marks, id);
            mark.pinned = !mark.pinned;
        });
    } else {
        if (id == current_id)
            return AppEventNotice{"the session in use is not deleted"};
        // An id is a file name of this directory, never a path of its own.
        if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..")
            return AppEventNotice{"the sessions' marks were not written: there is no session `" + id + "`"};
        const fs::path target = dir / (id + ".jsonl");
        // A session open in another process keeps its lock: its writer would go on into a
        // deleted file.
        Result<platform::Fd> lock = agent::session_journal_lock(target);
        if (!lock) {
            if (lock.error().message() == agent::JOURNAL_LOCKED_TEXT)
                return AppEventNotice{"the session is open in another quarnel process"};
            return AppEventNotice{"the sessions' marks were not written: " + lock.error().message()};
        }
        changed = platform::remove_file(target);
        if (changed) {
            (void)platform::remove_file(fs::path(target.string() + ".idx"));
            (void)platform::remove_file(agent::branch_checkpoint_path(target));
            changed = marks_change(dir, [&](std::vector<agent::SessionMark>& marks) {
                std::erase_if(marks, [&](const agent::SessionMark& mark) { return mark.id == id; });
            });
        }
        (void)platform::remove_file(agent::journal_lock_path(target));
    }
    if (!changed)
        return AppEventNotice{"the sessions' marks were not written: " + changed.error().message()};
    return list_after_change(dir, current_id, now_ms);
}

} // namespace quarnel::session
