// transcript/file_sheet.cpp: a file view in the sheet.

#include "transcript/file_sheet.h"

#include <string>
#include <vector>

#include "state/lang/lang.h"
#include "text/lines.h"
#include "text/number.h"
#include "transcript/sheet_content.h"

namespace quarnel::transcript {

namespace {

// Builds a numbered view of a file's lines in a sheet. The place is split into path and target
// line, the content into its starting number and the lines, and each line becomes one entry with a
// role that decides its look. The sheet is opened first and its entries are filled in afterwards.
constexpr uint8_t FILE_ROLE_PLAIN = 0;
constexpr uint8_t FILE_ROLE_TARGET = 3;
constexpr uint8_t FILE_ROLE_DIM = 6;

// A line number as places write it; 0 for anything else.
uint64_t file_line_number(std::string_view text)
{
    return text::parse_u64(text, text::LeadingPlus::allowed).value_or(0);
}

std::string file_tabs_expanded(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (c == '\t')
            out.append(4, ' ');
        else
            out += c;
    }
    return out;
}

} // namespace

void file_sheet_open(app::SheetState& sheet, std::string_view place, std::string_view content)
{
    std::string_view path = place;
    uint64_t target = 0;
    if (const size_t colon = place.rfind(':'); colon != std::string_view::npos) {
        if (const uint64_t line = file_line_number(place.substr(colon + 1)); line > 0) {
            target = line;
            path = place.substr(0, colon);
        }
    }
    const size_t first_break = content.find('\n');
    const uint64_t numbered = file_line_number(content.substr(0, first_break));
    // Content of "40", "foo" and "bar" on separate lines numbers the rows 40 and 41. The first
    // line is used up even when it is no number.
    const uint64_t first = numbered > 0 ? numbered : 1;
    const std::vector<std::string_view> lines =
        text::split_lines_trim_cr(first_break == std::string_view::npos ? std::string_view() : content.substr(first_break + 1));

    std::string title(path);
    if (target > 0)
        title += ":" + std::to_string(target);
    sheet_open(sheet, app::SheetKind::File, title, "");
    sheet.entries.clear();
    if (lines.empty()) {
        sheet.entries.push_back({std::string(state::translate_ui_text(FILE_SHEET_EMPTY)), FILE_ROLE_DIM});
        return;
    }
    // The last number is the longest, so its width fits all: three lines from 9 end at 11, and 9
    // gets one leading space.
    const size_t digits = std::to_string(first + lines.size() - 1).size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint64_t number = first + i;
        std::string row = std::to_string(number);
        row.insert(0, digits - row.size(), ' ');
        row += "  ";
        row += file_tabs_expanded(lines[i]);
        sheet.entries.push_back({std::move(row), number == target ? FILE_ROLE_TARGET : FILE_ROLE_PLAIN});
    }
    // Entries count from 0 at the first line shown, so target 42 with first 40 selects entry 2.
    // Without a target this is false, as first is at least 1, and the unsigned subtraction cannot
    // wrap.
    if (target >= first) {
        sheet.show_selected = true;
        sheet.selected_entry = size_t(target - first);
    }
}

} // namespace quarnel::transcript
