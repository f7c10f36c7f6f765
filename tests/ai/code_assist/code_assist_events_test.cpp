// The Cloud Code Assist stream unwrapped for the Gemini decoder, its credit and trace facts,
// and the service's error statuses worded for the person.
#include "ai/code_assist/events.h"

#include "tests/ai/codec_peer.h"

#include <gtest/gtest.h>
#include <limits>

namespace quarnel::ai::code_assist {
namespace {

using test::python_lines;

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();

TEST(CodeAssistEvents, IntegersFromNumbersAndDecimalStrings)
{
    struct Case {
        std::string_view raw;
        std::optional<int64_t> want;
    };
    // Strings may have outer blanks and a plus sign, but fractions, exponents and hex are refused
    // in either form. One past either end of the range gives no value instead of the nearest one:
    // 9223372036854775807 is read, 9223372036854775808 is not.
    const Case cases[] = {
        {"3", 3},
        {" \n-12", -12},
        {"0", 0},
        {R"("  42 ")", 42},
        {R"("+5")", 5},
        {R"("-9223372036854775808")", I64_MIN},
        {R"("9223372036854775807")", I64_MAX},
        {"9223372036854775807", I64_MAX},
        {R"("9223372036854775808")", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {R"("-")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("5x")", std::nullopt},
        {R"("1 2")", std::nullopt},
        {R"("0x10")", std::nullopt},
        {"3.5", std::nullopt},
        {"1e3", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_int_read(c.raw), c.want) << c.raw;
}

TEST(CodeAssistEvents, CreditsFromNumbersOrArraysOfAmounts)
{
    struct Case {
        std::string_view raw;
        std::optional<int64_t> want;
    };
    // The amounts of an array are added up, 3 and "4" giving 7. Unlike a single number that is too
    // large, a sum that would overflow stops at the limit, so the maximum plus 5 stays the
    // maximum. Elements without a readable amount are skipped, and when none is readable the
    // result is missing, not 0, so that "nothing said" differs from "no credits used".
    const Case cases[] = {
        {"17", 17},
        {R"("17")", 17},
        {R"([{"creditAmount":3},{"credit_amount":"4"}])", 7},
        {R"([{"creditType":"GOOGLE_ONE_AI","creditAmount":"-2"}])", -2},
        // The camel-case name wins even when its value cannot be read.
        {R"([{"creditAmount":"x","credit_amount":5},{"creditAmount":1}])", 1},
        {R"([{"creditAmount":9223372036854775807},{"creditAmount":5}])", I64_MAX},
        {R"([{"creditAmount":-9223372036854775807},{"creditAmount":-5}])", I64_MIN},
        {R"([{"creditType":"x"},7,"8"])", std::nullopt},
        {"[]", std::nullopt},
        // What was read before a malformed element stands.
        {R"([{"creditAmount":2},{"creditAmount":])", 2},
        {R"({"creditAmount":2})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(credits_value_read(c.raw), c.want) << c.raw;
}

struct Unwrapped {
    CodeAssistStreamFacts facts;
    std::vector<std::string> pieces;
};

// One facts object runs through all events, so a later event adds to or overrides what earlier
// ones reported. The consumer is handed views, so each piece is copied into a string of its own;
// scratch is shared and may be overwritten by the next event.
Unwrapped unwrap(const std::vector<std::string>& events)
{
    Unwrapped out;
    std::string scratch;
    for (const auto& data : events)
        code_assist_unwrap_event(data, out.facts, scratch,
                                 [&](std::string_view piece) { out.pieces.emplace_back(piece); });
    return out;
}

TEST(CodeAssistEvents, EnvelopePiecesReachTheConsumerInOrder)
{
    // The second event names usageMetadata and error before response, yet the pieces must come as
    // response, error, usage. In the third event the known names sit one level too deep, inside
    // other members, so it yields nothing.
    const auto got = unwrap({
        R"({"response":{"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]},"traceId":" abc-1 ","other":1})",
        R"({"usageMetadata":{"totalTokenCount":5},"error":{"code":429,"message":"slow down","status":"RESOURCE_EXHAUSTED"},)"
        R"("response":{"candidates":[]},"consumedCredits":[{"creditAmount":3},{"credit_amount":"4"}],"remainingCredits":"120"})",
        R"({"somethingElse":{"response":{"x":1}},"metadata":{"usageMetadata":{}}})",
    });
    EXPECT_EQ(got.pieces, (std::vector<std::string>{
                              R"({"candidates":[{"content":{"parts":[{"text":"Hel"}]}}]})",
                              R"({"candidates":[]})",
                              R"({"error":{"status":"RESOURCE_EXHAUSTED","message":"RESOURCE_EXHAUSTED: slow down"}})",
                              R"({"usageMetadata":{"totalTokenCount":5}})",
                          }));
    // 7 is the sum of the credits 3 and 4, 120 was sent as a string, and the trace id has lost its
    // outer blanks.
    EXPECT_EQ(got.facts, (CodeAssistStreamFacts{7, 120, "abc-1"}));
}

TEST(CodeAssistEvents, TraceIdsOutsideTheAllowedFormAreIgnored)
{
    const std::string longest(128, 'a');
    struct Case {
        std::string trace;
        std::optional<std::string> want;
    };
    // 128 characters is the longest accepted id. A JSON number is refused even though its digits
    // would be allowed in a string, and an id of blanks only counts as none.
    const Case cases[] = {
        {R"("a.B/c:d_e-9")", "a.B/c:d_e-9"},
        {"\"" + longest + "\"", longest},
        {"\"" + longest + "b\"", std::nullopt},
        {R"("two words")", std::nullopt},
        {R"("   ")", std::nullopt},
        {R"("caf\u00e9")", std::nullopt},
        {"12345", std::nullopt},
    };
    for (const auto& c : cases) {
        // The row holds the raw JSON value, quotes included, so that non-string ids can be tested
        // as well.
        const auto got = unwrap({R"({"traceId":)" + c.trace + "}"});
        EXPECT_EQ(got.facts.trace_id, c.want) << c.trace;
        // A trace id is a fact about the exchange and not content, so the consumer must not be
        // called for it.
        EXPECT_TRUE(got.pieces.empty());
    }
    // A bad id later in the stream leaves the good one in place.
    EXPECT_EQ(unwrap({R"({"traceId":"good"})", R"({"traceId":"b a d"})"}).facts.trace_id, "good");
}

// The rewritten error object must be JSON the decoder can read, whatever the texts hold.
TEST(CodeAssistEvents, ErrorEventsAreRewrittenAsReadableJson)
{
    struct Case {
        std::string event;
        std::string status;
        std::string message;
    };
    // The first reason becomes the status, while the message lists all of them in brackets.
    // Without a reason the status is kept, and a status without a message gets a stock sentence.
    // An error with nothing readable still yields an event, with both texts empty, so the decoder
    // learns of the failure.
    const Case cases[] = {
        // A reason beats the status; the whole event's error line is the message.
        {R"({"error":{"message":"quota \"hit\"","status":"RESOURCE_EXHAUSTED",)"
         R"("details":[{"reason":"QUOTA_EXHAUSTED"},{"reason":"OTHER"}]}})",
         "QUOTA_EXHAUSTED", R"(RESOURCE_EXHAUSTED: quota "hit" [QUOTA_EXHAUSTED] [OTHER])"},
        {R"({"error":{"status":"UNAVAILABLE"}})", "UNAVAILABLE", "UNAVAILABLE: Cloud Code Assist request failed"},
        {R"({"error":{"message":"back\\slash\n"}})", "", "back\\slash"},
        {R"({"error":{"code":500}})", "", ""},
        {R"({"error":"just text"})", "", ""},
    };
    std::string input;
    for (const auto& c : cases) {
        const auto got = unwrap({c.event});
        // The next line reads the first piece, and a missing one would shift every later line
        // against its row.
        ASSERT_EQ(got.pieces.size(), 1u) << c.event;
        input += got.pieces[0] + "\n";
    }
    // Python's JSON reader judges the rewritten events independently of the code under test. It
    // takes one event per line, so a raw line break inside an event would split it and fail to
    // parse; both keys must be present or the lookup raises an error.
    const auto lines = python_lines("import sys, json\n"
                                    "for line in sys.stdin:\n"
                                    "    e = json.loads(line)['error']\n"
                                    "    print(e['status'] + '\\t' + e['message'])\n",
                                    input);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i], cases[i].status + "\t" + cases[i].message) << cases[i].event;
}

TEST(CodeAssistEvents, FactsBecomeTheSessionsAfterTheExchange)
{
    CodeAssistSession session("p");
    session.last_trace_id = "old";
    code_assist_store_facts(session, CodeAssistStreamFacts{3, std::nullopt, "new"});
    EXPECT_EQ(session.last_consumed_credits, 3);
    EXPECT_FALSE(session.last_remaining_credits);
    EXPECT_EQ(session.last_trace_id, "new");
    // Empty facts clear the values of the exchange before, so a session never shows the credits or
    // trace of an older request as the latest.
    code_assist_store_facts(session, {});
    EXPECT_FALSE(session.last_consumed_credits);
    EXPECT_FALSE(session.last_trace_id);
}

TEST(CodeAssistEvents, StatusErrorsAreWordedWithTheAnswersTrace)
{
    struct Case {
        std::string body;
        std::string text;
    };
    // The trace and link are taken from the client, not from the body. The 502 and envelope
    // phrases are found inside longer text whatever their case, and reduced to one wording. A JSON
    // error gives status and message; a body with nothing usable gives the stock sentence.
    const Case cases[] = {
        {R"({"error":{"message":"Resource exhausted","status":"RESOURCE_EXHAUSTED"}})",
         "RESOURCE_EXHAUSTED: Resource exhausted (trace=tr-9) https://trace.example/tr-9"},
        {"upstream: Incomplete Envelope: Unexpected EOF",
         "incomplete envelope: unexpected EOF (trace=tr-9) https://trace.example/tr-9"},
        {"<html>502 Bad Gateway</html>", "502 Bad Gateway (trace=tr-9) https://trace.example/tr-9"},
        {"error 502: bad gateway", "502 Bad Gateway (trace=tr-9) https://trace.example/tr-9"},
        {"got HTTP 502 from backend", "502 Bad Gateway (trace=tr-9) https://trace.example/tr-9"},
        {"Status 502", "502 Bad Gateway (trace=tr-9) https://trace.example/tr-9"},
        {"", "Cloud Code Assist request failed (trace=tr-9) https://trace.example/tr-9"},
        {R"({"error":{"code":500}})", "Cloud Code Assist request failed (trace=tr-9) https://trace.example/tr-9"},
    };
    http::HttpClient client;
    client.trace_id = "tr-9";
    client.trace_link = "https://trace.example/tr-9";
    for (const auto& c : cases) {
        const auto got = code_assist_status_error(http::TransportError::http_status(503, c.body), client);
        // Only the text is rewritten: the status stays 503 even where the body speaks of a 502.
        EXPECT_EQ(got, http::TransportError::http_status(503, c.text)) << c.body;
    }

    http::HttpClient untraced;
    // With an id that holds a blank and a link that is not https, neither is added to the text.
    untraced.trace_id = "has space";
    untraced.trace_link = "http://plain.example";
    EXPECT_EQ(code_assist_status_error(http::TransportError::http_status(400, "x"), untraced).text,
              "Cloud Code Assist request failed");

    // An error that is no HTTP status comes back unchanged, without the trace, although this
    // client has one.
    const auto network = http::TransportError::network("connection reset");
    EXPECT_EQ(code_assist_status_error(network, client), network);
}

} // namespace
} // namespace quarnel::ai::code_assist
