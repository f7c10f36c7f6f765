// transcript/recap_block.cpp: the recap is rendered by a renderer of its own at the block's width,
// then each rendered line is folded into rows that reopen the styles in force where they start.
#include "transcript/recap_block.h"

#include <algorithm>

#include "app/notes_digest.h"
#include "console/fold.h"
#include "render/markdown.h"
#include "render/notecard.h"
#include "render/squash_whitespace.h"
#include "render/theme/theme.h"
#include "render/style_roles.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/lines.h"
#include "text/white_space.h"
#include "transcript/stream_lines.h"

namespace quarnel::transcript {

namespace {

// Shows the answer of a running recap request and then offers it as a note card. The entry point
// first checks the request and ends its running state, then takes over the session title, renders
// the markdown and pushes a header, the folded rows and a closing corner. The card comes last and
// is built from the recap's source text, not from the rendered rows; when it is not wanted or
// cannot be built, the block already on screen is unaffected.
constexpr uint64_t BLOCK_WIDTH_LEAST = 8;

void push_rows(app::AppState& state, std::string_view line, uint64_t width)
{
    const render::Theme& theme = state.theme;
    const std::string& dim = theme.role(render::ThemeRole::Dim);
    size_t start = 0;
    // The body runs once even for an empty line, which gives a blank line inside the block its
    // bare bar.
    do {
        const console::FoldBreak cut = console::fold_find_break(line, start, width);
        const std::string_view piece = line.substr(start, cut.end - start);
        std::string row = dim;
        row += piece.empty() ? "\u2502" : "\u2502 ";
        row += theme.reset;
        // The reset after the bar ends every style, so those opened earlier in the line are
        // written again before the piece.
        console::fold_collect_escapes(line, start, row);
        row += piece;
        // The whole row is searched, not only the piece, so styles carried over from an earlier
        // row are ended as well. Without colours or escapes no reset is added.
        if (row.find('\x1b') != std::string::npos)
            row += theme.reset;
        transcript_push_line(state, std::move(row));
        // When the break search does not advance, the jump to the end of the line stops the loop.
        start = cut.next > start ? cut.next : line.size();
    } while (start < line.size());
}

// The card's brief: the recap's first line that holds words once its marks are skipped and does
// not repeat the title.
std::string recap_card_brief(std::string_view text, std::string_view title_line)
{
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Leading marks are removed before the comparison, so a heading that repeats the title is
        // recognised. With the title "Parser fix" and the text "# Parser fix\n- Tests pass", the
        // brief is "Tests pass".
        while (!line.empty() && std::string_view(" \t#*->").find(line.front()) != std::string_view::npos)
            line.remove_prefix(1);
        line = text::trim_unicode_white_space(line);
        if (!line.empty() && line != title_line)
            return render::squash_whitespace(line, 140);
        start = end + 1;
    }
    // No line was left to use, so the title itself becomes the brief.
    return render::squash_whitespace(title_line, 140);
}

// Inside drovik the recap also goes to the terminal's notes column, titled in the language the
// recap is written in; whatever card was being prepared gives way to it.
void recap_note_card_queue(app::AppState& state, std::string_view title, std::string_view title_line,
                           std::string_view text, app::Instant now)
{
    if (!state.drovik_fullscreen || state.settings.notes == state::NotesMode::Off)
        return;
    const std::string_view recap = text::trim_unicode_white_space(text);
    if (recap.empty() && text::trim_unicode_white_space(title).empty())
        return;
    // Both requests are dropped before the card is built, so they stay dropped even if the build
    // gives nothing.
    state.note_distill_request.reset();
    state.pending_distill.reset();
    const bool russian = render::text_has_cyrillic(recap) || render::text_has_cyrillic(title);
    const std::string_view card_title = russian ? "\u0421\u0432\u043E\u0434\u043A\u0430 \u0441\u0435\u0441\u0441\u0438\u0438"
                                                : "Session recap";
    // An empty recap is replaced by the title as the card's text; the check above has made sure
    // that at least one of them has words.
    const std::optional<render::NoteCard> built =
        render::notecard_build(card_title, recap_card_brief(recap, title_line), recap.empty() ? title : text,
                               std::nullopt, 0, render::theme_palette_resolve(state.theme_config).light(), "");
    if (!built)
        return;
    // The time is recorded only once a card exists; the early returns leave the earlier value in
    // place.
    state.notes_last_card_at = now;
    app::note_card_queue(state, app::NoteCard{built->title, built->brief, {}, built->markdown, false, false});
}

} // namespace

void recap_block_show(app::AppState& state, uint64_t request, std::string_view title, std::string_view text,
                      app::Instant now)
{
    // An answer to a superseded request is ignored, and so is a second answer to the same one,
    // because the flag is cleared just below.
    if (!state.recap_running || request != state.recap_request)
        return;
    state.recap_running = false;
    // The flash text is left alone while it has a deadline or follow-ups are running, since it may
    // then not belong to the recap.
    if (!state.flash_deadline && !state.followups_running)
        state.flash_text.clear();
    const std::string_view title_line = text::first_text_line(title);
    // A title without a first line keeps the session title as it was. Otherwise the old one is
    // cleared first, because the sanitizer appends to its target.
    if (!title_line.empty()) {
        state.session_title.clear();
        text::push_sanitized_text(title_line, state.session_title);
    }

    const render::Theme& theme = state.theme;
    const std::string& dim = theme.role(render::ThemeRole::Dim);
    const std::string& heading = theme.role(render::ThemeRole::Heading);
    // The bar and its space take 2 cells. A content width of 100 gives 98; a width of 2 or less
    // gives 0, which is raised to the least width of 8.
    const uint64_t width = std::max<uint64_t>(state.content_width > 2 ? state.content_width - 2u : 0u,
                                              BLOCK_WIDTH_LEAST);
    render::MarkdownRenderer renderer = render::markdown_renderer_new(render::style_roles_from_theme(theme), width);
    render::markdown_feed(renderer, text::trim_unicode_white_space(text));
    render::markdown_feed(renderer, "\n");
    render::markdown_finish(renderer);
    while (!renderer.lines.empty() && text::trim_unicode_white_space(renderer.lines.back()).empty())
        renderer.lines.pop_back();

    // A separating line is added only when the last line has content, so the block neither opens
    // an empty transcript with a blank line nor doubles an existing one.
    if (!state.transcript.empty() && !state.transcript.back().empty())
        transcript_push_line(state, std::string());
    // Bold is a fixed escape outside the theme's roles, so it is written only when colours are on.
    std::string header = dim + "\u256D\u2500 " + heading + std::string(theme.colour_on() ? "\x1b[1m" : "");
    header += state::translate_ui_text("recap");
    header += theme.reset;
    if (!title_line.empty()) {
        // The reset after the first word ended its styles, so the separator and the title open
        // theirs again.
        header += dim + " \u00B7 " + heading;
        text::push_sanitized_text(title_line, header);
        header += theme.reset;
    }
    transcript_push_line(state, std::move(header));
    for (const std::string& line : renderer.lines)
        push_rows(state, line, width);
    transcript_push_line(state, dim + "\u2570\u2500" + theme.reset);
    recap_note_card_queue(state, title, title_line, text, now);
}

} // namespace quarnel::transcript
