// screen/menu_rows.cpp: a completion menu row and the texts of an argument-hint row.
#include "screen/menu_rows.h"

#include "app/command_table.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

// Builds one menu row as text appended to the caller's line: a two-cell mark, the prefix, the
// name, padding, the description and, when room remains, the extra text. Each part takes the cells
// the parts before it left of the width. The texts of an argument-hint row are picked separately
// and returned, not drawn.
constexpr uint64_t NAME_COLUMN_END = 14;
constexpr uint64_t DESCRIPTION_COLUMN = 15;
constexpr uint64_t EXTRA_ROOM_MIN = 8; // more than 7 cells must be left for the extra text

uint64_t row_room(uint64_t width, uint64_t used) { return width > used ? width - used : 0; }

} // namespace

void menu_row_draw(const MenuRoles& roles, uint64_t width, std::string& line, std::string_view name,
                   std::string_view description, std::string_view extra, bool selected, std::string_view prefix)
{
    line += selected ? roles.prompt : roles.dim;
    line += selected ? "\u203A " : "  ";
    line += prefix;
    const uint64_t p = console::styled_text_width(prefix);

    // The safe copy must outlive the view cut from it. The name's room leaves out two cells for
    // the mark and one for the space after the name.
    const text::MaybeOwnedText safe_name = text::display_safe_text(name);
    const std::string_view fitted = render::text_fit_width(safe_name.view(), row_room(width, p + 3));
    line += fitted;
    const uint64_t h = 2 + p + console::styled_text_width(fitted);
    // A four-cell name without a prefix gives h = 6, so 8 spaces and the fixed one put the
    // description at cell 15. A long name with h = 20 gets just the one space and the description
    // starts at 21; the test also keeps the unsigned subtraction from wrapping.
    if (h <= NAME_COLUMN_END - 1)
        line.append(NAME_COLUMN_END - h, ' ');
    line += ' ';
    const uint64_t start = std::max(DESCRIPTION_COLUMN, h + 1);

    const text::MaybeOwnedText safe_description = text::display_safe_text(description);
    const uint64_t d = render::push_text_ellipsized(line, safe_description.view(), row_room(width, start));
    const uint64_t left = row_room(width, start + d);
    if (!extra.empty() && left >= EXTRA_ROOM_MIN) {
        // An unselected row is already dim, so only the selected one has to change style here.
        if (selected) {
            line += roles.reset;
            line += roles.dim;
        }
        const text::MaybeOwnedText safe_extra = text::display_safe_text(extra);
        line += render::text_fit_width(safe_extra.view(), left);
    }
    line += roles.reset;
}

std::optional<ArgHintRowText> arg_hint_row(const app::CommandMenu& menu, size_t index)
{
    const size_t at = menu.first_shown + index;
    if (at >= menu.arg_rows.size())
        return std::nullopt;
    const app::ArgHint hint = app::arg_hint_of_row(menu.arg_rows[at]);
    const bool translate = state::lang_translates_now();
    ArgHintRowText out;
    out.word = app::arg_hint_is_placeholder(hint.word) ? state::translate_message(translate, hint.word) : hint.word;
    out.help = state::translate_message(translate, hint.help);
    return out;
}

} // namespace quarnel::screen
