// tui/tui_screen.h: the screen the UI draws on: the inline writer in the terminal's scrollback,
// or the full-screen view on the alternate screen with its own history, scrolling and find.
// UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "console/fullscreen_view.h"
#include "console/inline_writer.h"
#include "app/app_screen.h"

namespace quarnel::tui {

class TuiScreen final : public app::AppScreen {
public:
    TuiScreen(bool fullscreen, uint16_t cols, uint16_t rows);

    bool fullscreen() const override { return m_fullscreen; }
    void follow_end() override;
    void clear_all() override;
    void resize(uint16_t cols, uint16_t rows) override;

    // The bytes that bring the terminal to the frame; empty when nothing changed.
    std::string_view draw(const console::ScreenFrame& frame);
    // The bytes that leave the terminal clean at the end of the run: in full screen the leave
    // sequence followed by the whole transcript for the scrollback; inline the live area erased.
    std::string_view farewell();
    // Forgets what was drawn (the terminal is lent out or kept across a restart).
    std::string_view release();

    console::FullscreenView* view() { return m_fullscreen ? &m_view : nullptr; }
    const console::InlineWriter& writer() const { return m_writer; }
    // Bytes that go out with the next frame whichever view shows (a clipboard sequence).
    std::string& raw_queue() { return m_fullscreen ? m_view.pending_output : m_writer.raw_queue; }
    // Notes for the host terminal, written in the same write as the next frame.
    std::string& notes_queue() { return m_fullscreen ? m_view.notes_queue : m_writer.notes_queue; }
    // The window title written with the next frame (only call it when the title changed).
    void title_set(std::string title);
    // Rows of the history area shown (the window's rows before the first draw).
    size_t page_rows() const;

private:
    bool m_fullscreen;
    console::InlineWriter m_writer;
    console::FullscreenView m_view;
    std::string m_bytes;
    // The terminal's cursor is switched off (the last frame wanted none).
    bool m_cursor_hidden = false;
    // Appends the cursor's switch when `hidden` is not what the terminal has.
    void cursor_follow(bool hidden, std::string& bytes);
};

std::unique_ptr<TuiScreen> tui_screen_create(bool fullscreen, uint16_t cols, uint16_t rows);

} // namespace quarnel::tui
