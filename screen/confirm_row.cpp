// screen/confirm_row.cpp: the one-row confirmation.
#include "screen/confirm_row.h"

#include "console/width.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

uint64_t confirm_char_count(std::string_view text)
{
    uint64_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

} // namespace

uint64_t confirmation_row_draw(const app::ConfirmationState& confirm, const MenuRoles& roles, uint64_t room,
                               std::string_view subject, std::string& line)
{
    // A confirmation with a key of its own answers in English even in a Russian UI.
    const bool russian = confirm.key.code.tag() == console::KeyTag::None && state::lang_translates_now();
    const std::string_view cancel = russian ? "\u043E\u0442\u043C\u0435\u043D\u0430" : "cancel";
    const std::string_view hint =
        russian ? "\u2190/\u2192 \u0432\u044B\u0431\u0440\u0430\u0442\u044C \u00B7 Enter" : "\u2190/\u2192 choose \u00B7 Enter";

    const uint64_t b = confirm_char_count(confirm.label);
    const uint64_t k = confirm_char_count(cancel);
    uint64_t used = 0;
    auto left = [&] { return room > used ? room - used : 0; };
    auto put = [&](std::string_view text) { used += render::push_text_ellipsized(line, text, left()); };

    line += roles.error;
    put(confirm.label);
    put(" \u00AB");
    const uint64_t others = 2 * b + k + 16;
    const text::MaybeOwnedText safe_subject = text::display_safe_text(subject);
    used += render::push_text_ellipsized(line, safe_subject.view(),
                                         std::min(left(), room > others ? room - others : 0));
    put("\u00BB?");

    const std::string_view labels[2] = {confirm.label, cancel};
    for (int button = 0; button < 2; ++button) {
        const bool highlighted = (button == 0) == (confirm.selected == 1);
        line += roles.dim;
        put("  ");
        line += roles.reset;
        if (highlighted) {
            line += roles.selected;
            line += roles.prompt;
        } else {
            line += roles.dim;
        }
        put("[ ");
        put(labels[button]);
        put(" ]");
        line += roles.reset;
    }
    line += roles.dim;
    if (left() >= console::styled_text_width(hint) + 2) {
        line += "  ";
        line += hint;
        used += console::styled_text_width(hint) + 2;
    }
    return used;
}

} // namespace quarnel::screen
