// Off passes the resolver's final check only where the connection declares what Off sends: a
// provider's own catalog that names an off word lists it among the efforts, and one that names
// the disabled mode lists it among the thinking modes, so Off read from a catalog is sent.
#include "accounts/capability/resolver/resolve.h"
#include "accounts/catalog/native/reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using namespace ai::capability;

CapabilityScope deepseek_scope()
{
    CapabilityScope scope;
    scope.provider = "deepseek";
    scope.model = "m";
    scope.identity_a.fill(1);
    scope.identity_b.fill(2);
    scope.identity_c.fill(3);
    scope.protocol = ConnectionProtocol::OpenAiChat;
    scope.auth = ConnectionAuth::Keyed;
    scope.credential_mode = CredentialMode::ApiKey;
    return scope;
}

Result<ResolvedCapabilities> off_over(const NativeFacts& facts)
{
    auto record = std::make_shared<CapabilityRecord>();
    record->scope = deepseek_scope();
    record->clock = 1;
    CapabilityDeclaration declaration;
    declaration.source = {DeclarationSource::Kind::Native, {}};
    declaration.revision = 1;
    declaration.facts = facts;
    record->declarations.push_back(declaration);
    ResolveContext context;
    context.scope = record->scope;
    RequestedControls off;
    off.thinking.kind = ThinkingRequest::Kind::Off;
    return capabilities_resolve(context, record, off);
}

TEST(CapabilityOffDeclared, OffReadFromACatalogIsSent)
{
    struct Case {
        const char* name;
        std::string row;
        std::optional<std::string> effort;
        bool disabled_mode;
    };
    const std::vector<Case> cases = {
        {"an off word among the efforts", R"("reasoning_efforts":["none","low","high"])", "none", false},
        {"the disabled mode among the modes", R"("thinking":{"modes":["adaptive","disabled"]})", std::nullopt, true},
        {"a fixed list with its off word", R"("reasoning_efforts":["off","high"],"settable":false)", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const std::string document = R"({"data":[{"id":"m",)" + c.row + "}]}";
        auto read = native_catalog_read(deepseek_scope(), CATALOG_KIND_GENERIC, document);
        ASSERT_TRUE(read) << c.name << ": " << read.error().message();
        auto resolved = off_over(read->facts);
        if (c.name == std::string("a fixed list with its off word")) {
            // A fixed effort list cannot carry a word that a request sets: refused as written.
            ASSERT_FALSE(resolved) << c.name;
            EXPECT_EQ(resolved.error().message(), "effort field is not writable") << c.name;
            continue;
        }
        ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().message();
        EXPECT_EQ(resolved->controls.effective.native_effort, c.effort) << c.name;
        EXPECT_EQ(resolved->controls.effective.thinking_mode.has_value(), c.disabled_mode) << c.name;
    }
}

TEST(CapabilityOffDeclared, AnUndeclaredOffFormIsRefused)
{
    // Off words and the disabled mode that no list declares are refused before anything is sent.
    NativeFacts word_only;
    word_only.efforts = {ControlState::Controllable, {{"low", "high"}, {}}};
    word_only.off_value = {OffValue::State::Word, "none"};
    auto refused = off_over(word_only);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "effort is not declared");

    NativeFacts modes_without_disabled;
    modes_without_disabled.thinking_modes = {ControlState::Controllable, {{ThinkingMode::Kind::Adaptive, {}}}};
    modes_without_disabled.off_value = {OffValue::State::DisabledMode, {}};
    refused = off_over(modes_without_disabled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "thinking mode is not declared");
}

} // namespace
} // namespace quarnel::accounts
