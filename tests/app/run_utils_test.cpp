#include "app/run_utils.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

TEST(RunUtils, HomeTildePath) {
    struct Case {
        std::string path;
        std::optional<std::string> home;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/src/q", "/home/ann", "~/src/q"},
        {"/home/anna/x", "/home/ann", "/home/anna/x"},
        {"/home/ann\\x", "/home/ann", "/home/ann\\x"},
        {"/home/ann/x", std::nullopt, "/home/ann/x"},
        {"/home/ann/x", "", "/home/ann/x"},
        {"/tmp/w", "/home/ann", "/tmp/w"},
        {"/home/ann/\xff", "/home/ann", "~/\xef\xbf\xbd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(home_tilde_path(c.path, c.home), c.shown) << c.path;
}

TEST(RunUtils, SessionDirLabel) {
    EXPECT_EQ(session_dir_label("/x/proj/2024-abc.jsonl"), "proj-2024-abc");
    EXPECT_EQ(session_dir_label("/x/\xff/abc.jsonl"), "abc");
}

TEST(RunUtils, StashRestoreNeverReplaces) {
    AppState state;
    stash_restore(state, "", 0, {});
    EXPECT_FALSE(state.stash);
    stash_restore(state, "", 0, {InputChip{"[image 1]", "/tmp/a.png", 3}});
    ASSERT_TRUE(state.stash);
    state.stash->extra_parts.emplace_back("extra", 9);
    stash_restore(state, "other", 2, {});
    EXPECT_EQ(state.stash->text, "");
    auto parts = stash_parts_list(*state.stash);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], (std::pair<std::string, uint8_t>("/tmp/a.png", 3)));
    EXPECT_EQ(parts[1], (std::pair<std::string, uint8_t>("extra", 9)));
}

TEST(RunUtils, RoleModels) {
    state::Settings s;
    EXPECT_EQ(roles_summary_line(s), "no roles");
    s.judge = "j";
    EXPECT_FALSE(role_model_unset(s, "Judge"));
    EXPECT_TRUE(role_model_unset(s, "advisor"));
    EXPECT_TRUE(role_model_unset(s, "anything"));
    state::Settings start;
    start.default_model = "m1";
    EXPECT_EQ(roles_summary_line(start), "\xe2\x97\x86 m1");
    EXPECT_FALSE(role_model_unset(start, "DEFAULT"));
    start.rotation = {"a", "b"};
    start.council = {"c"};
    start.judge = "j";
    EXPECT_EQ(roles_summary_line(start), "\xe2\x97\x86 m1 \xe2\x86\xba a, b \xe2\x88\xb4 c \xe2\x9a\x96 j");
}

TEST(RunUtils, EnvOverrideLookup) {
    CapturedEnv env{"/h", std::nullopt, "/c"};
    EXPECT_EQ(env_override_lookup(env, "HOME"), "/h");
    EXPECT_EQ(env_override_lookup(env, "USERPROFILE"), std::nullopt);
    EXPECT_EQ(env_override_lookup(env, "CODEX_HOME"), "/c");
    EXPECT_EQ(env_override_lookup(env, "home"), std::nullopt);
    EXPECT_EQ(env_override_lookup(env, "PATH"), std::nullopt);
}

} // namespace
} // namespace quarnel::app
