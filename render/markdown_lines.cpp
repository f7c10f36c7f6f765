// render/markdown_lines.cpp: the kinds of one markdown line (quotes and callouts, the agent's
// labels, headings, rules, list items, paragraphs), code lines and recap items.

#include <algorithm>

#include "render/inline_spans.h"
#include "render/markdown.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/unicode_alnum.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::render {
namespace {

// Decides what kind of line a markdown source line is and writes it styled. The line is split into
// indentation and body, then tried as quote, label, heading and rule, with list item or paragraph
// as the fallback; a kind that declines has written nothing, so the next can start on an untouched
// `out`. The callout state is the one thing carried between lines: a tagged quote line sets it,
// later quote lines read it, and a line of another kind ends it. Text goes out through the inline
// renderer or, for labels and unhighlighted code, through the sanitizer alone.
constexpr uint64_t RULE_MAX_CELLS = 80;

// The rest begins with the word: those bytes, then the end or a character that is neither
// alphanumeric nor '_'.
bool starts_with_word(std::string_view rest, std::string_view word)
{
    if (!rest.starts_with(word))
        return false;
    if (rest.size() == word.size())
        return true;
    if (rest[word.size()] == '_')
        return false;
    // Decoded as a whole character so that a non-ASCII letter also continues the word: "done." and
    // "done" match, "doneé" does not. A byte that is not valid UTF-8 counts as a boundary.
    const text::Utf8Step step = text::utf8_decode_at(rest, word.size());
    return !(step.valid && text::unicode_is_alphanumeric(step.code_point));
}

// Whether the text starts with the tag (ASCII case-blind) followed by the end or white space.
bool starts_with_tag(std::string_view content, std::string_view tag)
{
    if (!text::ascii_starts_with_nocase(content, tag))
        return false;
    if (content.size() == tag.size())
        return true;
    // Stricter than the word test: punctuation or an invalid byte right after the tag rejects it,
    // so "[!recap]x" is ordinary quote text.
    const text::Utf8Step step = text::utf8_decode_at(content, tag.size());
    return step.valid && text::is_unicode_white_space(step.code_point);
}

void push_bars(std::string& out, size_t levels)
{
    // markdown_line_hang looks for this same bar and space, and counts two cells for each, when it
    // opens continuation rows; a change of glyph has to be made in both places.
    for (size_t i = 0; i < levels; ++i)
        out += "\u2502 ";
}

void render_quote(std::string_view indentation, std::string_view body, CalloutState& callout,
                  const StyleRoles& roles, std::string& out)
{
    size_t levels = 0;
    size_t pos = 0;
    // Each '>' is one level and takes at most one space with it, so "> > hi" and ">>hi" both give
    // two levels and the text "hi".
    while (pos < body.size() && body[pos] == '>') {
        ++levels;
        ++pos;
        if (pos < body.size() && body[pos] == ' ')
            ++pos;
    }
    text::push_sanitized_text(indentation, out);
    const std::string_view content = text::trim_unicode_white_space_start(body.substr(pos));

    constexpr std::string_view RECAP_TAG = "[!recap]";
    constexpr std::string_view CONTEXT_TAG = "[!context]";
    const bool recap = starts_with_tag(content, RECAP_TAG);
    if (recap || starts_with_tag(content, CONTEXT_TAG)) {
        // Stays set for the quote lines that follow, which carry no tag of their own;
        // markdown_render_line clears it at the first line that is not a quote.
        callout = recap ? CalloutState::Recap : CalloutState::Context;
        out += recap ? roles.dim : roles.heading;
        push_bars(out, levels);
        // A recap has dim bars, so its title needs the heading style switched on here; a context
        // callout already drew its bars in that style.
        if (recap)
            out += roles.heading;
        out += roles.bold();
        out += state::translate_ui_text(recap ? "Recap" : "Context");
        out += roles.reset;
        const std::string_view rest =
            text::trim_unicode_white_space(content.substr(recap ? RECAP_TAG.size() : CONTEXT_TAG.size()));
        if (rest.empty())
            return;
        out += " \u00B7 ";
        if (recap)
            markdown_render_recap_item(rest, roles, out);
        else
            markdown_render_inline(rest, roles, out);
        return;
    }
    // Untagged quote lines take their look from the callout above them: heading-coloured bars
    // inside a context, dim ones in a recap or a plain quote.
    out += callout == CalloutState::Context ? roles.heading : roles.dim;
    push_bars(out, levels);
    out += roles.reset;
    if (callout == CalloutState::Recap)
        markdown_render_recap_item(content, roles, out);
    else
        markdown_render_inline(content, roles, out);
}

// The label and text styles of the agent's own line kinds; GOAL and ULTRA pick their label
// style by the first word.
bool render_label(std::string_view indentation, std::string_view body, const StyleRoles& roles, std::string& out)
{
    constexpr auto LABELS = text::pack_texts([] {
        return std::to_array<std::string_view>({"HYPOTHESIS:", "RESULT:", "GOAL:", "CHECK:", "ULTRA:"});
    });
    // Case-sensitive and with the colon included, so "Result: 3" and "RESULT 3" remain ordinary
    // text.
    const auto found = std::find_if(std::begin(LABELS), std::end(LABELS),
                                    [&](std::string_view label) { return body.starts_with(label); });
    if (found == std::end(LABELS))
        return false;
    const std::string_view label = *found;
    const std::string_view rest = text::trim_unicode_white_space_start(body.substr(label.size()));
    std::string_view label_style;
    std::string_view text_style = roles.heading;
    if (label == "HYPOTHESIS:") {
        label_style = roles.warn;
    } else if (label == "RESULT:") {
        label_style = roles.added;
    } else if (label == "GOAL:") {
        // Only the first word counts: "GOAL: done, all pass" gets the added style, "GOAL: blocked"
        // the error style, and "GOAL: not done" the heading style.
        label_style = starts_with_word(rest, "done")      ? roles.added
                      : starts_with_word(rest, "blocked") ? roles.error
                                                          : roles.heading;
    } else if (label == "CHECK:") {
        label_style = roles.heading;
        text_style = roles.code;
    } else {
        label_style = starts_with_word(rest, "done") ? roles.added : roles.heading;
        text_style = label_style;
    }
    text::push_sanitized_text(indentation, out);
    out += roles.bold();
    out += label_style;
    out += label;
    out += roles.reset;
    if (rest.empty())
        return true;
    out += ' ';
    out += text_style;
    // Sanitized but not parsed as inline markup, so asterisks or backticks in a label's text are
    // shown as typed.
    text::push_sanitized_text(rest, out);
    out += roles.reset;
    return true;
}

bool render_heading(std::string_view indentation, std::string_view body, const StyleRoles& roles, std::string& out)
{
    size_t marks = 0;
    while (marks < body.size() && body[marks] == '#')
        ++marks;
    // One to six marks make a heading, and the check below wants a space, a tab or the end after
    // them: "## Plan" and a bare "#" qualify, "#tag" and seven marks do not.
    if (marks == 0 || marks > 6)
        return false;
    if (marks < body.size() && body[marks] != ' ' && body[marks] != '\t')
        return false;
    text::push_sanitized_text(indentation, out);
    out += roles.heading;
    markdown_render_inline(text::trim_unicode_white_space_start(body.substr(marks)), roles, out);
    out += roles.reset;
    return true;
}

bool render_rule(std::string_view body, const StyleRoles& roles, uint64_t width, std::string& out)
{
    const std::string_view trimmed = text::trim_unicode_white_space_end(body);
    if (trimmed.empty())
        return false;
    const char mark = trimmed[0];
    if (mark != '*' && mark != '-' && mark != '_')
        return false;
    size_t count = 0;
    // Spaces may stand between the marks but no other character may, so "- - -" is a rule while
    // "--- x" and "-*-" are not. This is why rules are tried before list items: "- - -" would
    // otherwise become a bullet.
    for (char c : trimmed) {
        if (c == mark)
            ++count;
        else if (c != ' ')
            return false;
    }
    if (count < 3)
        return false;
    out += roles.dim;
    // The width is capped: 200 columns draw 80 cells, 60 columns draw 60.
    for (uint64_t i = 0; i < std::min(width, RULE_MAX_CELLS); ++i)
        out += "\u2500";
    out += roles.reset;
    return true;
}

void render_item_or_paragraph(std::string_view indentation, std::string_view body, const StyleRoles& roles,
                              std::string& out)
{
    text::push_sanitized_text(indentation, out);
    if (body.size() >= 2 && (body[0] == '-' || body[0] == '*' || body[0] == '+') && body[1] == ' ') {
        const size_t depth = indentation.size();
        // Nesting is judged by the indentation's byte count: 0 or 1 gives the first bullet, 2 or 3
        // the second, 4 and more the third. markdown_line_hang recognises these bullets, and the
        // boxes below, by the same glyphs to align wrapped rows.
        out += depth <= 1 ? "\u2022 " : depth <= 3 ? "\u25E6 " : "\u25AA ";
        std::string_view rest = body.substr(2);
        // The space after the bracket is part of the match, so "- [ ]" with nothing behind it
        // keeps its brackets as text.
        if (rest.size() >= 4 && rest.starts_with("[ ] ")) {
            out += "\u25CB ";
            rest.remove_prefix(4);
        } else if (rest.size() >= 4 && (rest.starts_with("[x] ") || rest.starts_with("[X] "))) {
            out += "\u25CF ";
            rest.remove_prefix(4);
        }
        markdown_render_inline(rest, roles, out);
        return;
    }
    markdown_render_inline(body, roles, out);
}

// Finds the first of two separators; answers its position and which matched.
struct Found {
    size_t at = std::string_view::npos;
    std::string_view text;
};

Found find_either(std::string_view text, std::string_view first, std::string_view second)
{
    // The first separator wins wherever it stands; the second is searched for only when the first
    // is absent.
    if (const size_t at = text.find(first); at != std::string_view::npos)
        return {at, first};
    if (const size_t at = text.find(second); at != std::string_view::npos)
        return {at, second};
    return {};
}

} // namespace

void markdown_render_line(std::string_view line, CalloutState& callout, const StyleRoles& roles, uint64_t width,
                          std::string& out)
{
    const std::string_view body = text::trim_unicode_white_space_start(line);
    // `body` is a suffix of `line`, so the difference in size is exactly the white space trimmed
    // from the front.
    const std::string_view indentation = line.substr(0, line.size() - body.size());
    if (body.starts_with('>')) {
        render_quote(indentation, body, callout, roles, out);
        return;
    }
    // A blank line comes through here too, so it ends a callout; it then falls to the paragraph
    // case and writes just its indentation.
    callout = CalloutState::None;
    if (render_label(indentation, body, roles, out))
        return;
    if (render_heading(indentation, body, roles, out))
        return;
    if (render_rule(body, roles, width, out))
        return;
    render_item_or_paragraph(indentation, body, roles, out);
}

void markdown_render_code_line(std::string_view line, const HighlightLanguage* language, HighlightState& state,
                               const StyleRoles& roles, std::string& out)
{
    out += roles.dim;
    out += "\u2502 ";
    out += roles.reset;
    out += roles.code;
    // The code style is passed along as the base style for the highlighter; without a known
    // language the whole line keeps the one set above.
    if (language != nullptr)
        highlight_code_line(line, *language, state, roles, roles.code, out);
    else
        text::push_sanitized_text(line, out);
    out += roles.reset;
}

void markdown_render_recap_item(std::string_view text, const StyleRoles& roles, std::string& out)
{
    constexpr std::string_view FOUND = "\u2713 Found:";
    constexpr std::string_view FOUND_RU = "\u2713 \u041D\u0430\u0439\u0434\u0435\u043D\u043E:";
    constexpr std::string_view NEXT = "\u2192 Next:";
    constexpr std::string_view NEXT_RU = "\u2192 \u0414\u0430\u043B\u044C\u0448\u0435:";
    // Sizes in UTF-8 bytes, since labels are cut off by byte count: the check mark takes 3, the
    // space 1 and "Found:" 6, which makes 10; each Cyrillic letter takes 2.
    static_assert(FOUND.size() == 10 && FOUND_RU.size() == 19 && NEXT.size() == 9 && NEXT_RU.size() == 17);

    const bool found_en = text.starts_with(FOUND);
    if (found_en || text.starts_with(FOUND_RU)) {
        const std::string_view label = found_en ? FOUND : FOUND_RU;
        out += roles.added;
        out += roles.bold();
        out += label;
        out += roles.reset;
        const std::string_view rest = text.substr(label.size());
        // Both languages are searched whichever one the opening label used. In "✓ Found: a → Next:
        // b" the rest is " a → Next: b" and the separator is at 2, leaving " a" before it and " b"
        // after it.
        const Found separator = find_either(rest, " \u2192 Next:", " \u2192 \u0414\u0430\u043B\u044C\u0448\u0435:");
        if (separator.at == std::string_view::npos) {
            markdown_render_inline(rest, roles, out);
            return;
        }
        markdown_render_inline(rest.substr(0, separator.at), roles, out);
        out += ' ';
        out += roles.prompt;
        out += roles.bold();
        // The separator's leading space was needed for the match but is written above, before the
        // style starts, so it is skipped here.
        out += separator.text.substr(1);
        out += roles.reset;
        markdown_render_inline(rest.substr(separator.at + separator.text.size()), roles, out);
        return;
    }
    const bool next_en = text.starts_with(NEXT);
    if (next_en || text.starts_with(NEXT_RU)) {
        const std::string_view label = next_en ? NEXT : NEXT_RU;
        out += roles.prompt;
        out += roles.bold();
        out += label;
        out += roles.reset;
        markdown_render_inline(text.substr(label.size()), roles, out);
        return;
    }
    markdown_render_inline(text, roles, out);
}

} // namespace quarnel::render
