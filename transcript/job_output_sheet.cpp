// transcript/job_output_sheet.cpp: the job output window.
#include "transcript/job_output_sheet.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "state/lang/lang.h"
#include "text/utf8.h"
#include "tools/jobs/job_table.h"
#include "transcript/sheet_content.h"

namespace quarnel::transcript {

namespace {

// Shows one background job's output in the sheet and keeps it growing. job_output_open sets up the
// sheet and a follow record, then calls job_output_follow, which copies the bytes past the
// record's offset and appends them as lines. An unfinished last line is drawn provisionally and
// kept in partial; the next call with new bytes removes it and draws it again with what has
// arrived.
constexpr uint8_t JOB_PLAIN_STYLE = 0;

// What a terminal shows of a line after its carriage returns: the last piece that is not empty.
std::string_view job_line_as_shown(std::string_view line)
{
    // Cuts trailing returns until text follows the last one: "10%\r50%\r" first loses its final
    // return, then gives "50%". A line of returns alone gives an empty view.
    while (!line.empty()) {
        const size_t cr = line.rfind('\r');
        if (cr == std::string_view::npos)
            return line;
        if (cr + 1 < line.size())
            return line.substr(cr + 1);
        line = line.substr(0, cr);
    }
    return line;
}

// start is the position of the first copied byte in the job's whole output; a start past the
// requested offset tells the caller that bytes were lost.
struct JobNewBytes {
    bool found = false;
    uint64_t start = 0;
    std::string bytes;
};

JobNewBytes job_new_bytes(tools::JobTable& table, uint32_t job, uint64_t offset)
{
    JobNewBytes out;
    const std::lock_guard hold(table.lock);
    auto found = std::ranges::find(table.records, job, &tools::JobRecord::id);
    if (found == table.records.end())
        return out;
    out.found = true;
    const uint64_t written = found->output_total;
    const std::deque<char>& ring = found->output_window;
    // The window holds the newest bytes. With 1000 written and 300 held, the first held is 700:
    // offset 500 is moved up to 700, and offset 900 skips 200 and copies the last 100.
    const uint64_t first_held = written - std::min<uint64_t>(written, ring.size());
    out.start = std::min(std::max(offset, first_held), written);
    const size_t skip = size_t(out.start - first_held);
    out.bytes.assign(ring.begin() + std::ptrdiff_t(skip), ring.end());
    return out;
}

bool job_sheet_at_bottom(const app::SheetState& sheet)
{
    return sheet.follow_end || sheet.first_row + sheet.body_rows >= sheet.total_rows;
}

} // namespace

void sheet_truncate_lines(app::SheetState& sheet, size_t lines)
{
    if (sheet.entries.size() < lines)
        return;
    sheet.entries.resize(lines);
    if (sheet.row_counts.size() > lines)
        sheet.row_counts.resize(lines);
    // The first shown row counts wrapped rows, not lines: it stays inside the rows the kept lines
    // take (a line not counted yet takes one at least), so that a view scrolled up over long lines
    // stays where it is while the output grows.
    uint64_t kept_rows = lines - sheet.row_counts.size();
    // With 10 lines kept and 8 of them counted as 12 rows in all, kept_rows is 2 + 12 = 14: a
    // first row of 20 becomes 14, and one of 5 stays.
    for (const uint64_t rows : sheet.row_counts)
        kept_rows += rows;
    sheet.first_row = std::min(sheet.first_row, kept_rows);
}

void sheet_append_output(app::SheetState& sheet, std::string_view bytes)
{
    if (bytes.empty())
        return;
    const std::string decoded = text::utf8_lossy(bytes);
    std::string plain;
    tools::strip_terminal_escapes(decoded, plain);
    std::string_view rest = plain;
    // A final line feed adds no extra line: "a\nb\n" gives two entries, while "a\n\nb" gives
    // three, the middle one empty.
    while (!rest.empty()) {
        const size_t feed = rest.find('\n');
        const std::string_view line = job_line_as_shown(rest.substr(0, feed));
        if (line.empty())
            sheet.entries.push_back({std::string(), JOB_PLAIN_STYLE});
        else
            sheet_push_text(sheet, line, JOB_PLAIN_STYLE, "", "");
        if (feed == std::string_view::npos)
            break;
        rest.remove_prefix(feed + 1);
    }
}

void job_output_open(app::JobView& view, uint32_t job, app::SheetState& sheet)
{
    auto row = std::ranges::find(view.jobs, job, &app::JobRow::number);
    if (row == view.jobs.end())
        return;
    const std::string title = "job " + std::to_string(job) + " \u00B7 " + row->command;
    sheet_open(sheet, app::SheetKind::Job, title, "");
    sheet.follow_end = true;
    // Read before the list is closed on the next line, or the record would lose where the window
    // was opened from.
    const bool from_list = view.open;
    view.open = false;
    // Offset 0 asks for everything the table still holds. The sheet must already be open as a job
    // sheet, since job_output_follow drops the record otherwise.
    view.follow = app::JobFollow{job, 0, 0, {}, from_list};
    job_output_follow(view, sheet);
}

void job_output_follow(app::JobView& view, app::SheetState& sheet)
{
    if (!view.follow)
        return;
    if (!sheet.open || sheet.kind != app::SHEET_VIEW_KIND_JOB_OUTPUT) {
        view.follow.reset();
        return;
    }
    if (!view.table)
        return;
    app::JobFollow& follow = *view.follow;
    JobNewBytes got = job_new_bytes(*view.table, follow.job, follow.offset);
    if (!got.found || got.bytes.empty())
        return;
    // Reopening replaces the record, so its values are copied out first. The new record starts at
    // 0 lines, which keeps the nested call from reopening again, and the saved origin is put back
    // because the jobs window is closed by now.
    if (follow.lines_at_append > JOB_OUTPUT_MAX_LINES) {
        const bool from_list = follow.from_jobs_window;
        const uint32_t job = follow.job;
        job_output_open(view, job, sheet);
        if (view.follow)
            view.follow->from_jobs_window = from_list;
        return;
    }
    // Taken before lines are removed and added, which changes the row totals.
    const bool bottom = job_sheet_at_bottom(sheet);
    sheet_truncate_lines(sheet, follow.lines_at_append);
    // With a gap in the stream, the kept partial line no longer joins the new bytes, so it is
    // dropped and the number of missing bytes is shown.
    if (got.start > follow.offset) {
        follow.partial.clear();
        const std::string lost = std::to_string(got.start - follow.offset);
        sheet_push_text(sheet,
                        state::translate_filled("\u2026 {} bytes before this are no longer kept here; the job's log has them",
                                                {lost}),
                        JOB_OUTPUT_SKIPPED_STYLE, "", "");
    }
    follow.offset = got.start + got.bytes.size();
    follow.partial += got.bytes;
    const size_t last_feed = follow.partial.rfind('\n');
    // Finished lines are added for good and the remainder waits: "ab\ncd" adds "ab" and keeps
    // "cd". A character split between two reads is thus decoded whole once the rest of it arrives.
    if (last_feed != std::string::npos) {
        sheet_append_output(sheet, std::string_view(follow.partial).substr(0, last_feed + 1));
        follow.partial.erase(0, last_feed + 1);
    }
    // Marks the end of the lasting lines, so it must be set before the partial line is drawn.
    follow.lines_at_append = sheet.entries.size();
    sheet_append_output(sheet, follow.partial);
    if (bottom)
        sheet.follow_end = true;
}

} // namespace quarnel::transcript
