// Composite look-ups, candidate order, their messages, and the usage marker of reports.
#include "accounts/usage/pools.h"
#include "accounts/usage/usage_cache.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::accounts;

TEST(UsagePools, LabelsMatchWithoutTheMarkBlanksOrCase) {
    std::vector<PoolAccount> accounts = {{"Team", {}, false, 0}, {"\u2756 Night Shift", {}, false, 0}};
    struct Case {
        std::string label;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"team", "Team"},
        {"\u2756 TEAM", "Team"},
        {"  \u2756  night shift ", "\u2756 Night Shift"},
        {"night", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const PoolAccount* found = account_find_by_label(accounts, c.label);
        EXPECT_EQ(found ? std::optional<std::string>(found->label) : std::nullopt, c.found) << c.label;
    }
}

TEST(UsagePools, CandidatesStartAfterTheCursorOnlyWhenTheCompositeRotates) {
    PoolAccount entry{"t", {{"a", "x"}, {"b", "y"}, {"c", "z"}}, false, 1};
    auto models = [](const std::vector<PoolSource>& sources) {
        std::string out;
        for (const PoolSource& s : sources)
            out += s.model;
        return out;
    };
    EXPECT_EQ(models(account_resolve_for_turn(entry, 0, true, 0)), "abc");
    entry.rotate = true;
    EXPECT_EQ(models(account_resolve_for_turn(entry, 0, true, 0)), "cab");
    EXPECT_EQ(models(account_resolve_for_turn(entry, 2, true, 0)), "ca");
    entry.sources.clear();
    EXPECT_TRUE(account_resolve_for_turn(entry, 0, true, 0).empty());
}

TEST(UsagePools, MessagesNameTheCompositeAndItsDistinctSources) {
    EXPECT_EQ(composite_no_sources_message("Team", false),
              "the composite «Team» has no sources: add one in /accounts → Composites");
    EXPECT_EQ(composite_no_sources_message("Team", true),
              "у композита «Team» нет источников: добавьте источник в /accounts → Композиты");
    PoolAccount entry{"t", {{"a", "openai"}, {"b", "xai/me"}, {"c", "openai"}}, false, 0};
    EXPECT_EQ(quoted_names_list(false, entry), "no source of the composite can serve this turn: «openai», «xai/me»");
}

TEST(UsagePools, UsageMarkerSplitsTheReportFromItsLastUsageLine) {
    struct Case {
        std::string report;
        std::string before;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"plain report", "plain report", std::nullopt},
        {"text\n\x1Eusage 5h 40%", "text\n", " 5h 40%"},
        {"a\x1Eusage one\nmore\x1Eusage two\ntail", "a\x1Eusage one\nmore", " two"},
    };
    for (const Case& c : cases) {
        UsageSplit split = split_usage_marker(c.report);
        EXPECT_EQ(split.report, c.before);
        EXPECT_EQ(split.usage_line ? std::optional<std::string>(*split.usage_line) : std::nullopt, c.line);
    }
    EXPECT_EQ(SIGNED_OUT_MARKER.size(), 12u);
}
