// tools/cards/note_card.h: the reading side of a note card's drawn pieces: cutting the card's
// Markdown into lines and fenced blocks, the chart grammar with its checks and texts, the
// fallback a failed chart becomes, and the list of pieces that will not be drawn as written. The
// note tool and the card renderer both use these, so what is drawn and what the model is told
// agree. Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::tools {

struct MarkdownFence {
    std::string opening;
    std::vector<std::string> body;
    std::optional<std::string> closing;
    bool operator==(const MarkdownFence&) const = default;
};
// A line of the card (not trimmed), or a fenced block.
using MarkdownBlock = std::variant<std::string, MarkdownFence>;

enum class ChartKind : uint8_t { Bar, Progress, Compare, Timeline };
enum class TimelineState : uint8_t { Done, Fail, Now, Todo };

struct ChartRow {
    std::string label;
    std::string shown;
    double first = 0;
    double second = 0;
    TimelineState state = TimelineState::Todo;
    bool operator==(const ChartRow&) const = default;
};

struct ChartCard {
    ChartKind kind = ChartKind::Bar;
    std::string title;
    std::vector<ChartRow> rows;
    bool operator==(const ChartCard&) const = default;
};

std::vector<MarkdownBlock> split_fence_blocks(std::string_view text);
std::string fence_info_word(std::string_view opening);
// The card, or the error text.
std::variant<ChartCard, std::string> parse_chart_card(std::string_view body);
std::string chart_fallback_text(const std::vector<std::string>& body);
// Control characters dropped, the first N characters kept, white space trimmed.
std::string clean_cut(std::string_view text, size_t chars);
std::variant<double, std::string> parse_card_number(std::string_view text);
std::optional<TimelineState> parse_timeline_state(std::string_view text);

// The problems of a card's text, charts first, then images and diagrams in text order.
std::vector<std::string> notecard_problems(std::string_view text);

} // namespace quarnel::tools
