// Provider failures worded for the person: variants, 403 advice, 429 classes and reset
// times, duration and money texts.
#include "ai/http/provider_error.h"

#include <gtest/gtest.h>

namespace quarnel::ai::http {
namespace {

// The general advice for a key that was not accepted; the tests expect it after a 401 and after a
// 403 whose body matches no known cause. The three escaped bytes are an em dash in UTF-8.
const std::string KEY = "key not accepted \xE2\x80\x94 `quarnel login` or an environment variable with the key";
const std::string DASH = " \xE2\x80\x94 ";

TEST(ProviderError, EachVariantHasItsWording)
{
    struct Case {
        TransportError error;
        std::string text;
    };
    // A 401 gets its advice on a second line, while 500 and 404 end after the body, so an empty
    // body leaves a trailing blank. key_rejected brings its own command in place of the general
    // advice, and refused and too_large show their text with nothing in front.
    const Case cases[] = {
        {TransportError::bad_address("ht!tp://x"), "unreadable address: ht!tp://x"},
        {TransportError::network("connection reset"), "network: connection reset"},
        {TransportError::bad_answer("no status line"), "unexpected answer: no status line"},
        {TransportError::http_status(401, "{\"error\":\"bad key\"}"),
         "the provider answered 401: {\"error\":\"bad key\"}\n" + KEY},
        {TransportError::http_status(500, "oops"), "the provider answered 500: oops"},
        {TransportError::http_status(404, ""), "the provider answered 404: "},
        {TransportError::refused("the request was refused"), "the request was refused"},
        {TransportError::key_rejected(401, "denied", "quarnel login openai"),
         "the provider answered 401: denied\nkey not accepted \xE2\x80\x94 `quarnel login openai`"},
        {TransportError::too_large("the message is over 4 MiB"), "the message is over 4 MiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_provider_error(c.error), c.text) << c.text;
}

TEST(ProviderError, DescribeAppendsToWhatTheCallerWrote)
{
    std::string out = "error: ";
    // This overload appends to the string, so a caller can put its own words first; clearing it
    // would lose "error: ".
    describe_provider_error(TransportError::network("reset"), out);
    EXPECT_EQ(out, "error: network: reset");
}

TEST(ProviderError, ForbiddenAdviceFollowsTheTableInOrder)
{
    struct Case {
        std::string body;
        std::string advice;
    };
    // The rows depend on order, so moving one can change which advice is given. A code has to
    // match in full, which is why policy_violation_x falls back to the general advice, yet it may
    // have blanks before its colon. Other words match anywhere in the body, even inside a longer
    // word as in xaicode_scope_missingx, and the location word in any mix of cases. The
    // terms-of-service row comes ahead of HARD_BLOCK.
    const Case cases[] = {
        // The code wins over words that match later rows.
        {R"({"code":"policy_violation","message":"location_not_eligible"})",
         "the request was blocked by the provider's policy; the same request again gets the same refusal"},
        {R"({"code" : "model_not_allowed"})",
         "the model is not enabled for this account" + DASH + "choose another model or ask the provider to enable it"},
        {R"({"code":"policy_violation_x"})", KEY},
        {"TOS_VIOLATION_CONTACT_SUPPORT and HARD_BLOCK",
         "account restricted due to Terms of Service" + DASH + "review the link above or contact support"},
        {R"({"reason":"HARD_BLOCK"})", "an AI policy acknowledgment or admin approval is required for this account"},
        {"ai_policy_required", "an AI policy acknowledgment or admin approval is required for this account"},
        {"Location_Not_Eligible",
         "this location is not eligible for the service" + DASH + "check your Google account region"},
        {"ACCESS_TOKEN_SCOPE_INSUFFICIENT",
         "your Antigravity sign-in is missing the aicode scope" + DASH + "run `quarnel login antigravity`"},
        {"xaicode_scope_missingx",
         "your Antigravity sign-in is missing the aicode scope" + DASH + "run `quarnel login antigravity`"},
        {"", KEY},
        {"forbidden", KEY},
    };
    // The body is shown as received, and the advice follows on its own line even when the body is
    // empty.
    for (const auto& c : cases)
        EXPECT_EQ(describe_provider_error(TransportError::http_status(403, c.body)),
                  "the provider answered 403: " + c.body + "\n" + c.advice)
            << c.body;
}

TEST(ProviderError, QuotaClassesAndResetTimes)
{
    struct Case {
        std::string body;
        std::string sentence;
    };
    const std::string rate = "too many requests: the provider's rate limit";
    const std::string plan = "the plan's usage limit is reached";
    // This belongs to the plan's limit alone; the sentences for the plain rate limit end without
    // it.
    const std::string hint = "; a limit reset, if the plan holds one: /usage reset";
    const std::string model = "the model quota is exhausted" + DASH + "wait for the reset or switch models";
    // Delay sources are tried in turn: quotaResetDelay beats retryDelay, so 2h is used and not 5s,
    // and a number too long for 64 bits gives way to the next source. An unquoted delay runs to
    // the comma or semicolon, so "1h 30m" is 90 minutes. Among the classes,
    // MODEL_CAPACITY_EXHAUSTED beats "per day", the prepaid balance beats "daily", and the
    // location advice beats the usage limit. Some words are matched with their case:
    // INSUFFICIENT_QUOTA and a small "allocated" fall back to the rate limit.
    const Case cases[] = {
        {"", rate + DASH + "wait and try again"},
        {R"({"error":{"type":"usage_limit_reached","resets_in_seconds": 5400}})",
         plan + DASH + "it resets in 1 h 30 min" + hint},
        {R"({"error":{"type":"usage_limit_reached"}})", plan + DASH + "wait and try again" + hint},
        {R"({"details":[{"retryDelay": "90061s"}]})", rate + DASH + "it resets in 1 d 1 h"},
        {R"({"quotaResetDelay":"2h","retryDelay":"5s"})", rate + DASH + "it resets in 2 h 0 min"},
        // A delay that does not read passes to the next source.
        {R"({"quotaResetDelay":"soon","retryDelay":"45s"})", rate + DASH + "it resets in 45 s"},
        {R"({"resets_in_seconds":99999999999999999999999,"retryDelay":"7s"})", rate + DASH + "it resets in 7 s"},
        {"rate limited, quotaResetDelay= 3m, then retry", rate + DASH + "it resets in 3 min"},
        {"try later; retryDelay=1h 30m; bye", rate + DASH + "it resets in 1 h 30 min"},
        // The run of words after the sign is read whole, and does not read as a duration.
        {"retryDelay=59s then retry", rate + DASH + "wait and try again"},
        {"Quota exceeded per day for this model", model},
        {"Daily limit hit", model},
        {"Quota exceeded per day; MODEL_CAPACITY_EXHAUSTED", rate + DASH + "wait and try again"},
        {"GEMINI_ENTERPRISE_USER_QUOTA_EXHAUSTED", model},
        {"Allocated quota exceeded, please retry",
         "too many tokens a minute: the provider's rate limit" + DASH + "it passes within a minute"},
        {"allocated quota exceeded", rate + DASH + "wait and try again"},
        {R"({"error":{"code":"insufficient_quota"}})",
         "the balance is spent" + DASH + "top it up with the provider"},
        {"INSUFFICIENT_QUOTA", rate + DASH + "wait and try again"},
        {"SPEND_CAP_REACHED",
         "the spend cap is exceeded" + DASH + "raise the spending limit or wait for the billing cycle"},
        {"prepaid_balance_exhausted daily quota",
         "the organization's prepaid balance is insufficient" + DASH + "contact your administrator to add funds"},
        {"location_not_eligible usage_limit_reached",
         "this location is not eligible for the service" + DASH + "check your Google account region"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case keeps one sentence from running into the next.
        std::string sentence;
        classify_quota_error(c.body, sentence);
        EXPECT_EQ(sentence, c.sentence) << c.body;
        // The same sentence must appear under a 429 answer, which ties classify_quota_error to the
        // full description.
        EXPECT_EQ(describe_provider_error(TransportError::http_status(429, c.body)),
                  "the provider answered 429: " + c.body + "\n" + c.sentence);
    }
}

TEST(ProviderError, BodiesAreShownWithoutTerminalControls)
{
    // An escape sequence, a line feed, a C1 control, a direction override and a broken
    // byte: none reaches the terminal, and the advice stays on its own second line.
    const std::string body = "bad\x1b]0;pwned\x07 key\nline \xC2\x9B" "2J \xE2\x80\xAE" "evil \xFF";
    // Each control character becomes one blank, including the line feed that would otherwise push
    // the advice to a third line. The direction override and the broken byte become U+FFFD, the
    // bytes EF BF BD. The literals are split after some escapes because C++ would read a following
    // 2 or e as another hex digit.
    EXPECT_EQ(describe_provider_error(TransportError::http_status(401, body)),
              "the provider answered 401: bad ]0;pwned  key line  2J \xEF\xBF\xBD" "evil \xEF\xBF\xBD\n" + KEY);
    // Text that does not come from an answer's body is cleaned in the same way. Without its escape
    // byte, "[31m" is plain text and no longer a colour command.
    EXPECT_EQ(describe_provider_error(TransportError::bad_answer("status line: HTTP/1.1 2\x1b[31m00")),
              "unexpected answer: status line: HTTP/1.1 2 [31m00");
    // The C1 control takes two bytes in UTF-8 but is replaced by a single blank.
    EXPECT_EQ(describe_provider_error(TransportError::bad_address("h\xC2\x9Bost")), "unreadable address: h ost");
    EXPECT_EQ(describe_provider_error(TransportError::key_rejected(403, "x\ry", "quarnel login")),
              "the provider answered 403: x y\nkey not accepted \xE2\x80\x94 `quarnel login`");
}

TEST(ProviderError, JsonTextFieldNeedsAColonAndAQuote)
{
    struct Case {
        std::string_view text;
        std::optional<std::string_view> value;
    };
    // The value ends at the next quote, whether or not a backslash stands before it, so the
    // escaped case returns "with" and a backslash. When no closing quote comes, the rest of the
    // text is the value. The key is searched with its quotes, which keeps "codes" from matching.
    const Case cases[] = {
        {R"({"code":"abc"})", "abc"},
        {"{\"code\" \t:\n \"a b\"}", "a b"},
        {R"({"code":"unterminated)", "unterminated"},
        {R"({"code":"with \"escape"})", "with \\"},
        {R"({"code":42})", std::nullopt},
        {R"({"code" "x"})", std::nullopt},
        {R"({"codes":"x"})", std::nullopt},
        // Only the first occurrence of the key counts.
        {R"({"code":1,"code":"x"})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_text_field(c.text, "\"code\""), c.value) << c.text;
}

TEST(ProviderError, ResetsInSecondsReadsTheDigitRun)
{
    // The number ends at the first character that is not a digit, so 12x reads as 12.
    EXPECT_EQ(resets_in_seconds_find(R"({"resets_in_seconds" :  12x})"), 12u);
    // This is the largest 64-bit value and still reads. One more gives nothing instead of wrapping
    // round to 0, which would announce a reset right now.
    EXPECT_EQ(resets_in_seconds_find(R"({"resets_in_seconds":18446744073709551615})"), UINT64_MAX);
    EXPECT_EQ(resets_in_seconds_find(R"({"resets_in_seconds":18446744073709551616})"), std::nullopt);
    // The digits must follow the colon directly, apart from blanks: a quote or a minus sign gives
    // nothing, and so does a key without its quotes.
    EXPECT_EQ(resets_in_seconds_find(R"({"resets_in_seconds":"12"})"), std::nullopt);
    EXPECT_EQ(resets_in_seconds_find(R"({"resets_in_seconds":-3})"), std::nullopt);
    EXPECT_EQ(resets_in_seconds_find("resets_in_seconds: 12"), std::nullopt);
}

TEST(ProviderError, DurationWords)
{
    struct Case {
        uint64_t seconds;
        std::string_view words;
        std::string_view with_units;
    };
    // The short form shows at most two units, so from one day on the minutes are dropped: 90061
    // seconds are "1 d 1 h". The form with given units adds the minutes there, but not when they
    // are zero, as 86400 shows. UINT64_MAX leaves 7 hours and 15 seconds after its days, so no
    // minutes appear in that row.
    const Case cases[] = {
        {0, "0 s", "0 sec"},
        {59, "59 s", "59 sec"},
        {60, "1 min", "1 mn"},
        {3599, "59 min", "59 mn"},
        {3600, "1 h 0 min", "1 hr 0 mn"},
        {5400, "1 h 30 min", "1 hr 30 mn"},
        {86399, "23 h 59 min", "23 hr 59 mn"},
        {86400, "1 d 0 h", "1 day 0 hr"},
        {90061, "1 d 1 h", "1 day 1 hr 1 mn"},
        {2 * 86400 + 60, "2 d 0 h", "2 day 0 hr 1 mn"},
        {UINT64_MAX, "213503982334601 d 7 h", "213503982334601 day 7 hr"},
    };
    // The units are given in the order day, hour, minute, second.
    const DurationUnits units{"day", "hr", "mn", "sec"};
    for (const auto& c : cases) {
        std::string words, with_units;
        duration_words(c.seconds, words);
        duration_words_with_units(units, c.seconds, with_units);
        EXPECT_EQ(words, c.words) << c.seconds;
        EXPECT_EQ(with_units, c.with_units) << c.seconds;
    }
}

TEST(ProviderError, MoneyAmountsKeepAtLeastTwoDecimals)
{
    struct Case {
        int64_t millionths;
        Currency currency;
        std::string_view text;
    };
    // Amounts are in millionths: trailing zeros go, but two decimals stay, so 1500000 is 1.50 and
    // 1234500 is 1.2345. The amount -1 must keep its sign although its whole part is 0. INT64_MIN
    // has no positive counterpart in int64_t, so simply negating it would overflow.
    const Case cases[] = {
        {1500000, Currency::Usd, "1.50 USD"},
        {1234500, Currency::Usd, "1.2345 USD"},
        {1000001, Currency::Cny, "1.000001 CNY"},
        {0, Currency::Usd, "0.00 USD"},
        {-2500000, Currency::Usd, "-2.50 USD"},
        {-1, Currency::Usd, "-0.000001 USD"},
        {INT64_MIN, Currency::Usd, "-9223372036854.775808 USD"},
        {INT64_MAX, Currency::Cny, "9223372036854.775807 CNY"},
    };
    for (const auto& c : cases) {
        std::string text;
        money_amount_text(c.millionths, c.currency, text);
        EXPECT_EQ(text, c.text);
    }
}

} // namespace
} // namespace quarnel::ai::http
