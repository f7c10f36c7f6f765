// The Antigravity quota summary against tables of compact answers: bucket labels, merging,
// banked resets, credits, model states and the two label helpers.
#include "ai/balance/antigravity_quota.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::ai {
namespace {

// Builds an expected window. The last field is the used share in thousandths, so a remaining
// fraction of 0.25 is written as 750. The flag before the reset time keeps a missing reset apart
// from a reset at time 0.
UsageWindowEntry bucket_window(std::string label, uint32_t permille, std::optional<uint64_t> reset = std::nullopt)
{
    return UsageWindowEntry{0, 0, 0, reset ? 1u : 0u, reset.value_or(0), std::move(label), permille};
}

// A label joins a name with a period. "Weekly" becomes 7d and is added to the name, as in "Claude
// Sonnet 7d". A name that merely states the period, such as "5-hour limit" or "weekly quota", is
// dropped, leaving the period and perhaps the scope: "5h Gemini". A period text that is not
// recognised is kept with its blanks folded, as in "n Every month".
TEST(QuotaDecodeAntigravity, LabelsBucketsByPeriodAndScope)
{
    // Buckets that end up with the same label merge into one window. For gpt-5 the high, low and
    // plain variants have used 300, 800 and 0 thousandths, so the window shows 800, and its reset
    // is the earlier of the two given, 2025-01-02.
    struct Case {
        std::string_view text;
        std::vector<UsageWindowEntry> windows;
    };
    // Windows come out sorted by the bytes of their labels, so capitals precede small letters.
    // Fractions are clamped: 1.5 remaining counts as 0 used, -1 as 1000. A bucket is skipped when
    // disabled is the boolean true (the text "true" does not count), when its fraction is missing,
    // not a number or infinite, or when it has no name. A reset is read from a date text, not from
    // a number. An answer that breaks off still gives the buckets completed before the break.
    const Case cases[] = {
        {R"({"buckets":[{"bucketId":"gemini-2.5-pro","remainingFraction":0.25}]})", {bucket_window("gemini-2.5-pro", 750)}},
        {R"({"buckets":[{"refreshWindowLabel":"Weekly","displayName":"Claude Sonnet","remainingFraction":0.25}]})",
         {bucket_window("Claude Sonnet 7d", 750)}},
        {R"({"buckets":[{"window":"gemini-5h","displayName":"5-hour limit","remainingFraction":1}]})",
         {bucket_window("5h Gemini", 0)}},
        {R"({"buckets":[{"window":"3p_weekly","remainingFraction":0.5},{"window":"x-5h","remainingFraction":0.5},)"
         R"({"displayName":"Five Hour pool","remainingFraction":0.5},{"displayName":"weekly quota","remainingFraction":0.5}]})",
         {bucket_window("5h", 500), bucket_window("7d", 500), bucket_window("Five Hour pool 5h", 500)}},
        {R"({"buckets":[{"refreshWindowLabel":" 24H ","bucketId":"m","remainingFraction":0.5},)"
         R"({"refreshWindowLabel":"Every\tmonth","bucketId":"n","remainingFraction":0.5},)"
         R"({"refreshWindowLabel":"daily","displayName":"Pro daily","remainingFraction":0.5}]})",
         {bucket_window("Pro daily 24h", 500), bucket_window("m 24h", 500), bucket_window("n Every month", 500)}},
        {R"({"buckets":[{"bucketId":"a","disabled":true,"remainingFraction":0.5},{"bucketId":"b","remainingFraction":"NaN"},)"
         R"({"bucketId":"c"},{"bucketId":"d","remainingFraction":1e999},{"remainingFraction":0.5},)"
         R"({"bucketId":"tab_flash","remainingFraction":0.5},{"bucketId":"imagen-image","remainingFraction":0.5}]})",
         {}},
        {R"({"buckets":[{"bucketId":"a","disabled":"true","remainingFraction":1.5},{"bucketId":"b","disabled":false,"remainingFraction":-1}]})",
         {bucket_window("a", 0), bucket_window("b", 1000)}},
        {R"({"buckets":[{"bucketId":"m","remainingFraction":0.5,"resetTime":"2025-06-01T12:00:00Z"},)"
         R"({"bucketId":"n","remainingFraction":0.5,"resetTime":1748779200},{"bucketId":"o","remainingFraction":0.5,"resetTime":"soon"}]})",
         {bucket_window("m", 500, 1748779200), bucket_window("n", 500), bucket_window("o", 500)}},
        // Effort variants share a window: the fullest share and the earliest reset.
        {R"({"buckets":[{"bucketId":"gpt-5-high","remainingFraction":0.7,"resetTime":"2025-01-03T00:00:00Z"},)"
         R"({"bucketId":"claude-opus","remainingFraction":0.9},)"
         R"({"bucketId":"gpt-5-low","remainingFraction":0.2,"resetTime":"2025-01-02T00:00:00Z"},{"bucketId":"gpt-5","remainingFraction":1}]})",
         {bucket_window("claude-opus", 100), bucket_window("gpt-5", 800, 1735776000)}},
        {R"({"groups":[{"buckets":[{"window":"gemini-2.5-pro-exp","bucketId":"gemini-2.5-pro-high","remainingFraction":0.5},)"
         R"({"window":"pro-weekly","bucketId":"gemini-2.5-pro-high","remainingFraction":0.1}],"displayName":"Gemini Models"},)"
         R"({"displayName":"Claude and GPT models","buckets":[{"window":"3p-5h-x","remainingFraction":0}]},)"
         R"({"displayName":"Team \u0001 pool","buckets":[{"bucketId":"q","remainingFraction":0.5}]},7]})",
         {bucket_window("7d Gemini", 900), bucket_window("Claude/GPT", 1000), bucket_window("Team pool", 500), bucket_window("gemini-2.5-pro", 500)}},
        {R"({"quotaSummary":{"buckets":[{"bucketId":"s","remainingFraction":0.5}]},"buckets":[{"bucketId":"a","remainingFraction":0}]})",
         {bucket_window("a", 1000), bucket_window("s", 500)}},
        {R"({"buckets":[{"bucketId":"b","remainingFraction":0.5},{"bucketId":"a","remainingFraction":0.5},{"bucketId":)",
         {bucket_window("a", 500), bucket_window("b", 500)}},
        {R"({"buckets":{"bucketId":"a","remainingFraction":0.5}})", {}},
        {"[]", {}},
    };
    for (const Case& c : cases) {
        // The whole snapshot is compared, so credits, models and resets must stay at their
        // defaults as well.
        QuotaSnapshot expected;
        expected.windows = c.windows;
        EXPECT_EQ(quota_decode_antigravity(c.text), expected) << c.text;
    }
}

// Calls the walk directly, because the decoded snapshot reduces this summary to a single number in
// limit_resets. The windows, credits and models it collects on the way are discarded.
BankedResetSummary banked_summary_of(std::string_view summary_json)
{
    std::vector<UsageWindowEntry> windows;
    std::vector<CreditEntry> credits;
    std::vector<ModelAvailability> models;
    BankedResetSummary summary;
    antigravity_quota_summary_walk(summary_json, windows, credits, models, summary);
    return summary;
}

TEST(AntigravityBankedResets, CountsClaimableEntriesAndKeepsTheFirstResetId)
{
    // The first entry is ineligible and gives only its reason. The other two count one each, which
    // makes 2. The details come from r1, the first claimable entry, so the label of r2 is not
    // taken over; the blank and the number among the bucket ids are dropped.
    BankedResetSummary two = banked_summary_of(
        R"({"bankedResets":[{"resetId":"r0","ineligibleReason":"NOT_YET"},{"resetId":"r1","bucketIds":["b1"," ",2],"expireTime":"2030-01-01T00:00:00Z"},)"
        R"({"resetId":"r2","displayLabel":"later"}]})");
    EXPECT_EQ(two.available_count, 2u);
    EXPECT_EQ(two.ineligible_reason, "NOT_YET");
    EXPECT_EQ(two.reset_id, "r1");
    EXPECT_EQ(two.bucket_ids, std::vector<std::string>{"b1"});
    EXPECT_EQ(two.expire_time, "2030-01-01T00:00:00Z");
    EXPECT_EQ(two.display_label, std::nullopt);

    struct Case {
        std::string_view text;
        uint32_t available;
        std::optional<std::string> reason = std::nullopt;
    };
    // An entry without a count is worth 1 if it has a reset id or a true flag. A numeric count
    // takes precedence over such signs and is not added to them: 4 beside a reset id stays 4, and
    // 3 beside a flag stays 3 in either order. Counts given as text are ignored, and so is
    // 4294967296, one more than 32 bits hold. An "unspecified" reason is no reason, while a real
    // one such as LIMIT outweighs canClaim.
    const Case cases[] = {
        {R"({"quotaReset":{"ineligibleReason":" Unspecified ","resetId":"r"}})", 1},
        {R"({"quotaReset":{"ineligibleReason":"quota_summary_banked_reset_ineligible_reason_unspecified"}})", 0},
        {R"({"bankedReset":{"canClaim":false,"count":3}})", 0},
        {R"({"bankedResets":[{"count":2}]})", 2},
        {R"({"bankedResets":[{}]})", 0},
        {R"({"bankedResets":[{"eligible":true}]})", 1},
        {R"({"bankedResets":[{"eligible":"true"}]})", 0},
        {R"({"bankedResets":[{"count":"4"},{"count":4},{"resetId":"x"},{"resetId":" "},5]})", 4},
        {R"({"bankedResets":[{"count":"4"},{"resetId":"x"},{"resetId":" "},5]})", 1},
        {R"({"remainingResets":"2"})", 0},
        {R"({"remainingResets":4294967296})", 0},
        {R"({"remainingResets":4294967295})", 4294967295u},
        {R"({"canClaimBankedReset":true,"canClaimBankedReset":true})", 1},
        {R"({"canClaimBankedReset":true,"canClaimBankedReset":true,"bankedResetCount":3})", 3},
        {R"({"bankedResetCount":3,"canClaimBankedReset":true})", 3},
        {R"({"groups":[{"bankedResetAvailable":true,"availableResets":"x"},{"remainingResets":2}]})", 2},
        {R"({"quotaReset":{"ineligibleReason":"LIMIT","canClaim":true}})", 0, "LIMIT"},
    };
    for (const Case& c : cases) {
        const BankedResetSummary summary = banked_summary_of(c.text);
        EXPECT_EQ(summary.available_count, c.available) << c.text;
        EXPECT_EQ(summary.ineligible_reason, c.reason) << c.text;
    }
    EXPECT_EQ(quota_decode_antigravity(R"({"bankedResets":[{"count":2}]})").limit_resets, 2u);
    // A count of 0 is reported as no value, not as 0.
    EXPECT_EQ(quota_decode_antigravity(R"({"bankedResets":[{"count":0}]})").limit_resets, std::nullopt);
    EXPECT_EQ(quota_decode_antigravity(R"({"quotaSummary":{"bankedResetCount":5}})").limit_resets, 5u);
}

TEST(QuotaDecodeAntigravity, ReadsCreditsAndModelStates)
{
    // Amounts may be whole numbers or texts holding one, under either spelling of the keys. The
    // fraction 1.5, the missing amount and 9223372036854775808, one above the signed 64-bit range,
    // are left out.
    const QuotaSnapshot snapshot = quota_decode_antigravity(
        R"({"availableCredits":[{"creditType":"GOOGLE_ONE_AI","creditAmount":"10"},{"creditAmount":20},)"
        R"({"credit_type":"FLOW","credit_amount":" -1 "},{"creditType":"X","creditAmount":1.5},{"creditType":"Y"},)"
        R"({"creditType":"Z","creditAmount":9223372036854775808},3],)"
        R"("modelAvailabilities":[{"model":"m1","state":"OK"},{"modelId":"m2","status":"BUSY","message":"later","explanation":" "},)"
        R"({"model":"m3","state":"OK","model":""},{"state":"OK"},{"displayName":"m4","availability":"DOWN","message":"try"}]})");
    // The entry without a type falls under Google One AI as well; the two share one line that
    // holds 20, not the sum 30.
    const std::vector<CreditEntry> credits = {{"Google One AI", 20}, {"FLOW", -1}};
    EXPECT_EQ(snapshot.credits, credits);
    // For m2 the blank explanation takes the place of the message, so no text remains. For m4 the
    // name comes from displayName and the state from availability.
    const std::vector<ModelAvailability> models = {
        {"m1", "OK", std::nullopt}, {"m2", "BUSY", std::nullopt}, {"m4", "DOWN", "try"}};
    EXPECT_EQ(snapshot.models, models);
}

TEST(TextOneLine, FoldsSeparatorsAndCutsByCharacters)
{
    // A run of blanks or control characters, including the no-break and ideographic spaces,
    // becomes one blank, and none stays at either end. The limit counts characters, not bytes: two
    // characters of the accented word take three bytes. Cutting "ab cd" at 3 would end in a blank,
    // so "ab" remains. The "b" after \x9F is a literal of its own because it is also a hex digit.
    const std::tuple<std::string_view, uint64_t, std::string_view> cases[] = {
        {"one\t  two", 80, "one two"}, {"  lead and trail \n", 80, "lead and trail"}, {"hello", 3, "hel"},
        {"ab cd", 3, "ab"},             {"\xC2\xA0\xE3\x80\x80x\xC2\x85y", 80, "x y"},  {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
        {"a\x7F\xC2\x9F" "b", 80, "a b"}, {"", 5, ""},                                    {"word", 0, ""},
    };
    for (const auto& [text, limit, expected] : cases)
        EXPECT_EQ(text_one_line(text, limit), expected) << text << " " << limit;
}

// The flag puts the qualifier in front when true and behind when false. A qualifier already
// present as a separate word, in whatever case, is not repeated: "7D" already has 7d. In "Pool5h"
// it is just part of a word, so it is added.
TEST(LabelWithQualifier, AddsTheQualifierUnlessTheNameHasIt)
{
    EXPECT_EQ(label_with_qualifier("Gemini Pro", "pro", false), "Gemini Pro");
    EXPECT_EQ(label_with_qualifier("Flash", "Gemini", true), "Gemini Flash");
    EXPECT_EQ(label_with_qualifier("Flash", "7d", false), "Flash 7d");
    EXPECT_EQ(label_with_qualifier("7D", "7d", false), "7D");
    EXPECT_EQ(label_with_qualifier("5h pool", "5H", false), "5h pool");
    EXPECT_EQ(label_with_qualifier("Pool5h", "5h", false), "Pool5h 5h");
    EXPECT_EQ(label_with_qualifier("Flash", std::nullopt, true), "Flash");
}

} // namespace
} // namespace quarnel::ai
