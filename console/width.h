// console/width.h: terminal cells of characters and of styled text (UTF-8 with the program's own
// SGR and OSC 8 sequences, which take no cells), and cutting, padding and comparing styled lines
// by cells. The one width rule of the terminal UI; pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::console {

// Where an escape sequence ends. Under the letter rule a CSI runs through the first ASCII
// letter; under the final-byte rule through the first byte in 0x40–0x7E. An OSC runs through
// BEL or ESC \ (to the end of the text without one); anything else after ESC is two bytes.
enum class EscapeRule : uint8_t { Letter, FinalByte };
// The length of the sequence starting with the ESC at `pos`.
size_t escape_extent(std::string_view text, size_t pos, EscapeRule rule);

// Cells of one Unicode scalar value: 0, 1 or 2. Below U+0300 (controls included) and box
// drawing are 1; then the program's zero-width and wide tables.
unsigned char_display_width(char32_t c);

// Cells of a styled text.
uint64_t styled_text_width(std::string_view text);

// The longest prefix of a styled text that fits a number of cells.
struct StyledPrefix {
    std::string_view text;
    uint64_t length = 0;
    // An escape sequence was passed before the cut (false when the whole text fits).
    bool escapes_seen = false;
    uint64_t width = 0;
};
StyledPrefix styled_prefix_fit(std::string_view text, uint64_t max_width);

// Cuts `line` to `width` cells (closing an open link and resetting the style when it held
// escapes), pads it with blanks to `width` and appends `suffix`.
void line_fit_pad_append(std::string& line, uint64_t width, std::string_view suffix);

// Whether the last OSC 8 sequence of the text opens a link (a non-empty target).
bool text_ends_in_open_link(std::string_view text);

// Whether the text leaves a style set at its end: its last SGR sequence is anything but a whole
// reset (ESC[m, ESC[0m). A style taken back piece by piece counts as set.
bool text_ends_in_open_style(std::string_view text);

// Whether a row written whole must be closed after it (ESC]8;;ESC\ when a link is open, then
// ESC[0m): it was cut after escapes, or it leaves a style or a link open at its end, which would
// otherwise run on into the next row's erase and text.
bool styled_row_needs_close(std::string_view written, bool cut_after_escapes);

// The plain runs of a styled text, between its escape sequences (final-byte rule).
class StyledTextSegments {
public:
    explicit StyledTextSegments(std::string_view text) : m_text(text) {}
    // The next non-empty run; false at the end.
    bool next(std::string_view& run);

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// Whether the character occurs in the text.
bool text_contains_char(char32_t c, std::string_view text);

} // namespace quarnel::console
