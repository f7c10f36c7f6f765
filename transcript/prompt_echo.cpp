// transcript/prompt_echo.cpp: every builder wraps with the styled-line break search of the
// console, so escape sequences take no width and colours carry over a break.
#include "transcript/prompt_echo.h"
#include "transcript/letter_lines.h"

#include "agent/turn_signature.h"
#include "app/app_state.h"
#include "app/attachment_chips.h"
#include "app/stream_state.h"
#include "console/fold.h"
#include "console/width.h"
#include "render/markdown.h"
#include "render/style_roles.h"
#include "render/text_fit.h"
#include "render/transcript_log.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/stream_lines.h"

namespace quarnel::transcript {

namespace {

// Turns texts into transcript rows, each pushed as a finished line with its own bar or indent.
// Wrapping goes through one helper that hands every row to a callback together with its byte
// offset; the quotation block uses that offset to reopen the colours in force at that point. A
// signed answer chains the others: header, quoted block, signature line. Echoing a prompt also
// writes the log and updates the stream's message state, while the suffix and label builders only
// append to the caller's string.
constexpr uint8_t STYLE_BAND = 7;
constexpr std::string_view BAR = "\xe2\x96\x8c ";     // "▌ "
constexpr std::string_view QUOTE_BAR = "\xe2\x94\x83"; // "┃"

// Calls `piece` for each row of the line at the width (one empty row for an empty line).
template <class Piece>
void fold_each(std::string_view line, uint64_t width, Piece piece)
{
    // The loop below would not run for an empty line, so it is handed on here; this keeps blank
    // lines of a message visible as rows.
    if (line.empty()) {
        piece(line, size_t(0));
        return;
    }
    size_t start = 0;
    while (start < line.size()) {
        const console::FoldBreak cut = console::fold_find_break(line, start, width);
        // The row stops at `cut.end` but the next one starts at `cut.next`, so bytes between the
        // two are not shown.
        piece(line.substr(start, cut.end - start), start);
        // A break that does not move forward ends the loop, which would otherwise repeat the same
        // row forever.
        if (cut.next <= start)
            break;
        start = cut.next;
    }
}

} // namespace

void prompt_echo(app::AppState& state, std::string_view text)
{
    render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, text);
    state.stream->recent_commands.clear();
    state.stream->person_message = true;
    state.stream->person_messages += 1;
    state.hint_counter += 1;
    const app::Theme& theme = state.theme;
    // A content width of zero falls back to the terminal's columns.
    const uint64_t columns = state.content_width != 0 ? state.content_width : state.term_cols;
    // The bar takes 2 cells. The comparison comes before the subtraction because the values are
    // unsigned: 80 columns give 78, while 1 column gives 0, raised to 8.
    const uint64_t width = std::max<uint64_t>(8, columns > 2 ? columns - 2 : 0);
    std::string head;
    head += theme.styles[STYLE_BAND];
    head += theme.styles[STYLE_PERSON];
    head += BAR;
    head += theme.reset;
    // The reset that ends the bar's own style also ends the band, so the band is opened again for
    // the text.
    head += theme.styles[STYLE_BAND];
    // The bold code is a fixed escape and not part of the theme. It is added only when the theme
    // has a reset to end it, which keeps output without colours free of escapes.
    if (!theme.reset.empty())
        head += SGR_BOLD;
    size_t begin = 0;
    // The loop also handles the piece after the last line feed: "a\n" gives two rows, and an empty
    // message one row with just the bar.
    for (;;) {
        const size_t newline = text.find('\n', begin);
        const std::string_view raw = text.substr(begin, newline == std::string_view::npos ? text.npos : newline - begin);
        std::string safe;
        // Sanitizing comes before folding, so that breaks are found in the text that is really
        // shown.
        text::push_sanitized_text(raw, safe);
        fold_each(safe, width, [&](std::string_view piece, size_t) {
            std::string line = head;
            line += piece;
            line += theme.reset;
            transcript_push_line(state, std::move(line));
        });
        if (newline == std::string_view::npos)
            break;
        begin = newline + 1;
    }
}

void attachments_echo(app::AppState& state, const std::vector<std::string>& paths)
{
    const app::Theme& theme = state.theme;
    for (const std::string& path : paths) {
        std::string line;
        line += theme.styles[STYLE_BAND];
        line += theme.styles[STYLE_PERSON];
        line += BAR;
        line += theme.reset;
        line += theme.styles[STYLE_BAND];
        line += app::attachment_chip_of(state, path).echo_label;
        line += theme.reset;
        transcript_push_line(state, std::move(line));
    }
}

void fold_line_push(app::AppState& state, const FoldStyle& fold, std::string_view text)
{
    const app::Theme& theme = state.theme;
    // The width is counted in cells, not bytes: "┗ " is 4 bytes long but indents later rows by 2
    // spaces.
    const uint64_t prefix_width = console::styled_text_width(fold.prefix);
    const uint64_t columns = state.content_width != 0 ? state.content_width : state.term_cols;
    const uint64_t width = columns < prefix_width ? 8 : std::max<uint64_t>(8, columns - prefix_width);
    std::string head = styled_line(theme, fold.style, fold.prefix);
    if (text.empty()) {
        transcript_push_line(state, std::move(head));
        return;
    }
    bool first = true;
    fold_each(text, width, [&](std::string_view piece, size_t) {
        std::string line = first ? head : std::string(prefix_width, ' ');
        first = false;
        line += theme.styles[STYLE_DIM];
        if (!theme.reset.empty())
            line += SGR_ITALIC;
        line += piece;
        line += theme.reset;
        transcript_push_line(state, std::move(line));
    });
}

void signature_line_render(app::AppState& state, const std::optional<agent::TurnSignature>& signature)
{
    if (!signature) {
        fold_line_push(state, FoldStyle{}, "");
        return;
    }
    std::string text;
    // One non-zero count is enough for the full form. Otherwise a shorter text is put together
    // part by part, where 1500 ms is shown and 999 ms is left out.
    if (signature->input != 0 || signature->output != 0 || signature->thinking != 0) {
        text = agent::turn_signature_format(*signature);
    } else {
        agent::model_chain_format(signature->models, text);
        if (signature->duration_ms >= 1000) {
            agent::signature_separator(text);
            agent::duration_short_format(signature->duration_ms, text);
        }
        agent::signature_cache_part(signature->request, text);
        agent::signature_cost_part(*signature, text);
    }
    fold_line_push(state, FoldStyle{}, text);
}

void quoted_block_render(app::AppState& state, std::string_view text)
{
    const app::Theme& theme = state.theme;
    const uint64_t columns = state.content_width != 0 ? state.content_width : state.term_cols;
    const uint64_t width = std::max<uint64_t>(8, columns > 2 ? columns - 2 : 0);
    // A renderer of its own: the text, one line feed, the stream finished.
    render::MarkdownRenderer renderer = render::markdown_renderer_new(render::style_roles_from_theme(theme), width);
    render::markdown_feed(renderer, text);
    render::markdown_feed(renderer, "\n");
    render::markdown_finish(renderer);
    std::vector<std::string> rendered = std::move(renderer.lines);
    // Blank lines at the end are dropped so that the bar stops at the last words; a text that
    // renders to nothing but blanks draws no rows.
    while (!rendered.empty() && text::trim_unicode_white_space(rendered.back()).empty())
        rendered.pop_back();
    for (const std::string& line : rendered) {
        fold_each(line, width, [&](std::string_view piece, size_t start) {
            std::string out = theme.styles[STYLE_QUOTE];
            out += QUOTE_BAR;
            if (!piece.empty())
                out.push_back(' ');
            out += theme.reset;
            // The reset after the bar has ended all styles, so those opened earlier in the line
            // are written again. Bold text that wraps thus stays bold on its second row.
            console::fold_collect_escapes(line, start, out);
            out += piece;
            if (piece.find('\x1b') != std::string_view::npos)
                out += theme.reset;
            transcript_push_line(state, std::move(out));
        });
    }
}

void signed_answer_render(app::AppState& state, std::string_view label, std::string_view text,
                          const std::optional<agent::TurnSignature>& signature)
{
    transcript_push_blank(state);
    std::string safe;
    text::push_sanitized_text(label, safe);
    transcript_push_line(state, diamond_line(state, safe));
    quoted_block_render(state, text);
    signature_line_render(state, signature);
}

void quoted_question_suffix(std::string_view text, std::string& out)
{
    out += " \xc2\xb7 \xc2\xab"; // " · «"
    std::string safe;
    text::push_sanitized_text(text, safe);
    size_t at = 0;
    size_t count = 0;
    // The limit counts decoded characters, not bytes: 40 Cyrillic letters move `at` to 80.
    while (at < safe.size() && count < 40) {
        at += text::utf8_decode_at(safe, at).length;
        ++count;
    }
    // A sequence cut off at the end of the text could carry `at` past it, so it is clamped before
    // the append.
    at = std::min(at, safe.size());
    out.append(safe, 0, at);
    // Exactly 40 characters get no ellipsis; with 41, the first 40 are followed by one.
    if (at < safe.size())
        out += "\xe2\x80\xa6";
    out += "\xc2\xbb"; // "»"
}

void council_label(uint64_t seats, std::string_view question, std::string& out)
{
    // Untranslated, 3 seats and the question "Why?" append "council 3 models · «Why?»".
    out += state::translate_ui_text("council ");
    out += std::to_string(seats);
    out += ' ';
    out += state::translate_ui_text("models");
    quoted_question_suffix(question, out);
}

} // namespace quarnel::transcript
