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

} // namespace
} // namespace quarnel::app
