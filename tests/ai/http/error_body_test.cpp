// Google-style error bodies worded as one line, and the single-member readers under them.
#include "ai/http/error_body.h"

#include <gtest/gtest.h>

namespace quarnel::ai::http {
namespace {

// Runs whole bodies through error_body_message, which words them as status, message, reasons in
// brackets, delay in parentheses and links. A body without an error object, or with nothing worth
// showing in it, gives no line.
TEST(ErrorBody, BodiesBecomeOneLine)
{
    // 18 characters of prefix plus 494 make the longest link that is accepted; a case below uses
    // 495 to go one over.
    const std::string long_link = "https://x.example/" + std::string(494, 'a'); // 512 characters
    struct Case {
        std::string body;
        // nullopt means that the body yields no line, which differs from an empty one.
        std::optional<std::string> line;
    };
    // A status alone is enough for a line, with a stock sentence in place of the message, and so
    // is a uiMessage, but a delay alone is not. A delay or reason that the message already
    // contains is not repeated, and quotaResetDelay wins over retryDelay. Reasons are also
    // filtered: "rate" and "A B" are dropped, and D is left out after B and C.
    const Case cases[] = {
        {R"({"error":{"message":"Resource exhausted","status":"RESOURCE_EXHAUSTED"}})",
         "RESOURCE_EXHAUSTED: Resource exhausted"},
        // A link is shown, so the validation reason is not.
        {R"({"error":{"status":"PERMISSION_DENIED","details":[{"reason":"VALIDATION_REQUIRED",)"
         R"("metadata":{"validation_url":"https://accounts.example/verify?x=1"}}]}})",
         "PERMISSION_DENIED: Cloud Code Assist request failed https://accounts.example/verify?x=1"},
        {R"({"error":{"status":"PERMISSION_DENIED","details":[{"reason":"VALIDATION_REQUIRED"}]}})",
         "PERMISSION_DENIED: Cloud Code Assist request failed [VALIDATION_REQUIRED]"},
        {R"({"error":{"message":"slow down","details":[{"retryDelay":"30s"},{"reason":"RATE"},{"reason":"RATE"}]}})",
         "slow down [RATE] (retryDelay=30s)"},
        {R"({"error":{"message":"wait 30s please","details":[{"retryDelay":" 30s "}]}})", "wait 30s please"},
        {R"({"error":{"message":"m","details":[{"metadata":{"quotaResetDelay":"1h","retryDelay":"5s"}}]}})",
         "m (quotaResetDelay=1h)"},
        // The user-facing message is added once, and not when the message holds it.
        {R"({"error":{"message":"Quota hit. Upgrade now.","details":[{"metadata":{"uiMessage":"Upgrade now."}}]}})",
         "Quota hit. Upgrade now."},
        {R"({"error":{"message":"Quota hit.","details":[{"metadata":{"uiMessage":"Upgrade now."}}]}})",
         "Quota hit. \xE2\x80\x94 Upgrade now."},
        {R"({"error":{"details":[{"metadata":{"uiMessage":"  Upgrade now.\n"}}]}})", "Upgrade now."},
        {R"({"error":{"message":"m [RATE]","details":[{"reason":"RATE"},{"reason":"rate"},{"reason":"A B"},)"
         R"({"reason":"B"},{"reason":"C"},{"reason":"D"}]}})",
         "m [RATE] [B] [C]"},
        {R"({"error":{"message":"a\nb\tc"}})", "a b c"},
        {R"({"error":{"message":"   "}})", std::nullopt},
        {R"({"error":{"message":"","details":[{"retryDelay":"30s"}]}})", std::nullopt},
        {R"({"error":"plain"})", std::nullopt},
        {R"({"message":"no error member"})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        // Links: only https, no spaces, at most 512 characters, at most two, no repeats.
        {R"({"error":{"message":"m","details":[{"links":[{"url":"http://a.example"},{"url":"https://a b.example"},)"
         R"({"url":"https://b.example/x"},{"url":"https://b.example/x"},{"url":")" + long_link +
             R"("},{"url":"https://c.example"}]}]}})",
         "m https://b.example/x " + long_link},
        {R"({"error":{"message":"m","details":[{"links":[{"url":"https://x.example/)" + std::string(495, 'a') +
             R"("}]}]}})",
         "m"},
        {R"({"error":{"message":"see https://b.example","details":[{"links":[{"url":"https://b.example"}]}]}})",
         "see https://b.example"},
        // What was read before a malformed element stands.
        {R"({"error":{"message":"m","details":[{"reason":"FIRST"},{"reason":]}})", "m [FIRST]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_body_message(c.body), c.line) << c.body;
}

TEST(ErrorBody, OnlySixteenDetailsAreRead)
{
    // Sixteen elements without useful members use up the limit, so the reason in the seventeenth
    // must not appear.
    std::string details;
    for (int i = 0; i < 16; ++i)
        details += R"({"x":1},)";
    const std::string body = R"({"error":{"message":"m","details":[)" + details + R"({"reason":"LATE"}]}})";
    EXPECT_EQ(error_body_message(body), "m");
}

TEST(ErrorBody, MessageIsCutToItsLimitBeforeTrimming)
{
    // The cut falls at the space, which leaves the 1023 letters in front of it. Trimming before
    // the cut would find no space at the end, and one left by the cut could stay in the result.
    const std::string body = R"({"error":{"message":")" + std::string(1023, 'a') + " " + std::string(976, 'b') + "\"}}";
    EXPECT_EQ(error_body_message(body), std::string(1023, 'a'));
}

TEST(ErrorBody, OversizedBodiesAreNotRead)
{
    const std::string head = R"({"error":{"message":"m"},"pad":")";
    // The 2 is for the closing quote and brace, which brings the body to exactly the limit.
    const std::string fits = head + std::string(ERROR_BODY_MAX_BYTES - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(fits.size(), ERROR_BODY_MAX_BYTES);
    EXPECT_EQ(error_body_message(fits), "m");
    // One byte more. The message stands at the front and would be readable, but the size of the
    // whole body decides.
    const std::string over = head + std::string(ERROR_BODY_MAX_BYTES - head.size() - 1, 'x') + "\"}";
    EXPECT_EQ(error_body_message(over), std::nullopt);
}

TEST(ErrorBody, OutsideTextCannotSteerTheTerminal)
{
    // The status is not cleaned by the reader, but the line as a whole is made safe.
    const std::string body = R"({"error":{"message":"a\u001b[2Jb\u202ec","status":"BAD\u0007\u009b"}})";
    // Control characters, here ESC in the message and BEL and U+009B in the status, become spaces,
    // and the direction override U+202E becomes U+FFFD. The expected text is split because "c"
    // would otherwise be taken as a digit of the \xBD escape.
    EXPECT_EQ(error_body_message(body), "BAD  : a [2Jb\xEF\xBF\xBD" "c");
    // Links are refused rather than repaired: a direction override, the control character U+0090
    // and a byte that is not UTF-8 each make the check fail.
    EXPECT_EQ(https_url_check("https://a.example/\xE2\x80\xAE" "gpj.exe"), std::nullopt);
    EXPECT_EQ(https_url_check("https://a.example/\xC2\x90x"), std::nullopt);
    EXPECT_EQ(https_url_check("https://a.example/\xFF"), std::nullopt);
}

TEST(ErrorBody, HttpsUrlCheck)
{
    struct Case {
        std::string_view text;
        std::optional<std::string_view> url;
    };
    // Outer whitespace is trimmed, but a space or control character inside is refused. The scheme
    // must be lowercase and a host must follow it, so a path or query directly after the slashes
    // fails. Characters beyond ASCII pass when they are well formed.
    const Case cases[] = {
        {"  https://a.example/p?q#f \n", "https://a.example/p?q#f"},
        {"https://h", "https://h"},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"https://?q", std::nullopt},
        {"HTTPS://a.example", std::nullopt},
        {"http://a.example", std::nullopt},
        {"https://a.example/a b", std::nullopt},
        {"https://a.example/\x7f", std::nullopt},
        {"https://a.example/\xC3\xA9t\xC3\xA9", "https://a.example/\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(https_url_check(c.text), c.url) << c.text;
}

TEST(ErrorBody, TraceIsAppendedOnceAndOnlyWhenValid)
{
    struct Case {
        std::string text;
        std::optional<std::string_view> id;
        std::optional<std::string_view> link;
        std::string result;
    };
    // The id is trimmed and then checked: an inner space or an empty id drops the trace. The last
    // id consists of plain letters and is refused for its length. The link must pass as https, and
    // an id or link that the text already shows is not added again.
    const Case cases[] = {
        {"failed", " abc-1.2/3:4_5 ", "https://t.example/x", "failed (trace=abc-1.2/3:4_5) https://t.example/x"},
        {"failed", "a b", std::nullopt, "failed"},
        {"failed", "", "http://t.example", "failed"},
        {"failed (trace=abc)", "abc", std::nullopt, "failed (trace=abc)"},
        {"failed https://t.example", std::nullopt, "https://t.example", "failed https://t.example"},
        {"failed", std::string_view("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), std::nullopt, "failed"},
    };
    // Taken by value because error_append_trace changes the text in place and the cases are const.
    for (auto c : cases) {
        error_append_trace(c.text, c.id, c.link);
        EXPECT_EQ(c.text, c.result);
    }
}

TEST(ErrorBody, MemberRawFindsOnlyTopLevelKeysByTheirBytes)
{
    struct Case {
        std::string_view text;
        std::string_view key;
        std::optional<std::string_view> raw;
    };
    // The result is the value's own bytes, not a parsed copy, so [1, 2] keeps its space. A nested
    // b does not match, nor does a key spelled with an escape. The first of two equal keys wins,
    // and a malformed value such as tru ends the search before later members are reached.
    const Case cases[] = {
        {R"( {"a":{"b":1},"b" : [1, 2] })", "b", "[1, 2]"},
        {R"({"a":{"b":1}})", "b", std::nullopt},
        {R"({"\u0062":1})", "b", std::nullopt},
        {R"({"a":1,"a":2})", "a", "1"},
        {R"({"a":tru,"b":1})", "b", std::nullopt},
        {R"(["b"])", "b", std::nullopt},
        {"", "b", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_member_raw(c.text, c.key), c.raw) << c.text;
}

TEST(ErrorBody, StringReadAndDelayRead)
{
    // Reading starts after leading space and stops at the closing quote; what follows is ignored.
    // The é comes back as two UTF-8 bytes.
    EXPECT_EQ(json_string_read(R"( "a\"b\u00e9" trailing)"), "a\"b\xC3\xA9");
    // A lone surrogate has no UTF-8 form and is replaced by U+FFFD instead of failing the string.
    EXPECT_EQ(json_string_read(R"("\ud800")"), "\xEF\xBF\xBD");
    // The last quote is escaped, so the string never ends.
    EXPECT_EQ(json_string_read(R"("unterminated\")"), std::nullopt);
    EXPECT_EQ(json_string_read(R"("\q")"), std::nullopt);
    EXPECT_EQ(json_string_read("\"\xFF\""), std::nullopt);
    EXPECT_EQ(json_string_read("12"), std::nullopt);

    // A delay must be a JSON string with a unit: the number 30 and the string "90" are both
    // refused.
    EXPECT_EQ(error_delay_read(R"(" 1.5s ")"), "1.5s");
    EXPECT_EQ(error_delay_read(R"("90")"), std::nullopt);
    // Thirty spaces of padding do no harm, since they are trimmed off.
    EXPECT_EQ(error_delay_read("\"" + std::string(30, ' ') + "1s" + "\""), "1s");
    EXPECT_EQ(error_delay_read("\"1s" + std::string(30, '0') + "s\""), std::nullopt);
    EXPECT_EQ(error_delay_read("30"), std::nullopt);
}

TEST(ErrorBody, DetailsCollectInOrder)
{
    // The second uiMessage and the third link show what is dropped; the elements 7 and "x" are not
    // objects and are passed over without ending the read.
    const std::string raw = R"([{"reason":"A","metadata":{"appealUrl":"https://b.example","validation_url":"https://a.example",)"
                            R"("uiMessage":"first","retryDelay":"2s"}},{"metadata":{"uiMessage":"second"}},)"
                            R"({"links":[{"url":"https://c.example"}]}, 7, "x"])";
    ErrorDetails expected;
    expected.reasons = {"A"};
    // validation_url comes first although appealUrl precedes it in the body, so the order follows
    // the reader's keys and not the text. The link from the second-last object is left out because
    // two are already held.
    expected.urls = {"https://a.example", "https://b.example"};
    expected.ui_message = "first";
    expected.delay = ErrorDelay{"retryDelay", "2s"};
    EXPECT_EQ(error_details_read(raw), expected);
    // An object in place of the array gives empty details, not the reason inside it.
    EXPECT_EQ(error_details_read(R"({"reason":"A"})"), ErrorDetails{});
}

} // namespace
} // namespace quarnel::ai::http
