/*
 * Passes each operation to the form the variant holds; with two alternatives, a failed get_if for
 * InlineWriter leaves only FullscreenView, so a third alternative would make std::get throw here.
 */
#include "console/tui_screen.h"

namespace quarnel::console {

std::string_view screen_release(TuiScreen& screen)
{
    if (auto* writer = std::get_if<InlineWriter>(&screen))
        return writer_clear_live(*writer);
    fullscreen_release(std::get<FullscreenView>(screen));
    return {};
}

std::string_view screen_frame_write(TuiScreen& screen, const ScreenFrame& frame)
{
    if (auto* writer = std::get_if<InlineWriter>(&screen))
        return frame_write(*writer, frame);
    return fullscreen_view_draw(std::get<FullscreenView>(screen), frame);
}

} // namespace quarnel::console
