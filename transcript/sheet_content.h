// transcript/sheet_content.h: what the text-viewer window (the sheet) holds: its kinds and titles,
// the operations that fill it (plain text, paragraphs that rewrap, output-log entries), the
// transcript sheet that follows the output log, and its key line. screen/sheet_window draws it.
// UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "app/sheet_state.h"
#include "render/transcript_log.h"

namespace quarnel::transcript {

// The kind's title, in the UI language.
std::string_view sheet_kind_title(app::SheetKind kind);

// Opens the sheet of `kind` with `title`, replacing what it held: find state, hint and scroll
// cleared, the key line built, then `text` pushed as paragraphs in style 0.
void sheet_open(app::SheetState& sheet, app::SheetKind kind, std::string_view title, std::string_view text);

// Opens the keys help with `text`; the pending help request is done.
void keys_sheet_open(app::AppState& state, std::string_view text);

// Appends the text's lines in `style`, the first behind `first_prefix`, the others behind
// `next_prefix`.
void sheet_push_text(app::SheetState& sheet, std::string_view text, uint8_t style, std::string_view first_prefix,
                     std::string_view next_prefix);

// Appends the text's lines, joining a continuation line that stands under the previous line's
// second column to it, so that two-column texts rewrap with the window.
void sheet_push_paragraphs(app::SheetState& sheet, std::string_view text, uint8_t style);

// Opens the "changes" sheet: for each hunk (lines led by " ", "+" or "-") its "change i of n"
// heading, then its lines without that first character, indented, in the context, added or
// removed role; an empty line between hunks.
void changes_sheet_open(app::SheetState& sheet, std::string_view title, const std::vector<std::string>& hunks);

// Appends a diff or commit text one line at a time, never joined: added lines (not the "+++"
// header) in the added role, removed lines (not "---") in the removed role, hunk, file and commit
// headers as headings, every other line plain.
void diff_text_push(app::SheetState& sheet, std::string_view text);

// Appends one output-log entry in its kind's format; `content` says whether anything is on the
// sheet yet (a blank line separates the kinds that ask for one) and is set once this pushes.
void sheet_push_entry(app::SheetState& sheet, render::TranscriptItemKind kind, std::string_view text, bool& content);

// The live texts of the running turn that the transcript sheet shows after the log.
struct LiveTexts {
    std::string_view thinking;
    std::string_view answer;
};

// Brings the transcript sheet up to date with the output log (only new entries unless `full` or
// the log dropped entries the sheet never showed) and the live texts.
void transcript_sheet_fill(app::AppState& state, bool full, const LiveTexts& live, std::chrono::steady_clock::time_point now);

// Each frame while the transcript sheet is open: refills it when the log or the live texts moved
// (live texts alone at most every 100 ms), and keeps following the end when the view was there.
void transcript_sheet_refresh(app::AppState& state, const LiveTexts& live, std::chrono::steady_clock::time_point now);

// Opens the transcript sheet at its end.
void transcript_sheet_open(app::AppState& state, const LiveTexts& live, std::chrono::steady_clock::time_point now);

// The key line from the find state, the hint and the kind.
std::string sheet_footer_text(const app::SheetState& sheet);

// The style of one line of a diff entry and the text to show: "+" added, "-" removed, " " context
// (each without that first character); anything else dim and unchanged.
std::pair<uint8_t, std::string_view> diff_line_style(std::string_view line);

// The hanging indent of a line in cells: up to the text after the first double space within its
// first 20 characters, else its leading white space.
uint64_t line_hang_width(std::string_view line);

} // namespace quarnel::transcript
