// screen/followup_chips.cpp: the chip rows and hints of the follow-ups block. Every text of a
// row is cut to the cells left, so a narrow block loses the ends of its texts, never a key cell.
#include "screen/followup_chips.h"

#include <algorithm>
#include <array>

#include "render/status_line_writer.h"
#include "render/text_fit.h"
#include "screen/live_rows.h"
#include "state/lang/lang.h"
#include "state/settings/check/chars.h"

namespace quarnel::screen {

namespace {

// Builds the rows of the block as text mixed with terminal escapes. A chip row first shares its
// width between key cell, star column and text, then writes them in that order; the refreshing row
// goes through a StatusLineWriter instead. The key hint is only chosen here, as pieces for the
// caller to draw. Nothing is kept between calls: results follow from the arguments and, for the
// wording, the interface language. The raw escapes below are written only when colours_on() holds.
constexpr std::string_view CHIP_REVERSE_ON = "\x1b[7m";
// Ends reverse video alone and leaves the colour in force, so a selected chip's prompt colour runs
// on from the key cell into its text.
constexpr std::string_view CHIP_REVERSE_OFF = "\x1b[27m";
// Bold and strike have no off code of their own here; they rely on the roles.reset that closes the
// run.
constexpr std::string_view CHIP_BOLD = "\x1b[1m";
constexpr std::string_view CHIP_STRIKE = "\x1b[9m";
constexpr std::string_view CHIP_CHECK = "\u2713";

// Both conditions must hold for Russian; otherwise the English wording is used.
bool chips_russian()
{
    return state::ui_language() == state::UiLanguage::Russian && state::lang_thread_translates();
}

// A rank above 3 still gives three stars. The views are of literals, so they outlive the call.
std::string_view stars_text(uint8_t rank)
{
    switch (rank) {
    case 0:
        return "";
    case 1:
        return "\u2605";
    case 2:
        return "\u2605\u2605";
    default:
        return "\u2605\u2605\u2605";
    }
}

// Fills the column to max_stars + 1 cells: 1 star of at most 3 gets 2 + 1 = 3 spaces, 4 cells in
// all. The comparison keeps the unsigned subtraction from wrapping, and one separating space
// remains in any case.
uint64_t star_padding(const FollowUpChip& chip)
{
    return (chip.max_stars > chip.stars ? chip.max_stars - chip.stars : 0) + 1;
}

// The texts of one interface language.
struct ChipHintTexts {
    // `prefix` and `lead` end in their own separators, while `prefix_alone` drops the space so
    // that it fits in six cells.
    std::string_view prefix, prefix_alone, lead;
    // Each array runs from the longest wording to the shortest, as followup_pick_variant takes the
    // first that fits. Tails that begin with a space are meant to follow the "1-N" digit.
    std::array<std::string_view, 3> goal_selected, goal_none, plain_selected, plain_none;
};

constexpr ChipHintTexts CHIP_HINTS_ENGLISH{
    "[goal] ",
    "[goal]",
    "0 refresh \u00B7 ",
    {"Enter /goal \u00B7 Tab edit \u00B7 g chat \u00B7 Esc dismiss", "Enter /goal \u00B7 g chat \u00B7 Esc",
     "Enter \u00B7 Esc"},
    {" choose \u00B7 Enter /goal \u00B7 Alt+G chat \u00B7 Esc dismiss", " choose \u00B7 Alt+G \u00B7 Esc",
     "Alt+G \u00B7 Esc"},
    {"g goal \u00B7 Enter send \u00B7 Tab edit \u00B7 Esc dismiss", "0 \u00B7 g goal \u00B7 Enter \u00B7 Esc",
     "g \u00B7 Enter \u00B7 Esc"},
    {" choose \u00B7 Enter send \u00B7 Esc dismiss", "0 refresh \u00B7 Esc dismiss", "Esc dismiss"},
};

// Initialised by position, so the order must match ChipHintTexts. `prefix_alone` has six
// characters here too, which the width test in followup_key_hint counts on.
constexpr ChipHintTexts CHIP_HINTS_RUSSIAN{
    "[\u0446\u0435\u043B\u044C] ",
    "[\u0446\u0435\u043B\u044C]",
    "0 \u043E\u0431\u043D\u043E\u0432\u0438\u0442\u044C \u00B7 ",
    {"Enter \u0446\u0435\u043B\u044C \u00B7 Tab \u043F\u0440\u0430\u0432\u0438\u0442\u044C \u00B7 g \u0447\u0430\u0442 "
     "\u00B7 Esc \u0441\u043A\u0440\u044B\u0442\u044C",
     "Enter \u0446\u0435\u043B\u044C \u00B7 g \u0447\u0430\u0442 \u00B7 Esc", "Enter \u00B7 Esc"},
    {" \u0432\u044B\u0431\u0440\u0430\u0442\u044C \u00B7 Enter \u0446\u0435\u043B\u044C \u00B7 Alt+G \u0447\u0430\u0442 "
     "\u00B7 Esc \u0441\u043A\u0440\u044B\u0442\u044C",
     " \u0432\u044B\u0431\u0440\u0430\u0442\u044C \u00B7 Alt+G \u00B7 Esc", "Alt+G \u00B7 Esc"},
    {"g \u0446\u0435\u043B\u044C \u00B7 Enter \u043E\u0442\u043F\u0440\u0430\u0432\u0438\u0442\u044C \u00B7 Tab "
     "\u043F\u0440\u0430\u0432\u0438\u0442\u044C \u00B7 Esc \u0441\u043A\u0440\u044B\u0442\u044C",
     "0 \u00B7 g \u0446\u0435\u043B\u044C \u00B7 Enter \u00B7 Esc", "g \u00B7 Enter \u00B7 Esc"},
    {" \u0432\u044B\u0431\u0440\u0430\u0442\u044C \u00B7 Enter \u043E\u0442\u043F\u0440\u0430\u0432\u0438\u0442\u044C "
     "\u00B7 Esc \u0441\u043A\u0440\u044B\u0442\u044C",
     "0 \u043E\u0431\u043D\u043E\u0432\u0438\u0442\u044C \u00B7 Esc \u0441\u043A\u0440\u044B\u0442\u044C",
     "Esc \u0441\u043A\u0440\u044B\u0442\u044C"},
};

} // namespace

// Counts characters, not bytes, so Cyrillic letters and the middle dot count as one each.
uint64_t KeyHintVariant::width() const
{
    return state::utf8_char_count(prefix) + state::utf8_char_count(lead) + state::utf8_char_count(tail) +
           (choice_digit ? 3 : 0);
}

// Selected and refreshing chips get no colour here: their whole row is in one role, and a reset
// after the stars would end it before the text.
void followup_star_cell(const WindowRoles& roles, const FollowUpChip& chip, std::string& line)
{
    if (chip.stars != 0) {
        bool coloured = false;
        if (!chip.selected && !chip.refreshing) {
            if (chip.stars == 1)
                line += roles.dim;
            else if (chip.stars == 2)
                line += roles.warn;
            else if (roles.colours_on())
                line.append(CHIP_BOLD).append(roles.warn);
            else
                line += roles.warn;
            coloured = true;
        }
        line += stars_text(chip.stars);
        if (coloured)
            line += roles.reset;
    }
    line.append(star_padding(chip), ' ');
}

// Uses up one frame line in every case, even when no cells are left for the text.
void followup_chip_row(const WindowRoles& roles, const FollowUpChip& chip, uint64_t width,
                       render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    const bool styled = roles.colours_on();
    // Cells before the stars: key and mark without colours; a leading space, key and mark with
    // them, plus a gap from width 4 on.
    const uint64_t indent = !styled ? 2 : width < 4 ? 3 : 4;
    // The star column is dropped unless a text cell remains beside it. With three stars and indent
    // 4, width 8 shows none (4 + 4 is not below 8), while width 9 shows them and leaves 1 cell for
    // text.
    const uint64_t stars = chip.max_stars != 0 && chip.max_stars + 1 + indent < width ? chip.max_stars + 1 : 0;
    const uint64_t text_cells = width > indent + stars ? width - indent - stars : 0;
    // The key cell is left blank because the key picks nothing now; the indent keeps the text in
    // the same column as on an active row.
    if (chip.inactive) {
        line.append(indent, ' ');
        line += roles.dim;
        if (styled)
            line += CHIP_STRIKE;
        if (stars != 0) {
            line += stars_text(chip.stars);
            line.append(star_padding(chip), ' ');
        }
        push_safe_ellipsized(line, chip.text, text_cells);
        line += roles.reset;
        return;
    }
    line += chip.refreshing && !chip.selected ? roles.dim : roles.prompt;
    if (styled) {
        line.append(CHIP_REVERSE_ON).append(" ");
        line += chip.key;
        line.append(chip.selected ? CHIP_CHECK : " ").append(CHIP_REVERSE_OFF);
    } else {
        line += chip.key;
        line += chip.selected ? CHIP_CHECK : " ";
    }
    // Ends the role after the key cell for a plain chip only; the others carry it through the text
    // and reset at the end of the row.
    if (!chip.selected && !chip.refreshing)
        line += roles.reset;
    if (styled && width >= 4)
        line += ' ';
    if (stars != 0)
        followup_star_cell(roles, chip, line);
    push_safe_ellipsized(line, chip.text, text_cells);
    if (chip.selected || chip.refreshing)
        line += roles.reset;
}

// A missing elapsed time counts as 0, so the row can be drawn before a start time is known.
void followup_refreshing_row(const WindowRoles& roles, std::optional<uint64_t> elapsed_ms, uint64_t width,
                             render::FrameLines& lines)
{
    std::string& line = render::frame_next_line(lines);
    render::StatusLineWriter w(line, width);
    w.escape(roles.prompt);
    if (roles.colours_on()) {
        w.escape(CHIP_REVERSE_ON);
        w.push_text(" 0 ");
        w.escape(CHIP_REVERSE_OFF);
        w.escape(roles.reset);
        if (width > 3)
            w.push_text(" ");
    } else {
        w.push_text("0 ");
    }
    const uint64_t elapsed = elapsed_ms.value_or(0);
    const GaugeCells cells = activity_gauge_cells(elapsed, width);
    // Writes one run of equal gauge cells with its own colour and reset. An empty run writes no
    // escapes at all, as happens when the lit cell stands at either end.
    const auto piece = [&](std::string_view colour, std::string_view cell, uint64_t count, bool bold) {
        if (count == 0)
            return;
        std::string run;
        for (uint64_t i = 0; i < count; ++i)
            run += cell;
        if (bold && roles.colours_on())
            w.escape(CHIP_BOLD);
        w.escape(colour);
        w.push_text(run);
        w.escape(roles.reset);
    };
    piece(roles.dim, "\u25B1", cells.before, false);
    piece(roles.prompt, "\u25B0", 1, true);
    piece(roles.dim, "\u25B1", cells.after, false);
    w.push_text(" ");
    w.escape(roles.prompt);
    w.push_text(chips_russian() ? "\u041E\u0431\u043D\u043E\u0432\u043B\u044F\u044E \u0432\u0430\u0440\u0438\u0430\u043D\u0442\u044B\u2026"
                          : "Refreshing follow-ups\u2026");
    w.escape(roles.reset);
    w.escape(roles.dim);
    w.push_text(" ");
    // Splits milliseconds into whole seconds and nanoseconds: 12345 becomes 12 and 345'000'000.
    w.push_duration(elapsed / 1000, uint32_t(elapsed % 1000) * 1'000'000);
    w.escape(roles.reset);
}

// Each threshold is the character count of the wording it guards, for instance 25 for "erase the
// input to choose", so a changed text needs its number changed too.
std::string_view followup_erase_hint(uint64_t width)
{
    if (chips_russian()) {
        if (width >= 27)
            return "\u0441\u043E\u0442\u0440\u0438\u0442\u0435 \u0432\u0432\u043E\u0434, \u0447\u0442\u043E\u0431\u044B "
                   "\u0432\u044B\u0431\u0440\u0430\u0442\u044C";
        if (width >= 12)
            return "\u0441\u043E\u0442\u0440\u0438\u0442\u0435 \u0432\u0432\u043E\u0434";
        if (width >= 7)
            return "\u0441\u043E\u0442\u0440\u0438\u0442\u0435";
        return "\u232B";
    }
    if (width >= 25)
        return "erase the input to choose";
    if (width >= 15)
        return "erase to choose";
    if (width >= 5)
        return "erase";
    return "\u232B";
}

// The thresholds are again the text lengths: 10 for the English form, 12 for the Russian.
std::string_view followup_cancel_hint(uint64_t width)
{
    if (chips_russian())
        return width >= 12 ? "Esc \u043E\u0442\u043C\u0435\u043D\u0438\u0442\u044C" : "Esc";
    return width >= 10 ? "Esc cancel" : "Esc";
}

// `last_resort` is returned without a width check, so the caller still has to cut it to the row.
KeyHintVariant followup_pick_variant(std::span<const KeyHintVariant, 3> variants, KeyHintVariant last_resort,
                                     uint64_t width)
{
    for (const KeyHintVariant& variant : variants)
        if (variant.width() <= width)
            return variant;
    return last_resort;
}

// In English goal mode with a selection the wordings take 64, 33 and 18 cells; at width 17 none
// fits and "[goal]" is left. The pieces view static texts, so the result may be kept.
KeyHintVariant followup_key_hint(bool any_selected, bool goal_mode, size_t count, uint64_t width)
{
    const ChipHintTexts& t = chips_russian() ? CHIP_HINTS_RUSSIAN : CHIP_HINTS_ENGLISH;
    // Held between 1 and 9 so that it prints as a single digit, which KeyHintVariant::width counts
    // on.
    const uint8_t digit = count == 0 ? 1 : uint8_t(std::min<size_t>(count, 9));
    std::array<KeyHintVariant, 3> variants;
    if (goal_mode && any_selected)
        variants = {KeyHintVariant{t.prefix, t.lead, {}, t.goal_selected[0]},
                    KeyHintVariant{t.prefix, {}, {}, t.goal_selected[1]},
                    KeyHintVariant{t.prefix, {}, {}, t.goal_selected[2]}};
    else if (goal_mode)
        variants = {KeyHintVariant{t.prefix, t.lead, digit, t.goal_none[0]},
                    KeyHintVariant{t.prefix, {}, digit, t.goal_none[1]},
                    KeyHintVariant{t.prefix, {}, {}, t.goal_none[2]}};
    else if (any_selected)
        variants = {KeyHintVariant{{}, t.lead, {}, t.plain_selected[0]}, KeyHintVariant{{}, {}, {}, t.plain_selected[1]},
                    KeyHintVariant{{}, {}, {}, t.plain_selected[2]}};
    else
        variants = {KeyHintVariant{{}, t.lead, digit, t.plain_none[0]}, KeyHintVariant{{}, {}, {}, t.plain_none[1]},
                    KeyHintVariant{{}, {}, {}, t.plain_none[2]}};
    // Below six cells even the bare goal prefix would be cut, so "Esc" takes its place.
    const KeyHintVariant last = goal_mode && width >= 6 ? KeyHintVariant{t.prefix_alone, {}, {}, {}}
                                                        : KeyHintVariant{{}, {}, {}, "Esc"};
    return followup_pick_variant(variants, last, width);
}

} // namespace quarnel::screen
