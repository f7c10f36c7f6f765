// agent/skills/merge.cpp: merging catalogue entries into a listing, ranking and ordering.
#include "agent/skills/merge.h"

#include "text/unicode_lower.h"
#include "text/white_space.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>

namespace quarnel::agent {

namespace {

bool segment_separator(char c) { return c == ' ' || c == '-' || c == '/' || c == ':' || c == '_'; }

// Tests the start of each piece between separators: in "code-review" the word "rev" is found at
// the second piece, while "view" is not.
bool word_begins_segment(std::string_view text, std::string_view word)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !segment_separator(text[end]))
            ++end;
        if (text.substr(start, end - start).starts_with(word))
            return true;
        start = end + 1;
    }
    return false;
}

bool text_holds(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

} // namespace

SkillsListing skills_listing_merge(SkillsListing listing, std::vector<SkillsCatalogEntry> incoming)
{
    // A catalogue list holds many thousands of entries: each skill and source keeps the places of
    // its entries in list order, so the first one is found without a search. A replaced entry is
    // only marked, so the places stay valid, and the marked ones are dropped at the end.
    std::map<std::pair<std::string, std::string>, std::deque<size_t>> places;
    for (size_t i = 0; i < listing.entries.size(); ++i)
        places[{listing.entries[i].skill, listing.entries[i].source}].push_back(i);
    std::vector<bool> replaced(listing.entries.size(), false);
    const std::set<SkillChoice> installed(listing.installed.begin(), listing.installed.end());
    for (SkillsCatalogEntry& entry : incoming) {
        if (!skill_name_valid(entry.skill) || !skill_source_valid(entry.source))
            continue;
        std::string kept_description;
        uint64_t kept_installs = 0;
        // A reference into the map stays valid while other keys are added. `old` below points into
        // the vector instead, so it must not be used after the push_back at the end of this round.
        std::deque<size_t>& same = places[{entry.skill, entry.source}];
        if (!same.empty()) {
            SkillsCatalogEntry& old = listing.entries[same.front()];
            kept_description = std::move(old.description);
            kept_installs = old.installs;
            replaced[same.front()] = true;
            same.pop_front();
        }
        // Must run before `official` is overwritten below: here it is still the flag the entry
        // came with, which picks the label.
        if (text::trim_unicode_white_space(entry.label).empty())
            entry.label = entry.official ? "official" : "trending";
        if (entry.name.empty())
            entry.name = entry.skill;
        if (entry.description.empty())
            entry.description = std::move(kept_description);
        entry.installs = std::max(entry.installs, kept_installs);
        const SkillChoice pair{entry.source, entry.skill};
        entry.official = installed.contains(pair);
        // Taken before the push_back, so it is the place the entry is about to get. Queued last:
        // with places 0 and 3 for one skill and source and ten entries in all, a first incoming
        // entry replaces 0 and leaves 3 and 10, and a second replaces 3. An incoming duplicate of
        // a new entry replaces that entry in turn.
        same.push_back(listing.entries.size());
        replaced.push_back(false);
        listing.entries.push_back(std::move(entry));
    }
    size_t kept = 0;
    // Closes the gaps in place and in order: with only entry 0 of three marked, 1 moves to 0 and 2
    // to 1, and the resize drops the last. `kept` never passes `i`, so no unread entry is
    // overwritten.
    for (size_t i = 0; i < listing.entries.size(); ++i)
        if (!replaced[i]) {
            if (kept != i)
                listing.entries[kept] = std::move(listing.entries[i]);
            ++kept;
        }
    listing.entries.resize(kept);
    return listing;
}

bool skill_match_all_words(std::string_view query, std::string_view skill, std::string_view name,
                           std::string_view source, std::string_view description)
{
    // Each word may be found in a different text, and a query without words matches everything.
    for (std::string_view word : text::split_unicode_words(query))
        if (!text_holds(skill, word) && !text_holds(name, word) && !text_holds(source, word) && !text_holds(description, word))
            return false;
    return true;
}

uint8_t skill_match_rank(const SkillsCatalogEntry& entry, std::string_view query)
{
    if (query.empty())
        return 1;
    const std::string skill = text::unicode_lowercase(entry.skill);
    const std::string name = text::unicode_lowercase(entry.name);
    if (skill == query || name == query)
        return 6;
    if (skill.starts_with(query) || name.starts_with(query))
        return 5;
    const std::vector<std::string_view> words = text::split_unicode_words(query);
    const auto every = [&](auto found) { return std::all_of(words.begin(), words.end(), found); };
    // Query "code rev" for an entry whose skill and name are "code-review": not equal, no prefix
    // because of the space, but both words begin a piece, so 4. "view" would get 3.
    if (every([&](std::string_view w) { return word_begins_segment(skill, w) || word_begins_segment(name, w); }))
        return 4;
    if (every([&](std::string_view w) { return text_holds(skill, w) || text_holds(name, w); }))
        return 3;
    // Source and description are lower-cased only when the cheaper tests have failed.
    const std::string source = text::unicode_lowercase(entry.source);
    if (every([&](std::string_view w) { return text_holds(skill, w) || text_holds(name, w) || text_holds(source, w); }))
        return 2;
    const std::string description = text::unicode_lowercase(entry.description);
    return skill_match_all_words(query, skill, name, source, description) ? 1 : 0;
}

void skills_listing_sort(std::vector<SkillsCatalogEntry>& entries, std::string_view query)
{
    if (entries.size() < 2)
        return;
    struct Key {
        uint8_t rank;
        uint64_t installs;
        bool flag;
        std::string name;
        std::string skill;
        std::string source;
        size_t position;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const SkillsCatalogEntry& e = entries[i];
        // A rank of 0 is raised to 1: nothing is dropped here, and an entry without a match sorts
        // among those with the weakest one.
        keys.push_back({std::max<uint8_t>(skill_match_rank(e, query), 1), e.installs, e.official,
                        text::unicode_lowercase(e.name), text::unicode_lowercase(e.skill),
                        text::unicode_lowercase(e.source), i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        // The first three fields are swapped between the sides, so higher rank, more installs and
        // a set flag come first, while the texts ascend. The position is unique, which makes the
        // result definite although std::sort is not stable.
        return std::tie(b.rank, b.installs, b.flag, a.name, a.skill, a.source, a.position) <
               std::tie(a.rank, a.installs, a.flag, b.name, b.skill, b.source, b.position);
    });
    std::vector<SkillsCatalogEntry> ordered;
    ordered.reserve(entries.size());
    for (const Key& key : keys)
        ordered.push_back(std::move(entries[key.position]));
    entries = std::move(ordered);
}

SkillsListing skills_listing_clone(const SkillsListing& listing) { return listing; }

} // namespace quarnel::agent
