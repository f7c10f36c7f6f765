// Rules that run foreign code, broad grants, and gh patterns that change shared state.
#include "agent/permissions/rules/foreign_code.h"

#include "agent/permissions/rules/rule_grammar.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// The parse result is dereferenced unchecked, so each text passed here must be a valid rule.
PermissionRule foreign_rule(std::string_view text) { return *rule_parse(text, RuleOrigin::Personal); }

TEST(ForeignCode, NamesAndVersions)
{
    EXPECT_EQ(program_base_name("/usr/bin/python3"), "python3");
    EXPECT_EQ(program_base_name("C:\\Python312\\python.EXE"), "python");
    EXPECT_EQ(program_base_name(".exe"), "");
    EXPECT_EQ(interpreter_name_strip_version("python3.12"), "python");
    EXPECT_EQ(interpreter_name_strip_version("lua5.4"), "lua");
    // Only interpreter names lose their version: `python3.12` becomes `python`, while `gcc12`
    // stays whole.
    EXPECT_EQ(interpreter_name_strip_version("gcc12"), "gcc12");
}

TEST(ForeignCode, RulesThatRunForeignCode)
{
    // Each broad row is also foreign, but not the reverse: `python script.py` names one script,
    // while `python *` leaves the code open. A wildcard inside the program name counts by what it
    // could complete to, so `py*` is as broad as `python *`.
    const struct {
        std::string_view rule;
        bool foreign;
        bool broad;
    } cases[] = {
        {"bash(py*)", true, true},
        {"bash(n*)", true, true},
        {"bash(env)", true, false},
        {"bash(git *)", false, false},
        {"bash(cargo test *)", false, false},
        {"bash(C:/Python312/python.exe x.py)", true, false},
        {"bash(Python3 x.py)", true, false},
        {"bash(sudo -n true)", true, false},
        {"bash(sudo *)", true, true},
        {"bash(*)", true, true},
        {"bash(python script.py)", true, false},
        {"bash(python *)", true, true},
        {"bash(Rscript x.R)", true, false},
        {"read(*)", false, false},
        {"bash(ls *)", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rule_runs_foreign_code(foreign_rule(c.rule)), c.foreign) << c.rule;
        EXPECT_EQ(rule_is_broad_foreign_grant(foreign_rule(c.rule)), c.broad) << c.rule;
    }
}

TEST(ForeignCode, GhSharedState)
{
    // A pattern is judged by everything it could match: `gh pr *` also covers `gh pr merge`, so it
    // counts as changing, while `gh pr view *` fixes the subcommand and does not. A reading
    // subcommand still counts when the pattern asks for the token, as the `--show-token` row
    // expects.
    const struct {
        std::string_view pattern;
        bool changes;
    } cases[] = {
        {"gh pr view *", false},     {"gh run list *", false},  {"gh pr merge *", true},
        {"gh *", true},              {"gh pr *", true},         {"gh auth status -t", true},
        {"x* gh pr view", true},     {"git status *", false},   {"nohup gh issue list", false},
        {"gh repo view --show-token", true}, {"gh pr", true},  {"gh* pr view", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule_gh_changes_shared_state(c.pattern), c.changes) << c.pattern;
    EXPECT_TRUE(gh_read_only_pair("pr", "checks"));
    EXPECT_FALSE(gh_read_only_pair("pr", "create"));
    // A group outside the known read-only pairs is refused, so an unfamiliar subcommand counts as
    // changing.
    EXPECT_FALSE(gh_read_only_pair("api", "x"));
}

} // namespace
} // namespace quarnel::agent
