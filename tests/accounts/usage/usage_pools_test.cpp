// The usage marker of reports.
#include "accounts/usage/pools.h"
#include "accounts/usage/usage_cache.h"
#include "accounts/usage/limit_registry.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::accounts;

// Cuts reports at their first usage marker: the text before it loses trailing spaces and newlines,
// and the usage line runs from the marker to the next newline. Later markers are dropped, and a
// report without one has no usage line.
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
