// The environment getter: known names, web-service keys and the filtered environment.
#include "accounts/credentials/env_getter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace quarnel;
using namespace quarnel::accounts;

TEST(KnownEnvNames, SortedDistinctAndComplete) {
    const auto& names = known_env_names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(&names, &known_env_names());
    for (const char* name : {"QUARNEL_BASE_URL", "QUARNEL_LINEAR_ENDPOINT", "GOOGLE_API_KEY", "ABLIT_KEY",
                             "OPENAI_OAUTH_HOST", "DEVIN_OAUTH_CLIENT_ID", "CURSOR_OAUTH_HOST", "QUARNEL_MUSE_OAUTH_HOST",
                             "SSH_AUTH_SOCK", "https_proxy", "RUCAPTCHA_API_KEY", "CONTEXT_API_KEY"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(name))) << name;
    for (const char* name : {"CURSOR_OAUTH_CLIENT_ID", "QUARNEL_HANDOFF", "SHELL"})
        EXPECT_FALSE(std::binary_search(names.begin(), names.end(), std::string(name))) << name;
}

TEST(EnvSnapshot, KnownNamesWithValuesInListOrder) {
    state::InjectedEnv env(state::InjectedEnv::Vars{{"XAI_API_KEY", "x"}, {"HOME", "/h"}, {"SHELL", "/bin/sh"}, {"TZ", ""}});
    EXPECT_EQ(accounts::env_snapshot(env), (std::vector<std::pair<std::string, std::string>>{
                                  {"HOME", "/h"}, {"TZ", ""}, {"XAI_API_KEY", "x"}}));
}

TEST(WebServiceIndex, NamesCompareExactly) {
    struct Case {
        const char* name;
        size_t index;
    };
    for (const Case& c : {Case{"xai", 0}, Case{"google", 2}, Case{"context-dev", 10}, Case{"context.dev", 10},
                          Case{"rucaptcha", 11}, Case{"2captcha", 11}, Case{"Brave", 12}, Case{"", 12},
                          Case{"brave ", 12}})
        EXPECT_EQ(web_service_index(c.name), c.index) << c.name;
}

TEST(FilteredEnv, HidesNamesAndTheServiceKey) {
    auto inner = std::make_shared<state::InjectedEnv>(state::InjectedEnv::Vars{
        {"BRAVE_API_KEY", "b"}, {"TAVILY_API_KEY", "t"}, {"HOME", "/h"}, {"SECRET", "s"}});
    struct Case {
        std::vector<std::string> hidden;
        const char* service;
        const char* name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{}, "brave", "BRAVE_API_KEY", std::nullopt},
        {{}, "brave", "TAVILY_API_KEY", "t"},
        {{"SECRET"}, "", "SECRET", std::nullopt},
        {{"SECRET"}, "", "HOME", "/h"},
        {{}, "no-such-service", "BRAVE_API_KEY", "b"},
        {{}, "", "UNSET", std::nullopt},
    };
    for (const Case& c : cases) {
        FilteredEnv env(EnvFilter{c.hidden, c.service, inner});
        EXPECT_EQ(env.var(c.name), c.expected) << c.service << " " << c.name;
        EXPECT_EQ(env.clone_box()->var(c.name), c.expected) << "clone " << c.name;
    }
    FilteredEnv empty(EnvFilter{});
    EXPECT_EQ(empty.var("HOME"), std::nullopt);
}

} // namespace
