// The usage marker of reports, and the answers of the usage services that are not built.
#include "accounts/usage/pools.h"
#include "accounts/usage/usage_cache.h"
#include "accounts/usage/limit_registry.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::accounts;

TEST(UsagePools, UsageMarkerSplitsTheReportFromItsFirstUsageLine) {
    struct Case {
        std::string report;
        std::string before;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"plain report", "plain report", std::nullopt},
        {"text \n\x1Eusage 5h 40%", "text", " 5h 40%"},
        {"a\x1Eusage one\nmore\x1Eusage two\ntail", "a", " one"},
    };
    for (const Case& c : cases) {
        UsageSplit split = split_usage_marker(c.report);
        EXPECT_EQ(split.report, c.before);
        EXPECT_EQ(split.usage_line ? std::optional<std::string>(*split.usage_line) : std::nullopt, c.line);
    }
    EXPECT_EQ(SIGNED_OUT_MARKER.size(), 12u);
}

// The capability store is not built: each answers "not available yet", none a made-up empty or true result.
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
        {"the capability store", error_of(model_usable_on_backend("m", "openai"))},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.error) << c.name;
        EXPECT_EQ(c.error->kind(), ErrorKind::NotAvailable) << c.name;
        EXPECT_EQ(c.error->message(), c.name + ": not available yet");
    }
}
