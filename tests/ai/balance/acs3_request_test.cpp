// Requests signed for Alibaba Cloud's billing APIs: the canonical parts, the signature (checked
// with Python's hmac and hashlib), and the texts of refused answers.
#include "ai/balance/acs3_request.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::ai {
namespace {

// The signing call takes its time and nonce as arguments, so these fixed values make the canonical
// request and the signature repeatable.
constexpr int64_t NOW = 1741600000; // 2025-03-10T09:46:40Z
constexpr std::string_view NONCE = "0123456789abcdef0123456789abcdef";

// Keeps empty lines and whatever follows the last newline: "a\n\nb" gives "a", "" and "b". The
// canonical request contains empty lines that belong to the signed text, so a splitter that
// dropped them would hide an error.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    out.push_back(text.substr(start));
    return out;
}

TEST(Acs3Request, TimestampsAreUtcCalendarTexts) {
    struct Case {
        int64_t seconds;
        std::string date;
        std::string month;
    };
    // 951782400 is 11016 whole days, which lands on the leap day 2000-02-29; the last case is the
    // final second of a year. The month is the date's first seven characters.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z", "1970-01"},
        {951782400, "2000-02-29T00:00:00Z", "2000-02"},
        {NOW, "2025-03-10T09:46:40Z", "2025-03"},
        {4102444799, "2099-12-31T23:59:59Z", "2099-12"},
    };
    for (const Case& c : cases) {
        const AcsTimestamps t = acs3_timestamps(c.seconds);
        EXPECT_EQ(t.date, c.date) << c.seconds;
        EXPECT_EQ(t.month, c.month) << c.seconds;
    }
}

TEST(Acs3Request, CanonicalPathAndQuery) {
    EXPECT_EQ(acs3_canonical_uri("/"), "/");
    // A slash in the path stays as it is, while a blank becomes %20 and not a plus sign.
    EXPECT_EQ(acs3_canonical_uri("/api/v1/a b"), "/api/v1/a%20b");
    EXPECT_EQ(acs3_canonical_query({}), "");
    // The keys are given out of order on purpose. The JSON value shows that brackets, braces,
    // quotes and colons are encoded while the underscore is kept.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"topNum", "5"}, {"billMonth", "2025-03"}, {"groupBy", R"([{"code":"BASE_MODEL"}])"}};
    EXPECT_EQ(acs3_canonical_query(pairs), "billMonth=2025-03&groupBy=%5B%7B%22code%22%3A%22BASE_MODEL%22%7D%5D&topNum=5");
    // Ties by value; a key that is another's prefix comes first; sorted after encoding ("%" < "a").
    const std::vector<std::pair<std::string, std::string>> ties = {{"ab", "2"}, {"a", "z"}, {"ab", "1"}, {" x", "v"}};
    EXPECT_EQ(acs3_canonical_query(ties), "%20x=v&a=z&ab=1&ab=2");
}

TEST(Acs3Request, RpcActionWithoutQueryHasAnEmptyQueryLineAndNoQuestionMark) {
    const AcsRequest request{"business.aliyuncs.com", "/", {}, "QueryAccountBalance", "2017-12-14"};
    const AcsSignedRequest signed_request = acs3_sign(request, {"LTAIexample", "s3cret"}, NOW, NONCE);
    EXPECT_EQ(signed_request.address, "https://business.aliyuncs.com/");
    const std::vector<std::string> lines = lines_of(signed_request.canonical_request);
    // The order is method, path, query, the headers sorted by name, an empty line, the list of
    // signed header names and the content hash, which repeats the value of the
    // x-acs-content-sha256 line. The empty third line is the missing query; leaving it out would
    // shift the rest and change the signature.
    const std::vector<std::string> expected = {
        "GET",
        "/",
        "",
        "host:business.aliyuncs.com",
        "x-acs-action:QueryAccountBalance",
        "x-acs-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "x-acs-date:2025-03-10T09:46:40Z",
        "x-acs-signature-nonce:0123456789abcdef0123456789abcdef",
        "x-acs-version:2017-12-14",
        "",
        "host;x-acs-action;x-acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version",
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    };
    EXPECT_EQ(lines, expected);
    ASSERT_EQ(signed_request.headers.size(), 6u);
    // The host is signed but not listed here, since it is already part of the address. The
    // authorization header comes last and is not among the signed names, because it carries the
    // signature itself.
    const char* names[] = {"x-acs-action", "x-acs-content-sha256", "x-acs-date", "x-acs-signature-nonce", "x-acs-version",
                           "authorization"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(signed_request.headers[i].first, names[i]);
}

TEST(Acs3Request, SignatureMatchesPythonHmacOverTheCanonicalRequest) {
    // The blanks in the path and in the secret check that the path is encoded before it is signed
    // and that the secret is used as it stands.
    const AcsRequest request{"dashscope.aliyuncs.com", "/api/v1/billing overview", {{"billMonth", "2025-03"}, {"topNum", "5"}},
                             "DescribeBillingOverview", "2024-01-01"};
    const AcsSignedRequest signed_request = acs3_sign(request, {"LTAIkey", "the secret"}, NOW, NONCE);
    EXPECT_EQ(signed_request.address,
              "https://dashscope.aliyuncs.com/api/v1/billing%20overview?billMonth=2025-03&topNum=5");
    // Recomputes the signature from the canonical request: its SHA-256 in hex goes after the
    // algorithm name and a newline, and that text is keyed with the secret. The doubled backslash
    // leaves the newline escape for Python to read.
    const auto python = quarnel::test::run_python(
        "import sys,hmac,hashlib\n"
        "c=sys.stdin.buffer.read()\n"
        "s=b'ACS3-HMAC-SHA256\\n'+hashlib.sha256(c).hexdigest().encode()\n"
        "print(hmac.new(b'the secret',s,hashlib.sha256).hexdigest())\n",
        signed_request.canonical_request);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    // A SHA-256 signature is 32 bytes, so 64 hex digits; the cut drops the newline that print
    // adds.
    const std::string signature = python.out.substr(0, 64);
    EXPECT_EQ(signed_request.headers.back().second,
              "ACS3-HMAC-SHA256 Credential=LTAIkey,SignedHeaders=host;x-acs-action;x-acs-content-sha256;x-acs-date;"
              "x-acs-signature-nonce;x-acs-version,Signature=" + signature);
}

TEST(Acs3Request, RefusedAnswersNameTheActionStatusAndAPlainCode) {
    struct Case {
        uint16_t status;
        std::string body;
        std::string text;
    };
    const std::string long_code = std::string(81, 'A');
    // The code is read from Code or code and shown when it is a plain word; one with a blank or
    // with 81 characters is left out, and so is a body that is not JSON. The text then names just
    // the action and the status. The long code sits between two raw literals that supply the
    // quotes around it.
    const Case cases[] = {
        {403, R"({"Code":"Example.Code_1","Message":"..."})", "QueryAccountBalance answered 403 (Example.Code_1)"},
        {403, R"({"RequestId":"x","code":"Forbidden.RAM"})", "QueryAccountBalance answered 403 (Forbidden.RAM)"},
        {403, R"({"Code":"has blank"})", "QueryAccountBalance answered 403"},
        {403, R"({"Code":")" + long_code + R"("})", "QueryAccountBalance answered 403"},
        {403, R"({"Code":42,"code":"Later"})", "QueryAccountBalance answered 403"}, // the first member decides
        {500, "<html>oops</html>", "QueryAccountBalance answered 500"},
        {502, "", "QueryAccountBalance answered 502"},
    };
    for (const Case& c : cases) {
        const auto outcome = acs3_answer_outcome("QueryAccountBalance", c.status, c.body);
        ASSERT_FALSE(outcome) << c.body;
        EXPECT_EQ(outcome.error(), c.text) << c.body;
    }
    // A 200 answer passes its body through unchanged.
    EXPECT_EQ(acs3_answer_outcome("QueryAccountBalance", 200, "{\"Data\":{}}"), "{\"Data\":{}}");
}

TEST(Acs3Request, AnUnreachableHostIsTheActionsFailureWithoutTheKey) {
    // Port 1 on the local host normally has no listener, so the connection fails without leaving
    // the machine.
    const AcsRequest request{"127.0.0.1:1", "/", {}, "QueryAccountBalance", "2017-12-14"};
    const auto outcome = acs3_signed_get(request, {"LTAIsecretid", "supersecret"}, NOW);
    ASSERT_FALSE(outcome);
    // Just the prefix is compared, because the wording of a connection failure depends on the
    // system.
    EXPECT_TRUE(outcome.error().starts_with("QueryAccountBalance: ")) << outcome.error();
    EXPECT_EQ(outcome.error().find("LTAIsecretid"), std::string::npos);
    EXPECT_EQ(outcome.error().find("supersecret"), std::string::npos);
}

} // namespace
} // namespace quarnel::ai
