#include "tui/main_loop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace quarnel::tui {
namespace {

std::unique_ptr<UiContext> ui_of(bool fullscreen)
{
    TuiStartParams params;
    params.fullscreen = fullscreen;
    return terminal_detect(params, 40, 10, [](std::string_view) { return std::nullopt; });
}

// The draw path turns a due attention into a signal once: queued on the full-screen view, written
// straight to the terminal inline.
TEST(AttentionFlush, ADueAttentionSignalsOnceBeforeTheFrame)
{
    std::unique_ptr<UiContext> full = ui_of(true);
    full->app.attention_form = app::AttentionForm{}; // the bell, whatever this terminal is
    full->app.state->bell_due = true;
    tui_attention_flush(*full, -1);
    EXPECT_TRUE(full->screen->view()->bell_pending);
    EXPECT_FALSE(full->app.state->bell_due);
    full->screen->view()->bell_pending = false;
    tui_attention_flush(*full, -1);
    EXPECT_FALSE(full->screen->view()->bell_pending);

    std::unique_ptr<UiContext> inline_ui = ui_of(false);
    inline_ui->app.attention_form = app::AttentionForm{};
    inline_ui->app.state->bell_due = true;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    tui_attention_flush(*inline_ui, fds[1]);
    char out[8] = {};
    EXPECT_EQ(::read(fds[0], out, sizeof out), 1);
    EXPECT_EQ(out[0], '\a');
    // A turn's end is a desktop notification where the terminal takes one.
    inline_ui->app.desktop_notify_form = app::NotifyForm{1, false};
    inline_ui->app.state->bell_due = true;
    inline_ui->app.state->turn_done_notice_due = true;
    inline_ui->app.state->attention_text = "turn finished";
    tui_attention_flush(*inline_ui, fds[1]);
    char notify[64] = {};
    const ssize_t n = ::read(fds[0], notify, sizeof notify);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(notify, size_t(n)), "\x1b]777;notify;quarnel;turn finished\x1b\\\a");
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace quarnel::tui
