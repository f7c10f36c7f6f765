// tui/tui_screen.cpp: the two screens behind one face.
#include "tui/tui_screen.h"

#include <algorithm>

#include "console/console_state.h"

namespace quarnel::tui {

TuiScreen::TuiScreen(bool fullscreen, uint16_t cols, uint16_t rows)
    : m_fullscreen(fullscreen), m_writer(console::inline_writer_create(cols, rows)),
      m_view(console::fullscreen_view_create(fullscreen ? cols : 1, fullscreen ? rows : 1))
{}

std::unique_ptr<TuiScreen> tui_screen_create(bool fullscreen, uint16_t cols, uint16_t rows)
{
    return std::make_unique<TuiScreen>(fullscreen, cols, rows);
}

void TuiScreen::follow_end()
{
    if (m_fullscreen && m_view.history.scroll_offset != 0) {
        m_view.history.scroll_offset = 0;
        ++m_view.history.generation;
    }
}

void TuiScreen::clear_all()
{
    if (m_fullscreen) {
        console::history_clear(m_view.history);
        m_view.full_redraw = true;
    } else {
        m_writer.clear_requested = true;
    }
}

void TuiScreen::resize(uint16_t cols, uint16_t rows)
{
    if (m_fullscreen)
        console::fullscreen_resize(m_view, cols, rows);
    else
        console::writer_resize(m_writer, cols, rows);
}

void TuiScreen::cursor_follow(bool hidden, std::string& bytes)
{
    if (hidden == m_cursor_hidden)
        return;
    bytes += hidden ? console::CURSOR_HIDE : console::CURSOR_SHOW;
    m_cursor_hidden = hidden;
    console::console_state().cursor_hidden.store(hidden);
}

std::string_view TuiScreen::draw(const console::ScreenFrame& frame)
{
    const std::string_view bytes =
        m_fullscreen ? console::fullscreen_view_draw(m_view, frame) : console::frame_write(m_writer, frame);
    if (frame.cursor_hidden == m_cursor_hidden)
        return bytes;
    m_bytes.assign(bytes);
    cursor_follow(frame.cursor_hidden, m_bytes);
    return m_bytes;
}

std::string_view TuiScreen::farewell()
{
    // The terminal's own title, saved before the first one was set, comes back.
    const bool title_pushed = m_fullscreen ? m_view.title_pushed : m_writer.title_pushed;
    if (!m_fullscreen) {
        m_bytes.assign(console::writer_clear_live(m_writer));
    } else {
        m_bytes.clear();
        console::fullscreen_pen_close(m_view, m_bytes);
        m_bytes += console::FULLSCREEN_LEAVE;
        const size_t lines = console::history_line_count(m_view.history);
        for (size_t j = 0; j < lines; ++j) {
            m_bytes += console::history_line(m_view.history, j);
            m_bytes += "\r\n";
        }
        m_view.rows_written.clear();
        m_view.rows_rest.clear();
        m_view.full_redraw = true;
    }
    cursor_follow(false, m_bytes);
    if (title_pushed) {
        m_bytes += "\x1b[23;0t";
        m_view.title_pushed = false;
        m_writer.title_pushed = false;
    }
    return m_bytes;
}

void TuiScreen::title_set(std::string title)
{
    (m_fullscreen ? m_view.window_title : m_writer.title) = std::move(title);
}

std::string_view TuiScreen::release()
{
    // Whoever gets the terminal next gets its cursor.
    if (m_fullscreen) {
        m_bytes.clear();
        console::fullscreen_pen_close(m_view, m_bytes);
        console::fullscreen_release(m_view);
    } else {
        m_bytes.assign(console::writer_clear_live(m_writer));
    }
    cursor_follow(false, m_bytes);
    return m_bytes;
}

size_t TuiScreen::page_rows() const
{
    if (!m_fullscreen)
        return m_writer.height;
    return m_view.history.viewport_rows != 0 ? m_view.history.viewport_rows : m_view.rows;
}

} // namespace quarnel::tui
