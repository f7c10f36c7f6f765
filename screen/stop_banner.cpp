// screen/stop_banner.cpp: the stop banner and the continuation notice.
#include "screen/stop_banner.h"

#include "ai/usage.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "screen/live_rows.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "app/models/models_state.h"

namespace quarnel::screen {

namespace {

// The low byte of `live.stop_banner` holds one of these values. stop_banner_draw draws nothing for
// a low byte above KIND_NO_ANSWER and handles KIND_NO_ANSWER in its default case, so a kind added
// after it needs both the bound and a case of its own.
constexpr uint8_t KIND_OUTPUT_LIMIT = 0;
constexpr uint8_t KIND_STEP_LIMIT = 1;
constexpr uint8_t KIND_STEPS_OPEN = 2;
constexpr uint8_t KIND_NO_ANSWER = 3;

bool quiet_prompt(const app::AppState& state)
{
    return state.turn_running == 0 && !state.pending_permission && input_focus_on_prompt(state);
}

std::string_view empty_answer_text(uint8_t reason)
{
    using ai::StopReason;
    // The reason is compared as the raw byte packed into the banner word. A value that matches
    // none of the three named reasons gets the plain "answered nothing" text, so an unknown reason
    // still draws a line.
    if (reason == uint8_t(StopReason::MaxTokens))
        return "\xE2\x8F\xB9 the output limit was hit before any answer";
    if (reason == uint8_t(StopReason::Refusal) || reason == uint8_t(StopReason::Blocked))
        return "\xE2\x8F\xB9 the model refused and answered nothing";
    return "\xE2\x8F\xB9 the model answered nothing";
}

} // namespace

void stop_banner_draw(const app::AppState& state, render::FrameLines& lines, uint64_t width)
{
    // The word packs its fields by position: bits 0 to 7 are the kind, bits 8 to 15 the stop
    // reason read for KIND_NO_ANSWER, and bits 32 to 63 the number shown for KIND_STEPS_OPEN. So
    // 0x0000000300000002 is kind 2 and reads "steps open: 3".
    const uint64_t word = state.live.stop_banner;
    const uint8_t kind = uint8_t(word & 0xFF);
    if (kind > KIND_NO_ANSWER || !quiet_prompt(state) || state.cycle_state.phase != 0)
        return;
    const app::Theme& theme = state.theme;
    std::string& line = render::frame_next_line(lines);
    line += role(theme, ROLE_DIM);
    uint64_t used = 0;
    switch (kind) {
    case KIND_OUTPUT_LIMIT:
        used = render::push_text_ellipsized(line, state::translate_ui_text("\xE2\x8F\xB9 cut at the output limit"), width);
        break;
    case KIND_STEP_LIMIT:
        used = render::push_text_ellipsized(line, state::translate_ui_text("\xE2\x8F\xB9 the limit on steps is spent"),
                                            width);
        break;
    case KIND_STEPS_OPEN: {
        used = render::push_text_ellipsized(line, state::translate_ui_text("\xE2\x8F\xB9 steps open: "), width);
        // The number is cut to the room left too, so that a narrow window never wraps the line.
        used += render::push_text_ellipsized(line, std::to_string(word >> 32), width > used ? width - used : 0);
        break;
    }
    default: {
        used = render::push_text_ellipsized(line, state::translate_ui_text(empty_answer_text(uint8_t(word >> 8 & 0xFF))),
                                            width);
        // The cells written here are not added to `used`, because the hint below that reads `used`
        // is skipped for this kind.
        render::push_text_ellipsized(
            line,
            state::translate_ui_text(
                " \xE2\x80\x94 the conversation will not move until it changes: /new, /fold or another model"),
            width > used ? width - used : 0);
        break;
    }
    }
    // The hint needs an empty prompt with no attachments: once something is typed or attached,
    // Enter would send that instead of just continuing.
    if (kind != KIND_NO_ANSWER && state.input.text.empty() && state.attachments.empty()) {
        const std::string_view hint = state::translate_ui_text(" \xE2\x80\x94 Enter continues");
        // `used <= width` is tested first so that the unsigned subtraction cannot wrap. The hint
        // is added whole or left out, never ellipsized.
        if (used <= width && console::styled_text_width(hint) <= width - used) {
            if (colours_on(theme))
                line += ITALIC;
            line += hint;
        }
    }
    line += theme.reset;
}

void continue_notice_draw(const app::AppState& state, render::FrameLines& lines, uint64_t width)
{
    // The retry plan's wait is the continuation the session makes by itself after a lost
    // network or a met limit.
    const std::optional<app::RetryWait>& wait = state.models->retry.retry_wait;
    // A notice set in the live state wins over the retry wait's text. The pointer borrows from
    // `state`, so nothing is copied.
    const std::string* notice = state.live.continue_notice ? &*state.live.continue_notice
                                : wait                     ? &wait->text
                                                           : nullptr;
    if (!notice || notice->empty() || !quiet_prompt(state))
        return;
    std::string& line = render::frame_next_line(lines);
    line += role(state.theme, ROLE_DIM);
    // The view is taken from a temporary that lives until the end of this full expression, so it
    // must not be stored for later use.
    render::push_text_ellipsized(line, text::display_safe_text(*notice).view(), width);
    line += state.theme.reset;
}

} // namespace quarnel::screen
