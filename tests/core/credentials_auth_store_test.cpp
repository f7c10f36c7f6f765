// Reading auth.json leniently, and finding its entries by provider or account.
#include "core/credentials/auth_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/path_search.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::core;

TEST(CredentialsAuthStore, ReadsKnownMembersAndSkipsTheRest) {
    auto store = auth_parse(R"({"version":2,"use":"openai/work","future":{"x":[1,2]},
        "providers":{
          "openai/work":{"type":"api-key","key":"sk-1","base":"https://b","api":"openai","models":["m1","","m2"],"odd":true},
          "gemini-interactions":{"type":"api-key","key":"g","interactions_store":true},
          "xai":{"type":"oauth","access":"at","refresh":"rt","expires":1700000000000,"account":null},
          "alibaba":{"key":"k","access_key_id":"id","access_key_secret":"s"},
          "deepseek/env":{"type":"api-key","key":"never"},
          "kimi":{"type":"oauth","access":""},
          "qwen":"not an object",
          "openai/work":{"type":"api-key","key":"second"}}})",
                            "/c/auth.json");
    ASSERT_TRUE(store) << store.error().message();
    EXPECT_EQ(store->use, "openai/work");
    ASSERT_EQ(store->entries.size(), 4u);

    const AuthEntry& openai = store->entries[0];
    EXPECT_EQ(openai.key, "openai/work");
    EXPECT_EQ(openai.provider(), "openai");
    EXPECT_EQ(openai.api_key, "sk-1");
    EXPECT_EQ(openai.base, "https://b");
    EXPECT_EQ(openai.models, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_TRUE(store->entries[1].interactions_store);
    EXPECT_EQ(store->entries[2].kind, AuthEntry::Kind::OAuth);
    EXPECT_EQ(store->entries[2].expires_ms, 1700000000000u);
    ASSERT_TRUE(store->entries[3].access_key);
    EXPECT_EQ(*store->entries[3].access_key, (AccessKeyPair{"id", "s"}));
}

TEST(CredentialsAuthStore, MalformedTextNamesThePathAndTheFault) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"", "/c/auth.json: UnexpectedEnd at position 0"},
        {"[]", "/c/auth.json: UnexpectedByte at position 0"},
        {R"({"providers":{"openai":{"key":"a\q"}}})", "/c/auth.json: InvalidEscape at position 32"},
    };
    for (const Case& c : cases) {
        auto store = auth_parse(c.text, "/c/auth.json");
        ASSERT_FALSE(store) << c.text;
        EXPECT_EQ(store.error().message(), c.message);
    }
}

TEST(CredentialsAuthStore, MissingFileIsAnEmptyStoreAndNoDirectoryIsNone) {
    quarnel::test::TempDir dir;
    auto store = auth_load(dir.path().string());
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->entries.empty());
    EXPECT_EQ(store->path, (dir / "auth.json").string());
    EXPECT_FALSE(auth_load_from_env(InjectedEnv()));
    std::ofstream(dir / "auth.json") << "{oops";
    EXPECT_FALSE(auth_load_from_env(InjectedEnv(InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}})));
}

TEST(CredentialsAuthStore, ReadsWhatPythonsJsonWrites) {
    quarnel::test::TempDir dir;
    std::string script =
        "import json,sys\n"
        "json.dump({'version': 2, 'providers': {'openai': {'type': 'api-key', 'key': 'sk-\\u00e9\\\"',"
        " 'models': ['gpt-\\u4e2d', 'x/y']}}}, open(sys.argv[1], 'w'))\n";
    quarnel::test::ProgramRun run;
    run.args = {"-c", script, (dir / "auth.json").string()};
    const char* path = std::getenv("PATH");
    auto python = platform::find_program_on_path("python3", path ? path : "");
    ASSERT_TRUE(python) << "python3 is needed as the reference JSON writer";
    auto result = quarnel::test::run_program(*python, run);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto store = auth_load(dir.path().string());
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_EQ(store->entries.size(), 1u);
    EXPECT_EQ(store->entries[0].api_key, "sk-\xC3\xA9\"");
    EXPECT_EQ(store->entries[0].models, (std::vector<std::string>{"gpt-\xE4\xB8\xAD", "x/y"}));
}

TEST(CredentialsAuthStore, FindEntriesByProviderOrExactAccount) {
    auto store = auth_parse(R"({"providers":{"openai":{"key":"a"},"openai/work":{"key":"b"},"xai":{"key":"c"}}})", "p");
    ASSERT_TRUE(store);
    auto keys = [&](std::string_view name) {
        std::vector<std::string> out;
        for (const AuthEntry* entry : auth_find_entries(*store, name))
            out.push_back(entry->key);
        return out;
    };
    EXPECT_EQ(keys("openai"), (std::vector<std::string>{"openai", "openai/work"}));
    EXPECT_EQ(keys("openai/work"), std::vector<std::string>{"openai/work"});
    EXPECT_TRUE(keys("openai/home").empty());
    EXPECT_TRUE(keys("open").empty());
}
