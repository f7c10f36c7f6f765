#include "agent/memory/recall/prompt_clean.h"

#include "agent/run/todo_clock.h"

#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/unicode_alnum.h"
#include "text/unicode_lower.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>
#include <mutex>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace quarnel::agent {

namespace {

// Visits both texts of a row, opening first; the packing and the view below are given the same
// visitor and so agree on the layout.
constexpr auto each_wrappers_text = [](auto& row, auto&& text) {
    text(row.first);
    text(row.second);
};
// An opening without ">" also matches a tag with attributes: "<note" covers both "<note>" and
// "<note id=1>". Those written out in full match only that exact tag.
constexpr auto WRAPPERS_PACKED = text::pack_rows(
    [] {
        return std::array<std::pair<std::string_view, std::string_view>, 8>{{
            {"<ultra", "</ultra>"},
            {"<todo>", "</todo>"},
            {"<note", "</note>"},
            {"<context", "</context>"},
            {"<memory", "</memory>"},
            {"<flow", "</flow>"},
            {"<btw from=\"quarnel\">", "</btw>"},
            {"<system-reminder>", "</system-reminder>"},
        }};
    },
    each_wrappers_text);
constexpr text::RowsView<text::packed_rows<WRAPPERS_PACKED, decltype(each_wrappers_text)>> WRAPPERS{};

constexpr std::string_view MEMORY_NOTE = "[quarnel memory ";
constexpr std::string_view PEER_NOTE = "[quarnel peer message ";
constexpr std::string_view OTHER_SESSION = "[This came from another agent session";
constexpr std::string_view HARNESS_WROTE = "[The harness wrote this";
// A prefix of the memory, peer and goal notes above and below, so the more specific ones must be
// tested before it.
constexpr std::string_view ANY_NOTE = "[quarnel ";
constexpr std::string_view GOAL_TURN = "[quarnel goal, turn ";
constexpr std::string_view GOAL_FRAME = "\nGoal:\n";

// Kept in lower case, because the candidate is lowercased before the comparison.
constexpr auto ACKNOWLEDGEMENTS = text::pack_texts([] {
    return std::array<std::string_view, 15>{
        "ok", "no", "go", "yes", "ship",   "done",   "retry",     "continue",
        "да", "ок", "го", "нет", "дальше", "почини", "продолжай",
    };
});

// True for "[quarnel goal, turn 3", false for turn 1. Without the mark, without digits, or with a
// number beyond 32 bits, the message counts as no later turn.
bool later_goal_turn(std::string_view message)
{
    const size_t at = message.find(GOAL_TURN);
    if (at == std::string_view::npos)
        return false;
    const std::string_view rest = message.substr(at + GOAL_TURN.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    uint32_t turn = 0;
    if (digits == 0 || std::from_chars(rest.data(), rest.data() + digits, turn).ec != std::errc())
        return false;
    return turn >= 2;
}

// Without a closing bracket the note is taken to run to the end of the text.
size_t skip_past_bracket(std::string_view rest)
{
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? rest.size() : close + 1;
}

size_t earliest_mark(std::string_view text, size_t from, bool notes)
{
    // npos is the largest size_t, so the first mark found replaces it and a failed search does
    // not.
    size_t best = std::string_view::npos;
    const auto consider = [&](std::string_view mark) {
        const size_t at = text.find(mark, from);
        if (at < best)
            best = at;
    };
    for (const auto& [open, close] : WRAPPERS)
        consider(open);
    // The memory and peer notes need no search of their own, since ANY_NOTE matches their
    // beginning.
    if (notes) {
        consider(ANY_NOTE);
        consider(HARNESS_WROTE);
        consider(OTHER_SESSION);
    }
    return best;
}

// Narrows the text to the span from its first to its last letter or digit, so "continue!" is
// compared as "continue". White space inside that span means more than one word, which is no
// acknowledgement.
bool acknowledgement_only(std::string_view text)
{
    size_t first = std::string_view::npos, last_end = 0;
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (step.valid && text::unicode_is_alphanumeric(step.code_point)) {
            if (first == std::string_view::npos)
                first = pos;
            last_end = pos + step.length;
        }
        pos += step.length;
    }
    if (first == std::string_view::npos)
        return false;
    const std::string_view core = text.substr(first, last_end - first);
    for (size_t pos = 0; pos < core.size();) {
        const text::Utf8Step step = text::utf8_decode_at(core, pos);
        if (step.valid && text::is_unicode_white_space(step.code_point))
            return false;
        pos += step.length;
    }
    const std::string lower = text::unicode_lowercase(core);
    for (const std::string_view word : ACKNOWLEDGEMENTS)
        if (lower == word)
            return true;
    return false;
}

} // namespace

std::string memory_prompt_strip_wrappers(std::string_view message)
{
    // Worked out on the whole message, because the loop cuts the front of `rest` away as it goes.
    const bool later_goal = later_goal_turn(message);
    std::vector<std::string_view> pieces;
    std::string_view rest = message;
    while (true) {
        rest = text::trim_unicode_white_space_start(rest);
        if (rest.empty())
            break;
        bool wrapped = false;
        for (const auto& [open, close] : WRAPPERS) {
            if (!rest.starts_with(open))
                continue;
            // The search starts behind the opening. A wrapper that is never closed takes the rest
            // of the message with it.
            const size_t close_at = rest.find(close, open.size());
            const size_t end = close_at == std::string_view::npos ? rest.size() : close_at + close.size();
            // This wrapper can carry a goal, which is kept as a piece when it follows the goal
            // frame. From turn 2 on the whole block is dropped, goal included.
            if (open == "<ultra" && !later_goal) {
                const size_t inner_start = rest.find('>');
                const size_t inner_end = close_at == std::string_view::npos ? rest.size() : close_at;
                // If the opening tag has no ">" of its own, the first one found lies in the
                // closing tag, at or behind `inner_end`, and nothing is taken.
                if (inner_start != std::string_view::npos && inner_start < inner_end) {
                    const std::string_view inner = rest.substr(inner_start + 1, inner_end - inner_start - 1);
                    if (const size_t goal = inner.find(GOAL_FRAME); goal != std::string_view::npos) {
                        const std::string_view text = text::trim_unicode_white_space(inner.substr(goal + GOAL_FRAME.size()));
                        if (!text.empty())
                            pieces.push_back(text);
                    }
                }
            }
            rest.remove_prefix(end);
            wrapped = true;
            break;
        }
        if (wrapped)
            continue;
        // Such a note ends the walk: it and all text behind it are dropped, while the pieces
        // gathered before it stay.
        if (rest.starts_with(MEMORY_NOTE))
            break;
        // Only the bracketed head is removed; the text behind it goes through the loop like any
        // other.
        if (rest.starts_with(PEER_NOTE) || rest.starts_with(OTHER_SESSION)) {
            rest.remove_prefix(skip_past_bracket(rest));
            continue;
        }
        if (rest.starts_with(ANY_NOTE)) {
            // A note with the harness remark inside ends at the bracket that closes the remark,
            // even across blank lines.
            const size_t wrote = rest.find(HARNESS_WROTE);
            if (wrote != std::string_view::npos && rest.find(']', wrote) != std::string_view::npos) {
                rest.remove_prefix(rest.find(']', wrote) + 1);
                continue;
            }
            // Otherwise the note ends at a blank line or at the next wrapper, whichever comes
            // first; with neither, the rest is all note. Note marks are left out of this search,
            // since `rest` starts with one itself: it would match at 0, nothing would be removed,
            // and the loop would not end.
            const size_t blank = rest.find("\n\n");
            const size_t mark = earliest_mark(rest, 0, false);
            if (blank == std::string_view::npos && mark == std::string_view::npos)
                break;
            if (blank != std::string_view::npos && (mark == std::string_view::npos || blank < mark))
                rest.remove_prefix(blank + 2);
            else
                rest.remove_prefix(mark);
            continue;
        }
        if (rest.starts_with(HARNESS_WROTE)) {
            rest.remove_prefix(skip_past_bracket(rest));
            continue;
        }
        // Looking for the next mark starts behind the first character, so the piece has some
        // length and the loop moves forward.
        const size_t first_length = text::utf8_decode_at(rest, 0).length;
        const size_t end = std::min(earliest_mark(rest, first_length, true), rest.size());
        const std::string_view piece = text::trim_unicode_white_space(rest.substr(0, end));
        if (!piece.empty())
            pieces.push_back(piece);
        rest.remove_prefix(end);
    }
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            joined.push_back('\n');
        joined += pieces[i];
    }
    std::string result(text::trim_unicode_white_space(joined));
    // Checked on the joined result, so "ok" next to a longer piece is kept.
    if (acknowledgement_only(result))
        return {};
    return result;
}

std::string memory_flagged_texts(TodoList& todo)
{
    std::string texts;
    const std::lock_guard hold(todo.lock);
    for (const TodoStep& step : todo.steps) {
        if (step.state != TodoState::Doing)
            continue;
        // The line feed goes between texts, so there is none at the end.
        if (!texts.empty())
            texts.push_back('\n');
        texts += step.text;
    }
    return texts;
}

} // namespace quarnel::agent
