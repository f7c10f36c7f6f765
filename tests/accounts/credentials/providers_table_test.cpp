// The built-in provider table.
#include "accounts/credentials/providers.h"

#include "state/lang/lang.h"

#include <gtest/gtest.h>
#include <set>

namespace quarnel::accounts {
namespace {

// The expected names are compared with the table index by index, so adding, removing or moving a
// row in PROVIDER_TABLE needs the same change in this array.
TEST(ProvidersTable, NamesAreUniqueAndInTheirFixedOrder)
{
    const std::string_view names[] = {
        "deepseek", "perplexity", "anthropic", "claude-code", "openai", "codex", "google", "agent-platform",
        "gemini-interactions", "openrouter", "xai", "qwen", "kimi", "cerebras", "opengateway", "orcarouter", "inco",
        "lithosai", "abliteration", "silkcompute", "subq", "xiaomi", "xiaomi-sgp", "xiaomi-ams", "xiaomi-cn", "zai",
        "alibaba", "alibaba-plan", "cloudflare", "typesafe", "devin", "windsurf", "cursor", "mistral", "moonshot",
        "moonshot-cn", "meta", "muse", "antigravity", "agy-cli", "infron", "nous", "ultramarine", "custom",
    };
    // The loop below indexes `names` by the table's size, so a longer table would read past the
    // array's end. The fatal assertion ends the test before that can happen.
    ASSERT_EQ(std::size(names), PROVIDER_TABLE.size());
    std::set<std::string_view> seen;
    for (size_t i = 0; i < PROVIDER_TABLE.size(); ++i) {
        EXPECT_EQ(PROVIDER_TABLE[i].name, names[i]) << i;
        // `insert().second` is false when the name is already in the set, so a duplicate is
        // reported at its second occurrence.
        EXPECT_TRUE(seen.insert(PROVIDER_TABLE[i].name).second) << PROVIDER_TABLE[i].name;
        EXPECT_FALSE(PROVIDER_TABLE[i].display_name.empty()) << PROVIDER_TABLE[i].name;
        // Only key sign-ins and outside programs carry a note.
        const bool noted = PROVIDER_TABLE[i].sign_in == SignInKind::ApiKey
            || PROVIDER_TABLE[i].sign_in == SignInKind::OutsideProgram;
        // The equality works both ways: an ApiKey or OutsideProgram row with an empty note fails,
        // and so does a row with another sign-in that has a note.
        EXPECT_EQ(!PROVIDER_TABLE[i].note.empty(), noted) << PROVIDER_TABLE[i].name;
    }
}

TEST(ProvidersTable, RowsThatDifferFromTheCommonCase)
{
    // A linear search by exact name that returns a reference into the table. A missing name
    // records a failure and falls back to the first row, so the reference stays valid and the
    // remaining expectations still run.
    const auto row = [](std::string_view name) -> const ProviderSpec& {
        for (const ProviderSpec& spec : PROVIDER_TABLE)
            if (spec.name == name)
                return spec;
        ADD_FAILURE() << name;
        return PROVIDER_TABLE[0];
    };
    EXPECT_EQ(row("google").key_vars[0], "GEMINI_API_KEY");
    EXPECT_EQ(row("google").key_vars[1], "GOOGLE_API_KEY");
    EXPECT_EQ(row("abliteration").key_vars[1], "ABLIT_KEY");
    EXPECT_EQ(row("deepseek").default_model, "deepseek-flash");
    EXPECT_EQ(row("claude-code").sign_in, SignInKind::OutsideProgram);
    EXPECT_EQ(row("openai").sign_in, SignInKind::ChatGptDevice);
    EXPECT_EQ(row("cursor").wire_family, WIRE_CURSOR);
    EXPECT_EQ(row("muse").wire_family, WIRE_OPENAI_RESPONSES);
    EXPECT_EQ(row("gemini-interactions").wire_family, WIRE_GEMINI_INTERACTIONS);
    // Pins how many rows refuse images rather than which ones. Switching `accepts_images` in a
    // single row moves the count to 5 or 7 and fails here.
    size_t without_images = 0;
    for (const ProviderSpec& spec : PROVIDER_TABLE)
        without_images += spec.accepts_images ? 0 : 1;
    EXPECT_EQ(without_images, 6u);
    EXPECT_FALSE(row("zai").accepts_images);
}

TEST(ProvidersTable, AddressesAreHttpsAndFollowTheirRow)
{
    for (const ProviderSpec& spec : PROVIDER_TABLE) {
        // An empty address passes at this point, since not every row has all four. Which rows may
        // lack an endpoint is settled by the next check.
        for (std::string_view url : {spec.endpoint, spec.key_page, spec.models_url, spec.usage_url})
            EXPECT_TRUE(url.empty() || url.starts_with("https://")) << spec.name << ": " << url;
        // These three rows must have no endpoint and every other row must have one. A new row
        // without an endpoint has to be added to this condition.
        const bool no_endpoint = spec.name == "claude-code" || spec.name == "agy-cli" || spec.name == "custom";
        EXPECT_EQ(spec.endpoint.empty(), no_endpoint) << spec.name;
    }
    const ProviderSpec* openrouter = provider_find("openrouter");
    // Fatal, because the following lines dereference the pointer.
    ASSERT_NE(openrouter, nullptr);
    // The key document is the balance, not the model list.
    EXPECT_TRUE(openrouter->models_url.ends_with("/api/v1/models"));
    EXPECT_TRUE(openrouter->usage_url.ends_with("/api/v1/key"));
    EXPECT_TRUE(provider_find("google")->endpoint.ends_with("/v1beta/models/{model}:streamGenerateContent?alt=sse"));
    // The table stores `{account_id}` and `{model}` as literal placeholders, so a lookup returns
    // the address with them still unfilled.
    EXPECT_NE(provider_find("cloudflare")->endpoint.find("/accounts/{account_id}/"), std::string_view::npos);
}

TEST(ProvidersTable, FindByNameKeepsTheAddressAsWritten)
{
    // A match carries two things: the table row and the address as typed. `clef` resolves to the
    // `cloudflare` row, yet `address.provider` still says `clef`.
    Result<ProviderMatch> clef = find_provider_by_name("clef");
    ASSERT_TRUE(clef.has_value());
    EXPECT_EQ(clef->row->name, "cloudflare");
    EXPECT_EQ(clef->address.provider, "clef");

    // The part after the slash becomes the alias and takes no part in finding the row.
    Result<ProviderMatch> work = find_provider_by_name("openai/work");
    ASSERT_TRUE(work.has_value());
    EXPECT_EQ(work->row->name, "openai");
    EXPECT_EQ(work->address.alias, "work");

    // Exact comparison: capitals make another name.
    Result<ProviderMatch> capital = find_provider_by_name("Cloudflare");
    ASSERT_FALSE(capital.has_value());
    const std::string message = capital.error().message();
    EXPECT_TRUE(message.starts_with("unknown provider `Cloudflare`; the known ones: deepseek, perplexity, anthropic, "))
        << message;
    // Together with the prefix checked above, this shows the message listing the names in table
    // order, from the first row to the last.
    EXPECT_TRUE(message.ends_with(", ultramarine, custom")) << message;

    // The address's own error comes back unchanged.
    Result<ProviderMatch> bad = find_provider_by_name("openai/");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), state::account_address_parse("openai/").error().message());

    EXPECT_EQ(provider_canonical_name("clef"), "cloudflare");
    // Unlike `find_provider_by_name`, which accepts `openai/work`, this function takes a bare
    // provider name and gives nothing for one with an alias.
    EXPECT_EQ(provider_canonical_name("openai/work"), std::nullopt);
    ASSERT_NE(provider_claude_code_row(), nullptr);
    EXPECT_EQ(provider_claude_code_row()->name, "claude-code");
}

TEST(ProvidersTable, UnknownProviderMessageInRussian)
{
    state::set_ui_language(state::UiLanguage::Russian);
    Result<ProviderMatch> r = find_provider_by_name("nope");
    // The language is shared state, so it is put back before the assertions: a failed ASSERT
    // leaves the function at once and would hand Russian to later tests. The text is still Russian
    // when read below, so it is fixed when the error is made.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("неизвестный провайдер `nope`; известные: deepseek, "))
        << r.error().message();
}

TEST(ProvidersTable, ModelsThatTakeNoImages)
{
    // Surrounding spaces and capitals do not matter, and a vendor prefix does not hide the model.
    // A suffix can reverse the answer: `glm-5-3-air` takes no images but `glm-5-3-flash-x` does.
    // Unknown and empty names count as accepting images.
    const struct {
        std::string_view model;
        bool images;
    } cases[] = {
        {"deepseek/deepseek-chat-v2", false},
        {" DeepSeek-Reasoner ", false},
        {"glm-5.3", false},
        {"glm-5.3-flash", true},
        {"glm-5-3-air", false},
        {"glm-5-3-flash-x", true},
        {"fusion-sidekick-glm-5-2", false},
        {"fusion-sidekick-glm-5-2-plus", true},
        {"vendor/codestral-2", false},
        {"gpt-6", true},
        {"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model_accepts_images(c.model), c.images) << c.model;
}

} // namespace
} // namespace quarnel::accounts
