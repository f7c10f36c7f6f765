// agent/skills/merge.h: one list of the project's skills and the catalogue's entries: the merge,
// the rank of an entry for a typed query, the order of a search, and the copy handed out early.
// Pure, any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/skills/listing.h"

namespace quarnel::agent {

// Appends the valid incoming entries, each replacing the listing's entry of the same skill and
// source (whose description and installs it keeps where it has none or fewer); an entry's flag
// then tells that the project holds it.
SkillsListing skills_listing_merge(SkillsListing listing, std::vector<SkillsCatalogEntry> incoming);

// 6 (the query is the skill or the name) down to 1 (every word found somewhere, or an empty
// query), 0 for no match. The query is trimmed and lower-cased by the caller.
uint8_t skill_match_rank(const SkillsCatalogEntry& entry, std::string_view query);

// Every word of the query occurs in one of the four (lower-cased) texts.
bool skill_match_all_words(std::string_view query, std::string_view skill, std::string_view name,
                           std::string_view source, std::string_view description);

// Rank, installs, flag, then name, skill and source, then the place in the list.
void skills_listing_sort(std::vector<SkillsCatalogEntry>& entries, std::string_view query);

SkillsListing skills_listing_clone(const SkillsListing& listing);

} // namespace quarnel::agent
