// app/app_screen.h: the screen as the UI state drives it; UI thread.
#pragma once

#include <cstdint>

namespace quarnel::app {

// The screen as the app sees it; the terminal UI implements it over the inline writer or the
// full-screen view.
class AppScreen {
public:
    virtual ~AppScreen() = default;
    virtual bool fullscreen() const = 0;
    // The full-screen view returns to the end of its history (a new generation).
    virtual void follow_end() = 0;
    // A new conversation: empty the history and draw everything again.
    virtual void clear_all() = 0;
    virtual void resize(uint16_t cols, uint16_t rows) = 0;
};

} // namespace quarnel::app
