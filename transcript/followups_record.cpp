// transcript/followups_record.cpp: the rows are wrapped with the console's fold rule so a row
// breaks where the live list's rows break.
#include "transcript/followups_record.h"

#include <algorithm>
#include <bit>

#include "agent/planning/suggestion_stars.h"
#include "console/fold.h"
#include "render/theme/theme.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "transcript/stream_lines.h"

namespace quarnel::transcript {

namespace {

// Writes a finished suggestion list into the transcript as styled, wrapped rows. A packed word
// from the log is first unpacked into a kind, a bit set of chosen items and an edited flag; the
// renderer works from those three alone, so a caller that already has them can skip the word. In
// the set, bit 0 stands for the first item.
constexpr std::string_view STRIKE = "\x1b[9m";
constexpr std::string_view PICKED = "\xE2\x9C\x93 ";   // "✓ "
constexpr std::string_view UNPICKED = "\xE2\x9C\x97 "; // "✗ "
constexpr std::string_view EDITED_MARK = " \xE2\x9C\x8E"; // " ✎"
constexpr std::string_view STAR = "\xE2\x98\x85";      // "★"

std::string_view header_word(uint8_t kind)
{
    switch (kind) {
    case FOLLOWUPS_OWN_PROMPT: return "own prompt";
    case FOLLOWUPS_DISMISSED: return "dismissed";
    case FOLLOWUPS_UNANSWERED: return "unanswered";
    default: return {};
    }
}

} // namespace

uint32_t followups_kind_word(uint8_t kind, uint8_t number_or_set, bool edited)
{
    // Kind 1 with the set 5 and an edit packs to 0x10501.
    return uint32_t(kind) | (uint32_t(number_or_set) << 8) | (edited ? FOLLOWUPS_EDITED : 0);
}

void followups_item_render(app::AppState& state, std::span<const std::string> items, uint32_t kind_word)
{
    const uint8_t kind = uint8_t(kind_word & 0xFF);
    const uint8_t value = uint8_t((kind_word >> 8) & 0xFF);
    bool edited = (kind_word & FOLLOWUPS_EDITED) != 0;
    // Both sent kinds end up as a bit set: number 3 becomes 4, the third bit, and a number outside
    // 1 to 8 picks nothing.
    uint8_t chosen = 0;
    if (kind == FOLLOWUPS_SENT_ONE)
        chosen = value >= 1 && value <= 8 ? uint8_t(1u << (value - 1)) : 0;
    else if (kind == FOLLOWUPS_SENT_SOME)
        chosen = value;
    else
        edited = false;
    followups_render(state, items, std::nullopt, kind, chosen, edited);
}

void followups_render(app::AppState& state, std::span<const std::string> items,
                      const std::optional<std::vector<uint8_t>>& ratings, uint8_t kind, uint8_t chosen, bool edited)
{
    const app::Theme& theme = state.theme;
    const std::string& picked_style = theme.role(render::ThemeRole::Prompt);
    const std::string& muted_style = theme.role(render::ThemeRole::Dim);
    transcript_push_blank(state);
    const bool sent = kind == FOLLOWUPS_SENT_ONE || kind == FOLLOWUPS_SENT_SOME;
    if (!sent) {
        std::string header = muted_style;
        header += state::translate_ui_text(header_word(kind));
        header += theme.reset;
        transcript_push_line(state, std::move(header));
        // The kinds that were not sent have no picks, whatever the caller passed, so all their
        // rows are drawn as unpicked.
        chosen = 0;
        edited = false;
    }
    // Signed arithmetic keeps a very narrow terminal from wrapping to a huge width: 3 columns give
    // -1, raised to 1.
    const uint64_t width = std::max<int64_t>(int64_t(state.term_cols) - 4, 1);
    std::optional<size_t> edited_pick;
    // The mark goes to the highest chosen item: for the set 5 there are 5 leading zeros, and 7 - 5
    // gives index 2. An empty set has to be kept out, as its 8 zeros would give -1.
    if (edited && chosen != 0)
        edited_pick = size_t(7 - std::countl_zero(chosen));
    for (size_t i = 0; i < items.size(); ++i) {
        // The set has eight bits, so items from the ninth on are drawn as unpicked.
        const bool picked = i < 8 && ((chosen >> i) & 1) != 0;
        uint8_t rating = 0;
        std::string_view raw = items[i];
        if (ratings) {
            rating = i < ratings->size() ? (*ratings)[i] : 0;
        } else {
            const agent::SuggestionStars read = agent::parse_suggestion_stars(raw);
            rating = read.rank;
            raw = read.text;
        }
        std::string text;
        text::push_sanitized_text(raw, text);
        std::string prefix = picked ? picked_style : muted_style;
        // A theme without a reset sequence gets no strike-through, since nothing would end it at
        // the end of the row.
        if (!picked && !theme.reset.empty())
            prefix += STRIKE;
        // Leaves room for the stars and the space after them: rating 3 at width 76 folds at 72, on
        // the continuation rows too.
        const uint64_t piece_width =
            rating != 0 ? uint64_t(std::max<int64_t>(int64_t(width) - int64_t(rating) - 1, 1)) : width;
        size_t start = 0;
        bool first = true;
        // The body runs before the test, so an item with empty text still gets its row.
        do {
            const console::FoldBreak cut = console::fold_find_break(text, start, piece_width);
            std::string line = prefix;
            if (first) {
                line += picked ? PICKED : UNPICKED;
                // One digit only, so the tenth item shows 0.
                line += char('0' + (i + 1) % 10);
                line += ' ';
                if (rating != 0) {
                    for (uint8_t s = 0; s < std::min<uint8_t>(rating, 3); ++s)
                        line += STAR;
                    line += ' ';
                }
            } else {
                // As wide as the mark, digit and spaces of the first row.
                line += "    ";
            }
            line.append(text, start, cut.end - start);
            start = cut.next;
            // start has already moved past this piece, so the test holds only on the item's last
            // row.
            if (start >= text.size() && edited_pick && *edited_pick == i)
                line += EDITED_MARK;
            line += theme.reset;
            transcript_push_line(state, std::move(line));
            first = false;
        } while (start < text.size());
    }
}

} // namespace quarnel::transcript
