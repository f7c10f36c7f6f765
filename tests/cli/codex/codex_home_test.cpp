// The Codex home's readers: what a codex account's sign-in file gives a turn and when it is
// refused, drovik's profiles.json read and spliced, the store lock, and the auth.json rewrite
// after a renewal, and config.toml's limits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>

#include "accounts/catalog/fetch/response_decode.h"
#include "accounts/codex/config.h"
#include "accounts/codex/home.h"
#include "accounts/codex/store.h"
#include "cli/codex/codex_auth.h"
#include "cli/codex/codex_login.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quarnel;

void write(const std::filesystem::path& path, const std::string& text, std::filesystem::perms mode)
{
    std::filesystem::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    std::filesystem::permissions(path, mode);
}

struct CodexHome : testing::Test {
    test::TempDir dir;
    state::InjectedEnv env{state::InjectedEnv::Vars{{"HOME", dir.path().string()}}};
    std::filesystem::path home() const { return dir / ".codex"; }
    std::filesystem::path store() const { return dir / ".subs" / "codex"; }
};

TEST_F(CodexHome, TheSignInFileGivesTheKeyOrIsRefusedWhenOthersCanReadItOrItLinksOut)
{
    const state::AccountAddress bare{"codex", std::nullopt};
    auto none = cli::codex_home_authorization(env, bare);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    write(home() / "auth.json", R"({"OPENAI_API_KEY":"sk-home","tokens":null})", std::filesystem::perms(0600));
    auto key = cli::codex_home_authorization(env, bare);
    ASSERT_TRUE(key.has_value() && key->has_value());
    EXPECT_EQ((*key)->access, "sk-home");

    std::filesystem::permissions(home() / "auth.json", std::filesystem::perms(0640));
    auto open = cli::codex_home_authorization(env, bare);
    ASSERT_FALSE(open.has_value());
    EXPECT_NE(open.error().message().find("readable by other users"), std::string::npos) << open.error().message();
    EXPECT_EQ(open.error().message().find("sk-home"), std::string::npos);

    write(dir / "elsewhere.json", R"({"OPENAI_API_KEY":"sk-other"})", std::filesystem::perms(0600));
    std::filesystem::remove(home() / "auth.json");
    std::filesystem::create_symlink(dir / "elsewhere.json", home() / "auth.json");
    auto linked = cli::codex_home_authorization(env, bare);
    ASSERT_FALSE(linked.has_value());
    EXPECT_NE(linked.error().message().find("link out of its home"), std::string::npos) << linked.error().message();
}

TEST_F(CodexHome, ProfilesAreListedByNumberWithValidAliasesOnly)
{
    write(store() / "profiles.json",
          R"({"profiles":{"2":{"alias":"work","disabled":true},"1":{"disabled":"true"},"x":{},"-3":{},"04":{"alias":"Not Valid"}}})",
          std::filesystem::perms(0600));
    const std::vector<accounts::CodexProfile> listed = accounts::codex_profiles_list(env);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], (accounts::CodexProfile{1, std::nullopt, false}));
    EXPECT_EQ(listed[1], (accounts::CodexProfile{2, "work", true}));
    EXPECT_EQ(listed[2], (accounts::CodexProfile{4, std::nullopt, false}));
    // work, 2 and 02 all name profile 2.
    for (const char* alias : {"work", "2", "02"}) {
        auto found = accounts::codex_profile_find(env, state::AccountAddress{"codex", alias});
        ASSERT_TRUE(found) << alias;
        EXPECT_EQ(found->number, 2u);
    }
    EXPECT_EQ(accounts::codex_account_home(env, state::AccountAddress{"codex", "work"}), store() / "profiles" / "2");
}

TEST(CodexProfilesSplice, KeepsOtherMembersAndPutsTheNewEntryLast)
{
    auto spliced = accounts::codex_profiles_splice(R"({"v":1,"profiles":{"3":{"a":1},"4":{}}})", 3, R"({"b":2})");
    ASSERT_TRUE(spliced);
    EXPECT_EQ(*spliced, R"({"v":1,"profiles":{"4":{},"3":{"b":2}}})");
    auto refused = accounts::codex_profiles_splice("{}", 3, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "profiles.json is unreadable");
}

TEST_F(CodexHome, AStaleLockIsBrokenOnceAndAFreshOneMakesTheCallerWait)
{
    std::filesystem::create_directories(store() / ".store.lock.d");
    auto waited = accounts::codex_store_lock(store(), 200);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().message(), "drovik's store is locked");

    // 31 seconds old: two takers race, and exactly one of them holds it.
    struct timeval old[2] = {{time(nullptr) - 31, 0}, {time(nullptr) - 31, 0}};
    ASSERT_EQ(::utimes((store() / ".store.lock.d").c_str(), old), 0);
    std::optional<Result<accounts::CodexStoreLock>> a, b;
    std::thread one([&] { a.emplace(accounts::codex_store_lock(store(), 300)); });
    std::thread two([&] { b.emplace(accounts::codex_store_lock(store(), 300)); });
    one.join();
    two.join();
    EXPECT_EQ(int(a->has_value()) + int(b->has_value()), 1);
    a.reset();
    b.reset();
    EXPECT_FALSE(std::filesystem::exists(store() / ".store.lock.d"));
}

TEST_F(CodexHome, WritingThroughATemporarySiblingMakesItPrivateAndFollowsNoPlantedLink)
{
    const std::filesystem::path target = dir / "auth.json";
    const std::filesystem::path planted = dir / "planted";
    write(planted, "keep", std::filesystem::perms(0644));
    std::filesystem::create_symlink(planted, dir / ("auth.json.quarnel-" + std::to_string(::getpid())));
    ASSERT_TRUE(accounts::file_write_via_temp(target, "secret"));
    EXPECT_EQ(test::read_file(target), "secret");
    EXPECT_EQ(test::read_file(planted), "keep");
    struct stat facts {};
    ASSERT_EQ(::stat(target.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
}

TEST(CodexAuthRefresh, RewritesTheTokensKeepingEveryOtherMember)
{
    const std::string old =
        R"({"OPENAI_API_KEY":null,"tokens":{"id_token":"idt","access_token":"a1","refresh_token":"r1","account_id":"acc","extra":[1, 2]},"x":[1, 2]})";
    auto renewed = cli::codex_auth_apply_refresh(old, {"a2", "r2", "other"}, R"({"access_token":"a2"})", 1772874302040);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(*renewed, R"({"OPENAI_API_KEY":null,"tokens":{"id_token":"idt","access_token":"a2","refresh_token":"r2",)"
                        R"("account_id":"acc","extra":[1, 2]},"x":[1, 2],"last_refresh":"2026-03-07T09:05:02.040Z"})");
    EXPECT_FALSE(cli::codex_auth_apply_refresh(R"({"x":1})", {"a", "r", ""}, "{}", 0));
}

TEST(CodexChildOutput, TheFirstLineIsCleanOfEscapesAndControls)
{
    EXPECT_EQ(cli::child_output_first_line("\n  \x1b[31mno such account\x1b[0m\r\nmore", "out"), "no such account");
    EXPECT_EQ(cli::child_output_first_line("", "\n\nok"), "ok");
    EXPECT_EQ(cli::child_output_first_line("", ""), "");
}

TEST(CodexConfig, TopLevelLimitsReadByTomlsRules)
{
    using accounts::CodexConfigLimits;
    const std::optional<uint64_t> none;
    struct Case {
        const char* text;
        CodexConfigLimits limits;
    };
    const Case cases[] = {
        {"model_context_window = 200_000\nmodel_auto_compact_token_limit = +150000 # fold early\n", {200000, 150000}},
        {"model_context_window = 0\n", {none, none}},
        {"model_context_window = 0200\n", {none, none}},
        {"model_context_window = 1__0\n", {none, none}},
        {"model_context_window = 1_\n", {none, none}},
        {"model_context_window = \"400000\"\n", {none, none}},
        {"model_context_window = 99999999999999999999\n", {none, none}},
        {"\"model_context_window\" = 5\n", {5, none}},
        {"'model_auto_compact_token_limit' = 7\n", {none, 7}},
        // Written twice at the top level: nothing applies, the other key neither.
        {"model_auto_compact_token_limit = 9\nmodel_context_window = 1\nmodel_context_window = 2\n", {none, none}},
        // From the first table on, nothing counts.
        {"model_context_window = 3\n[profiles.x]\nmodel_context_window = 4\n", {3, none}},
        // A multi-line array and a string holding brackets, a line feed and a key are one value each.
        {"notify = [\n  \"a]\",\n  'b',\n]\nx = \"\"\"\nmodel_context_window = 1\n\"\"\"\nmodel_context_window = 8\n", {8, none}},
        {"t = { a = 1, b = [2] }\nmodel_context_window = 6\n", {6, none}},
        // A text that cannot be walked gives nothing.
        {"model_context_window = 6\nx = \"open\n", {none, none}},
        {"model_context_window = 6\nx = ]\n", {none, none}},
        {"model_context_window = 6\nx = [1,\n", {none, none}},
        // An editor's byte order mark before the first key is no part of it.
        {"\xEF\xBB\xBFmodel_context_window = 300000\r\nmodel_auto_compact_token_limit = 9000\r\n", {300000, 9000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(accounts::codex_config_limits_parse(c.text), c.limits);
    }
}

TEST_F(CodexHome, ConfigLimitsComeFromTheCodexAccountsOwnHomeOnly)
{
    write(home() / "config.toml", "model_context_window = 300000\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    write(store() / "profiles.json", R"({"profiles":{"1":{"alias":"work"}}})", std::filesystem::perms::owner_all);
    write(store() / "profiles" / "1" / "config.toml", "model_auto_compact_token_limit = 9000\n",
          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(accounts::codex_config_read(env, "codex").context_window, std::optional<uint64_t>(300000));
    const accounts::CodexConfigLimits work = accounts::codex_config_read(env, "codex/work");
    EXPECT_EQ(work, (accounts::CodexConfigLimits{std::nullopt, 9000}));
    EXPECT_EQ(accounts::codex_config_read(env, "openai"), accounts::CodexConfigLimits{});
    EXPECT_EQ(accounts::codex_config_read(env, "codex/nobody"), accounts::CodexConfigLimits{});
    // The watcher follows the default home for an address without alias, whatever its provider.
    EXPECT_EQ(accounts::codex_config_watched_file(env, "openai"), home() / "config.toml");
    EXPECT_EQ(accounts::codex_config_watched_file(env, "codex/work"), store() / "profiles" / "1" / "config.toml");
    EXPECT_EQ(accounts::codex_config_watched_file(env, "codex/nobody"), std::nullopt);
}

TEST_F(CodexHome, TheModelCacheGivesItsUsableSlugsInOrder)
{
    const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    write(home() / "models_cache.json",
          R"({"client_version":"0.170.1","models":[{"slug":"gpt-6","context_window":272000},{"slug":"x@codex"},)"
          R"({"slug":""},{"context_window":5},{"slug":"gpt-6-mini"},{"slug":"gpt-6-nano","context_window":-1}]})",
          mode);
    const auto models = accounts::codex_models_cache_models(home());
    ASSERT_TRUE(models);
    EXPECT_EQ(*models, (std::vector<accounts::CodexCachedModel>{{"gpt-6", 272000}, {"gpt-6-mini", 0}, {"gpt-6-nano", 0}}));
    // Nothing usable, no array, a broken array, no file: none.
    for (const std::string text : {R"({"models":[{"slug":"a@b"}]})", R"({"models":{}})", R"({"models":[{"slug":"a"},)"}) {
        SCOPED_TRACE(text);
        write(home() / "models_cache.json", text, mode);
        EXPECT_FALSE(accounts::codex_models_cache_models(home()));
    }
    EXPECT_FALSE(accounts::codex_models_cache_models(dir / "nowhere"));
}

TEST_F(CodexHome, TheAnnouncedClientVersionIsNoOlderThanTheCachesNorThanTheFloor)
{
    const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    EXPECT_EQ(accounts::codex_client_version(env), "0.169.0"); // no cache
    const std::pair<const char*, const char*> cases[] = {
        {"0.170.1", "0.170.1"}, {"0.168.9", "0.169.0"}, {"0.169", "0.169.0"},
        {"0.169.0.1", "0.169.0.1"}, {"1.x", "0.169.0"}, {"", "0.169.0"},
    };
    for (const auto& [cached, announced] : cases) {
        SCOPED_TRACE(cached);
        write(home() / "models_cache.json", std::string(R"({"client_version":")") + cached + R"(","models":[]})", mode);
        EXPECT_EQ(accounts::codex_client_version(env), announced);
    }
    EXPECT_FALSE(accounts::version_parse_numeric(std::string(33, '1')));
    EXPECT_EQ(accounts::version_parse_numeric("1.02.3"), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_FALSE(accounts::version_parse_numeric("1..2"));
}

// The model list of a codex sign-in is asked with the client version of the account's own home;
// an OpenAI sign-in's with the default home's.
TEST_F(CodexHome, ACodexAccountsListIsAskedWithItsOwnHomesClientVersion)
{
    const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    write(home() / "models_cache.json", R"({"client_version":"0.170.1","models":[]})", mode);
    write(store() / "profiles.json", R"({"profiles":{"1":{"alias":"work"},"2":{"alias":"bare"}}})", std::filesystem::perms::owner_all);
    write(store() / "profiles" / "1" / "models_cache.json", R"({"client_version":"0.181.0","models":[]})", mode);
    std::filesystem::create_directories(store() / "profiles" / "2");
    accounts::CatalogCredential credential;
    credential.key = "token";
    credential.sign_in = true;
    const auto asked = [&](std::string_view provider, std::optional<std::string> alias) {
        const state::AccountAddress address{std::string(provider), std::move(alias)};
        return accounts::catalog_request_address(*accounts::provider_find(provider), credential, address, env).address;
    };
    const std::string base = "https://chatgpt.com/backend-api/codex/models?client_version=";
    EXPECT_EQ(asked("codex", "work"), base + "0.181.0");
    EXPECT_EQ(asked("codex", std::nullopt), base + "0.170.1");
    // A profile whose home has no cache, and an account that is not there: the floor.
    EXPECT_EQ(asked("codex", "bare"), base + "0.169.0");
    EXPECT_EQ(asked("codex", "nobody"), base + "0.169.0");
    EXPECT_EQ(asked("openai", std::nullopt), base + "0.170.1");
}

// The Codex account's watcher tells of its home's config.toml once at the start and again after
// the file changed (made anew with other contents here), and ends when told the UI has gone.
TEST(CodexAccountWatcher, TellsOfTheConfigAtTheStartAndAfterItChanged)
{
    using namespace std::chrono_literals;
    quarnel::test::TempDir dir;
    const std::filesystem::path config = dir / "config.toml";
    std::ofstream(config) << "model_context_window = 50000\n";
    std::mutex lock;
    std::condition_variable told;
    std::vector<uint16_t> kinds;
    std::thread watcher([&] {
        accounts::codex_account_watcher(
            [&](uint16_t mask) {
                const std::lock_guard hold(lock);
                kinds.push_back(mask);
                told.notify_all();
                return kinds.size() < 2;
            },
            "codex", std::nullopt, std::nullopt, dir.path().string(), 10ms);
    });
    const auto wait_for = [&](size_t count) {
        std::unique_lock hold(lock);
        return told.wait_for(hold, 10s, [&] { return kinds.size() >= count; });
    };
    EXPECT_TRUE(wait_for(1));
    std::ofstream(config) << "model_context_window = 100000\nmodel_auto_compact_token_limit = 9000\n";
    const bool second = wait_for(2);
    EXPECT_TRUE(second);
    if (!second) // the watcher ends at its next word, which another change brings
        std::ofstream(config) << "x = 1\n";
    watcher.join();
    EXPECT_EQ(kinds, (std::vector<uint16_t>{1, 1}));
    EXPECT_EQ(accounts::codex_config_read(state::InjectedEnv({{"CODEX_HOME", dir.path().string()}}), "codex"),
              (accounts::CodexConfigLimits{100000, 9000}));
}

} // namespace
