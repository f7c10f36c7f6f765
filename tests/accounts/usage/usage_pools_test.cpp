// Composite look-ups, candidate order, their messages, the usage marker of reports, and the
// answers of the usage services that are not built.
#include "accounts/usage/pools.h"
#include "accounts/usage/usage_cache.h"
#include "accounts/usage/limit_registry.h"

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

// The pools.toml reader and writer, the usage cache files, the pool cooldowns and the capability
// store are not built: each answers "not available yet", none a made-up empty or true result.
TEST(UsagePools, UnbuiltServicesSayTheyAreNotAvailable) {
    const std::filesystem::path dir = "/nonexistent";
    struct Case {
        std::string name;
        std::optional<Error> error;
    };
    auto error_of = [](const auto& result) -> std::optional<Error> {
        if (result)
            return std::nullopt;
        return result.error();
    };
    const Case cases[] = {
        {"reading pools.toml", error_of(pools_load(dir))},
        {"rendering pools.toml", error_of(pools_render(Pools{}))},
        {"the capability store", error_of(model_usable_on_backend("m", "openai"))},
        {"the usage cache", error_of(usage_cache_read(dir, "openai", 100, 60))},
        {"the usage cache", error_of(usage_line_store(dir, "openai", " 5h 40%"))},
        {"reading the pool cooldowns", error_of(pool_cooldowns_load(dir.string(), 100))},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.error) << c.name;
        EXPECT_EQ(c.error->kind(), ErrorKind::NotAvailable) << c.name;
        EXPECT_EQ(c.error->message(), c.name + ": not available yet");
    }
}

// The cache only spares a report: while it cannot be read, every refresh runs the report and
// gives its outcome, whatever the allowed age.
TEST(UsagePools, UsageRefreshRunsTheReportWhileTheCacheIsNotAvailable) {
    for (uint64_t max_age_s : {uint64_t{0}, uint64_t{60}, uint64_t{86400}}) {
        int runs = 0;
        UsageOutcome outcome = usage_cache_refresh("/nonexistent", "openai", 100, max_age_s, [&] {
            ++runs;
            return UsageOutcome{3, "report\x1Eusage 5h 40%"};
        });
        EXPECT_EQ(runs, 1) << max_age_s;
        EXPECT_EQ(outcome.status, 3) << max_age_s;
        EXPECT_EQ(outcome.text, "report\x1Eusage 5h 40%") << max_age_s;
    }
}
