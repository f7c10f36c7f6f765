/*
 * Converts between effort words, bit sets and ordered lists, and picks a level from a list. Words
 * become bits in a set, and effort_set_to_list reads the bits from low to high, which gives its
 * lists their order. effort_list_nearest relies on that ascending order.
 */
#include "ai/effort.h"
#include "text/packed_texts.h"

namespace quarnel::ai {

namespace {
// Indexed by level: the order must match EffortLevel, since effort_parse_word turns an index into
// a level and effort_word does the reverse.
constexpr auto EFFORT_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"off", "low", "medium", "high", "xhigh", "max"});
});
}

bool EffortList::contains(EffortLevel level) const
{
    for (size_t i = 0; i < m_count; ++i)
        if (m_levels[i] == level)
            return true;
    return false;
}

bool EffortList::operator==(const EffortList& other) const
{
    if (m_count != other.m_count)
        return false;
    for (size_t i = 0; i < m_count; ++i)
        if (m_levels[i] != other.m_levels[i])
            return false;
    return true;
}

std::optional<EffortLevel> effort_parse_word(std::string_view word)
{
    for (size_t i = 0; i < std::size(EFFORT_WORDS); ++i)
        if (word == EFFORT_WORDS[i])
            return EffortLevel(i);
    return std::nullopt;
}

std::string_view effort_word(EffortLevel level)
{
    return EFFORT_WORDS[size_t(level)];
}

EffortList effort_set_parse(std::span<const std::string_view> words)
{
    // Starting from the known bit means effort_set_to_list has a value to dereference below, even
    // when no word is recognised; that case gives [Off].
    EffortSet set = EFFORT_SET_KNOWN;
    for (std::string_view word : words) {
        // "none" sets Off as well as its own bit, "minimal" counts as Low, and "off" and unknown
        // words add nothing.
        if (word == "none")
            set |= EFFORT_SET_NONE_WORD | (1u << unsigned(EffortLevel::Off));
        else if (word == "minimal")
            set |= 1u << unsigned(EffortLevel::Low);
        else if (word != "off")
            if (auto level = effort_parse_word(word))
                set |= 1u << unsigned(*level);
    }
    return *effort_set_to_list(set);
}

std::optional<EffortList> effort_set_to_list(EffortSet set)
{
    if (!(set & EFFORT_SET_KNOWN))
        return std::nullopt;
    EffortList list;
    for (unsigned bit = 0; bit < 6; ++bit)
        if (set & (1u << bit))
            list.push(EffortLevel(bit));
    if (list.empty())
        list.push(EffortLevel::Off);
    return list;
}

EffortSet effort_list_mask(const EffortList& list)
{
    EffortSet mask = 0;
    for (EffortLevel level : list.levels())
        mask |= EffortSet(1u << unsigned(level));
    return mask;
}

EffortLevel effort_list_nearest(EffortLevel wanted, const EffortList& list)
{
    if (list.empty())
        return EffortLevel::Off;
    if (list.contains(wanted))
        return wanted;
    // High goes up before it goes down: on [Low, Medium, Xhigh] it gives Xhigh, not Medium.
    if (wanted == EffortLevel::High && list.contains(EffortLevel::Xhigh))
        return EffortLevel::Xhigh;
    // Otherwise the highest level below the wanted one: Max on [Low, High] gives High. When all
    // are above it, as for Low on [Medium, High], the first is used.
    for (size_t i = list.size(); i-- > 0;)
        if (list[i] <= wanted)
            return list[i];
    return list[0];
}

EffortLevel effort_list_next(EffortLevel level, const EffortList& list)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == level)
            return list[(i + 1) % list.size()];
    return list[0];
}

ModelEffortSplit model_split_effort_suffix(std::string_view name)
{
    const size_t dash = name.rfind('-');
    // "-high" stays whole, so a split never leaves an empty base.
    if (dash == std::string_view::npos || dash == 0)
        return {name, std::nullopt};
    const std::string_view suffix = name.substr(dash + 1);
    // "off" is a level but never a suffix: a model named "...-off" is just a name.
    for (std::string_view word : {"low", "max", "high", "xhigh", "medium"})
        if (suffix == word)
            return {name.substr(0, dash), effort_parse_word(suffix)};
    return {name, std::nullopt};
}

} // namespace quarnel::ai
