/*
 * Turns a list of named rows into one stored name or the exit code 2. Without a console it writes
 * the names on one line and reads nothing. With one it prints a numbered menu, reads a single
 * answer and tries it first as a row number, then as an exact name. An empty or unknown answer
 * ends the call; asking again is left to the caller.
 */
#include "cli/commands/choice_list.h"

#include "cli/login/key_input.h"
#include "state/lang/lang.h"
#include "text/number.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

constexpr size_t NAME_COLUMNS = 20;

// Counts the bytes that do not continue a UTF-8 sequence: "é" is C3 A9, and A9 & C0 gives 80, so
// it counts once.
size_t columns_of(std::string_view text)
{
    size_t count = 0;
    for (const char byte : text)
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

} // namespace

std::variant<std::string, int> choice_list_ask(std::string_view heading, std::string_view subject,
                                               const std::vector<ChoiceRow>& rows, bool stdin_is_console,
                                               session::OutputSink& out)
{
    if (!stdin_is_console) {
        std::string names;
        for (const ChoiceRow& row : rows)
            names += (names.empty() ? "" : ", ") + std::string(text::display_safe_text(row.name));
        out.write_all("quarnel: " + state::translate_filled("name {}: {}", {state::translate_ui_text(subject), names}) +
                      "\n");
        out.flush();
        return 2;
    }
    std::string text = std::string(state::translate_ui_text(heading)) + ":\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        // A name may come from a file: shown, its controls not obeyed; the answer is the name as stored.
        std::string name(text::display_safe_text(rows[i].name));
        // Compared before subtracting, since size_t would wrap for a name over 20 columns; such a
        // name gets no padding, a 5-column one gets 15 blanks.
        name.append(NAME_COLUMNS > columns_of(name) ? NAME_COLUMNS - columns_of(name) : 0, ' ');
        text += "  " + std::to_string(i + 1) + ") " + name + " " + rows[i].description + "\n";
    }
    text += state::translate_filled("number (1–{}) or name: ", {std::to_string(rows.size())});
    out.write_all(text);
    out.flush();

    // No line at all is taken like a blank one: both end as a cancellation.
    const std::string answer(text::trim_unicode_white_space(console_line_read().value_or(std::string())));
    if (answer.empty()) {
        out.write_all(std::string(state::translate_ui_text("cancelled")) + "\n");
        out.flush();
        return 2;
    }
    // "+" and "-" alone are names to look for, "+2" is the second row.
    const std::optional<uint64_t> number = text::parse_u64(answer, text::LeadingPlus::allowed);
    // A number outside the list falls through to the names: with 3 rows, "7" can still find a row
    // named "7".
    if (number && *number >= 1 && *number <= rows.size())
        return rows[*number - 1].name;
    for (const ChoiceRow& row : rows)
        if (row.name == answer)
            return row.name;
    out.write_all("quarnel: " + state::translate_filled("no such option: `{}`", {text::display_safe_text(answer)}) + "\n");
    out.flush();
    return 2;
}

} // namespace quarnel::cli
