// session/worker/context_gauge.cpp: the `/context` text.
#include "session/worker/context_gauge.h"

#include <algorithm>
#include <limits>

#include "state/lang/lang.h"
#include "text/number_format.h"
#include "text/utf8.h"

namespace quarnel::session {

namespace {

__extension__ using Wide = unsigned __int128;

constexpr uint64_t LABEL_CELLS = 22;
constexpr uint64_t GAUGE_CELLS = 40;
constexpr uint64_t PART_BAR_CELLS = 16;
// Every line is one template of the message tables, so that the gauge speaks the UI's language.
constexpr std::string_view COUNTED_OF_WINDOW = "the context: {} of {} tokens \u2014 {}%";
constexpr std::string_view COUNTED = "the context: {} tokens";
constexpr std::string_view COUNTED_NO_WINDOW =
    "the context: {} tokens; the model's window is not known \u2014 `/context window 200k` names it";
constexpr std::string_view SIZED_OF_WINDOW = "the context: \u2248{} of {} tokens by size \u2014 the provider has not "
                                             "counted it since the start or the last fold";
constexpr std::string_view SIZED_NO_WINDOW =
    "the context: \u2248{} tokens by size \u2014 the provider has not counted it since the start or the last fold; "
    "the model's window is not known \u2014 `/context window 200k` names it";
constexpr std::string_view FREE = "free";
constexpr std::string_view NOT_FOLDED = "not folded by itself: `/context compact 80` switches it on";
constexpr std::string_view FOLDED_AT_SHARE = "folded into a summary before the next message at {}% ({})";
constexpr std::string_view FOLDED_AT_TOKENS = "folded into a summary before the next message at {} tokens";
constexpr std::string_view FOLDED_ONCE_KNOWN = "folded at {}% of the window, once the window is known";
constexpr std::string_view CLEARING_WITHOUT =
    "Anthropic's server clears old tool results past {} tokens: the last request went without {} of them, \u2248{}";
constexpr std::string_view CLEARING_NONE = "Anthropic's server clears old tool results past {} tokens: none so far";
constexpr std::string_view WHOLE_IS_COUNTED = "the whole is the provider's count of the last request and its answer; "
                                              "the split between the parts is by their size (\u2248)";
constexpr std::string_view COMMANDS =
    "`/context compact N|off` \u2014 when to fold \u00B7 `/context keep N|off` \u2014 how much stays verbatim \u00B7 "
    "`/context window N|auto` \u2014 the window \u00B7 `/context clear N|off` \u2014 when old tool results are cleared";

uint64_t saturate(Wide value)
{
    return value > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(value);
}

uint64_t add_saturating(uint64_t a, uint64_t b) { return saturate(Wide(a) + b); }

std::string compact(uint64_t n)
{
    std::string out;
    text::push_count_compact(n, out);
    return out;
}

// Part names are Latin or Cyrillic words, one cell per character.
void pad_right(std::string& out, std::string_view text, uint64_t cells)
{
    out += text;
    for (uint64_t used = text::utf8_char_count(text); used < cells; ++used)
        out += ' ';
}

void pad_left(std::string& out, std::string_view text, uint64_t cells)
{
    for (uint64_t used = text::utf8_char_count(text); used < cells; ++used)
        out += ' ';
    out += text;
}

std::string share_line(uint64_t share, uint64_t window)
{
    return state::translate_filled(FOLDED_AT_SHARE,
                                   {std::to_string(share), compact(saturate(Wide(window) * share / 100))});
}

std::string fixed_line(uint64_t tokens)
{
    return state::translate_filled(FOLDED_AT_TOKENS, {std::to_string(tokens)});
}

} // namespace

void gauge_bar(std::string& out, uint64_t value, uint64_t total, uint64_t width)
{
    uint64_t filled = 0;
    if (total != 0)
        filled = uint64_t((Wide(total) + Wide(2) * width * std::min(value, total)) / (Wide(2) * total));
    for (uint64_t i = 0; i < width; ++i)
        out += i < filled ? "\u2501" : "\u2500";
}

void count_cell(std::string& out, uint64_t count)
{
    pad_left(out, compact(count), 7);
}

std::string fold_point_text(const ContextWindowState& window)
{
    const uint64_t point = window.fold_point;
    if ((point & FOLD_POINT_FIXED) != 0) {
        const uint64_t tokens = point & ~FOLD_POINT_FIXED;
        return tokens != 0 ? fixed_line(tokens) : std::string(state::translate_ui_text(NOT_FOLDED));
    }
    const uint64_t share = point & 0xFF;
    const uint64_t ceiling = point >> 8;
    const bool window_known = window.known && window.window != 0;
    if (ceiling != 0) {
        const Wide of_window = Wide(window.window) * share;
        if (share == 0 || !window_known || of_window > std::numeric_limits<uint64_t>::max() ||
            Wide(ceiling) * 100 < of_window)
            return fixed_line(ceiling);
        return share_line(share, window.window);
    }
    if (share == 0)
        return std::string(state::translate_ui_text(NOT_FOLDED));
    if (!window.known)
        return state::translate_filled(FOLDED_ONCE_KNOWN, {std::to_string(share)});
    return share_line(share, window.window);
}

std::string context_gauge_text(const std::vector<ContextPart>& parts, const ContextWindowState& window,
                               const ServerClearing& clearing)
{
    const bool counted = window.counted != 0;
    const bool cleared = clearing.active && clearing.cleared_tokens != 0;
    std::vector<uint64_t> tokens =
        agent::context_tokens_apportion(parts, counted,
                                        cleared ? add_saturating(window.counted, clearing.cleared_tokens) : window.counted);
    if (counted && cleared)
        for (size_t i = 0; i < parts.size(); ++i)
            if (parts[i].label == "tool results")
                tokens[i] = tokens[i] > clearing.cleared_tokens ? tokens[i] - clearing.cleared_tokens : 0;
    uint64_t sum = 0;
    for (const uint64_t part : tokens)
        sum = add_saturating(sum, part);

    const bool window_sized = window.known && window.window != 0;
    const uint64_t percent = window_sized ? saturate(Wide(window.counted) * 100 / window.window) : 0;
    std::string out;
    if (counted && window_sized)
        out = state::translate_filled(COUNTED_OF_WINDOW,
                                      {compact(window.counted), compact(window.window), std::to_string(percent)});
    else if (counted)
        out = state::translate_filled(window.known ? COUNTED : COUNTED_NO_WINDOW, {compact(window.counted)});
    else if (window.known)
        out = state::translate_filled(SIZED_OF_WINDOW, {compact(sum), compact(window.window)});
    else
        out = state::translate_filled(SIZED_NO_WINDOW, {compact(sum)});
    if (counted && window_sized) {
        out += "\n  ";
        gauge_bar(out, std::min<uint64_t>(percent, 100), 100, GAUGE_CELLS);
        out += " " + std::to_string(percent) + "%";
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string label(state::translate_ui_text(parts[i].label));
        if (parts[i].count != 0)
            label += " (" + std::to_string(parts[i].count) + ")";
        out += "\n  ";
        pad_right(out, label, LABEL_CELLS);
        out += ' ';
        count_cell(out, tokens[i]);
        out += ' ';
        if (sum == 0)
            for (uint64_t cell = 0; cell < PART_BAR_CELLS; ++cell)
                out += "\u2500";
        else
            gauge_bar(out, tokens[i], sum, PART_BAR_CELLS);
        out += ' ';
        pad_left(out, std::to_string(sum == 0 ? 0 : uint64_t(Wide(tokens[i]) * 100 / sum)), 3);
        out += '%';
    }
    if (counted && window.known) {
        out += "\n  ";
        pad_right(out, state::translate_ui_text(FREE), LABEL_CELLS);
        out += ' ';
        count_cell(out, window.window > window.counted ? window.window - window.counted : 0);
    }
    out += "\n" + fold_point_text(window);
    if (clearing.active) {
        out += "\n";
        out += clearing.cleared_count != 0
                   ? state::translate_filled(CLEARING_WITHOUT, {compact(clearing.threshold),
                                                                std::to_string(clearing.cleared_count),
                                                                compact(clearing.cleared_tokens)})
                   : state::translate_filled(CLEARING_NONE, {compact(clearing.threshold)});
    }
    if (counted) {
        out += "\n";
        out += state::translate_ui_text(WHOLE_IS_COUNTED);
    }
    out += "\n";
    out += state::translate_ui_text(COMMANDS);
    return out;
}

} // namespace quarnel::session
