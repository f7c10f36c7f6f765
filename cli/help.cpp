/*
 * Lays out the command-line help in English and Russian from the tables of rows and paragraphs.
 * The helpers append to one growing string and share a convention: line_start is the byte offset
 * where the current line begins, while column and width are counted in code points. append_rows
 * places the forms and their descriptions, append_wrapped breaks the words, and the two public
 * functions keep the finished texts for the life of the process.
 */
#include "cli/help.h"

#include <vector>

#include "cli/help_rows.h"

#include <span>
#include <string>
#include <string_view>

namespace quarnel::cli {
namespace {

// Columns of a text on the terminal: one per code point (the help holds no wide characters).
size_t columns(std::string_view text)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "Для" is 6 bytes but 3
    // columns; counting bytes would misalign the Russian text.
    size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// Only ever adds blanks: a line already at or past `column` is left as it is.
void pad_to(std::string& out, size_t line_start, size_t column)
{
    const size_t used = columns(std::string_view(out).substr(line_start));
    if (used < column)
        out.append(column - used, ' ');
}

// Appends the words of `text` from `column` on, wrapping before HELP_WIDTH; the current line
// already reaches `column`. Continuation lines are indented to `column`.
void append_wrapped(std::string& out, size_t line_start, size_t column, std::string_view text)
{
    size_t used = columns(std::string_view(out).substr(line_start));
    bool first_word = true;
    while (!text.empty()) {
        const size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        // Two blanks in a row yield an empty word; skipping it collapses runs of blanks into one.
        if (word.empty())
            continue;
        const size_t width = columns(word);
        // The 1 is the blank before the word. The first word is exempt, so one too wide for the
        // line runs past HELP_WIDTH rather than leaving an empty line above it.
        if (!first_word && used + 1 + width > HELP_WIDTH) {
            out += '\n';
            line_start = out.size();
            out.append(column, ' ');
            // The new line holds nothing but its indent, so the count restarts at `column`, not at
            // 0.
            used = column;
        } else if (!first_word) {
            out += ' ';
            ++used;
        }
        out += word;
        used += width;
        first_word = false;
    }
    // Written even for an empty text; append_rows and build_help rely on each call ending its
    // line.
    out += '\n';
}

void append_rows(std::string& out, std::span<const HelpRow> rows, size_t column, bool russian)
{
    for (const HelpRow& row : rows) {
        size_t line_start = out.size();
        out += "  ";
        out += row.form;
        // The form needs at least one blank before its description.
        if (columns(row.form) + 2 + 1 > column) {
            // With column 10, a 7-column form (2 + 7 + 1 = 10) shares its line with the
            // description, and an 8-column one gets a line of its own. line_start then has to move
            // past the newline, or pad_to would count the form and add too few blanks.
            out += '\n';
            line_start = out.size();
        }
        pad_to(out, line_start, column);
        append_wrapped(out, line_start, column, russian ? row.ru : row.en);
    }
}

std::string build_help(bool russian)
{
    std::string out;
    out += russian ? HELP_TITLE_RU : HELP_TITLE_EN;
    out += "\n\n";
    out += russian ? "Использование:\n" : "Usage:\n";
    append_rows(out, help_usage_rows(), HELP_USAGE_COLUMN, russian);
    out += russian ? "\nПараметры:\n" : "\nOptions:\n";
    append_rows(out, help_option_rows(), HELP_OPTIONS_COLUMN, russian);
    for (const HelpParagraph& paragraph : help_paragraphs()) {
        // The text before has ended its line, so this newline makes the blank line between
        // paragraphs.
        out += '\n';
        append_wrapped(out, out.size(), 0, russian ? paragraph.ru : paragraph.en);
    }
    return out;
}

// The account commands' rows of the whole help, under its "Usage:" heading.
std::string build_account_help(bool russian)
{
    std::vector<HelpRow> rows;
    // Rows are picked by how their form begins, so a new account command appears here only if it
    // matches one of these prefixes.
    for (const HelpRow& row : help_usage_rows())
        if (row.form.starts_with("quarnel login") || row.form.starts_with("quarnel logout") ||
            row.form.starts_with("quarnel auth"))
            rows.push_back(row);
    std::string out = russian ? "Использование:\n" : "Usage:\n";
    append_rows(out, rows, HELP_USAGE_COLUMN, russian);
    return out;
}

} // namespace

const std::string& account_help_text(state::UiLanguage language)
{
    // Both languages are built on the first call, and C++ makes that initialization thread-safe.
    // The returned reference stays valid until the program exits.
    static const std::string english = build_account_help(false);
    static const std::string russian = build_account_help(true);
    return language == state::UiLanguage::Russian ? russian : english;
}

const std::string& help_text(state::UiLanguage language)
{
    static const std::string english = build_help(false);
    static const std::string russian = build_help(true);
    switch (language) {
    case state::UiLanguage::English: return english;
    case state::UiLanguage::Russian: return russian;
    }
    // Reached only with a value outside the enumerators; the switch has no default, which lets a
    // compiler warn about a language added without a case.
    return english;
}

} // namespace quarnel::cli
