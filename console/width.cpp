/*
 * Measures, cuts and scans styled text in terminal cells. The measuring functions walk the bytes
 * once: escape_extent steps over sequences, plain ASCII is counted in runs, box drawing by its
 * lead bytes, and the rest is decoded and looked up in two range tables. styled_prefix_fit takes
 * the same steps as styled_text_width but with a limit, so a change to how one counts belongs in
 * the other too. line_fit_pad_append builds on that cut, and the scans for an open link or style
 * tell what a row leaves set at its end. Only StyledTextSegments keeps a position between calls.
 */
#include "console/width.h"

#include "console/escape_bytes.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstring>

namespace quarnel::console {

namespace {


// Both ends belong to the range, so a single code point has first equal to last.
struct Range {
    uint32_t first;
    uint32_t last;
};

// The program's own condensed tables, used exactly as they stand (not the Unicode data files).
constexpr Range ZERO_WIDTH[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x061C, 0x061C}, {0x064B, 0x065F},
    {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED},
    {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0816, 0x0819},
    {0x081B, 0x0823}, {0x0825, 0x0827}, {0x0829, 0x082D}, {0x0859, 0x085B}, {0x08D3, 0x08E1},
    {0x08E3, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D},
    {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0981}, {0x09BC, 0x09BC}, {0x09C1, 0x09C4},
    {0x09CD, 0x09CD}, {0x0A01, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A41, 0x0A51}, {0x0A70, 0x0A71},
    {0x0ABC, 0x0ABC}, {0x0AC1, 0x0ACD}, {0x0B01, 0x0B01}, {0x0B3C, 0x0B3C}, {0x0B3F, 0x0B3F},
    {0x0B41, 0x0B44}, {0x0B4D, 0x0B56}, {0x0BCD, 0x0BCD}, {0x0C00, 0x0C00}, {0x0C3E, 0x0C40},
    {0x0C46, 0x0C56}, {0x0CBC, 0x0CBC}, {0x0CCC, 0x0CCD}, {0x0D41, 0x0D44}, {0x0D4D, 0x0D4D},
    {0x0DCA, 0x0DCA}, {0x0DD2, 0x0DD6}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F39},
    {0x0F71, 0x0F7E}, {0x0F80, 0x0F84}, {0x0F86, 0x0F87}, {0x102D, 0x1030}, {0x1032, 0x1037},
    {0x1039, 0x103A}, {0x1058, 0x1059}, {0x135D, 0x135F}, {0x1712, 0x1714}, {0x17B4, 0x17B5},
    {0x17B7, 0x17BD}, {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x180B, 0x180E}, {0x1AB0, 0x1AFF},
    {0x1B00, 0x1B03}, {0x1B34, 0x1B34}, {0x1B36, 0x1B3A}, {0x1B6B, 0x1B73}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0x20D0, 0x20F0},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x101FD, 0x101FD}, {0x1D167, 0x1D169},
    {0x1D17B, 0x1D182}, {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0xE0100, 0xE01EF},
};
// Two-cell characters. Gaps between rows count as one cell: 0x1F321 to 0x1F32C lies between two
// ranges here and stays narrow.
constexpr Range WIDE[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5},
    {0x26FA, 0x26FA}, {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728},
    {0x274C, 0x274C}, {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797},
    {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
    {0xA960, 0xA97C}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE10, 0xFE19}, {0xFE30, 0xFE6B},
    {0xFF01, 0xFF60}, {0xFFE0, 0xFFE6}, {0x16FE0, 0x16FE4}, {0x17000, 0x18D08}, {0x1B000, 0x1B2FB},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F19A}, {0x1F200, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FA7C}, {0x1FA80, 0x1FA88}, {0x1FA90, 0x1FABD},
    {0x1FAC0, 0x1FAC5}, {0x1FAD0, 0x1FADB}, {0x1FAE0, 0x1FAE8}, {0x1FAF0, 0x1FAF8},
    {0x20000, 0x3FFFD},
};
// The row counts are pinned so that a row lost or added by accident stops the build; a deliberate
// change must update them.
static_assert(std::size(ZERO_WIDTH) == 99);
static_assert(std::size(WIDE) == 87);

// in_table searches by halves and looks at one candidate range, which works only when ranges
// ascend without sharing a code point. Touching neighbours are allowed, as with 0x33FF and 0x3400
// in WIDE.
constexpr bool sorted_disjoint(const Range* ranges, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i - 1].last >= ranges[i].first))
            return false;
    }
    return true;
}
static_assert(sorted_disjoint(ZERO_WIDTH, std::size(ZERO_WIDTH)));
static_assert(sorted_disjoint(WIDE, std::size(WIDE)));

template <size_t N>
bool in_table(const Range (&table)[N], uint32_t c)
{
    if (c < table[0].first || c > table[N - 1].last)
        return false;
    // Finds the first range that starts after c; only the one before it can hold c. For 0x0484
    // that is 0x0483 to 0x0489, a hit; for 0x0400 it is 0x0300 to 0x036F, which ends too early.
    const Range* after = std::upper_bound(table, table + N, c, [](uint32_t value, const Range& r) { return value < r.first; });
    return after != table && c <= (after - 1)->last;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// U+2500–U+257F: lead E2 then 94 or 95; one cell, counted without decoding.
bool is_box_drawing_at(std::string_view s, size_t i)
{
    // All three bytes must be present; a sequence cut off at the end of the text goes to the
    // decoder instead.
    return byte_at(s, i) == 0xE2 && i + 2 < s.size() && (byte_at(s, i + 1) == 0x94 || byte_at(s, i + 1) == 0x95);
}

// Bytes from `pos` on that are plain ASCII (below 0x80, not ESC), eight at a time.
size_t plain_ascii_run(std::string_view s, size_t pos)
{
    const char* p = s.data() + pos;
    const size_t n = s.size() - pos;
    size_t i = 0;
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    constexpr uint64_t ESCS = ONES * 0x1B;
    // Only whole words inside the text are loaded, so the read never passes its end; memcpy allows
    // any alignment.
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        // The XOR turns an ESC byte into zero, and the test below is nonzero exactly when some
        // byte is zero. It tells only that a stop byte is in the word, not where, so byte order
        // does not matter.
        const uint64_t esc_zero = word ^ ESCS;
        if ((word & HIGHS) || ((esc_zero - ONES) & ~esc_zero & HIGHS))
            break;
    }
    // Finds the exact stop byte in the word that ended the loop above, or walks the last bytes
    // when fewer than eight are left.
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80 && p[i] != ESC)
        ++i;
    return i;
}

} // namespace

size_t escape_extent(std::string_view text, size_t pos, EscapeRule rule)
{
    const size_t size = text.size();
    // A lone ESC at the end of the text is a sequence of one byte, so callers still move forward.
    if (pos + 1 >= size)
        return size - pos;
    const char next = text[pos + 1];
    if (next == ']') {
        for (size_t i = pos + 2; i < size; ++i) {
            if (text[i] == BEL)
                return i + 1 - pos;
            if (text[i] == ESC && i + 1 < size && text[i + 1] == '\\')
                return i + 2 - pos;
        }
        return size - pos;
    }
    if (next == '[') {
        for (size_t i = pos + 2; i < size; ++i) {
            const unsigned char b = byte_at(text, i);
            // Setting bit 0x20 folds upper case onto lower case. The rules part on a final byte
            // that is no letter: for ESC[5~ab the final-byte rule ends at the tilde, length 4,
            // while the letter rule runs on through the a, length 5.
            const bool ends = rule == EscapeRule::Letter ? ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') : (b >= 0x40 && b <= 0x7E);
            if (ends)
                return i + 1 - pos;
        }
        return size - pos;
    }
    return 2;
}

unsigned char_display_width(char32_t c)
{
    // A shortcut that changes no result: neither table has a range below 0x300 or within 0x2500 to
    // 0x259F.
    if (c < 0x300 || (c >= 0x2500 && c <= 0x259F))
        return 1;
    if (in_table(ZERO_WIDTH, c))
        return 0;
    if (in_table(WIDE, c))
        return 2;
    return 1;
}

uint64_t styled_text_width(std::string_view text)
{
    uint64_t width = 0;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = byte_at(text, i);
        if (b == ESC) {
            // The letter rule is used here, in the cut and in both open-state scans, so that they
            // agree on where a sequence ends.
            i += escape_extent(text, i, EscapeRule::Letter);
        } else if (b < 0x80) {
            const size_t run = plain_ascii_run(text, i);
            width += run;
            i += run;
        } else if (is_box_drawing_at(text, i)) {
            width += 1;
            i += 3;
        } else if (is_continuation(b) && i != 0) {
            break;
        } else {
            const text::Utf8Step step = text::utf8_decode_at(text, i);
            width += char_display_width(step.code_point);
            i += step.length;
        }
    }
    return width;
}

// Walks the text while keeping `cut`, the end of the last character that fitted. Escapes move `i`
// but not `cut`, so those after the last kept character fall away when the next one does not fit.
// With a limit of 2, "ab", ESC[0m, "cd" gives length 2, and escapes_seen is true although the
// reset itself was dropped. Zero-width marks add no cells, so they stay with the character before
// them even when the limit is reached.
StyledPrefix styled_prefix_fit(std::string_view text, uint64_t max_width)
{
    StyledPrefix result;
    result.text = text;
    uint64_t width = 0;
    size_t cut = 0;
    bool escapes_seen = false;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = byte_at(text, i);
        if (b == ESC) {
            i += escape_extent(text, i, EscapeRule::Letter);
            escapes_seen = true;
            continue;
        }
        size_t length;
        unsigned cells;
        if (b < 0x80) {
            // A run of plain ASCII fits as far as the cells left allow.
            const size_t run = plain_ascii_run(text, i);
            const uint64_t room = max_width > width ? max_width - width : 0;
            if (run > room) {
                // With room left, the escapes just passed style characters that are kept, so the
                // cut counts from `i`: ESC[1m and "abc" with a limit of 2 gives 4 + 2 = 6. With no
                // room they are dropped by going back to `cut`.
                result.length = room == 0 ? cut : i + room;
                result.width = width + room;
                result.escapes_seen = escapes_seen;
                return result;
            }
            width += run;
            i += run;
            cut = i;
            continue;
        }
        if (is_box_drawing_at(text, i)) {
            length = 3;
            cells = 1;
        } else if (is_continuation(b) && i != 0) {
            break;
        } else {
            const text::Utf8Step step = text::utf8_decode_at(text, i);
            length = step.length;
            cells = char_display_width(step.code_point);
        }
        // A wide character is never split: with one cell left the cut falls before it, and the
        // width comes out one less than the limit.
        if (width + cells > max_width) {
            result.length = cut;
            result.width = width;
            result.escapes_seen = escapes_seen;
            return result;
        }
        width += cells;
        i += length;
        cut = i;
    }
    result.length = text.size();
    result.width = width;
    // Nothing was cut off, so trailing escapes are part of the prefix and a caller has no cut to
    // close.
    result.escapes_seen = false;
    return result;
}

void line_fit_pad_append(std::string& line, uint64_t width, std::string_view suffix)
{
    // `prefix.text` views `line`, so only the length and width may be used once `line` changes.
    const StyledPrefix prefix = styled_prefix_fit(line, width);
    if (prefix.length == 0) {
        line.clear();
    } else {
        line.resize(prefix.length);
        if (text_ends_in_open_link(line))
            line += "\x1b]8;;\x1b\\";
        // Tests the kept bytes rather than escapes_seen, which is false when the whole line fits;
        // a fitting line with escapes is reset as well.
        if (std::string_view(line).substr(0, prefix.length).find(ESC) != std::string_view::npos)
            line += "\x1b[0m";
    }
    // The blanks follow the link close and the reset, so they carry neither. They also fill the
    // cell left by a wide character that did not fit: two wide characters cut to 3 cells become
    // one character and one blank. The suffix is not measured and comes on top of `width`.
    if (prefix.width < width)
        line.append(width - prefix.width, ' ');
    line += suffix;
}

bool text_ends_in_open_link(std::string_view text)
{
    if (text.empty() || text.find("\x1b]8;") == std::string_view::npos)
        return false;
    bool open = false;
    size_t i = text.find(ESC);
    while (i != std::string_view::npos && i < text.size()) {
        const size_t extent = escape_extent(text, i, EscapeRule::Letter);
        const std::string_view seq = text.substr(i, extent);
        if (seq.size() > 4 && seq.starts_with("\x1b]8;")) {
            // Skips the link's parameters: the target starts after the first semicolon past the
            // ESC]8; opening.
            const size_t semicolon = seq.find(';', 4);
            if (semicolon != std::string_view::npos) {
                size_t terminator = 0;
                if (seq.ends_with("\x1b\\"))
                    terminator = 2;
                else if (seq.back() == BEL)
                    terminator = 1;
                const size_t target_start = semicolon + 1;
                const size_t target_end = seq.size() - terminator;
                open = target_end > target_start;
            }
        }
        i = text.find(ESC, i + extent);
    }
    return open;
}

bool text_ends_in_open_style(std::string_view text)
{
    bool open = false;
    for (size_t i = text.find(ESC); i != std::string_view::npos && i < text.size(); i = text.find(ESC, i)) {
        const size_t extent = escape_extent(text, i, EscapeRule::Letter);
        const std::string_view seq = text.substr(i, extent);
        if (seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm') {
            const std::string_view params = seq.substr(2, seq.size() - 3);
            // Only parameters made of zeros and semicolons, or none, count as a reset. Thus 0;0
            // closes the style, while 39 and even 1;0 leave it counted as open, which costs at
            // most an extra close.
            open = params.find_first_not_of("0;") != std::string_view::npos;
        }
        i += std::max<size_t>(extent, 1);
    }
    return open;
}

bool styled_row_needs_close(std::string_view written, bool cut_after_escapes)
{
    // The flag comes first because the cut may have dropped the very sequence that would have
    // closed the style; it also saves both scans.
    return cut_after_escapes || text_ends_in_open_style(written) || text_ends_in_open_link(written);
}

// Resumes at m_pos, so ESC[1m, "ab", ESC[0m, "cd" gives "ab", then "cd", then false. Each run is a
// view into the text given to the constructor, which must stay alive; on false `run` keeps its old
// value.
bool StyledTextSegments::next(std::string_view& run)
{
    while (m_pos < m_text.size()) {
        if (m_text[m_pos] == ESC) {
            m_pos += escape_extent(m_text, m_pos, EscapeRule::FinalByte);
            continue;
        }
        const size_t end = std::min(m_text.find(ESC, m_pos), m_text.size());
        run = m_text.substr(m_pos, end - m_pos);
        m_pos = end;
        return true;
    }
    return false;
}

bool text_contains_char(char32_t c, std::string_view text)
{
    if (c < 0x80)
        return text.find(char(c)) != std::string_view::npos;
    char encoded[4];
    const size_t length = text::utf8_encode(encoded, c);
    // No character's UTF-8 encoding occurs inside another's, so a byte search is enough. Escape
    // sequences are searched too: an m is found in ESC[0m.
    return text.find(std::string_view(encoded, length)) != std::string_view::npos;
}

} // namespace quarnel::console
