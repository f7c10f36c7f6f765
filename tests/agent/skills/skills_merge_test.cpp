/*
 * Merges catalogue entries into a listing, ranks entries against a query and sorts them, all on
 * values in memory. Merging pairs entries by skill and source together, and sorting puts the rank
 * for the query ahead of installs. Expected listings are compared whole and in order, so a change
 * in position fails as surely as a change in words.
 */
#include "agent/skills/merge.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace skills_merge_test {

// Stands for an entry as the catalogue supplies it: label trending and the last flag false, where
// project entries carry project and true.
SkillsCatalogEntry entry(std::string skill, std::string name, std::string source, std::string description = "",
                         uint64_t installs = 0)
{
    return {std::move(skill), std::move(name), std::move(source), std::move(description), "trending", installs, false};
}

TEST(SkillsMerge, ACatalogueEntryReplacesTheInstalledOne)
{
    SkillsListing listing;
    listing.entries = {{"pdf", "PDF", "alice/skills", "local words", "project", 30, true},
                       {"mine", "Mine", "", "hand made", "project", 0, true}};
    listing.installed = {{"alice/skills", "pdf"}};
    // Empty fields show what is kept or filled in: the name falls back to the skill pdf, the
    // listed description stays, and installs become the larger of 30 and 12. The blank label ends
    // as trending.
    SkillsCatalogEntry incoming = entry("pdf", "", "alice/skills", "", 12);
    incoming.label = " ";
    SkillsCatalogEntry official = entry("mine", "Mine too", "carol/skills", "catalogue words", 5);
    official.label = "";
    official.official = true;
    // The last three entries are dropped: a skill with a leading dot, one with a trailing dot, and
    // a source without a slash.
    const SkillsListing merged = skills_listing_merge(
        listing, {incoming, official, entry(".hidden", "h", "o/r"), entry("a.", "a", "o/r"), entry("x", "x", "owner")});
    // Both mine entries stay because their sources differ. The replaced pdf leaves its first place
    // and is added behind the hand-made one.
    EXPECT_EQ(merged.entries,
              (std::vector<SkillsCatalogEntry>{{"mine", "Mine", "", "hand made", "project", 0, true},
                                               {"pdf", "pdf", "alice/skills", "local words", "trending", 30, true},
                                               {"mine", "Mine too", "carol/skills", "catalogue words", "official", 5, false}}));
    EXPECT_EQ(merged.installed, listing.installed);
}

// Repeats, in the listing and in what comes in: each entry that comes in replaces the first one
// listed for its skill and source, taking its words and installs, and goes to the end.
TEST(SkillsMerge, RepeatsReplaceTheFirstOneListedInTurn)
{
    SkillsListing listing;
    listing.entries = {entry("a", "A", "o/r", "first", 3), entry("b", "B", "o/r", "bee", 1),
                       entry("a", "A", "o/r", "second", 7), entry("a", "A", "o/q", "other", 2)};
    listing.installed = {{"o/r", "a"}};
    // Traced for a from o/r: the first arrival replaces "first" and moves it to the end, the
    // second then finds "second" in front, and the third finds "first" again. That leaves "second"
    // with 7 installs before "first" with 3, since larger counts are kept.
    const SkillsListing merged = skills_listing_merge(
        listing, {entry("a", "", "o/r", "", 1), entry("c", "C", "o/r", "sea"), entry("a", "", "o/r"),
                  entry("a", "", "o/r"), entry("c", "", "o/r", "", 4), entry("a", "", "o/q", "new", 1)});
    const auto official = [](SkillsCatalogEntry e) {
        e.official = true;
        return e;
    };
    // Both a entries from o/r come out with official set though they came in without it; that pair
    // is the one in installed.
    EXPECT_EQ(merged.entries, (std::vector<SkillsCatalogEntry>{
                                  entry("b", "B", "o/r", "bee", 1), official(entry("a", "a", "o/r", "second", 7)),
                                  official(entry("a", "a", "o/r", "first", 3)), entry("c", "c", "o/r", "sea", 4),
                                  entry("a", "a", "o/q", "new", 2)}));
}

TEST(SkillsMerge, RanksFollowWhereTheQueryIsFound)
{
    struct Case {
        SkillsCatalogEntry entry;
        std::string query;
        uint8_t rank;
    };
    // The top ranks need the whole query: equal to the skill (6), at its start (5), starting a
    // word of the name (4), or inside the skill (3). Below that the query is split, and its words
    // may be spread over name and source (2) or need the description too (1). In the 0 case
    // "tools" is found nowhere.
    const std::vector<Case> cases = {
        {entry("git", "Git", "o/r"), "git", 6},
        {entry("github-actions", "Actions", "o/r"), "git", 5},
        {entry("hooks", "Use Git Hooks", "o/r"), "git", 4},
        {entry("legit", "Legit", "o/r"), "git", 3},
        {entry("x", "PDF reader", "team/tools"), "pdf tools", 2},
        {entry("x", "PDF reader", "team/t", "handy tools"), "pdf tools", 1},
        {entry("x", "PDF reader", "team/t"), "pdf tools", 0},
        {entry("skill.md", "S", "o/r"), "md", 3},
        {entry("Ärger", "Ä", "o/r"), "ärger", 6},
        {entry("any", "Any", "o/r"), "", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(skill_match_rank(c.entry, c.query), c.rank) << c.entry.skill << " / " << c.query;
    EXPECT_TRUE(skill_match_all_words("a b", "xa", "", "", "yb"));
    EXPECT_FALSE(skill_match_all_words("a b", "xa", "", "", ""));
}

TEST(SkillsMerge, SortByRankThenInstallsFlagAndNames)
{
    std::vector<SkillsCatalogEntry> entries = {
        entry("b", "B", "o/r", "", 5),   entry("a", "A", "o/r", "", 5), entry("c", "C", "o/r", "", 9),
        entry("git", "Git", "o/r"),      entry("a", "A", "o/q", "", 5),
    };
    // Set before the copy, so both sorts see it. In the plain sort b, a and a tie on 5 installs;
    // the flag lifts b, then the source puts o/q before o/r.
    entries[0].official = true;
    std::vector<SkillsCatalogEntry> plain = entries;
    skills_listing_sort(plain, "");
    std::vector<std::string> order;
    for (const auto& e : plain)
        order.push_back(e.skill + "@" + e.source);
    EXPECT_EQ(order, (std::vector<std::string>{"c@o/r", "b@o/r", "a@o/q", "a@o/r", "git@o/r"}));

    skills_listing_sort(entries, "git");
    // git has no installs and came last in the plain sort, but its rank for the query now
    // outweighs the 9 installs of c.
    EXPECT_EQ(entries.front().skill, "git");
    EXPECT_EQ(entries[1].skill, "c");
}

TEST(SkillsMerge, ACloneIsIndependent)
{
    SkillsListing listing;
    listing.entries = {entry("a", "A", "o/r")};
    listing.notice = "n";
    SkillsListing copy = skills_listing_clone(listing);
    // Clearing the original after cloning would empty the copy too if they shared storage.
    listing.entries.clear();
    EXPECT_EQ(copy.entries.size(), 1u);
    EXPECT_EQ(copy.notice, "n");
}

} // namespace skills_merge_test
} // namespace quarnel::agent
