// render/status_line_writer.cpp: the item writer of one-row summaries.
#include "render/status_line_writer.h"

#include "console/width.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"

namespace quarnel::render {

// The mark is taken before the separator is pushed, so taking the item back removes both. When the
// separator itself does not fit, its push already sets m_full and the item's text is then ignored.
void StatusLineWriter::begin_item()
{
    if (m_full)
        return;
    m_mark_set = true;
    m_mark_position = m_line.size();
    m_mark_cells = m_cells_left;
    if (!m_no_separator)
        push_text(" \u00b7 ");
    m_no_separator = false;
}

// Measures what was just appended and settles the budget. With 8 cells left, an item "abcdef"
// spends 3 on its separator and needs 6 of the remaining 5, so the line returns to the mark with 8
// cells left and is full. Escapes written since the mark are cut off with it.
void StatusLineWriter::fit_appended(size_t start)
{
    const std::string_view tail = std::string_view(m_line).substr(start);
    const console::StyledPrefix fit = console::styled_prefix_fit(tail, m_cells_left);
    if (fit.length == tail.size()) {
        m_cells_left -= fit.width;
        return;
    }
    if (m_mark_set) {
        m_line.resize(m_mark_position);
        m_cells_left = m_mark_cells;
        m_full = true;
        return;
    }
    m_line.resize(start + fit.length);
    m_cells_left -= fit.width;
}

void StatusLineWriter::push_text(std::string_view text)
{
    if (m_full)
        return;
    const size_t start = m_line.size();
    m_line += text;
    fit_appended(start);
}

void StatusLineWriter::push_number(uint64_t value)
{
    if (m_full)
        return;
    const size_t start = m_line.size();
    text::push_decimal(value, m_line);
    fit_appended(start);
}

void StatusLineWriter::push_count(uint64_t value)
{
    if (m_full)
        return;
    const size_t start = m_line.size();
    text::push_count_compact(value, m_line);
    fit_appended(start);
}

// The width is taken from the sanitized bytes in the line, not from the argument, since cleaning
// may change how many cells the text takes.
void StatusLineWriter::push_sanitized(std::string_view text)
{
    if (m_full)
        return;
    const size_t start = m_line.size();
    text::push_sanitized_text(text, m_line);
    fit_appended(start);
}

void StatusLineWriter::push_duration(uint64_t seconds, uint32_t nanoseconds)
{
    if (m_full)
        return;
    const size_t start = m_line.size();
    text::push_duration_short(seconds, nanoseconds, m_line);
    fit_appended(start);
}

} // namespace quarnel::render
