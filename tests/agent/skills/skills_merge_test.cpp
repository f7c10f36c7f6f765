#include "agent/skills/merge.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace skills_merge_test {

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
    SkillsCatalogEntry incoming = entry("pdf", "", "alice/skills", "", 12);
    incoming.label = " ";
    SkillsCatalogEntry official = entry("mine", "Mine too", "carol/skills", "catalogue words", 5);
    official.label = "";
    official.official = true;
    const SkillsListing merged = skills_listing_merge(
        listing, {incoming, official, entry(".hidden", "h", "o/r"), entry("a.", "a", "o/r"), entry("x", "x", "owner")});
    EXPECT_EQ(merged.entries,
              (std::vector<SkillsCatalogEntry>{{"mine", "Mine", "", "hand made", "project", 0, true},
                                               {"pdf", "pdf", "alice/skills", "local words", "trending", 30, true},
                                               {"mine", "Mine too", "carol/skills", "catalogue words", "official", 5, false}}));
    EXPECT_EQ(merged.installed, listing.installed);
}

TEST(SkillsMerge, RanksFollowWhereTheQueryIsFound)
{
    struct Case {
        SkillsCatalogEntry entry;
        std::string query;
        uint8_t rank;
    };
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
    entries[0].official = true;
    std::vector<SkillsCatalogEntry> plain = entries;
    skills_listing_sort(plain, "");
    std::vector<std::string> order;
    for (const auto& e : plain)
        order.push_back(e.skill + "@" + e.source);
    EXPECT_EQ(order, (std::vector<std::string>{"c@o/r", "b@o/r", "a@o/q", "a@o/r", "git@o/r"}));

    skills_listing_sort(entries, "git");
    EXPECT_EQ(entries.front().skill, "git");
    EXPECT_EQ(entries[1].skill, "c");
}

TEST(SkillsMerge, ACloneIsIndependent)
{
    SkillsListing listing;
    listing.entries = {entry("a", "A", "o/r")};
    listing.notice = "n";
    SkillsListing copy = skills_listing_clone(listing);
    listing.entries.clear();
    EXPECT_EQ(copy.entries.size(), 1u);
    EXPECT_EQ(copy.notice, "n");
}

} // namespace skills_merge_test
} // namespace quarnel::agent
