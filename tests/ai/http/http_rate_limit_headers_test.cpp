// Rate-limit snapshots from the three header families, reset durations and retry delays in
// error bodies.
#include <gtest/gtest.h>

#include "ai/http/rate_limit_headers.h"

namespace quarnel::ai::http {
namespace {

using Kind = RateLimitReset::Kind;

// Each case compares the whole snapshot, so a field left out of the expected value must also stay
// at its default. Where input and output token pairs both appear, the one with the smaller share
// left is taken: 100 of 1000 is 10 % and beats 50 of 100, although 50 is the smaller count.
TEST(RateLimitSnapshotRead, HeaderFamiliesInOrder)
{
    struct Case {
        const char* name;
        HeaderList headers;
        RateLimitSnapshot expected;
    };
    // Percentages used become counts out of 1000: 80 leaves 200, 25.55 leaves 745, and 130 stops
    // at 0 instead of going negative. The fuller window supplies the reset and the length, 10080
    // minutes being 604800 seconds, and a window reading "nan" is passed over. Among the count
    // headers, the unreadable "x" is dropped without spoiling the others, and a token reset is
    // preferred over a request reset even when it rounds to 0 seconds.
    const Case cases[] = {
        {"tokens only",
         {{"anthropic-ratelimit-tokens-remaining", "900"}, {"Anthropic-RateLimit-Tokens-Limit", "1000"}},
         {.tokens_remaining = 900, .tokens_limit = 1000}},
        {"requests with reset times",
         {{"anthropic-ratelimit-requests-remaining", "4"}, {"anthropic-ratelimit-requests-limit", "5"},
          {"anthropic-ratelimit-requests-reset", "1970-01-01T00:01:40Z"}},
         {.requests_remaining = 4, .requests_limit = 5, .reset = {Kind::At, 100}}},
        {"the input pair has less left",
         {{"anthropic-ratelimit-input-tokens-remaining", "100"}, {"anthropic-ratelimit-input-tokens-limit", "1000"},
          {"anthropic-ratelimit-output-tokens-remaining", "50"}, {"anthropic-ratelimit-output-tokens-limit", "100"}},
         {.tokens_remaining = 100, .tokens_limit = 1000}},
        {"the output pair has less left",
         {{"anthropic-ratelimit-input-tokens-remaining", "900"}, {"anthropic-ratelimit-input-tokens-limit", "1000"},
          {"anthropic-ratelimit-output-tokens-remaining", "5"}, {"anthropic-ratelimit-output-tokens-limit", "100"},
          {"anthropic-ratelimit-output-tokens-reset", "1970-01-01T00:00:07Z"}},
         {.tokens_remaining = 5, .tokens_limit = 100, .reset = {Kind::At, 7}}},
        {"secondary window is fuller",
         {{"x-codex-primary-used-percent", "25.5"}, {"x-codex-secondary-used-percent", "80"},
          {"x-codex-secondary-window-minutes", "10080"}, {"x-codex-secondary-reset-after-seconds", "3600"}},
         {.tokens_remaining = 200, .tokens_limit = 1000, .percent_based = 1, .window_seconds = 604800,
          .reset = {Kind::InSeconds, 3600}}},
        {"primary with a reset instant",
         {{"x-codex-primary-used-percent", "25.55"}, {"x-codex-primary-reset-at", "1700000000"},
          {"x-codex-secondary-used-percent", "nan"}},
         {.tokens_remaining = 745, .tokens_limit = 1000, .percent_based = 1, .reset = {Kind::At, 1700000000}}},
        {"over a hundred percent",
         {{"x-codex-primary-used-percent", "130"}},
         {.tokens_remaining = 0, .tokens_limit = 1000, .percent_based = 1}},
        {"counts with durations",
         {{"x-ratelimit-remaining-requests", "+7"}, {"x-ratelimit-limit-requests", "10"},
          {"x-ratelimit-remaining-tokens", "x"}, {"x-ratelimit-reset-requests", "1m30s"}},
         {.requests_remaining = 7, .requests_limit = 10, .reset = {Kind::InSeconds, 90}}},
        {"token reset wins", {{"x-ratelimit-reset-tokens", "20ms"}, {"x-ratelimit-reset-requests", "1m"}},
         {.reset = {Kind::InSeconds, 0}}},
        {"a bare number is no reset", {{"x-ratelimit-reset-requests", "90"}}, {}},
        {"nothing known", {{"content-type", "text/plain"}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rate_limit_snapshot_read(c.headers), c.expected) << c.name;
}

// The pairs are added up and fractions of a second are cut off, so "1m30s" is 60 + 30 = 90, "1.5s"
// is 1 and "20ms" is 0. A zero is still a value, distinct from the empty result for text that does
// not read.
TEST(RateLimitDurationParse, PairsOfNumbersAndUnits)
{
    // The last two cases mark the edge of uint32_t, whose maximum is 4294967295: 49710 days are
    // 4294944000 seconds and fit, while 49711 days are 4295030400 and give nothing. A number
    // without a unit, a unit without a number and a second decimal point are refused too.
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {"6m0s", 360}, {"1.5s", 1}, {"20ms", 0}, {"1m30s", 90}, {"2h", 7200}, {"1d", 86400}, {"500us", 0},
        {"3ns", 0}, {" 7s ", 7}, {"90", std::nullopt}, {"", std::nullopt}, {"5x", std::nullopt},
        {"1.2.3s", std::nullopt}, {"s", std::nullopt}, {"49711d", std::nullopt}, {"49710d", 4294944000u},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(rate_limit_duration_parse(text), seconds) << text;
}

// The key is passed with its quotes, and blanks, tabs and line feeds may stand around the colon.
// The value has to be a quoted string with its closing quote, so the bare 7 and the cut-off "7s
// give nothing.
TEST(ErrorBodyDelayFind, DurationTextAfterTheKey)
{
    // 90061 is one day, one hour, one minute and one second. A delay too long for uint32_t becomes
    // the maximum here, whereas rate_limit_duration_parse returns nothing for 49711 days.
    const std::tuple<const char*, const char*, std::optional<uint32_t>> cases[] = {
        {R"({"retryDelay": "7s"})", "\"retryDelay\"", 7},
        {"{\"retryDelay\"\n:\t\"90061s\"}", "\"retryDelay\"", 90061},
        {R"({"quotaResetDelay": "1h30m"})", "\"quotaResetDelay\"", 5400},
        {R"({"retryDelay": 7})", "\"retryDelay\"", std::nullopt},
        {R"({"retryDelay": "soon"})", "\"retryDelay\"", std::nullopt},
        {R"({"retryDelay": "7s)", "\"retryDelay\"", std::nullopt},
        {R"({"other": "7s"})", "\"retryDelay\"", std::nullopt},
        {R"({"retryDelay": "99999999999s"})", "\"retryDelay\"", 4294967295u},
    };
    for (const auto& [body, key, seconds] : cases)
        EXPECT_EQ(error_body_delay_find(body, key), seconds) << body;
}

} // namespace
} // namespace quarnel::ai::http
