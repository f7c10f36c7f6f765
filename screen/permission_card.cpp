// screen/permission_card.cpp: laying out and drawing the permission question's card.
#include "screen/permission_card.h"

#include <algorithm>

#include "console/fold.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "screen/live_rows.h"
#include "state/lang/lang.h"
#include "text/packed_texts.h"

namespace quarnel::screen {

namespace {

// Lays out the pending permission question as lines under the transcript. Each line starts with
// the same two-cell gutter, so the texts are fitted to what is left of the width. The question and
// explanation are folded first, because their row counts decide how much of the question can show.
// Then question, checker line, explanation, details, answers and key line are appended in that
// order. The application state is read and not changed.
constexpr std::string_view GUTTER = "\xE2\x96\x8C ";
constexpr uint64_t QUESTION_ROWS_MAX = 6;

std::string& card_line(const app::Theme& theme, render::FrameLines& lines)
{
    // The style is reset after the gutter, so each caller starts from plain text and adds its own
    // role. Appending to the returned reference writes into the frame itself.
    std::string& line = render::frame_next_line(lines);
    line += role(theme, ROLE_PROMPT);
    line += GUTTER;
    line += theme.reset;
    return line;
}

std::vector<std::string> wrapped(std::string_view text, uint64_t width)
{
    // An empty text takes no rows, so a card without an explanation shows no blank line for it.
    if (text.empty())
        return {};
    return console::fold_line_rows(text, width);
}

std::string_view key_hint(bool refused, size_t options)
{
    static constexpr auto REFUSED = text::pack_texts([] {
        return std::to_array<std::string_view>({
            "  y/1-2/Enter \xE2\x80\x94 choose \xC2\xB7 Esc \xE2\x80\x94 keep refused \xC2\xB7 words + Enter "
            "\xE2\x80\x94 tell the model",
            "  y/1-3/Enter \xE2\x80\x94 choose \xC2\xB7 Esc \xE2\x80\x94 keep refused \xC2\xB7 words + Enter "
            "\xE2\x80\x94 tell the model",
            "  y/1-4/Enter \xE2\x80\x94 choose \xC2\xB7 Esc \xE2\x80\x94 keep refused \xC2\xB7 words + Enter "
            "\xE2\x80\x94 tell the model",
            "  y/1-5/Enter \xE2\x80\x94 choose \xC2\xB7 Esc \xE2\x80\x94 keep refused \xC2\xB7 words + Enter "
            "\xE2\x80\x94 tell the model",
        });
    });
    static constexpr auto ASKED = text::pack_texts([] {
        return std::to_array<std::string_view>({
            "  y/1-2/Enter \xE2\x80\x94 choose \xC2\xB7 Esc \xE2\x80\x94 deny \xC2\xB7 words + Enter \xE2\x80\x94 deny "
            "with a reason",
            "  y/1-3/Enter \xE2\x80\x94 choose \xC2\xB7 Esc \xE2\x80\x94 deny \xC2\xB7 words + Enter \xE2\x80\x94 deny "
            "with a reason",
            "  y/1-4/Enter \xE2\x80\x94 choose \xC2\xB7 Esc \xE2\x80\x94 deny \xC2\xB7 words + Enter \xE2\x80\x94 deny "
            "with a reason",
            "  y/1-5/Enter \xE2\x80\x94 choose \xC2\xB7 Esc \xE2\x80\x94 deny \xC2\xB7 words + Enter \xE2\x80\x94 deny "
            "with a reason",
        });
    });
    // Two to five answers map to entries 0 to 3; fewer use the first text and more use the last,
    // matching the answers below, where only the first five get a number. Each count has a full
    // line because the whole text is handed to the translation.
    const size_t index = std::clamp<size_t>(options, 2, 5) - 2;
    return state::translate_ui_text(refused ? REFUSED[index] : ASKED[index]);
}

// A styled row cut to the width, closed with a reset when it holds a style.
void push_styled_row(std::string_view row, uint64_t width, std::string& line)
{
    const console::StyledPrefix fit = console::styled_prefix_fit(row, width);
    line += fit.text;
    // The cut may drop the row's own closing sequence, which would let its style run on; a row
    // without an escape needs no reset.
    if (fit.text.find('\x1b') != std::string_view::npos)
        line += "\x1b[0m";
}

void details_draw(const app::AppState& state, const app::PermissionCard& card, uint64_t width,
                  render::FrameLines& lines)
{
    const app::Theme& theme = state.theme;
    // Without full rows the folded ones serve for both, so an expanded card still shows details.
    const std::vector<std::string>& whole = card.full_rows.empty() ? card.rows : card.full_rows;
    if (!card.expanded || whole.empty()) {
        for (const std::string& row : card.rows)
            push_styled_row(row, width, card_line(theme, lines));
        return;
    }
    const uint64_t rest = app::permission_card_height(card, width, state.term_rows);
    // With 40 terminal rows and a rest of 12, 40 - 12 - 7 = 21 rows show; a small terminal still
    // gets one.
    const uint64_t visible = std::max<uint64_t>(state.term_rows > rest + 7 ? state.term_rows - rest - 7 : 0, 1);
    const uint64_t total = whole.size();
    const uint64_t shown = std::min(visible, total);
    // The scroll is limited only for drawing, as the card is constant: with 100 rows, 21 shown and
    // a scroll of 95, drawing starts at 79 and the position line reads 80–100. The stored scroll
    // may stay larger.
    const uint64_t first = std::min<uint64_t>(card.scroll, total - shown);
    for (uint64_t i = first; i < first + shown; ++i)
        push_styled_row(whole[i], width, card_line(theme, lines));
    std::string& position = card_line(theme, lines);
    position += role(theme, ROLE_DIM);
    const std::string text = "  " + std::string(state::translate_ui_text("rows")) + " " + std::to_string(first + 1) +
                             "\xE2\x80\x93" + std::to_string(first + shown) + " " +
                             std::string(state::translate_ui_text("of")) + " " + std::to_string(total) +
                             std::string(state::translate_ui_text(" \xC2\xB7 PgUp/PgDn \xC2\xB7 Ctrl+O folds"));
    render::push_text_ellipsized(position, text, width);
    position += theme.reset;
}

} // namespace

void permission_card_draw(const app::AppState& state, render::FrameLines& lines, uint64_t width)
{
    if (!state.pending_permission)
        return;
    const app::PermissionCard& card = state.pending_permission->card;
    const app::Theme& theme = state.theme;
    const uint64_t w = std::max<uint64_t>(width > 2 ? width - 2 : 0, 1);
    // A width of 80 leaves w = 78 after the gutter and t = 76 after the two-cell mark. The folding
    // width t is held at 1 or more, while `room` may reach 0 for the cut rows.
    const uint64_t t = std::max<uint64_t>(w > 2 ? w - 2 : 0, 1);
    const uint64_t room = w > 2 ? w - 2 : 0;

    const std::vector<std::string> explanation = wrapped(card.detail, t);
    const std::vector<std::string> question = wrapped(card.title, t);
    // Signed, because a low terminal makes it negative. With 24 rows, 3 of explanation, 4 answers
    // and no checker line it is 24 - 3 - 4 - 9 + 1 = 9, and the six-row maximum decides. With 12
    // rows it is -3, and a non-empty question still keeps one row.
    const int64_t spare = int64_t(state.term_rows) - int64_t(explanation.size()) - int64_t(card.buttons.size()) - 9 +
                          (card.checker_line.empty() ? 1 : 0);
    const uint64_t r = spare > 0 ? uint64_t(spare) : 0;
    const uint64_t s = std::min({QUESTION_ROWS_MAX, uint64_t(question.size()), std::max<uint64_t>(1, r)});

    for (uint64_t i = 0; i < s; ++i) {
        std::string& line = card_line(theme, lines);
        line += role(theme, ROLE_PROMPT);
        line += i == 0 ? "? " : "  ";
        // The last row shown gives up one cell for the ellipsis that marks the cut question.
        if (i + 1 == s && s < question.size()) {
            line += render::text_fit_width(question[i], t > 1 ? t - 1 : 0);
            line += "\xE2\x80\xA6";
        } else {
            line += question[i];
        }
        line += theme.reset;
    }
    if (!card.checker_line.empty()) {
        std::string& line = card_line(theme, lines);
        line += role(theme, ROLE_DIM);
        line += "  ";
        render::push_text_ellipsized(line, card.checker_line, room);
        line += theme.reset;
    }
    for (const std::string& row : explanation) {
        std::string& line = card_line(theme, lines);
        line += role(theme, ROLE_DIM);
        line += "  ";
        render::push_text_ellipsized(line, row, room);
        line += theme.reset;
    }
    // Details get the full w, since their rows receive no two-cell indent here.
    details_draw(state, card, w, lines);
    for (size_t i = 0; i < card.buttons.size(); ++i) {
        const bool selected = i == card.selected;
        std::string& line = card_line(theme, lines);
        line += role(theme, selected ? ROLE_PROMPT : ROLE_DIM);
        line += selected ? "\xE2\x80\xBA " : "  ";
        uint64_t left = room;
        // The number, dot and space take three cells from the label's room.
        if (i < 5) {
            line += std::to_string(i + 1) + ". ";
            left = left > 3 ? left - 3 : 0;
        }
        render::push_text_ellipsized(line, card.buttons[i].label, left);
        line += theme.reset;
    }
    std::string& keys = card_line(theme, lines);
    keys += role(theme, ROLE_DIM);
    // The hint brings its own two leading spaces, so it is fitted to w and not to `room`.
    render::push_text_ellipsized(keys, key_hint(card.once, card.buttons.size()), w);
    keys += theme.reset;
}

} // namespace quarnel::screen
