// The built-in provider table.
#include "core/credentials/providers.h"

#include <gtest/gtest.h>
#include <set>

namespace quarnel::core {
namespace {

TEST(ProvidersTable, NamesAreUniqueAndInTheirFixedOrder)
{
    const std::string_view names[] = {
        "deepseek", "perplexity", "anthropic", "claude-code", "openai", "codex", "google", "agent-platform",
        "gemini-interactions", "openrouter", "xai", "qwen", "kimi", "cerebras", "opengateway", "orcarouter", "inco",
        "lithosai", "abliteration", "silkcompute", "subq", "xiaomi", "xiaomi-sgp", "xiaomi-ams", "xiaomi-cn", "zai",
        "alibaba", "alibaba-plan", "cloudflare", "typesafe", "devin", "windsurf", "cursor", "mistral", "moonshot",
        "moonshot-cn", "meta", "muse", "antigravity", "agy-cli", "infron", "nous", "ultramarine", "custom",
    };
    ASSERT_EQ(std::size(names), PROVIDER_TABLE.size());
    std::set<std::string_view> seen;
    for (size_t i = 0; i < PROVIDER_TABLE.size(); ++i) {
        EXPECT_EQ(PROVIDER_TABLE[i].name, names[i]) << i;
        EXPECT_TRUE(seen.insert(PROVIDER_TABLE[i].name).second) << PROVIDER_TABLE[i].name;
        EXPECT_FALSE(PROVIDER_TABLE[i].display_name.empty()) << PROVIDER_TABLE[i].name;
        // Only key sign-ins and outside programs carry a note.
        const bool noted = PROVIDER_TABLE[i].sign_in == SignInKind::ApiKey
            || PROVIDER_TABLE[i].sign_in == SignInKind::OutsideProgram;
        EXPECT_EQ(!PROVIDER_TABLE[i].note.empty(), noted) << PROVIDER_TABLE[i].name;
    }
}

TEST(ProvidersTable, RowsThatDifferFromTheCommonCase)
{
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
    size_t without_images = 0;
    for (const ProviderSpec& spec : PROVIDER_TABLE)
        without_images += spec.accepts_images ? 0 : 1;
    EXPECT_EQ(without_images, 6u);
    EXPECT_FALSE(row("zai").accepts_images);
}

} // namespace
} // namespace quarnel::core
