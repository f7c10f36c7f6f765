// Catalogs made without a request: the Muse files of the account's home, the Codex model cache
// and the fixed gemini-interactions catalog.
#include "accounts/catalog/builtin/local_catalogs.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::accounts {
namespace {

namespace fs = std::filesystem;
using ai::capability::ConnectionAuth;
using ai::capability::ConnectionProtocol;
using ai::capability::CredentialMode;

// The parent directories are made first because an output stream does not create them. Binary mode
// keeps the byte count equal to the text's length, which the size-limit checks on the Codex cache
// depend on. A second write to the same path replaces the earlier content.
void write_file_local(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The three identities get different first bytes, so a catalog that mixed them up would not
// compare equal to the scope it was asked for.
CapabilityScope local_scope(std::string provider, ConnectionProtocol protocol, ConnectionAuth auth, CredentialMode mode,
                         std::string model = "catalog")
{
    CapabilityScope s;
    s.provider = std::move(provider);
    s.model = std::move(model);
    s.identity_a[0] = 1;
    s.identity_b[0] = 2;
    s.identity_c[0] = 3;
    s.protocol = protocol;
    s.auth = auth;
    s.credential_mode = mode;
    return s;
}

// This scope and the Codex one differ in the provider alone, so a mismatch error between them can
// come from nothing else.
CapabilityScope muse_scope() { return local_scope("muse", ConnectionProtocol::OpenAiResponses, ConnectionAuth::OAuth, CredentialMode::Account); }
CapabilityScope codex_scope() { return local_scope("codex", ConnectionProtocol::OpenAiResponses, ConnectionAuth::OAuth, CredentialMode::Account); }
// The mode is a parameter because one failure case needs a scope whose mode does not fit an API
// key.
CapabilityScope interactions_scope(CredentialMode mode = CredentialMode::ApiKey)
{
    return local_scope("gemini-interactions", ConnectionProtocol::Interactions, ConnectionAuth::Keyed, mode);
}

// Names come out in row order and duplicates are kept, so comparing the list checks order, count
// and de-duplication at once.
std::vector<std::string> local_names(const FetchedCatalog& catalog)
{
    std::vector<std::string> names;
    for (const auto& row : catalog.rows)
        names.push_back(row.name);
    return names;
}

TEST(LocalCatalogs, MuseFilesFirstNameWinsAndEveryFileIsKept)
{
    quarnel::test::TempDir cache, config;
    // Both files describe muse-wonder-1.0, with limits 1 and 2, so the window in the result tells
    // which file supplied the row. Each file also adds a dated row of its own, which makes the
    // final order visible.
    const std::string first = R"({"data":[{"id":"muse-wonder-1.0","contextLimit":1},{"id":"a","created":100}]})";
    const std::string second = R"({"data":[{"id":"muse-wonder-1.0","contextLimit":2},{"id":"b","created":200}]})";
    write_file_local(cache / "muse/models.json", first);
    write_file_local(config / "muse/models.json", second);
    // Readable by the list reader, refused by the native reader (a repeated key): not used.
    write_file_local(config / "muse/model-catalog/refused", R"({"data":[{"id":"refused"}],"data":[]})");
    // The two variables point straight at the base directories; the files sit in a "muse"
    // directory below each.
    const state::InjectedEnv env({{"XDG_CACHE_HOME", cache.path().string()}, {"XDG_CONFIG_HOME", config.path().string()}});
    const auto catalog = muse_catalog_local(muse_scope(), "muse", env);
    ASSERT_TRUE(catalog) << catalog.error();
    // Dated rows come first, newest on top: b (200), then a (100). The undated muse-wonder-1.0
    // goes last although it was read first.
    EXPECT_EQ(local_names(*catalog), (std::vector<std::string>{"b", "a", "muse-wonder-1.0"}));
    // A window of 1 comes from the cache file, so that file is read before the one in the config
    // directory.
    EXPECT_EQ(catalog->rows[2].windows, 1u);
    // Two documents, not three: the refused file leaves neither a row nor a document. The second
    // file is kept whole even though one of its rows lost to the first file.
    ASSERT_EQ(catalog->documents.size(), 2u);
    EXPECT_EQ(catalog->documents[0], (FetchedDocument{first, CATALOG_DOCUMENT_MUSE_MODELS}));
    EXPECT_EQ(catalog->documents[1], (FetchedDocument{second, CATALOG_DOCUMENT_MUSE_MODELS}));
    EXPECT_EQ(catalog->scope, muse_scope());
    EXPECT_TRUE(catalog->notes.empty());

    // The error passed in is the one from the failed fetch. Since local files exist, it is dropped
    // and the caller gets the same kind of catalog plus a note that marks it as offline.
    const auto offline = muse_catalog_offline(muse_scope(), "muse", env, CatalogError{"fetch failed", false});
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->notes, (std::vector<std::string>{"offline Muse catalog; not a fresh server response"}));
}

TEST(LocalCatalogs, MuseFailures)
{
    quarnel::test::TempDir empty;
    // The home exists but holds no Muse files, so a request that passes the scope and account
    // checks still fails, at the file search.
    const state::InjectedEnv env({{"HOME", empty.path().string()}});
    CapabilityScope bad = muse_scope();
    bad.model = "has space";
    struct Case {
        CapabilityScope scope;
        std::string_view provider;
        std::string message;
    };
    // The two account mismatches are built from opposite sides: first the provider argument is
    // wrong, then the scope. The last case is correct in both and reaches the missing files.
    const Case cases[] = {
        {bad, "muse", "invalid catalog scope"},
        {muse_scope(), "meta", "Muse catalog account does not match its scope"},
        {codex_scope(), "muse", "Muse catalog account does not match its scope"},
        {muse_scope(), "muse", "Muse model catalog is unavailable"},
    };
    for (const auto& c : cases) {
        const auto catalog = muse_catalog_local(c.scope, c.provider, env);
        ASSERT_FALSE(catalog) << c.message;
        EXPECT_EQ(catalog.error(), c.message);
    }
    // With no local files to fall back on, the offline call hands back the caller's error
    // unchanged, text and flag, instead of its own "unavailable" message.
    const auto offline = muse_catalog_offline(muse_scope(), "muse", env, CatalogError{"the first error", true});
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error(), (CatalogError{"the first error", true}));
}

// Builds a cache file of an exact size by stretching the "pad" string. The 2 stands for the
// closing quote and brace: with 60 bytes so far and a size of 100, 38 fill bytes are added and the
// last two make 100.
std::string codex_cache(std::string_view models, size_t size = 0)
{
    std::string text = "{\"client_version\":\"0.170.1\",\"models\":" + std::string(models) + ",\"pad\":\"";
    // Also keeps the unsigned subtraction from wrapping when the wanted size is smaller than the
    // text; the default of 0 therefore means no padding.
    if (size > text.size() + 2)
        text.append(size - text.size() - 2, 'x');
    text += "\"}";
    return text;
}

TEST(LocalCatalogs, CodexModelCache)
{
    quarnel::test::TempDir home;
    const fs::path cache = home / "codex/models_cache.json";
    // codex_catalog_local uses these services without being handed them, so they stay in force
    // after this call. The first one holds this test's cache path by reference, which is why the
    // test ends by installing an empty set.
    codex_home_services_install(CodexHomeServices{
        [&](const state::EnvSource&, const state::AccountAddress& address) -> std::optional<fs::path> {
            // The alias "none" plays an account that has no cache path at all.
            if (address.alias == std::optional<std::string>("none"))
                return std::nullopt;
            return cache;
        },
        [](std::string_view bytes) -> std::optional<std::string> {
            // The version is found only in text made by codex_cache; the caches written out by
            // hand below have none.
            if (bytes.find("0.170.1") == std::string_view::npos)
                return std::nullopt;
            return std::string("0.170.1");
        }});
    const state::InjectedEnv env;
    const state::AccountAddress codex{"codex", std::nullopt};

    // This has to run before the first write to the cache path. A missing file gives the same
    // message as an account without a path.
    EXPECT_EQ(codex_catalog_local(codex_scope(), codex, env).error(), "this Codex account has no local catalog");
    EXPECT_EQ(codex_catalog_local(codex_scope(), state::AccountAddress{"codex", "none"}, env).error(),
              "this Codex account has no local catalog");
    // The file is still missing here, yet the mismatch is what gets reported, so the account check
    // comes before the file is looked at.
    EXPECT_EQ(codex_catalog_local(muse_scope(), codex, env).error(), "Codex catalog account does not match its scope");
    EXPECT_EQ(codex_catalog_local(codex_scope(), state::AccountAddress{"openai", std::nullopt}, env).error(),
              "Codex catalog account does not match its scope");

    const std::string models = R"([{"slug":"gpt-old","created":100},{"slug":"gpt-new","created":200}])";
    const std::string exact = codex_cache(models, CODEX_CACHE_MAX_BYTES);
    // The boundary checks mean nothing unless the helper really hit the limit to the byte.
    ASSERT_EQ(exact.size(), CODEX_CACHE_MAX_BYTES);
    write_file_local(cache, exact);
    const auto catalog = codex_catalog_local(codex_scope(), codex, env);
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(local_names(*catalog), (std::vector<std::string>{"gpt-new", "gpt-old"}));
    // The attribute is a fixed prefix joined to the version that the installed service found in
    // the bytes.
    EXPECT_EQ(catalog->attributes, (std::vector<std::string>{"codex-catalog-0.170.1"}));
    ASSERT_EQ(catalog->documents.size(), 1u);
    EXPECT_EQ(catalog->documents[0].kind, CATALOG_DOCUMENT_CODEX_LOCAL);
    EXPECT_FALSE(catalog->truncated);

    // The limit is inclusive: one byte more and the file counts as absent, not as invalid.
    write_file_local(cache, codex_cache(models, CODEX_CACHE_MAX_BYTES + 1));
    EXPECT_EQ(codex_catalog_local(codex_scope(), codex, env).error(), "this Codex account has no local catalog");

    struct Invalid {
        std::string text;
    };
    // An empty model list is an error here, not an empty catalog. A repeated "models" key is
    // refused even when both values are the same.
    for (const Invalid& c : {Invalid{codex_cache("[]")}, Invalid{"not json"}, Invalid{R"({"models":{}})"},
                             Invalid{R"({"models":[{"slug":"a"}],"models":[{"slug":"a"}]})"}}) {
        write_file_local(cache, c.text);
        EXPECT_EQ(codex_catalog_local(codex_scope(), codex, env).error(), "this Codex account's local catalog is invalid")
            << c.text;
    }

    write_file_local(cache, R"({"models":[{"slug":"gpt-a"}],"has_more":true})");
    const auto first_page = codex_catalog_local(codex_scope(), codex, env);
    ASSERT_TRUE(first_page) << first_page.error();
    // "has_more" in the file is what marks the catalog as truncated; the earlier cache without it
    // was not.
    EXPECT_TRUE(first_page->truncated);
    EXPECT_TRUE(first_page->attributes.empty());

    // Drops the callbacks that refer to this test's locals, and shows that a missing service has
    // an error of its own, different from a missing file.
    codex_home_services_install(CodexHomeServices{});
    EXPECT_EQ(codex_catalog_local(codex_scope(), codex, env).error(), "the Codex home's model cache: not available yet");
}

TEST(LocalCatalogs, GeminiInteractionsFixedCatalog)
{
    const CatalogCredential key{"k-123", "", "", "", false};
    const CatalogCredential sign_in{"token", "", "", "", true};
    const CatalogCredential empty_key{"", "", "", "", false};
    const state::AccountAddress saved{"gemini-interactions", std::nullopt};
    const state::AccountAddress env_alias{"gemini-interactions", "env"};
    const std::string needs = "catalog needs this account's credentials";
    // The credential is a pointer so that null can stand for an account without one.
    struct Case {
        const CatalogCredential* credential;
        state::AccountAddress address;
        CredentialMode mode;
        std::string error;
    };
    // In the first four cases the credential or the account alias is at fault and they share one
    // message. The last has a usable key but an Account scope, which is reported as a changed
    // authentication.
    const Case failures[] = {
        {nullptr, saved, CredentialMode::ApiKey, needs},
        {&sign_in, saved, CredentialMode::ApiKey, needs},
        {&empty_key, saved, CredentialMode::ApiKey, needs},
        {&key, env_alias, CredentialMode::ApiKey, needs},
        {&key, saved, CredentialMode::Account, "catalog authentication changed; resolve a new scope"},
    };
    for (const auto& c : failures) {
        const auto catalog = gemini_interactions_catalog(interactions_scope(c.mode), c.address, "gemini-4-neon", c.credential);
        ASSERT_FALSE(catalog);
        EXPECT_EQ(catalog.error(), c.error);
    }

    const auto catalog = gemini_interactions_catalog(interactions_scope(), saved, "gemini-4-neon", &key);
    ASSERT_TRUE(catalog);
    // The single row is made from the default model name passed in and carries nothing beyond what
    // catalog_row_named gives it.
    ASSERT_EQ(catalog->rows.size(), 1u);
    EXPECT_EQ(catalog->rows[0], catalog_row_named("gemini-4-neon"));
    EXPECT_TRUE(catalog->documents.empty());
    EXPECT_EQ(catalog->state, CATALOG_STATE_MADE);

    // Having no default model is not an error: the call succeeds with no rows.
    const auto without_default = gemini_interactions_catalog(interactions_scope(), saved, std::nullopt, &key);
    ASSERT_TRUE(without_default);
    EXPECT_TRUE(without_default->rows.empty());
}

TEST(LocalCatalogs, EmptyCatalogOfAScope)
{
    struct Case {
        std::string provider;
        uint8_t confirmation;
    };
    // "cursor-x" shows that the provider must match in full; beginning with "cursor" is not
    // enough.
    for (const Case& c : {Case{"cursor", 1}, Case{"typesafe", 2}, Case{"openai", 0}, Case{"cursor-x", 0}}) {
        CapabilityScope scope = muse_scope();
        scope.provider = c.provider;
        const FetchedCatalog catalog = catalog_from_scope(scope);
        // Starting from a default catalog makes the comparison prove that nothing but the scope
        // and the confirmation is set.
        FetchedCatalog expected;
        expected.scope = scope;
        expected.confirmation = c.confirmation;
        EXPECT_EQ(catalog, expected) << c.provider;
        // Checked by number because the expected catalog shares the same default, so the
        // comparison above would not notice a change to it.
        EXPECT_EQ(catalog.state, 2);
        EXPECT_FALSE(catalog.claude_models);
    }
}

} // namespace
} // namespace quarnel::accounts
