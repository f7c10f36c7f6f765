// screen/footer_hint.cpp: the footer's short notices.
#include "screen/footer_hint.h"

#include "render/text_fit.h"
#include "text/terminal_safe.h"
#include "app/running_keys_state.h"

namespace quarnel::screen {

bool footer_hint_draw(const app::AppState& state, const FrameRoles& roles, uint64_t width, std::string& line)
{
    std::string text;
    // The restart offer only covers a flash: flash_text stays until frame_upkeep clears it at its
    // deadline.
    if (!state.running_keys->restart_offer.footer.empty())
        text = state.running_keys->restart_offer.footer;
    else
        text = state.flash_text;
    // Must return before anything is appended: frame_build then hands the same line to
    // status_footer_draw.
    if (text.empty())
        return false;
    line += roles.role(ThemeRole::Dim);
    // Converted before the cut, so the width limits the text actually shown.
    const text::MaybeOwnedText safe = text::display_safe_text(text);
    render::push_text_ellipsized(line, safe.view(), width);
    line += roles.reset();
    return true;
}

} // namespace quarnel::screen
