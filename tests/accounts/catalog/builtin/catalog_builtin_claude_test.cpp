// The Claude Code catalog: the live session's metadata, a fresh initialization through the
// bridge's services, the metadata documents and version numbers.
#include "accounts/catalog/builtin/claude_catalog.h"

#include <gtest/gtest.h>

#include <map>

namespace quarnel::accounts {
namespace {

using ai::capability::ConnectionAuth;
using ai::capability::ConnectionProtocol;
using ai::capability::CredentialMode;

// Checks how catalogs are built from a running session and from a fresh start, along with the two
// helpers beneath them, version_from_text and claude_metadata_attach. The bridge is replaced by
// lambdas in a ClaudeCatalogServices value, which claude_catalog_services_install puts where the
// catalog functions find it. That installed value is shared state, so a test that reaches the
// bridge must install its own services before the call. The scope built here is the common input,
// and tests alter copies of it to cause mismatches.
CapabilityScope claude_scope()
{
    CapabilityScope s;
    s.provider = "claude-code";
    s.model = "claude-sonnet-5";
    s.identity_a[0] = 1;
    s.identity_b[0] = 2;
    s.identity_c[0] = 3;
    s.protocol = ConnectionProtocol::ClaudeCode;
    s.auth = ConnectionAuth::OAuth;
    s.credential_mode = CredentialMode::Account;
    return s;
}

// The name is the part after the slash in the live registry's keys, so WORK is found under
// "claude-code/work". PLAIN has no name, and the registry below holds no entry for it.
const state::AccountAddress WORK{"claude-code", "work"};
const state::AccountAddress PLAIN{"claude-code", std::nullopt};

TEST(ClaudeCatalog, VersionFromText)
{
    struct Case {
        std::string_view text;
        std::optional<std::string> version;
    };
    // A version needs digit groups joined by single dots: "1..2", "1." and ".1" have an empty
    // group and "42" has no dot. One leading v is dropped, so in "vv1.2 1.2.x 4.5" the first word
    // still starts with v, the second has a letter group, and 4.5 wins. The no-break space and em
    // space count as separators, while a stray 0xff byte spoils its word. A length of 32 bytes
    // passes and 33 does not. The split literal keeps the 7 from being read as part of the hex
    // escape.
    const Case cases[] = {
        {"2.1.4 (Claude Code)", "2.1.4"},
        {"v1.0.46", "1.0.46"},
        {"claude version\t3.0\n", "3.0"},
        {"version 1..2", std::nullopt},
        {"build 42", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"vv1.2 1.2.x 4.5", "4.5"},
        {"\xc2\xa0" "7.8\xe2\x80\x83", "7.8"},
        {"9.9\xff", std::nullopt},
        {"1.2345678901234567890123456789012", std::nullopt}, // 33 bytes
        {"1.234567890123456789012345678901", "1.234567890123456789012345678901"},
        {"", std::nullopt},
    };
    // Streaming the input text names the failing case, since all cases share one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(version_from_text(c.text), c.version) << c.text;
}

TEST(ClaudeCatalog, MetadataMustMatchTheScope)
{
    FetchedCatalog catalog = catalog_from_scope(claude_scope());
    const std::string mismatch = "Claude metadata does not match the catalog scope";
    EXPECT_TRUE(claude_metadata_attach(catalog, claude_scope(), CATALOG_DOCUMENT_CLAUDE_INITIALIZE, "{}"));
    // Exactly the maximum size is accepted; the next call is one byte longer and is refused with
    // the same message as a scope mismatch.
    EXPECT_TRUE(claude_metadata_attach(catalog, claude_scope(), CATALOG_DOCUMENT_CLAUDE_MODEL_USAGE,
                                       std::string(CATALOG_DOCUMENT_MAX_BYTES, 'x')));
    EXPECT_EQ(claude_metadata_attach(catalog, claude_scope(), CATALOG_DOCUMENT_CLAUDE_MODEL_USAGE,
                                     std::string(CATALOG_DOCUMENT_MAX_BYTES + 1, 'x'))
                  .error(),
              mismatch);
    // A difference in a single identity byte, 9 in place of 3, is enough for a refusal.
    CapabilityScope other = claude_scope();
    other.identity_c[0] = 9;
    EXPECT_EQ(claude_metadata_attach(catalog, other, CATALOG_DOCUMENT_CLAUDE_INITIALIZE, "{}").error(), mismatch);
    // Here the catalog and the scope agree with each other, so the refusal comes from the provider
    // not being "claude-code".
    FetchedCatalog openai = catalog_from_scope(other);
    openai.scope.provider = "openai";
    CapabilityScope openai_scope = other;
    openai_scope.provider = "openai";
    EXPECT_EQ(claude_metadata_attach(openai, openai_scope, CATALOG_DOCUMENT_CLAUDE_INITIALIZE, "{}").error(), mismatch);
    // Two attachments succeeded on this catalog; the refused ones must leave its document list as
    // it was.
    EXPECT_EQ(catalog.documents.size(), 2u);
}

TEST(ClaudeCatalog, LiveSessionOfTheSameAccountOnly)
{
    auto models = std::make_shared<const std::vector<ClaudeModelInfo>>(
        std::vector<ClaudeModelInfo>{{"opus", "Opus", "best"}, {"sonnet", "Sonnet", ""}});
    auto metadata = std::make_shared<const std::string>(R"({"models":[]})");
    // The transparent std::less<> lets find take a string_view without building a string. The
    // entries differ in what is missing: "work" has no usage document, "used" has all three parts
    // and "empty" has no model list.
    std::map<std::string, ClaudeLiveEntry, std::less<>> registry = {
        {"claude-code/work", ClaudeLiveEntry{models, metadata, nullptr}},
        {"claude-code/used", ClaudeLiveEntry{models, metadata, std::make_shared<const std::string>("{\"u\":1}")}},
        {"claude-code/empty", ClaudeLiveEntry{nullptr, metadata, nullptr}},
    };
    ClaudeCatalogServices services;
    // The lambda holds registry by reference, so the later edit of the "work" entry is seen
    // without a new install. It may only be called while this test's locals exist.
    services.live_entry = [&](std::string_view key) -> std::optional<ClaudeLiveEntry> {
        auto it = registry.find(key);
        if (it == registry.end())
            return std::nullopt;
        return it->second;
    };
    claude_catalog_services_install(services);

    // Two ways to the same result: PLAIN has no registry entry, and "empty" has an entry whose
    // model list is null.
    EXPECT_TRUE(std::holds_alternative<ClaudeLiveNotFound>(claude_live_catalog(claude_scope(), PLAIN)));
    EXPECT_TRUE(std::holds_alternative<ClaudeLiveNotFound>(
        claude_live_catalog(claude_scope(), state::AccountAddress{"claude-code", "empty"})));

    const auto live = claude_live_catalog(claude_scope(), WORK);
    ASSERT_TRUE(std::holds_alternative<FetchedCatalog>(live));
    const auto& catalog = std::get<FetchedCatalog>(live);
    // Rows keep the order of the session's model list and are named by the first field, "opus",
    // not by the display name "Opus".
    EXPECT_EQ(catalog.rows, (std::vector<CatalogModelRow>{catalog_row_named("opus"), catalog_row_named("sonnet")}));
    EXPECT_EQ(catalog.documents,
              (std::vector<FetchedDocument>{{R"({"models":[]})", CATALOG_DOCUMENT_CLAUDE_INITIALIZE}}));
    // The comparison is ordered: the note on missing usage comes before the live preview note.
    EXPECT_EQ(catalog.notes, (std::vector<std::string>{std::string(NOTE_CLAUDE_NO_MODEL_USAGE),
                                                       std::string(NOTE_CLAUDE_LIVE_PREVIEW)}));
    // The live path leaves claude_models unset, whereas the fresh start below fills it.
    EXPECT_FALSE(catalog.claude_models);

    // With a usage document present, the catalog gains a second document and loses the note about
    // its absence.
    const auto used = claude_live_catalog(claude_scope(), state::AccountAddress{"claude-code", "used"});
    ASSERT_TRUE(std::holds_alternative<FetchedCatalog>(used));
    EXPECT_EQ(std::get<FetchedCatalog>(used).documents.size(), 2u);
    EXPECT_EQ(std::get<FetchedCatalog>(used).notes, (std::vector<std::string>{std::string(NOTE_CLAUDE_LIVE_PREVIEW)}));

    // A live session whose metadata is too large for the catalog.
    registry["claude-code/work"].metadata = std::make_shared<const std::string>(CATALOG_DOCUMENT_MAX_BYTES + 1, ' ');
    // Oversized metadata must come back as an error and not as ClaudeLiveNotFound, so the caller
    // can tell a bad session from no session.
    const auto large = claude_live_catalog(claude_scope(), WORK);
    ASSERT_TRUE(std::holds_alternative<CatalogError>(large));
    EXPECT_EQ(std::get<CatalogError>(large).message, "Claude metadata does not match the catalog scope");
}

// Scripts the answers of one start. A value in not_ready means the account cannot be used, and an
// empty one lets the start go on. The cases below fill the members by position, so their order
// matters.
struct FreshStart {
    std::optional<std::string> not_ready;
    std::expected<ClaudeInitAnswer, ClaudeInitFailure> answer;
    bool matches = true;
    std::optional<std::string> version_output;
};

// The lambdas capture by copy, so the services keep their own FreshStart and can outlive the
// argument, which may be a temporary. asked_models is copied only as a pointer: the vector behind
// it must live as long as the services are called.
ClaudeCatalogServices fresh_services(const FreshStart& start, std::vector<std::string>* asked_models = nullptr)
{
    ClaudeCatalogServices services;
    services.account_describe = [=](const state::EnvSource&, const state::AccountAddress&) { return start.not_ready; };
    services.initialize = [=](const state::EnvSource&, const state::AccountAddress&, std::string_view model) {
        // Recording is optional; the failure cases pass no vector.
        if (asked_models)
            asked_models->emplace_back(model);
        return start.answer;
    };
    services.account_matches = [=](const state::EnvSource&, const state::AccountAddress&, const ClaudeInitAnswer&) {
        return start.matches;
    };
    services.version_output = [=](const state::EnvSource&, const state::AccountAddress&) { return start.version_output; };
    return services;
}

TEST(ClaudeCatalog, FreshStartFailures)
{
    const ClaudeInitAnswer good{std::vector<ClaudeModelInfo>{{"opus", "Opus", ""}}, "{\"raw\":1}"};
    // std::unexpect builds the failure in place inside the expected, so each table entry can give
    // just a kind and a text.
    const auto failure = [](uint8_t kind, std::string text) {
        return std::expected<ClaudeInitAnswer, ClaudeInitFailure>(std::unexpect, ClaudeInitFailure{kind, std::move(text)});
    };
    struct Case {
        FreshStart start;
        std::string message;
    };
    // Kinds 0 and 2 ask for a new sign-in, 3 points at the executable and 4 keeps the last
    // metadata. Kinds 2 and 3 both say "did not start" yet give different messages, so that phrase
    // alone does not decide. The first case has a good answer, which shows that an account that is
    // not ready stops the start regardless. The last two fail after a successful initialization:
    // one names no models, the other is one byte too large.
    const Case cases[] = {
        {{"signed out", good, true, {}}, "Claude Code account is not ready; sign in to this account using /accounts"},
        {{{}, failure(0, "auth"), true, {}}, "Claude Code could not verify this account; sign in using /accounts"},
        {{{}, failure(2, "did not start"), true, {}}, "Claude Code could not verify this account; sign in using /accounts"},
        {{{}, failure(3, "claude did not start: no such file"), true, {}},
         "Claude Code did not start; check the executable, then retry /models"},
        {{{}, failure(4, "timed out"), true, {}},
         "Claude Code initialization failed; last known metadata kept, retry /models"},
        {{{}, good, false, {}}, "Claude Code initialized a different or signed-out account; use /accounts"},
        {{{}, ClaudeInitAnswer{std::nullopt, "{}"}, true, {}}, "Claude Code initialization named no models"},
        {{{}, ClaudeInitAnswer{good.models, std::string(CATALOG_DOCUMENT_MAX_BYTES + 1, ' ')}, true, {}},
         "Claude metadata does not match the catalog scope"},
    };
    const state::InjectedEnv env;
    for (const auto& c : cases) {
        claude_catalog_services_install(fresh_services(c.start));
        const auto catalog = claude_code_models_verify(claude_scope(), PLAIN, env);
        // The assertion has to stop the test here, because error() may only be read when the
        // result holds no catalog.
        ASSERT_FALSE(catalog) << c.message;
        // Compares the whole error, so the second member must be false for each of these failures
        // as well as the message being right.
        EXPECT_EQ(catalog.error(), (CatalogError{c.message, false}));
    }

    // With no services set, a fresh start reports that the bridge is not available, while the live
    // lookup simply finds nothing.
    claude_catalog_services_install(ClaudeCatalogServices{});
    EXPECT_EQ(claude_code_models_verify(claude_scope(), PLAIN, env).error().message,
              "the Claude Code bridge: not available yet");
    EXPECT_TRUE(std::holds_alternative<ClaudeLiveNotFound>(claude_live_catalog(claude_scope(), PLAIN)));
}

TEST(ClaudeCatalog, FreshStartMakesTheCatalog)
{
    const std::vector<ClaudeModelInfo> models = {{"opus", "Opus", "most capable"}, {"haiku", "Haiku", ""}};
    const state::InjectedEnv env;
    // Declared before the install because the services write into it through a pointer during the
    // verify call.
    std::vector<std::string> asked;
    claude_catalog_services_install(
        fresh_services({std::nullopt, ClaudeInitAnswer{models, "{\"models\":2}"}, true, "2.1.4 (Claude Code)\n"}, &asked));
    const auto catalog = claude_code_models_verify(claude_scope(), PLAIN, env);
    ASSERT_TRUE(catalog) << catalog.error().message;
    // Initialization is asked exactly once, with the scope's model, even though the answer lists
    // only opus and haiku.
    EXPECT_EQ(asked, (std::vector<std::string>{"claude-sonnet-5"}));
    EXPECT_EQ(catalog->rows, (std::vector<CatalogModelRow>{catalog_row_named("opus"), catalog_row_named("haiku")}));
    // The full model entries are kept beside the rows, and the document is the answer's raw text,
    // byte for byte.
    EXPECT_EQ(catalog->claude_models, models);
    EXPECT_EQ(catalog->documents, (std::vector<FetchedDocument>{{"{\"models\":2}", CATALOG_DOCUMENT_CLAUDE_INITIALIZE}}));
    // The program's output "2.1.4 (Claude Code)" plus a newline is cut to 2.1.4 and prefixed,
    // giving "claude-2.1.4".
    EXPECT_EQ(catalog->attributes, (std::vector<std::string>{"claude-2.1.4"}));
    EXPECT_TRUE(catalog->notes.empty());

    // A program that gives no version leaves the catalog without the attribute.
    for (const std::optional<std::string>& output : {std::optional<std::string>(), std::optional<std::string>("unknown")}) {
        // The first pass has no output at all and the second has "unknown", which holds no dotted
        // number. In both the catalog must still succeed, as the version is optional.
        claude_catalog_services_install(fresh_services({std::nullopt, ClaudeInitAnswer{models, "{}"}, true, output}));
        const auto plain = claude_code_models_verify(claude_scope(), PLAIN, env);
        ASSERT_TRUE(plain);
        EXPECT_TRUE(plain->attributes.empty());
    }
}

} // namespace
} // namespace quarnel::accounts
