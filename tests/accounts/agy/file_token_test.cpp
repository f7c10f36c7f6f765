// The person's own agy token file taken as the antigravity account's token: what serves, what
// is refused (and why), and when it counts as expired.
#include "accounts/agy/accounts.h"
#include "accounts/agy/registry.h"
#include "accounts/agy/token_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>

#include "state/env_source.h"
#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"

namespace quarnel::accounts {
namespace {

namespace fs = std::filesystem;

uint64_t now_ms()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string token_text(const std::string& access, uint64_t expiry)
{
    return R"({"token":{"access_token":")" + access + R"(","expiry":)" + std::to_string(expiry) +
           R"(,"refresh_token":"r-1"},"id_token_email":"me@example.com"})";
}

void token_write(const fs::path& home, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write)
{
    const fs::path path = home / AGY_TOKEN_RELATIVE;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, mode);
}

TEST(AgyFileToken, TheOwnTokenServesOnlyWhenItIsSoundPrivateAndInsideTheHome)
{
    const uint64_t hour_ahead = now_ms() + 3'600'000;
    struct Case {
        std::string name;
        std::function<void(const fs::path& home, const fs::path& elsewhere)> make;
        bool read;                 // the read gives something
        std::string access;        // a token with this access text; empty: a message
        std::string problem;       // part of agy_file_token_problem; empty: none
        bool signed_in;
    };
    const Case cases[] = {
        {"no file", [](const fs::path&, const fs::path&) {}, false, "", "", false},
        {"a sound token", [&](const fs::path& home, const fs::path&) { token_write(home, token_text(" at-1 ", hour_ahead)); },
         true, " at-1 ", "", true},
        {"expiring in 59 seconds", [&](const fs::path& home, const fs::path&) { token_write(home, token_text("at-2", now_ms() + 59'000)); },
         true, "at-2", "The Antigravity file token expired; run `quarnel login antigravity`", false},
        {"a blank access token", [&](const fs::path& home, const fs::path&) { token_write(home, token_text("  ", hour_ahead)); },
         true, "", "The Antigravity access-token file is malformed", false},
        {"readable by other users",
         [&](const fs::path& home, const fs::path&) {
             token_write(home, token_text("at-3", hour_ahead),
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
         },
         true, "", "could not be read: other users can read it", false},
        {"a link out of the home",
         [&](const fs::path& home, const fs::path& elsewhere) {
             token_write(elsewhere, token_text("at-4", hour_ahead));
             fs::create_directories(home / ".gemini");
             fs::create_directory_symlink(elsewhere / ".gemini" / "antigravity-cli", home / ".gemini" / "antigravity-cli");
         },
         true, "", "could not be read: a link takes it out of the home", false},
        {"a link that stays inside the home",
         [&](const fs::path& home, const fs::path&) {
             token_write(home / "dotfiles", token_text("at-5", hour_ahead));
             fs::create_directory_symlink(home / "dotfiles" / ".gemini", home / ".gemini");
         },
         true, "at-5", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        test::TempDir elsewhere;
        c.make(home.path(), elsewhere.path());
        const state::InjectedEnv env(state::InjectedEnv::Vars{{"HOME", home.path().string()}});
        const auto read = agy_file_token_read(env);
        ASSERT_EQ(read.has_value(), c.read);
        if (read && !c.access.empty()) {
            ASSERT_TRUE(*read) << read->error();
            EXPECT_EQ((*read)->access, c.access);
            EXPECT_TRUE((*read)->refresh.empty()); // only the access token and its expiry are taken
            EXPECT_NE((*read)->expires, 0u);
        } else if (read) {
            EXPECT_FALSE(*read);
        }
        const std::optional<std::string> problem = agy_file_token_problem(env);
        if (c.problem.empty())
            EXPECT_FALSE(problem) << *problem;
        else
            EXPECT_NE(problem.value_or("").find(c.problem), std::string::npos) << problem.value_or("(none)");
        EXPECT_EQ(antigravity_signed_in(env), c.signed_in);
    }
}

TEST(AgyFileToken, TheOwnHomeIsHomeElseUserprofileAndNoneWithoutEither)
{
    test::TempDir profile;
    token_write(profile.path(), token_text("at-p", now_ms() + 3'600'000));
    const state::InjectedEnv empty_home(state::InjectedEnv::Vars{{"HOME", ""}, {"USERPROFILE", profile.path().string()}});
    ASSERT_TRUE(agy_own_home(empty_home));
    EXPECT_EQ(*agy_own_home(empty_home), profile.path());
    EXPECT_TRUE(antigravity_signed_in(empty_home));
    const state::InjectedEnv none(state::InjectedEnv::Vars{});
    EXPECT_FALSE(agy_own_home(none));
    EXPECT_FALSE(agy_file_token_read(none));
    EXPECT_FALSE(agy_file_token_problem(none));
}

TEST(AgyStatusLine, SaysWhatTheTokenOfTheOwnAgyOrOfTheSlotAllows)
{
    test::TempDir dir;
    const state::InjectedEnv env(state::InjectedEnv::Vars{
        {"HOME", dir.path().string()}, {"XDG_DATA_HOME", (dir / "data").string()}, {"QUARNEL_AGY", "/bin/true"}});
    const std::optional<fs::path> root = agy_slots_root(env);
    ASSERT_TRUE(root);
    const fs::path slot = *root / ".profiles" / "1";
    fs::create_directories(slot);
    fs::permissions(*root, fs::perms::owner_all);
    fs::permissions(*root / ".profiles", fs::perms::owner_all);
    fs::permissions(slot, fs::perms::owner_all);
    std::ofstream(*root / "accounts.json")
        << R"({"version":1,"accounts":{"work":{"email":"w@x.io","profile":".profiles/1"}},"tombstones":[]})";
    const state::AccountAddress own{"agy-cli", std::nullopt};
    const state::AccountAddress work{"agy-cli", std::string("work")};
    const std::string expired = R"({"token":{"access_token":"a","expiry":1000},"id_token_email":"me@example.com"})";
    struct Case {
        const char* what;
        std::optional<std::string> own_token, slot_token;
        state::AccountAddress address;
        AgyStatusLine line;
    };
    const Case cases[] = {
        {"own agy, no token", std::nullopt, std::nullopt, own, {false, "agy executable found; sign-in not checked"}},
        {"own agy, signed in", token_text("at", now_ms() + 3'600'000), std::nullopt, own,
         {false, "agy executable found; signed in (me@example.com)"}},
        {"own agy, expired", expired, std::nullopt, own, {true, "agy token expired; sign in using agy itself"}},
        {"slot without a token", std::nullopt, std::nullopt, work,
         {true, "signed out (w@x.io) — run `quarnel login agy-cli/work`"}},
        {"slot expired", std::nullopt, expired, work, {true, "token expired (w@x.io) — run `quarnel login agy-cli/work`"}},
        {"slot ready, named by its token", std::nullopt, token_text("at", now_ms() + 3'600'000), work,
         {false, "agy slot ready (me@example.com)"}},
        {"slot expired but refreshable", std::nullopt, token_text("at", 1000), work, {false, "agy slot ready (me@example.com)"}},
        {"no such slot", std::nullopt, std::nullopt, state::AccountAddress{"agy-cli", std::string("none")},
         {true, "there is no agy-cli slot agy-cli/none: run `quarnel login agy-cli/none`, or «+ add an account» in /accounts"}},
    };
    // The own home's and the slot's token files as a case has them, or none.
    const auto place_tokens = [&](const std::optional<std::string>& own_token, const std::optional<std::string>& slot_token) {
        std::error_code ignored;
        fs::remove(dir / AGY_TOKEN_RELATIVE, ignored);
        fs::remove(slot / AGY_TOKEN_RELATIVE, ignored);
        if (own_token)
            token_write(dir.path(), *own_token);
        if (slot_token)
            token_write(slot, *slot_token);
    };
    for (const Case& c : cases) {
        place_tokens(c.own_token, c.slot_token);
        EXPECT_EQ(agy_status_line(env, c.address), c.line) << c.what;
    }

    // `auth check` fails a slot it cannot use; only the own agy may hold a sign-in we cannot see.
    struct Check {
        const char* what;
        std::optional<std::string> own_token, slot_token;
        state::AccountAddress address;
        AgyCheck check;
    };
    const Check checks[] = {
        {"own agy, no token", std::nullopt, std::nullopt, own, {false, "agy executable found; sign-in not checked"}},
        {"slot without a token", std::nullopt, std::nullopt, work,
         {true, "signed out (w@x.io) — run `quarnel login agy-cli/work`"}},
        {"slot ready", std::nullopt, token_text("at", now_ms() + 3'600'000), work, {false, "agy signed in · me@example.com"}},
    };
    for (const Check& c : checks) {
        place_tokens(c.own_token, c.slot_token);
        EXPECT_EQ(agy_check_text(env, c.address), c.check) << c.what;
    }

    const state::InjectedEnv no_agy(state::InjectedEnv::Vars{{"HOME", dir.path().string()}, {"PATH", ""}});
    EXPECT_EQ(agy_status_line(no_agy, own),
              (AgyStatusLine{true, "agy executable not found; install agy or set QUARNEL_AGY to its absolute path"}));

    // In Russian, each line in its own words.
    struct Russian {
        const state::EnvSource& env;
        std::optional<std::string> own_token, slot_token;
        state::AccountAddress address;
        std::string text;
    };
    const Russian russian[] = {
        {no_agy, std::nullopt, std::nullopt, own,
         "исполняемый файл agy не найден; установите agy или укажите абсолютный путь к нему в QUARNEL_AGY"},
        {env, std::nullopt, std::nullopt, own, "исполняемый файл agy найден; вход не проверялся"},
        {env, token_text("at", now_ms() + 3'600'000), std::nullopt, own,
         "исполняемый файл agy найден; выполнен вход (me@example.com)"},
        {env, expired, std::nullopt, own, "токен agy истёк; войдите через сам agy"},
        {env, std::nullopt, std::nullopt, work, "вход не выполнен (w@x.io) — запустите `quarnel login agy-cli/work`"},
        {env, std::nullopt, expired, work, "токен истёк (w@x.io) — запустите `quarnel login agy-cli/work`"},
        {env, std::nullopt, token_text("at", now_ms() + 3'600'000), work, "слот agy готов (me@example.com)"},
        {env, std::nullopt, std::nullopt, state::AccountAddress{"agy-cli", std::string("none")},
         "слота agy-cli agy-cli/none нет: запустите `quarnel login agy-cli/none` или «+ добавить аккаунт» в /accounts"},
    };
    state::set_ui_language(state::UiLanguage::Russian);
    for (const Russian& c : russian) {
        place_tokens(c.own_token, c.slot_token);
        EXPECT_EQ(agy_status_line(c.env, c.address).text, c.text);
    }
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
} // namespace quarnel::accounts
