// render/diff_render.h: the compact coloured line diff of a file edit, as the transcript and the
// permission card show it: hunks with two lines of context, a dim number column, changed words
// emphasised, and a budget of changed lines with a note of the rest. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::render {

// One edit to show: the text replaced (empty for a new file) and the text that took its place.
struct DiffEdit {
    std::string old_text;
    std::string new_text;
    bool operator==(const DiffEdit&) const = default;
};

// The edits a `write` or `edit` call carries, in order; none for any other tool or for arguments
// that do not parse.
std::vector<DiffEdit> diff_edits_from_call(std::string_view tool, std::string_view arguments);

// Where the first old line stands in the file: "from line N" in the first line of an `edit`
// result, 1 for `write`; nothing otherwise.
std::optional<uint64_t> diff_start_line(std::string_view tool, std::string_view result);

// The theme's style prefixes (indexed by style number) and its reset. An empty table means colours
// off: every style and the reset are empty, which is how the plain copy for the output log is made.
struct DiffStyles {
    std::span<const std::string> styles;
    std::string_view reset;
    std::string_view style(uint8_t number) const
    {
        return number < styles.size() ? std::string_view(styles[number]) : std::string_view();
    }
};

inline constexpr uint8_t DIFF_STYLE_DIM = 6;
inline constexpr uint8_t DIFF_STYLE_ADDED = 8;
inline constexpr uint8_t DIFF_STYLE_REMOVED = 9;
inline constexpr uint8_t DIFF_STYLE_ADDED_EMPHASIS = 23;
inline constexpr uint8_t DIFF_STYLE_REMOVED_EMPHASIS = 24;

// One line to draw: "- ", "+ " or two spaces, the display text, the emphasised byte range of the
// text (start < end when present), the 0-based index its number is counted from, its style.
struct DiffLine {
    std::string_view prefix;
    std::string_view text;
    std::optional<std::pair<size_t, size_t>> highlight;
    uint64_t index = 0;
    uint8_t style = DIFF_STYLE_DIM;
};

// How the lines of one call are laid out.
struct DiffLayout {
    DiffStyles styles;
    std::optional<uint64_t> start_line; // numbers are drawn from it when set
    uint64_t number_width = 0;          // digits of the number column
    uint64_t width = 0;                 // the call's width in cells
    uint64_t indent_width = 0;
};

struct DiffRenderOptions {
    DiffStyles styles;
    std::optional<uint64_t> start_line;
    bool cut = false;   // cut lines to `width` with "…"
    uint64_t width = 0; // cells
    std::string_view indent;
    std::optional<uint64_t> budget; // changed lines shown for the whole call; none for no limit
    std::string_view note_suffix;   // after the closing note, e.g. " · Ctrl+O"
};

struct DiffRendered {
    std::vector<std::pair<uint8_t, std::string>> lines; // (style, finished line)
    uint64_t left_out = 0;                               // changed lines not drawn
};

// The diff of every edit of one call, one after another.
DiffRendered diff_render(std::span<const DiffEdit> edits, const DiffRenderOptions& options);

// Appends one line after its indent: the number column when numbers are on, the style, the
// prefix, the text (cut to what is left of the width when `cut`), the reset.
void diff_push_line(std::string& out, const DiffLine& line, const DiffLayout& layout, bool cut);

// Appends the text with its emphasis, cut to `width` with "…" when `cut`.
void diff_push_line_text(std::string& out, const DiffLine& line, bool cut, uint64_t width, const DiffStyles& styles);

// The closing note for `count` changed lines left out, in the UI language.
std::string diff_more_lines_text(bool russian, uint64_t count);

} // namespace quarnel::render
