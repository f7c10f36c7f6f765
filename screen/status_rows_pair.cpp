// screen/status_rows_pair.cpp: the pair cycle's status line and its partner buttons.
#include "screen/status_rows.h"

#include "ai/usage.h"

#include <algorithm>
#include <array>
#include <limits>

#include "app/frame_state.h"
#include "console/width.h"
#include "render/text_fit.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/packed_rows.h"
#include "text/terminal_safe.h"

namespace quarnel::screen {

namespace {

// The reason's words in English and Russian, and its role.
struct PauseText {
    // These two texts are the ones the visitor below hands to the packer; the role is not text and
    // stays outside it.
    std::string_view english;
    std::string_view russian;
    ThemeRole role;
};
// Names the text fields of a row for both the packer and the view over the packed rows. A text
// field added to PauseText has to be passed on here too.
constexpr auto each_pause_texts_text = [](auto& row, auto&& text) {
    text(row.english);
    text(row.russian);
};
constexpr auto PAUSE_TEXTS_PACKED = text::pack_rows(
    [] {
        // The pause value is used directly as the index, so the order of the rows matters: 0 is
        // the plain pause, 1 errors, 2 stalemate, 3 the round cap, 4 a failed switch. A new reason
        // needs its row at its own number and a larger array size.
        return std::array<PauseText, 5>{{
            {"paused", "\u043F\u0430\u0443\u0437\u0430", ThemeRole::Dim},
            {"paused \u00B7 errors", "\u043F\u0430\u0443\u0437\u0430 \u00B7 \u043E\u0448\u0438\u0431\u043A\u0438",
             ThemeRole::Error},
            {"paused \u00B7 stalemate", "\u043F\u0430\u0443\u0437\u0430 \u00B7 \u0442\u0443\u043F\u0438\u043A",
             ThemeRole::Warn},
            {"paused \u00B7 round cap",
             "\u043F\u0430\u0443\u0437\u0430 \u00B7 \u043B\u0438\u043C\u0438\u0442 "
             "\u0440\u0430\u0443\u043D\u0434\u043E\u0432",
             ThemeRole::Warn},
            {"paused \u00B7 switch failed",
             "\u043F\u0430\u0443\u0437\u0430 \u00B7 \u0441\u0431\u043E\u0439 \u0441\u043C\u0435\u043D\u044B "
             "\u043C\u043E\u0434\u0435\u043B\u0438",
             ThemeRole::Error},
        }};
    },
    each_pause_texts_text);
constexpr text::RowsView<text::packed_rows<PAUSE_TEXTS_PACKED, decltype(each_pause_texts_text)>> PAUSE_TEXTS{};

std::string_view pair_pick(bool russian, std::string_view english, std::string_view in_russian)
{
    return russian ? in_russian : english;
}

// The model reference shortened for a button: the part before "@", of that the part after the last "/".
std::string_view pair_model_short(std::string_view ref)
{
    // The account part is cut first, so a slash after the "@" cannot be mistaken for the last one
    // of the reference: "vendor/fast-1@team/x" becomes "vendor/fast-1", then "fast-1". Without an
    // "@" find gives npos and the whole text is kept.
    ref = ref.substr(0, ref.find('@'));
    const size_t slash = ref.rfind('/');
    return slash == std::string_view::npos ? ref : ref.substr(slash + 1);
}

// Whose turn it is: 0 A, 1 B.
uint8_t pair_turn_of(const app::PairState& pair)
{
    // Phases 0 and 1 are themselves the number of the working partner. Phase 2 lies between turns,
    // and there `next` says whose button to highlight.
    return pair.phase == 2 ? pair.next : pair.phase;
}

// Appends to `line` without clearing it and keeps what it adds within `width` cells. The pieces
// run from most to least important, because the tail is what a narrow terminal loses.
void pair_line_build(const app::PairState& pair, const FrameRoles& roles, uint64_t width, bool russian,
                     std::string& line)
{
    // Any other state here means paused, since pair_status_line_draw turns away 2 and above before
    // it calls this.
    const bool running = pair.state == 0;
    const std::string_view dim = roles.role(ThemeRole::Dim);
    const std::string_view reset = roles.reset();
    const uint8_t turn = pair_turn_of(pair);

    // The head: mark, "pair ", the two buttons; cut at the width when it does not fit whole.
    std::string head;
    if (running) {
        // The mark takes the same role as the highlighted button, Prompt for A and Advisor for B,
        // so both point at the same partner.
        head += roles.role(turn == 1 ? ThemeRole::Advisor : ThemeRole::Prompt);
        head += "\u25CF ";
    } else {
        head += roles.role(PAUSE_TEXTS[size_t(pair.pause)].role);
        head += "\u23F8 ";
    }
    head += reset;
    head += roles.bold();
    head += "pair ";
    if (roles.colours_on())
        head += reset;
    pair_button_push(head, 'A', pair.a.model_ref, turn == 0, running, roles);
    head += dim;
    head += " \u2194 ";
    head += reset;
    pair_button_push(head, 'B', pair.b.model_ref, turn == 1, running, roles);
    // The head holds style escapes that take bytes but no cells, so the cut has to be measured:
    // `length` counts bytes for the substr, `width` counts cells for the room left.
    const console::StyledPrefix fit = console::styled_prefix_fit(head, width);
    line += std::string_view(head).substr(0, fit.length);
    if (fit.length < head.size()) {
        // The cut may have removed the reset that closed an open style. Without this one the style
        // would run on into whatever is drawn next.
        if (fit.escapes_seen)
            line += reset;
        return;
    }
    uint64_t room = width - fit.width;

    // Later pieces go whole after a dim separator; the first that does not fit ends the line.
    std::string piece;
    // Once set it stays set: a shorter piece further on is not squeezed in after a longer one was
    // dropped, so the line always ends at a clean point of the fixed order.
    bool done = false;
    auto add = [&](std::string_view role) {
        if (done)
            return;
        // The 3 is the separator, a dot with a space on each side. A piece "3/8" thus costs 6
        // cells and still fits when exactly 6 are left.
        const uint64_t cells = console::styled_text_width(piece) + 3;
        if (cells > room) {
            done = true;
            return;
        }
        line += dim;
        line += " \u00B7 ";
        line += reset;
        line += role;
        line += piece;
        if (!role.empty())
            line += reset;
        room -= cells;
    };

    piece.clear();
    // During a turn the round in progress is shown, one above the stored count, and between turns
    // the stored count itself. With round 2 of 8, phase 0 shows 3/8 and phase 2 shows 2/8; the min
    // keeps round 8 of 8 from showing as 9/8.
    const uint32_t round = pair.phase == 2 ? pair.round : std::min(pair.round + 1, pair.round_limit);
    text::push_decimal(round, piece);
    piece += '/';
    text::push_decimal(pair.round_limit, piece);
    add({});
    if (running) {
        // At most one of the two words appears: the discussion wins in round 0, even when
        // consensus is set as well.
        if (pair.round == 0 && pair.discuss) {
            piece.assign(pair_pick(russian, "discuss", "\u043E\u0431\u0441\u0443\u0436\u0434\u0435\u043D\u0438\u0435"));
            add({});
        } else if (pair.consensus) {
            piece.assign(pair_pick(russian, "consensus 1/2", "\u043A\u043E\u043D\u0441\u0435\u043D\u0441\u0443\u0441 1/2"));
            add({});
        }
        if (pair.phase == 0)
            piece.assign(pair_pick(russian, "A working", "A \u0440\u0430\u0431\u043E\u0442\u0430\u0435\u0442"));
        else if (pair.phase == 1)
            piece.assign(pair_pick(russian, "B working", "B \u0440\u0430\u0431\u043E\u0442\u0430\u0435\u0442"));
        else {
            piece.assign(pair_pick(russian, "next ", "\u0434\u0430\u043B\u0435\u0435 "));
            piece += pair.next == 1 ? 'B' : 'A';
        }
        add({});
    } else {
        const PauseText& text = PAUSE_TEXTS[size_t(pair.pause)];
        piece.assign(pair_pick(russian, text.english, text.russian));
        add({});
    }
    // Both partners are summed. The token and cost sums stop at the maximum instead of wrapping
    // round to a small number, and a total of zero leaves its piece out.
    const uint64_t questions = uint64_t(pair.a.questions) + pair.b.questions;
    const uint64_t tokens = ai::saturating_add(pair.a.tokens, pair.b.tokens);
    const uint64_t cost = ai::saturating_add(pair.a.cost, pair.b.cost);
    if (questions != 0) {
        piece.assign(pair_pick(russian, "asks ", "\u0432\u043E\u043F\u0440. "));
        text::push_decimal(questions, piece);
        add({});
    }
    if (tokens != 0) {
        piece.clear();
        text::push_count_compact(tokens, piece);
        piece += pair_pick(russian, " tokens", " \u0442\u043E\u043A.");
        add({});
    }
    if (cost != 0) {
        piece.clear();
        text::push_cost_dollars(cost, piece);
        add({});
    }
    // 13 cells are the separator's 3 and at least 10 of text, so a uselessly short scrap is never
    // shown and `room - 3` cannot go below zero. Room 13 gives 10 cells of text, room 60 gives the
    // cap of 44.
    if (!done && room >= 13) {
        std::string_view latest = pair.latest;
        std::string_view first;
        // Looks for the first line that is not blank: "\n  \nDone" gives "Done". After the last
        // line `latest` becomes empty, which ends the loop when all lines were blank.
        while (!latest.empty()) {
            const size_t feed = latest.find('\n');
            const std::string_view candidate = latest.substr(0, feed);
            latest = feed == std::string_view::npos ? std::string_view() : latest.substr(feed + 1);
            if (candidate.find_first_not_of(" \t\r") != std::string_view::npos) {
                first = candidate;
                break;
            }
        }
        if (!first.empty()) {
            piece.clear();
            const text::MaybeOwnedText safe = text::display_safe_text(first);
            render::push_text_ellipsized(piece, safe.view(), std::min<uint64_t>(room - 3, 44));
            add({});
        }
    }
    // The command hint comes last and so is the first piece to go when the line is short of room.
    piece.assign(running ? "/pair pause \u00B7 stop \u00B7 @A/@B" : "/pair resume \u00B7 stop");
    add(dim);
}

} // namespace

void pair_button_push(std::string& line, char letter, std::string_view model_ref, bool highlighted, bool running,
                      const FrameRoles& roles)
{
    if (highlighted) {
        // While paused the highlighted button keeps its role but loses the bold, so it still shows
        // whose turn it is without looking active.
        if (running)
            line += roles.bold();
        line += roles.role(letter == 'A' ? ThemeRole::Prompt : ThemeRole::Advisor);
    } else {
        line += roles.role(ThemeRole::Status);
    }
    line += '[';
    line += letter;
    line += " \u00B7 ";
    text::push_sanitized_text(pair_model_short(model_ref), line);
    line += ']';
    line += roles.reset();
}

bool pair_status_line_draw(app::PairState& pair, const FrameRoles& roles, uint16_t width, render::FrameLines& lines)
{
    if (pair.state >= 2)
        return false;
    const bool russian = state::lang_translates_now();
    // Everything the line is built from has to be covered by these keys. Code that alters a shown
    // field of the pair must also change `changes`, or the old line keeps being drawn.
    if (!pair.cache_valid || pair.cache_fingerprint != roles.fingerprint || pair.cache_width != width ||
        pair.cache_translates != russian || pair.cache_changes != pair.changes) {
        // The builder only appends, so the old line has to be emptied first.
        pair.cache_line.clear();
        pair_line_build(pair, roles, width, russian, pair.cache_line);
        pair.cache_valid = true;
        pair.cache_fingerprint = roles.fingerprint;
        pair.cache_width = width;
        pair.cache_translates = russian;
        pair.cache_changes = pair.changes;
    }
    render::frame_next_line(lines) += pair.cache_line;
    return true;
}

} // namespace quarnel::screen
