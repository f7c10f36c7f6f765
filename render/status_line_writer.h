// render/status_line_writer.h: appends the items of a one-row summary (the status line, the cost
// row, the progress rows) under a budget of cells. An item that does not fit is taken back
// whole with its separator, and every later push is ignored, so items give way from the end.
// Short-lived, borrows the line; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::render {

class StatusLineWriter {
public:
    StatusLineWriter(std::string& line, uint64_t cells) : m_line(line), m_cells_left(cells) {}

    // Marks where the item begins and writes " · " before it, unless the separator is off for
    // this one item.
    void begin_item();
    // The longest prefix that fits; an item cut short is taken back to its mark and ends the line,
    // while text written before any mark keeps its cut prefix.
    void push_text(std::string_view text);
    void push_number(uint64_t value);        // decimal
    void push_count(uint64_t value);         // 12.3k
    void push_sanitized(std::string_view text); // outside text, made terminal-safe first
    void push_duration(uint64_t seconds, uint32_t nanoseconds); // 0.4s, 12s
    void push_item(std::string_view text)
    {
        begin_item();
        push_text(text);
    }
    // Escapes take no cells and are written even when nothing more fits.
    void escape(std::string_view sequence) { m_line += sequence; }

    void set_no_separator() { m_no_separator = true; }
    // Ends the line where it stands: for an optional part of an item left out because it does
    // not fit, so that no later item takes its place.
    void end_line() { m_full = true; }
    bool full() const { return m_full; }
    uint64_t cells_left() const { return m_cells_left; }
    std::string& line() { return m_line; }

private:
    // Applies the fit test to the bytes appended since `start`.
    void fit_appended(size_t start);

    std::string& m_line;
    uint64_t m_cells_left = 0;
    bool m_mark_set = false;
    size_t m_mark_position = 0;
    uint64_t m_mark_cells = 0;
    bool m_full = false;
    bool m_no_separator = false;
};

} // namespace quarnel::render
