// Account addresses and the effort suffix of model names.
#include "state/models/account_address.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

// The text before the "/" is the provider and the text after it the alias, which is nullopt when
// there is no "/". cursor-cli is turned into cursor, but just as a whole name in exact case, so
// "cursor-cli2" and "Cursor-cli" stay.
TEST(CatalogAccountAddress, GoodAddressesGiveProviderAndAlias)
{
    // 32 characters is the longest alias accepted; the next test has 33 refused.
    const std::string alias32(32, 'a');
    const struct {
        std::string text;
        AccountAddress expected;
    } cases[] = {
        {"openai", {"openai", std::nullopt}},
        {"openai/work", {"openai", "work"}},
        {"x/a_b.c-9", {"x", "a_b.c-9"}},
        {"x/" + alias32, {"x", alias32}},
        {"cursor-cli", {"cursor", std::nullopt}},
        {"cursor-cli/work", {"cursor", "work"}},
        {"cursor-cli2", {"cursor-cli2", std::nullopt}},
        {"Cursor-cli", {"Cursor-cli", std::nullopt}},
        {"Odd Provider", {"Odd Provider", std::nullopt}}, // the provider is not judged here
    };
    for (const auto& c : cases) {
        const Result<AccountAddress> r = account_address_parse(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.expected) << c.text;
        // The parsed address does not record that cursor-cli was typed, so its text cannot be
        // written back as it came.
        if (c.expected.provider != "cursor") {
            EXPECT_EQ(account_address_text(*r), c.text);
        }
    }
}

// A second "/" gets its own message although it is also outside the allowed characters, so it has
// to be looked for before the characters are judged. Errors in the provider and in the alias begin
// differently, but both quote the whole address.
TEST(CatalogAccountAddress, BadAddressesNameTheWholeAddressAndTheReason)
{
    const std::string chars = "only lowercase Latin letters, digits, \"_\", \".\" and \"-\" are allowed";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "account address \"\": no provider name"},
        {"/work", "account address \"/work\": no provider name"},
        {"open@ai", "account address \"open@ai\": a provider name never has \"/\" or \"@\" in it"},
        {"open@ai/x", "account address \"open@ai/x\": a provider name never has \"/\" or \"@\" in it"},
        {"openai/", "invalid alias in \"openai/\": an alias is needed after the \"/\""},
        {"openai/a/b", "invalid alias in \"openai/a/b\": an account address has one \"/\""},
        {"openai/Work", "invalid alias in \"openai/Work\": " + chars},
        {"openai/w k", "invalid alias in \"openai/w k\": " + chars},
        {"openai/раб", "invalid alias in \"openai/раб\": " + chars},
        {"x/" + std::string(33, 'a'), "invalid alias in \"x/" + std::string(33, 'a') + "\": longer than 32 characters"},
        // Characters are judged before the length.
        {"x/" + std::string(32, 'a') + "B", "invalid alias in \"x/" + std::string(32, 'a') + "B\": " + chars},
    };
    for (const auto& c : cases) {
        const Result<AccountAddress> r = account_address_parse(c.text);
        // error() is read next, which needs a failed result.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// The part after the last "-" is compared with the effort words in exact case.
// "deepseek-v4-flash-max" is split before "max", while "model-high-x" ends in "x" and stays whole.
// "-high" stays whole as well, since nothing would be left as the base.
TEST(CatalogAccountAddress, EffortSuffixIsSplitOnlyForEffortWords)
{
    using ai::EffortLevel;
    const struct {
        std::string_view name;
        std::string_view base;
        // nullopt goes with a base equal to the full name.
        std::optional<EffortLevel> level;
    } cases[] = {
        {"gpt-6-high", "gpt-6", EffortLevel::High},
        {"deepseek-v4-flash-max", "deepseek-v4-flash", EffortLevel::Max},
        {"claude-opus-5-xhigh", "claude-opus-5", EffortLevel::Xhigh},
        {"a-b-medium", "a-b", EffortLevel::Medium},
        {"m-low", "m", EffortLevel::Low},
        {"model-off", "model-off", std::nullopt},
        {"model-HIGH", "model-HIGH", std::nullopt},
        {"model-", "model-", std::nullopt},
        {"high", "high", std::nullopt},
        {"-high", "-high", std::nullopt},
        {"model-high-x", "model-high-x", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const ModelEffortSplit split = model_split_effort_suffix(c.name);
        EXPECT_EQ(split.base, c.base) << c.name;
        EXPECT_EQ(split.level, c.level) << c.name;
    }
}

} // namespace
} // namespace quarnel::state
