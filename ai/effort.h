// ai/effort.h: effort words, effort sets and effort lists; pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quarnel::ai {

// Fixed order: also the bit number in an EffortSet and the sort order.
enum class EffortLevel : uint8_t { Off = 0, Low = 1, Medium = 2, High = 3, Xhigh = 4, Max = 5 };

// One byte: bits 0-5 the supported levels, bit 6 the provider's "none" word,
// bit 7 "known" (clear: the set is not known and yields no list).
using EffortSet = uint8_t;
inline constexpr EffortSet EFFORT_SET_KNOWN = 0x80;
inline constexpr EffortSet EFFORT_SET_NONE_WORD = 0x40;

// At most six levels, inline. Lists made here are ascending, without repeats, never empty.
class EffortList {
public:
    void push(EffortLevel level) { m_levels[m_count++] = level; }
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    EffortLevel operator[](size_t i) const { return m_levels[i]; }
    std::span<const EffortLevel> levels() const { return {m_levels.data(), m_count}; }
    bool contains(EffortLevel level) const;
    bool operator==(const EffortList& other) const;

private:
    std::array<EffortLevel, 6> m_levels{};
    size_t m_count = 0;
};

// Exactly "off", "low", "medium", "high", "xhigh" or "max"; anything else gives none.
std::optional<EffortLevel> effort_parse_word(std::string_view word);
// The word of a level, as effort_parse_word reads it.
std::string_view effort_word(EffortLevel level);

struct ModelEffortSplit {
    std::string_view base; // a slice of the given name
    std::optional<EffortLevel> level;
};

// "gpt-6-high" gives "gpt-6" and High. Only low, medium, high, xhigh and max count as a
// suffix ("off" does not); otherwise the whole name and no level.
ModelEffortSplit model_split_effort_suffix(std::string_view name);
// A provider's list of effort words ("none" and "minimal" included).
EffortList effort_set_parse(std::span<const std::string_view> words);
// None when bit 7 is clear; a known set with no level bits gives [Off].
std::optional<EffortList> effort_set_to_list(EffortSet set);
// Bits 0-5 of the list's levels; the caller sets bit 7 when it stores the result.
EffortSet effort_list_mask(const EffortList& list);
// The level to use for a model that supports the list.
EffortLevel effort_list_nearest(EffortLevel wanted, const EffortList& list);
// The level after the given one, wrapping; a level not listed gives the first.
EffortLevel effort_list_next(EffortLevel level, const EffortList& list);

} // namespace quarnel::ai
