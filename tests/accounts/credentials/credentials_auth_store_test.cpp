// auth.json: the lenient reader, the writer that keeps what it did not understand, the locked
// cycle, and the operations on accounts.
#include "accounts/credentials/auth_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

using namespace quarnel;
using namespace quarnel::accounts;

namespace {

AuthStore parsed(std::string_view text)
{
    AuthStore store = auth_parse_readable(text, "/c/auth.json");
    EXPECT_FALSE(store.damage) << *store.damage;
    return store;
}

state::AccountAddress ref(std::string provider, std::optional<std::string> alias = std::nullopt)
{
    return state::AccountAddress{std::move(provider), std::move(alias)};
}

using quarnel::test::read_file;

} // namespace

TEST(CredentialsAuthStore, ReadsEveryKnownMemberAndKeepsTheRest)
{
    const AuthStore store = parsed(R"({"version":"whatever","use":"openai/work","future":{"x":[1,2]},
        "providers":{
          "openai/work":{"type":"api-key","key":"sk-1","base":"https://b","api":"openai","thinking_off":"omit",
                         "models":["m1","","m2","m1",3],"odd":true},
          "gemini-interactions":{"type":"api-key","key":"g","interactions_store":true},
          "xai":{"type":"oauth","access":"at","refresh":"rt","expires":1700000000000,"account":null,"base":"https://x","id":"i"},
          "alibaba":{"key":"k","access_key_id":"id","access_key_secret":"s"},
          "kimi":{"access":"a2"},
          "deepseek/env":{"type":"api-key","key":"never"},
          "openai":{"type":"api-key","key":""},
          "custom/local":{"type":"api-key","key":""},
          "openai/work":{"type":"api-key","key":"second"}}})");
    EXPECT_EQ(store.use, "openai/work");
    ASSERT_EQ(store.entries.size(), 6u);

    const AuthEntry& openai = store.entries[0];
    EXPECT_EQ(openai.key, "openai/work");
    ASSERT_TRUE(openai.api_key());
    EXPECT_EQ(openai.api_key()->key, "sk-1"); // the first of two entries with one key wins
    EXPECT_EQ(openai.base, "https://b");
    EXPECT_EQ(openai.api, "openai");
    EXPECT_EQ(openai.thinking_off, "omit");
    EXPECT_EQ(openai.models, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(openai.raw_members, R"("odd":true)");
    EXPECT_TRUE(store.entries[1].interactions_store);

    const OAuthCredential* xai = store.entries[2].oauth();
    ASSERT_TRUE(xai);
    EXPECT_EQ(*xai, (OAuthCredential{"at", "rt", 1700000000000u, "", "https://x", "i"}));
    EXPECT_TRUE(store.entries[2].base.empty()); // a sign-in keeps its base in the credential
    EXPECT_EQ(store.entries[3].access_key, (AccessKeyPair{"id", "s"}));
    EXPECT_TRUE(store.entries[4].oauth()) << "no type and an access token make a sign-in";
    EXPECT_EQ(store.entries[5].key, "custom/local"); // a keyless custom endpoint
    // Not understood: kept raw for the next save. The env account is dropped.
    ASSERT_EQ(store.kept_entries.size(), 1u);
    EXPECT_EQ(store.kept_entries[0], (std::pair<std::string, std::string>{"openai", R"({"type":"api-key","key":""})"}));
    EXPECT_EQ(store.extra_members, R"("future":{"x":[1,2]})");
}

TEST(CredentialsAuthStore, ModelListsKeepTheFirstEightDistinctNames)
{
    const AuthStore store =
        parsed(R"({"providers":{"xai":{"key":"k","models":["a","b","c","d","e","f","g","h","i","j"]},
                                "zai":{"key":"k","models":"not a list"}}})");
    EXPECT_EQ(store.entries[0].models, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
    EXPECT_TRUE(store.entries[1].models.empty());
}

TEST(CredentialsAuthStore, MalformedTextIsNamedWithThePath)
{
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {"", "/c/auth.json: UnexpectedEnd at byte 0"},
        {"  []", "/c/auth.json: UnexpectedByte at byte 2"},
        {R"({"providers":[]})", "/c/auth.json: UnexpectedByte at byte 13"},
        {R"({"providers":{"qwen":"no"}})", "/c/auth.json: qwen: UnexpectedByte at byte 0"},
        {R"({"providers":{"qwen": {"key":1}}})", "/c/auth.json: qwen: UnexpectedByte at byte 7"},
        {R"({"providers":{"qwen":{"expires":"soon"}}})", "/c/auth.json: qwen: UnexpectedByte at byte 11"},
        {R"({"providers":{"openai":{"key":"a\q"}}})", "/c/auth.json: openai: InvalidEscape at byte 9"},
    };
    for (const auto& c : cases) {
        const AuthStore store = auth_parse_readable(c.text, "/c/auth.json");
        EXPECT_TRUE(store.entries.empty()) << c.text;
        EXPECT_EQ(store.damage, std::optional<std::string>(c.message)) << c.text;
    }
    // Text after the object is not read.
    EXPECT_FALSE(auth_parse_readable(R"({"providers":{}} trailing [)", "p").damage);
}

// What a damaged file still gives: the accounts that read, the first damage named. An account
// whose value is whole but not understood is kept raw; one cut short ends the reading.
TEST(CredentialsAuthStore, DamagedTextKeepsTheAccountsThatRead)
{
    const struct {
        std::string_view text;
        std::vector<std::string> keys;
        std::vector<std::string> kept;
        std::optional<std::string> damage;
    } cases[] = {
        {R"({"providers":{"openai":{"key":"a"},"qwen":{"key":"b"}}})", {"openai", "qwen"}, {}, std::nullopt},
        {R"({"providers":{"openai":{"key":"a"},"deepseek":{"type":"api-key","key":"sk-cu)", {"openai"}, {},
         "/c/auth.json: deepseek: UnexpectedEnd at byte 30"},
        {R"({"providers":{"qwen":{"expires":"soon"},"openai":{"key":"a"}}})", {"openai"}, {"qwen"},
         "/c/auth.json: qwen: UnexpectedByte at byte 11"},
        {R"({"providers":{"openai":{"key":"a"},"qwen":"no"}})", {"openai"}, {"qwen"}, "/c/auth.json: qwen: UnexpectedByte at byte 0"},
        {R"({"providers":{"openai":{"key":"a"})", {"openai"}, {}, "/c/auth.json: UnexpectedEnd at byte 34"},
        {"", {}, {}, "/c/auth.json: UnexpectedEnd at byte 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const AuthStore store = auth_parse_readable(c.text, "/c/auth.json");
        std::vector<std::string> keys, kept;
        for (const AuthEntry& entry : store.entries)
            keys.push_back(entry.key);
        for (const auto& [key, raw] : store.kept_entries)
            kept.push_back(key);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(store.damage, c.damage);
    }
}

// The first save of a store read from a damaged file keeps that file aside, private, under a
// free name, and writes a whole one; a later save does not set it aside again.
TEST(CredentialsAuthStore, SaveSetsADamagedFileAside)
{
    quarnel::test::TempDir dir;
    const std::string broken = R"({"providers":{"openai":{"key":"a"},"deepseek":{"key":"sk-cu)";
    std::ofstream(dir / "auth.json.broken") << "an older copy";
    std::ofstream(dir / "auth.json") << broken;
    Result<AuthStore> store = auth_load(dir.path().string());
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store->damage);
    EXPECT_FALSE(auth_set_aside_note(*store));
    ASSERT_TRUE(auth_save(*store));
    const std::string aside = (dir / "auth.json.broken-1").string();
    EXPECT_EQ(store->set_aside, aside);
    EXPECT_EQ(quarnel::test::read_file(aside), broken);
    EXPECT_EQ(quarnel::test::read_file(dir / "auth.json.broken"), "an older copy");
    struct stat st {};
    ASSERT_EQ(::stat(aside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(auth_set_aside_note(*store).value_or("").find("kept as " + aside), std::string::npos);
    ASSERT_TRUE(auth_save(*store));
    EXPECT_FALSE(std::filesystem::exists(dir / "auth.json.broken-2"));
    Result<AuthStore> again = auth_load(dir.path().string());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->damage);
    ASSERT_EQ(again->entries.size(), 1u);
    EXPECT_EQ(again->entries[0].key, "openai");
}

TEST(CredentialsAuthStore, SaveWritesTheFixedFormAndKeepsWhatItDidNotUnderstand)
{
    AuthStore store = parsed(R"({"use":"nobody","extra":[1, 2],"providers":{
        "openai":{"type":"api-key","key":""},
        "gemini-interactions":{"key":"g","interactions_store":true,"mode":"x"},
        "xai":{"access":"a","expires":5,"account":"me"},
        "xai/env":{"key":"z"},
        "zai":{"type":"api-key","key":"k","interactions_store":true}}})");
    EXPECT_EQ(auth_text(store),
              R"({"version":2,"providers":{)"
              R"("gemini-interactions":{"type":"api-key","key":"g","interactions_store":true,"mode":"x"},)"
              R"("xai":{"type":"oauth","access":"a","refresh":"","expires":5,"account":"me"},)"
              // Only gemini-interactions reads the flag; elsewhere it is an unknown member.
              R"("zai":{"type":"api-key","key":"k","interactions_store":true},)"
              R"("openai":{"type":"api-key","key":""}},"extra":[1, 2]})");

    ASSERT_TRUE(auth_set_use(store, ref("xai")));
    auth_note_model(store, ref("xai"), "grok");
    store.entries[0].access_key = AccessKeyPair{"i", "s"};
    store.entries[0].api = "openai";
    const std::string text = auth_text(store);
    EXPECT_TRUE(text.starts_with(R"({"version":2,"use":"xai","providers":{"gemini-interactions":{"type":"api-key","key":"g","api":"openai","interactions_store":true,"access_key_id":"i","access_key_secret":"s","mode":"x"},)"))
        << text;
    EXPECT_NE(text.find(R"("expires":5,"account":"me","models":["grok"]})"), std::string::npos) << text;
}

TEST(CredentialsAuthStore, PythonReadsWhatWeWriteAndWeReadWhatItWrites)
{
    quarnel::test::TempDir dir;
    const quarnel::test::ProgramOutput written = quarnel::test::run_python(
        "import json,sys\n"
        "json.dump({'version': 2, 'use': 'openai', 'weird': {'k': [None, 1.5]},"
        " 'providers': {'openai': {'type': 'api-key', 'key': 'sk-\\u00e9\\\"\\n', 'models': ['gpt-\\u4e2d', 'x/y'],"
        " 'later': {'deep': True}}, 'codex': {'type': 'oauth', 'access': 'a', 'refresh': 'r', 'expires': 2**62}}},"
        " open('" + (dir / "auth.json").string() + "', 'w'))\n",
        "");
    ASSERT_EQ(written.exit_code, 0) << written.err;
    Result<AuthStore> store = auth_load(dir.path().string());
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_EQ(store->entries.size(), 2u);
    EXPECT_EQ(store->entries[0].api_key()->key, "sk-\xC3\xA9\"\n");
    EXPECT_EQ(store->entries[0].models, (std::vector<std::string>{"gpt-\xE4\xB8\xAD", "x/y"}));
    EXPECT_EQ(store->entries[1].oauth()->expires, uint64_t{1} << 62);
    ASSERT_TRUE(auth_save(*store));

    const quarnel::test::ProgramOutput read = quarnel::test::run_python(
        "import json,sys\n"
        "d = json.load(open('" + (dir / "auth.json").string() + "'))\n"
        "print(d['version'], d['use'], d['weird'], d['providers']['openai']['key'] == 'sk-\\u00e9\"\\n',"
        " d['providers']['openai']['later'], d['providers']['codex']['expires'] == 2**62)\n",
        "");
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(read.out, "2 openai {'k': [None, 1.5]} True {'deep': True} True\n");
}

TEST(CredentialsAuthStore, FileAndLockAreOnlyTheOwnersAndALockHeldElsewhereRefuses)
{
    quarnel::test::TempDir dir;
    const std::filesystem::path config = dir / "fresh" / "quarnel";
    {
        Result<LockedAuthStore> locked = auth_load_locked(config.string(), 1);
        ASSERT_TRUE(locked) << locked.error().message();
        ASSERT_TRUE(auth_set_credential(locked->store, ref("brave"), ApiKeyCredential{"XYZ"}));
        ASSERT_TRUE(auth_save(locked->store));
    }
    EXPECT_EQ(read_file(config / "auth.json"), R"({"version":2,"providers":{"brave":{"type":"api-key","key":"XYZ"}}})");
    struct stat info {};
    ASSERT_EQ(::stat((config / "auth.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((config / "auth.json.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    ASSERT_EQ(::stat(config.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Another holder of the lock (a second open file, as another process would have).
    Result<platform::Fd> other = platform::open_read_write_create(config / "auth.json.lock");
    ASSERT_TRUE(other);
    Result<state::FileLock> held = state::file_lock_wait(std::move(*other), "auth.json", 0);
    ASSERT_TRUE(held);
    Result<LockedAuthStore> refused = auth_load_locked(config.string(), 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "auth.json is being written by another quarnel: try again");
}

TEST(CredentialsAuthStore, CredentialsGoInUnderTheirKey)
{
    AuthStore store = parsed(R"({"providers":{"gemini-interactions":{"key":"g","interactions_store":true},
                                              "xai":{"type":"api-key","key":""}}})");
    Result<void> env = auth_set_credential(store, ref("deepseek", "env"), ApiKeyCredential{"k"});
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().message(),
              "\"deepseek/env\" is a key out of an environment variable, it is not put into the store");

    // The same key again keeps the history mode; another key clears it.
    auth_put_credential(store, "gemini-interactions", ApiKeyCredential{"g"});
    EXPECT_TRUE(auth_history_mode(store, ref("gemini-interactions")));
    auth_put_credential(store, "gemini-interactions", ApiKeyCredential{"g2"});
    EXPECT_FALSE(auth_history_mode(store, ref("gemini-interactions")));
    EXPECT_TRUE(auth_set_interactions_store(store, ref("gemini-interactions"), true));
    EXPECT_TRUE(auth_history_mode(store, ref("gemini-interactions")));
    EXPECT_FALSE(auth_set_interactions_store(store, ref("xai"), true));

    // A new entry replaces a kept one of the same key.
    ASSERT_TRUE(auth_set_credential(store, ref("xai"), ApiKeyCredential{"k"}));
    EXPECT_TRUE(store.kept_entries.empty());
    ASSERT_EQ(store.entries.size(), 2u);
    EXPECT_EQ(store.entries[1].key, "xai");
    EXPECT_FALSE(credential_equal(ApiKeyCredential{"k"}, OAuthCredential{"k"}));
}

TEST(CredentialsAuthStore, UseNamesAStoredAccountOnly)
{
    AuthStore store = parsed(R"({"use":"ghost","providers":{"openai":{"key":"a"},"openai/work":{"key":"b"}}})");
    EXPECT_EQ(auth_use_address(store), std::nullopt);
    Result<void> missing = auth_set_use(store, ref("xai", "home"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "there is no account \"xai/home\" in the store");
    ASSERT_TRUE(auth_set_use(store, ref("openai", "work")));
    EXPECT_EQ(auth_use_address(store), ref("openai", "work"));
}

TEST(CredentialsAuthStore, FindingAndRemovingAccounts)
{
    AuthStore store = parsed(R"({"use":"openai/work","providers":{"openai/work":{"key":"b"},"xai":{"key":"c"},
                                 "openai":{"key":"a"},"openai/home":{"key":"d"}}})");
    Result<std::vector<state::AccountAddress>> found = auth_find_entries(store, "openai");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::vector<state::AccountAddress>{ref("openai"), ref("openai", "work"), ref("openai", "home")}));
    EXPECT_FALSE(auth_find_entries(store, "openai/work"));

    // Removing the bare account promotes the first aliased one, and `use` follows it.
    const AuthRemoval removed = auth_remove_account(store, ref("openai"));
    EXPECT_EQ(removed.outcome, AuthRemoval::Outcome::RemovedAndPromoted);
    EXPECT_EQ(removed.promoted_from, ref("openai", "work"));
    EXPECT_EQ(store.entries[0].key, "openai");
    EXPECT_EQ(store.use, "openai");
    EXPECT_EQ(auth_remove_account(store, ref("openai", "gone")).outcome, AuthRemoval::Outcome::NotFound);
    EXPECT_EQ(auth_remove_account(store, ref("openai", "home")).outcome, AuthRemoval::Outcome::Removed);
    auth_remove_key(store, "openai");
    EXPECT_EQ(store.use, std::nullopt);
    ASSERT_EQ(store.entries.size(), 1u);
}

TEST(CredentialsAuthStore, ModelsAndPerAccountSettings)
{
    AuthStore store = parsed(R"({"providers":{"custom/x":{"key":""},"xai":{"access":"t"}}})");
    const state::AccountAddress custom = ref("custom", "x");
    for (std::string_view m : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
        EXPECT_TRUE(auth_note_model(store, custom, m));
    EXPECT_FALSE(auth_note_model(store, custom, "i")) << "already first";
    EXPECT_FALSE(auth_note_model(store, custom, "has space"));
    EXPECT_TRUE(auth_note_model(store, custom, "c"));
    EXPECT_EQ(auth_models_of(store, custom), (std::vector<std::string>{"c", "i", "h", "g", "f", "e", "d", "b"}));
    EXPECT_TRUE(auth_forget_model(store, custom, "c"));
    EXPECT_FALSE(auth_forget_model(store, custom, "c"));

    auth_set_base(store, custom, "  https://host/v1 ");
    EXPECT_EQ(auth_base_of(store, custom), "https://host/v1");
    auth_set_api_type(store, custom, " anthropic ");
    EXPECT_EQ(auth_api_type_of(store, custom), "anthropic");
    auth_set_api_type(store, custom, "grpc");
    EXPECT_EQ(auth_api_type_of(store, custom), "anthropic");
    auth_set_api_type(store, ref("xai"), "openai"); // a sign-in has no API type
    EXPECT_EQ(auth_api_type_of(store, ref("xai")), "");
    auth_set_thinking_off(store, custom, " native:none ");
    EXPECT_EQ(auth_thinking_off_of(store, custom), "native:none");

    EXPECT_TRUE(auth_set_access_key(store, custom, AccessKeyPair{"id", ""}));
    EXPECT_EQ(auth_find_access_key(store, custom), std::nullopt);
    EXPECT_TRUE(auth_set_access_key(store, custom, AccessKeyPair{"id", "s"}));
    EXPECT_EQ(auth_find_access_key(store, custom), (AccessKeyPair{"id", "s"}));
    EXPECT_FALSE(auth_set_access_key(store, ref("nobody"), std::nullopt));

    auth_set_relay_secret(store, " s3cret ");
    EXPECT_EQ(store.entries.back().key, "peer-relay");
    EXPECT_EQ(store.entries.back().api_key()->key, "s3cret");
}
