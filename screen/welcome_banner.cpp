// screen/welcome_banner.cpp: the logo pictures, their annotations and the welcome box.
#include "screen/welcome_banner.h"

#include <array>
#include <span>
#include <string>

#include "app/frame_state.h"
#include "app/notices.h"
#include "console/width.h"
#include "screen/frame_build_roles.h"
#include "state/lang/lang.h"
#include "state/settings/permission_mode.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "app/models/models_state.h"

namespace quarnel::screen {

namespace {

constexpr std::string_view MAKERS_MARK = "Halvorsen Works\u2122";
// The width test in welcome_logo_build counts this word's 9 characters in its 12, so a badge of
// another length needs that number changed too.
constexpr std::string_view BADGE = "HANDCRAFT";
// Passed through translation when drawn, unlike the mark and the badge, which are written as they
// stand.
constexpr std::string_view DESCRIPTION = "an ultrafast coding CLI harness";

constexpr size_t LETTER_ROWS = 5;
// Both letter tables must have exactly this many letters, since logo_picture uses the same stride
// for the large and the small name.
constexpr size_t NAME_LETTERS = 7;

// The rows of the name's letters one after another (row r of letter l is text l * LETTER_ROWS + r),
// so they are packed as one table.
constexpr std::array<std::string_view, NAME_LETTERS * LETTER_ROWS>
letter_rows(const std::array<std::array<std::string_view, LETTER_ROWS>, NAME_LETTERS>& letters)
{
    std::array<std::string_view, NAME_LETTERS * LETTER_ROWS> rows{};
    for (size_t letter = 0; letter < NAME_LETTERS; ++letter)
        for (size_t row = 0; row < LETTER_ROWS; ++row)
            rows[letter * LETTER_ROWS + row] = letters[letter][row];
    return rows;
}

// The figure of the large picture; the name is set to its right.
constexpr auto LARGE_FIGURE = text::pack_texts([] {
    return std::array<std::string_view, 21>{
        "",
        "",
        "",
        "                \u2584",
        "                \u2588",
        "      "
        "\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2588\u2584\u2584\u2584\u2584\u2584\u2584\u2584"
        "\u2584\u2584\u2584",
        "      \u2588                   \u2588",
        "      \u2588                   \u2588",
        "      \u2588    \u2588\u2588\u2588        \u2588\u2588\u2588 \u2588",
        "      \u2588                   \u2588",
        "      \u2588     \u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580     \u2588",
        "      "
        "\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580"
        "\u2580\u2580\u2580",
        "         \u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2584",
        "      \u2597\u2584 \u2588             \u2588 \u2584\u2596",
        "      \u2590\u2588 \u2588   \u2590\u2588\u2588\u2588\u2588\u2588\u258C   \u2588 \u2588\u258C",
        "      \u259D\u2580 \u2588             \u2588 \u2580\u2598",
        "         \u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580",
        "           \u2588\u2588       \u2588\u2588",
        "           \u2588\u2588       \u2588\u2588",
        "         \u2580\u2580\u2580\u2580\u2580     \u2580\u2580\u2580\u2580\u2580",
        "",
    };
});
// Rows 6 to 10 of the figure carry the name. The figure is 27 characters wide there, and seven
// letters of five with six gaps make 41, so from column 35 the name ends at 76, inside the 80
// columns the large picture requires.
constexpr size_t LARGE_NAME_LINE = 6;
constexpr size_t LARGE_NAME_COLUMN = 35;
// "quarnel", five rows of five-cell letters.
constexpr auto LARGE_LETTERS = text::pack_texts([] {
    return letter_rows({{
        {" \u2588\u2588\u2588 ", "\u2588   \u2588", "\u2588   \u2588", "\u2588 \u2580\u2584\u2588",
         " \u2588\u2588\u2580\u2584"},
        {"\u2588   \u2588", "\u2588   \u2588", "\u2588   \u2588", "\u2588   \u2588", " \u2588\u2588\u2588 "},
        {" \u2588\u2588\u2588 ", "\u2588   \u2588", "\u2588\u2588\u2588\u2588\u2588", "\u2588   \u2588",
         "\u2588   \u2588"},
        {"\u2588\u2588\u2588\u2588 ", "\u2588   \u2588", "\u2588\u2588\u2588\u2588 ", "\u2588  \u2588 ",
         "\u2588   \u2588"},
        {"\u2588   \u2588", "\u2588\u2588  \u2588", "\u2588 \u2588 \u2588", "\u2588  \u2588\u2588", "\u2588   \u2588"},
        {"\u2588\u2588\u2588\u2588\u2588", "\u2588    ", "\u2588\u2588\u2588\u2588 ", "\u2588    ",
         "\u2588\u2588\u2588\u2588\u2588"},
        {"\u2588    ", "\u2588    ", "\u2588    ", "\u2588    ", "\u2588\u2588\u2588\u2588\u2588"},
    }});
});

constexpr auto SMALL_FIGURE = text::pack_texts([] {
    return std::array<std::string_view, 14>{
        "",
        "         \u2584\u2584",
        "         \u2588\u2588",
        "  \u2584\u2584\u2584\u2584\u2584\u2584\u2584\u2588\u2588\u2584\u2584\u2584\u2584\u2584\u2584\u2584",
        "  \u2588              \u2588",
        "  \u2588     \u2588      \u2588 \u2588",
        "  \u2588              \u2588",
        "  \u2588   \u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580   \u2588",
        "  \u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580\u2580",
        "    \u2590\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u258C",
        "    \u2590\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u258C",
        "     \u2588\u2588      \u2588\u2588",
        "     \u2580\u2580      \u2580\u2580",
        "",
    };
});
// Rows 3 to 7 carry the small name. Seven letters of three with six gaps make 27, so from column
// 23 it ends at 50, inside the 52-column minimum.
constexpr size_t SMALL_NAME_LINE = 3;
constexpr size_t SMALL_NAME_COLUMN = 23;
constexpr auto SMALL_LETTERS = text::pack_texts([] {
    return letter_rows({{
        {"\u2588\u2588\u2588", "\u2588 \u2588", "\u2588 \u2588", "\u2588\u2588\u2588", "  \u2588"},
        {"\u2588 \u2588", "\u2588 \u2588", "\u2588 \u2588", "\u2588 \u2588", "\u2588\u2588\u2588"},
        {"\u2588\u2588\u2588", "\u2588 \u2588", "\u2588\u2588\u2588", "\u2588 \u2588", "\u2588 \u2588"},
        {"\u2588\u2588\u2584", "\u2588 \u2588", "\u2588\u2588\u2580", "\u2588 \u2588", "\u2588 \u2588"},
        {"\u2588\u2580\u2588", "\u2588 \u2588", "\u2588 \u2588", "\u2588 \u2588", "\u2588 \u2588"},
        {"\u2588\u2588\u2588", "\u2588  ", "\u2588\u2588 ", "\u2588  ", "\u2588\u2588\u2588"},
        {"\u2588  ", "\u2588  ", "\u2588  ", "\u2588  ", "\u2588\u2588\u2588"},
    }});
});

// Counts decoded characters, not bytes or terminal cells. The block glyphs take three bytes each,
// so the byte size would give wrong columns.
size_t logo_char_count(std::string_view text)
{
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at += text::utf8_decode_at(text, at).length)
        ++count;
    return count;
}

// The text cut to at most `most` characters.
std::string_view logo_cut_chars(std::string_view text, size_t most)
{
    size_t at = 0;
    // Steps over whole characters, so the cut cannot fall inside a multi-byte glyph; a shorter
    // text comes back complete.
    for (size_t i = 0; i < most && at < text.size(); ++i)
        at += text::utf8_decode_at(text, at).length;
    return text.substr(0, at);
}

// A line already at or past the column is left as it is, so text added next simply follows it.
void logo_pad_to(std::string& line, size_t column)
{
    const size_t chars = logo_char_count(line);
    if (chars < column)
        line.append(column - chars, ' ');
}

// The figure with the name's letters set beside it, one text, each line ended by a line feed.
std::string logo_picture(const auto& figure, size_t name_line, size_t name_column, const auto& letters)
{
    std::string out;
    for (size_t index = 0; index < figure.size(); ++index) {
        std::string line(figure[index]);
        if (index >= name_line && index < name_line + LETTER_ROWS) {
            logo_pad_to(line, name_column);
            for (size_t letter = 0; letter < NAME_LETTERS; ++letter) {
                if (letter > 0)
                    line += ' ';
                line += letters[letter * LETTER_ROWS + index - name_line];
            }
            // Several letter rows end in blanks, the last letter's above all, and these are
            // trimmed so the line ends at its last visible glyph.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
        }
        out += line;
        out += '\n';
    }
    return out;
}

// Put together on the first call and kept until the program ends, so the returned reference stays
// valid and later calls cost nothing.
const std::string& large_picture()
{
    static const std::string text = logo_picture(LARGE_FIGURE, LARGE_NAME_LINE, LARGE_NAME_COLUMN, LARGE_LETTERS);
    return text;
}

const std::string& small_picture()
{
    static const std::string text = logo_picture(SMALL_FIGURE, SMALL_NAME_LINE, SMALL_NAME_COLUMN, SMALL_LETTERS);
    return text;
}

// Keeps what stands before the first " · ", so "1.2 · abc" gives "1.2". Without a separator find
// returns npos and the whole line is kept.
std::string_view logo_version_number(std::string_view version_line)
{
    return version_line.substr(0, version_line.find(" \u00B7 "));
}

// A text set beside one line of the large picture.
struct LogoAnnotation {
    size_t line;
    // The line is filled with spaces to this column before the text is added.
    size_t pad;
    // The limit for the whole line in characters, padding included.
    size_t most;
};
constexpr std::array<LogoAnnotation, 4> ANNOTATIONS = {{{0, 56, 77}, {1, 56, 77}, {2, 56, 77}, {16, 33, 75}}};

std::string_view welcome_mode_role(const FrameRoles& roles, state::PermissionMode mode)
{
    switch (mode) {
    case state::PermissionMode::Ask:
        return roles.role(ThemeRole::Prompt);
    case state::PermissionMode::Auto:
        return roles.role(ThemeRole::Warn);
    case state::PermissionMode::Yolo:
        return roles.role(ThemeRole::Error);
    }
    // Reached only with a value outside the named modes, which is coloured like Ask.
    return roles.role(ThemeRole::Prompt);
}

// Used for the version line, model, account and directory, texts that are not literals of this
// box, so control sequences in them do not reach the terminal as such.
void welcome_push_safe(std::string& line, std::string_view text)
{
    text::push_sanitized_text(text, line);
}

} // namespace

std::string display_path(std::string_view path, std::string_view home)
{
    // Trailing slashes are dropped so that "/home/u/" matches like "/home/u". A lone "/" is kept,
    // which then shortens only the path "/" itself.
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    // The character after the prefix must be a slash or the end. With home "/home/u",
    // "/home/u/src" becomes "~/src" but "/home/u2" stays whole.
    if (!home.empty() && path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/'))
        return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

// Below 52 columns there is no logo, from 52 to 79 the small picture with its text underneath, and
// from 80 the large one with its text alongside.
std::optional<WelcomeLogo> welcome_logo_build(uint16_t columns, std::string_view version_line)
{
    if (columns < 52)
        return std::nullopt;
    const std::string_view version = logo_version_number(version_line);
    const std::string_view tagline = state::translate_ui_text(WELCOME_TAGLINE);
    WelcomeLogo logo;
    logo.style.highlight = true;
    if (columns < 80) {
        const std::string& picture = small_picture();
        logo.text.reserve(picture.size() + 256);
        logo.text += picture;
        std::string line = "  ";
        line += MAKERS_MARK;
        line += " \u00B7 QUARNEL v";
        line += version;
        // The 12 is the width of " · " plus the badge, 3 + 9. The line is measured in terminal
        // cells here, so a 45-cell line gets the badge only from 57 columns.
        if (console::styled_text_width(line) + 12 <= columns) {
            line += " \u00B7 ";
            line += BADGE;
        }
        logo.text += line;
        logo.text += "\n  ";
        logo.text += tagline;
        logo.text += '\n';
        logo.style.spans = {{5, 8, 9}, {5, 15, 16}};
        return logo;
    }
    const std::string& picture = large_picture();
    logo.text.reserve(picture.size() + 256);
    std::string_view rest = picture;
    // Walks the picture line by line; `index` must count each line, annotated or not, because
    // ANNOTATIONS refers to lines by number.
    for (size_t index = 0; !rest.empty(); ++index) {
        const size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const LogoAnnotation* note = nullptr;
        for (const LogoAnnotation& a : ANNOTATIONS)
            if (a.line == index)
                note = &a;
        if (!note) {
            logo.text += line;
            logo.text += '\n';
            continue;
        }
        std::string annotated(line);
        logo_pad_to(annotated, note->pad);
        switch (index) {
        case 0:
            annotated += MAKERS_MARK;
            break;
        case 1:
            annotated += "QUARNEL v";
            annotated += version;
            break;
        case 2:
            annotated += BADGE;
            break;
        default:
            annotated += tagline;
            break;
        }
        logo.text += logo_cut_chars(annotated, note->most);
        logo.text += '\n';
    }
    logo.style.spans = {{8, 11, 14}, {8, 22, 25}};
    return logo;
}

void welcome_logo_draw(app::AppState& state, std::string_view version_line)
{
    std::optional<WelcomeLogo> logo = welcome_logo_build(state.term_cols, version_line);
    // A terminal too narrow for a logo gets no notice, and welcome_screen_draw still adds its box.
    if (logo)
        app::app_push_notice(state, logo->text, logo->style, 0);
}

void welcome_screen_draw(app::AppState& state, std::optional<std::string_view> directory,
                         std::string_view version_line)
{
    welcome_logo_draw(state, version_line);
    const FrameRoles roles = frame_roles(state.theme);
    const std::string_view reset = roles.reset();
    const std::string_view prompt = roles.role(ThemeRole::Prompt);
    const std::string_view dim = roles.role(ThemeRole::Dim);
    const std::string_view code = roles.role(ThemeRole::Code);

    std::string first;
    first += prompt;
    first += "\u256D\u2500";
    first += reset;
    first += ' ';
    first += roles.bold();
    first += roles.role(ThemeRole::Heading);
    first += "quarnel";
    first += reset;
    first += ' ';
    first += code;
    // The box shows the full version line, whereas the logo takes only the number from it.
    welcome_push_safe(first, version_line);
    first += reset;
    first += dim;
    first += " \u00B7 ";
    first += state::translate_ui_text(DESCRIPTION);
    first += reset;

    std::string second;
    second += prompt;
    second += "\u2502 ";
    second += reset;
    second += roles.bold();
    std::string title = state.current_model;
    // The account is added only when it says something new; an empty one or one equal to the model
    // name would leave a dangling or doubled entry.
    if (!state.current_account.empty() && state.current_account != state.current_model)
        title += " \u00B7 " + state.current_account;
    welcome_push_safe(second, title);
    second += reset;
    // Without a permission mode this segment is omitted with its separator, and the directory
    // below is handled the same way.
    if (state.models->permission_mode) {
        const state::PermissionMode mode = state.models->permission_mode->effective();
        second += dim;
        second += " \u00B7 ";
        second += state::translate_ui_text("permissions ");
        second += reset;
        second += welcome_mode_role(roles, mode);
        second += state::permit_mode_word(mode);
        second += reset;
    }
    if (directory) {
        second += dim;
        second += " \u00B7 ";
        second += reset;
        second += code;
        welcome_push_safe(second, *directory);
        second += reset;
    }

    std::string third;
    third += prompt;
    third += "\u2570\u2500";
    third += reset;
    third += ' ';
    third += dim;
    // The key hints depend on whether a sign-in is pending at the moment of drawing; the line is
    // stored as text and does not follow later changes.
    third += state::translate_ui_text(state.frame->sign_in_pending ? WELCOME_KEYS_SIGN_IN : WELCOME_KEYS);
    third += reset;

    // Appended from top to bottom, since the border glyphs of the three lines form one frame. The
    // empty string after them leaves a blank line before whatever follows.
    state.transcript.push_back(std::move(first));
    state.transcript.push_back(std::move(second));
    state.transcript.push_back(std::move(third));
    state.transcript.push_back(std::string());
    state.transcript_started = true;
}

} // namespace quarnel::screen
