// The request ids of Antigravity reset claims, and the reasons an ineligible reset is worded by.
#include "accounts/usage/antigravity_reset.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "state/lang/lang.h"

namespace quarnel::accounts {
namespace {

TEST(AntigravityReset, RequestIdsOfOneProcessDifferInTheirCount)
{
    // Claims made at once from several threads, the clock maybe reading the same nanosecond.
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (std::string& id : ids)
        threads.emplace_back([&id] { id = antigravity_reset_request_id(); });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> counts;
    for (const std::string& id : ids) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(id, parts, std::regex(R"(quarnel-[1-9][0-9]*-([1-9][0-9]*))"))) << id;
        counts.insert(parts[1]);
    }
    EXPECT_EQ(counts.size(), ids.size());
}

TEST(AntigravityReset, IneligibleReasonsAreWorded)
{
    const state::LangEnglishOnlyScope english;
    const struct {
        std::string reason;
        std::string message;
    } cases[] = {
        {"USAGE_BELOW_THRESHOLD", "Antigravity banked quota reset is not eligible yet (usage below threshold)"},
        {"quota_reason_usage_below_threshold_x", "Antigravity banked quota reset is not eligible yet (usage below threshold)"},
        {"Plan Ended", "Antigravity banked quota reset is not eligible (Plan Ended)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(antigravity_reset_ineligible_message(c.reason), c.message) << c.reason;
}

} // namespace
} // namespace quarnel::accounts
