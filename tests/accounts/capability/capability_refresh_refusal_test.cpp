// Provider refusal parsing: the refused parameter, value and largest accepted value read from
// the status and body of the answer, whatever language the person's message is in.
#include "accounts/capability/provider_refusal.h"
#include "json/text.h"

#include "ai/http/provider_error.h"
#include "state/lang/lines.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

// A refusal needs a string "param" inside an "error" object. The other fields are optional, and a
// missing or unusable one leaves its place empty without losing the refusal.
TEST(CapabilityRefreshRefusal, ReadsTheErrorObject)
{
    struct Case {
        const char* name;
        std::string body;
        std::optional<ProviderRefusal> expected;
    };
    const std::vector<Case> cases = {
        {"output cap", R"({"error":{"message":"too many","param":"max_tokens","max":8192}})",
         ProviderRefusal{400, "max_tokens", std::nullopt, 8192}},
        {"effort value", R"( {"type":"error","error":{"param":"reasoning_effort","value":"xhigh","code":"bad"}})",
         ProviderRefusal{400, "reasoning_effort", "xhigh", std::nullopt}},
        {"maximum and escapes", R"({"error":{"param":"max_output_tokens","maximum":4096,"value":"a\u00e9"}})",
         ProviderRefusal{400, "max_output_tokens", "a\xc3\xa9", 4096}},
        {"later param wins", R"({"error":{"param":"a","param":"b"}})", ProviderRefusal{400, "b", std::nullopt, std::nullopt}},
        {"zero max", R"({"error":{"param":"max_tokens","max":0}})", ProviderRefusal{400, "max_tokens", std::nullopt, std::nullopt}},
        {"max as text is skipped", R"({"error":{"param":"max_tokens","max":"8192"}})",
         ProviderRefusal{400, "max_tokens", std::nullopt, std::nullopt}},
        {"param not a string", R"({"error":{"param":7,"value":"x"}})", std::nullopt},
        {"no param", R"({"error":{"message":"bad request"}})", std::nullopt},
        {"error not an object", R"({"error":"bad","param":"max_tokens"})", std::nullopt},
        {"not an object", R"(["error"])", std::nullopt},
        {"not JSON", "Bad Request", std::nullopt},
        {"max too large", R"({"error":{"param":"max_tokens","max":99999999999999999999}})", std::nullopt},
        {"cut short", R"({"error":{"param":"max_tokens")", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(provider_refusal_parse(400, c.body), c.expected) << c.name;
    // The status comes from the argument and is handed through as given; nothing in the body
    // supplies it.
    EXPECT_EQ(provider_refusal_parse(422, R"({"error":{"param":"effort"}})")->status, 422);
}

// The exchange reads the refusal from its failure text: the transport's lead, the status and
// the body; anything else is no refusal.
TEST(CapabilityRefreshRefusal, ReadsTheFailureText)
{
    const std::string body = R"({"error":{"param":"max_tokens","max":8192,"message":"too large"}})";
    // The lead must open the text, so a prefix such as "openai: " spoils the match. The status
    // runs up to the first colon: "+422" is taken as 422, while "4x0", a lone sign, an empty
    // status and 70000 are refused. The space after the colon may be absent.
    const std::pair<std::string, std::optional<ProviderRefusal>> cases[] = {
        {"the provider answered 400: " + body, ProviderRefusal{400, "max_tokens", std::nullopt, 8192}},
        {"the provider answered +422:" + body, ProviderRefusal{422, "max_tokens", std::nullopt, 8192}},
        {"the provider answered 70000: " + body, std::nullopt},
        {"the provider answered 4x0: " + body, std::nullopt},
        {"the provider answered +: " + body, std::nullopt},
        {"the provider answered : " + body, std::nullopt},
        {"the provider answered 400 " + body, std::nullopt}, // a colon inside the body is not the status's
        {"the provider answered ", std::nullopt},
        {"openai: the provider answered 400: " + body, std::nullopt},
        {"the provider answered 400: Bad Request", std::nullopt},
    };
    // The one-argument overload splits the text into status and body. A valid status is not
    // enough: "Bad Request" after 400 still gives no refusal, because the body has to parse as
    // well.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(provider_refusal_parse(text), expected) << text;
}

// Names are matched whole and with their case, so a trailing space or a capital letter is enough
// to make a name unknown.
TEST(CapabilityRefreshRefusal, ParameterNamesCompareExactly)
{
    const std::vector<std::pair<std::string, bool>> caps = {
        {"max_tokens", true}, {"max_output_tokens", true}, {"max_completion_tokens", true},
        {"generationConfig.maxOutputTokens", true}, {"Max_Tokens", false}, {"max_tokens ", false}};
    for (const auto& [param, is_cap] : caps) {
        // The maximum is present for each name, so whether a cap comes back depends on the
        // parameter alone.
        const ProviderRefusal refusal{400, param, std::nullopt, 8192};
        EXPECT_EQ(refusal_output_cap(refusal).has_value(), is_cap) << param;
    }
    for (std::string_view param : {"effort", "thinking.effort", "reasoning_effort", "reasoning.effort", "output_config.effort"})
        EXPECT_TRUE(refusal_is_effort(param)) << param;
    // A part of a known name, such as "reasoning", or an extension of one, such as "effort.level",
    // does not count as effort, nor does an empty name.
    for (std::string_view param : {"Effort", "reasoning", "effort.level", ""})
        EXPECT_FALSE(refusal_is_effort(param)) << param;
}

// The person's message of the same answer may be Russian; the refusal is read from the answer.
TEST(CapabilityRefreshRefusal, RussianMessagesDoNotMatter)
{
    const std::string body = R"({"error":{"param":"max_tokens","max":8192,"message":"too large"}})";
    const std::string described = ai::http::describe_provider_error(ai::http::TransportError::http_status(400, body));
    const std::string shown = state::translate_line_dynamic(described);
    // The shown line must have lost the English lead which the failure-text parser looks for. That
    // proves the text was translated, and shows why the refusal is taken from status and body
    // instead of from what the person sees.
    EXPECT_EQ(shown.find("the provider answered"), std::string::npos) << shown;
    const std::optional<ProviderRefusal> refusal = provider_refusal_parse(400, body);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal_output_cap(*refusal), 8192u);
}

TEST(CapabilityRefreshRefusal, OwnedStringsDecodeEscapes)
{
    json::JsonReader reader(R"("tab\there \ud800 end")");
    auto text = json::json_read_owned_string(reader);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "tab\there \xef\xbf\xbd end");
    // A number is refused, not converted to its digits.
    json::JsonReader number("12");
    EXPECT_FALSE(json::json_read_owned_string(number));
}

} // namespace
} // namespace quarnel::accounts
