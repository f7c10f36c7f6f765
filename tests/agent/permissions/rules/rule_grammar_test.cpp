// The rule grammar, the wildcard and path matching of patterns, plain lines and the allow search.
#include "agent/permissions/rules/rule_grammar.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Fixes the working directory and home so that relative and `~` patterns resolve to known absolute
// paths. Each test builds its own copy and may alter it, as TargetMatching does when it clears the
// home.
struct GrammarSession {
    PermitSession session;
    GrammarSession()
    {
        session.working_dir = "/work/shop";
        session.home_dir = fs::path("/home/me");
        session.shell_kind = PermitShellKind::Posix;
    }
};

TEST(RuleGrammar, ParsesRules)
{
    // A bare tool name means `*`, but empty parentheses are refused rather than read as a rule for
    // everything. Runs of blanks collapse in bash patterns, so `git   log\t *` becomes `git log
    // *`; a read pattern is only trimmed at its ends, because blanks inside a path are part of the
    // name. The last parenthesis closes the rule, which lets `echo (x)` keep its own pair.
    const struct {
        std::string_view text;
        std::optional<std::pair<std::string_view, std::string_view>> parsed;
    } cases[] = {
        {"bash", std::pair{"bash", "*"}},
        {"  bash(git status *)  ", std::pair{"bash", "git status *"}},
        {"bash(  git   log\t *)", std::pair{"bash", "git log *"}},
        {"read(docs/**)", std::pair{"read", "docs/**"}},
        {"read( a  b )", std::pair{"read", "a  b"}},
        {"bash(echo (x))", std::pair{"bash", "echo (x)"}},
        {"mcp(tracker:get_*)", std::pair{"mcp", "tracker:get_*"}},
        {"bash()", std::nullopt},
        {"bash(ls", std::nullopt},
        {"bash(", std::nullopt},
        {"my tool(x)", std::nullopt},
        {"(x)", std::nullopt},
        {"", std::nullopt},
        {"bash(   )", std::nullopt},
    };
    for (const auto& c : cases) {
        auto rule = rule_parse(c.text, RuleOrigin::Project);
        // An assertion rather than an expectation: once both sides agree, a parsed rule guarantees
        // that the expected pair exists, so the dereferences below are valid.
        ASSERT_EQ(rule.has_value(), c.parsed.has_value()) << c.text;
        if (!rule)
            continue;
        EXPECT_EQ(rule->tool, c.parsed->first) << c.text;
        EXPECT_EQ(rule->pattern, c.parsed->second) << c.text;
        EXPECT_EQ(rule->origin, RuleOrigin::Project);
    }
    EXPECT_EQ(rule_parse("  bash(ls)\n", RuleOrigin::Personal)->text, "bash(ls)");
}

TEST(RuleGrammar, WildcardMatching)
{
    // A final ` *` also matches nothing at all, so `git status *` covers the bare `git status`;
    // when text follows, the space is still required, which keeps `git statusx` out. Elsewhere `*`
    // crosses slashes and semicolons, and matching is case-sensitive.
    const struct {
        std::string_view pattern;
        std::string_view text;
        bool matches;
    } cases[] = {
        {"git status *", "git status", true},
        {"git status *", "git status -s", true},
        {"git status *", "git statusx", false},
        {"*", "", true},
        {"*", "anything at all; rm", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"a*a", "aaa", true},
        {"make", "make test", false},
        {"Make", "make", false},
        {"*.rs", "src/a.rs", true},
        {"x *", "x", true},
        {" *", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule_pattern_match(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    // The lower-level matcher lacks the allowance for a final ` *`: here the space must really be
    // present in the text.
    EXPECT_FALSE(rule_wildcard_match("git status *", "git status"));
}

TEST(RuleGrammar, PathNormalisingAndRelativePaths)
{
    EXPECT_EQ(path_normalize_for_compare("C:\\work\\shop"), "c:/work/shop");
    EXPECT_EQ(path_normalize_for_compare("c:/work//shop/"), "c:/work/shop");
    // Only separators are tidied: doubled and trailing slashes go, while `.` and `..` stay. The
    // result is a comparison key, not a resolved path.
    EXPECT_EQ(path_normalize_for_compare("/a//b/./c/../"), "/a/b/./c/..");
    EXPECT_EQ(path_normalize_for_compare("rel/x"), "rel/x");
    EXPECT_EQ(path_normalize_for_compare("/"), "/");
    EXPECT_EQ(path_relative_to("/work/shop/src/a.rs", "/work/shop"), "src/a.rs");
    // An empty result means the base directory itself, while nullopt means outside it, so callers
    // must not treat the two alike.
    EXPECT_EQ(path_relative_to("/work/shop", "/work/shop/"), "");
    // The prefix has to end at a directory boundary; `/work/shop2` shares the letters of
    // `/work/shop` but is a sibling.
    EXPECT_EQ(path_relative_to("/work/shop2/a", "/work/shop"), std::nullopt);
    EXPECT_EQ(path_relative_to("/other", "/work/shop"), std::nullopt);
    EXPECT_EQ(path_relative_to("/a", "/"), "a");
}

TEST(RuleGrammar, TargetMatching)
{
    GrammarSession s;
    const auto path = [](const char* p) { return RuleTarget{RuleTargetKind::Path, {}, p}; };
    EXPECT_TRUE(rule_matches_target(s.session, "src/**", "", path("/work/shop/src/a/b.rs")));
    EXPECT_FALSE(rule_matches_target(s.session, "src/**", "", path("/other/src/a.rs")));
    EXPECT_TRUE(rule_matches_target(s.session, "./src/*", "", path("/work/shop/src/a.rs")));
    EXPECT_TRUE(rule_matches_target(s.session, "/etc/*", "", path("/etc/hosts")));
    // In path patterns `*` stays within one directory level, unlike in command patterns; `**` is
    // what reaches deeper.
    EXPECT_FALSE(rule_matches_target(s.session, "/etc/*", "", path("/etc/ssl/cert")));
    EXPECT_TRUE(rule_matches_target(s.session, "~/notes/*.md", "", path("/home/me/notes/a.md")));
    EXPECT_TRUE(rule_matches_target(s.session, "D:/data/**", "", path("D:\\data\\x.csv")));
    EXPECT_TRUE(rule_matches_target(s.session, "d:/data/**", "", path("D:\\data\\x.csv")));
    // Without a home directory `~` cannot be expanded, so the rule matches nothing.
    s.session.home_dir.reset();
    EXPECT_FALSE(rule_matches_target(s.session, "~/notes/*", "", path("/home/me/notes/a.md")));

    EXPECT_TRUE(rule_matches_target(s.session, "tracker:get_*", "", {RuleTargetKind::Mcp, "tracker:get_issue", {}}));
    EXPECT_FALSE(rule_matches_target(s.session, "tracker:get_*", "", {RuleTargetKind::Mcp, "tracker:set_x", {}}));
    EXPECT_TRUE(rule_matches_target(s.session, "Docs.Example.COM", "", {RuleTargetKind::Web, "docs.example.com", {}}));
    EXPECT_TRUE(rule_matches_target(s.session, "reviewer", "", {RuleTargetKind::SubagentType, "reviewer", {}}));
    // A target with no kind of its own is matched against the raw argument text instead.
    EXPECT_TRUE(rule_matches_target(s.session, "*\"x\"*", "{\"a\":\"x\"}", {}));
    // Command targets never match here, not even `*`; they are judged part by part in
    // allow_rule_find.
    EXPECT_FALSE(rule_matches_target(s.session, "*", "", {RuleTargetKind::Command, "ls", {}}));
}

TEST(RuleGrammar, PlainLines)
{
    // Grouping and builtins that change the shell itself or run other text make a line not plain.
    // The builtin is recognised by base name and without regard to case, hence `/usr/bin/eval` and
    // `EXEC`, but only where a command stands: `echo cd` merely prints a word. An unclosed quote
    // fails too, since the line cannot be split reliably.
    const struct {
        std::string_view line;
        bool plain;
    } cases[] = {
        {"ls -la; git status", true}, {"(cd x && ls)", false}, {"{ ls; }", false},
        {"echo '(x)'", true},         {"cd src && make", false}, {"/usr/bin/eval x", false},
        {"EXEC x", false},            {". ./env.sh", false},     {"nohup command ls", true},
        {"echo \"unterminated", false}, {"source x", false},    {"echo cd", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command_line_is_plain(c.line), c.plain) << c.line;
}

TEST(RuleGrammar, CommandMatchStripsWrappers)
{
    EXPECT_TRUE(rule_matches_command("make test", "nohup make test", "nohup make test", "/w"));
    EXPECT_TRUE(rule_matches_command("make *", "timeout 10 make", "timeout 10 make", "/w"));
    // Wrappers such as `nohup` and `timeout 10` are looked through, but an assignment is not,
    // since it can change what the program does; the rule has to spell it out.
    EXPECT_FALSE(rule_matches_command("make *", "FOO=1 make", "FOO=1 make", "/w"));
    EXPECT_TRUE(rule_matches_command("FOO=1 make", "FOO=1 make", "FOO=1 make", "/w"));
}

std::vector<PermissionRule> rules_of(std::initializer_list<std::string_view> texts)
{
    std::vector<PermissionRule> rules;
    for (const std::string_view text : texts)
        rules.push_back(*rule_parse(text, RuleOrigin::Personal));
    return rules;
}

TEST(RuleGrammar, AllowSearchOverCommands)
{
    GrammarSession s;
    const auto command = [](const char* line) { return RuleTarget{RuleTargetKind::Command, line, {}}; };
    const HarmlessTest ls_harmless = [](std::string_view c, const fs::path&) { return c.starts_with("ls"); };
    const auto allow = rules_of({"bash(make *)", "bash(cargo test *)", "read(src/**)", "bash(python *)"});
    const auto found = [&](const char* line, state::PermissionMode mode = state::PermissionMode::Ask) {
        auto rule = allow_rule_find(s.session, allow, "bash", "", command(line), mode, ls_harmless);
        return rule ? rule->text : std::string("none");
    };
    EXPECT_EQ(found("ls -la; cargo test --release"), "bash(cargo test *)");
    // Each part of a line needs a matching rule or must be harmless. `make` is allowed here but
    // `rm -rf build` is neither, so the whole line fails; in the line above, `ls -la` passes as
    // harmless and the cargo rule is returned.
    EXPECT_EQ(found("make && rm -rf build"), "none");
    EXPECT_EQ(found("make && cargo test"), "bash(make *)");
    // Harmlessness excuses a part but supplies no rule, so a line made only of harmless parts
    // finds none.
    EXPECT_EQ(found("ls"), "none");
    EXPECT_EQ(found("python x.py"), "bash(python *)");
    // The same rule that holds in Ask mode is passed over in Auto mode, because it hands over an
    // interpreter with any code.
    EXPECT_EQ(found("python x.py", state::PermissionMode::Auto), "none");
    EXPECT_EQ(found("echo 'open"), "none");
    // `script -c` runs its quoted argument, so the inner `make all` is what the rules are matched
    // against.
    EXPECT_EQ(found("script -qc 'make all' /dev/null"), "bash(make *)");
    // Project rules that run foreign code never allow.
    std::vector<PermissionRule> project = {*rule_parse("bash(python *)", RuleOrigin::Project)};
    EXPECT_FALSE(allow_rule_find(s.session, project, "bash", "", command("python x.py"), state::PermissionMode::Ask,
                                 ls_harmless));
    // Other targets: the first usable rule whose target matches.
    auto read = allow_rule_find(s.session, allow, "read", "", {RuleTargetKind::Path, {}, "/work/shop/src/a.rs"},
                                state::PermissionMode::Ask, ls_harmless);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "read(src/**)");
    EXPECT_FALSE(allow_rule_find(s.session, allow, "read", "", {RuleTargetKind::Path, {}, "/etc/passwd"},
                                 state::PermissionMode::Ask, ls_harmless));
    EXPECT_FALSE(allow_rule_find(s.session, allow, "edit", "", {RuleTargetKind::Path, {}, "/work/shop/src/a.rs"},
                                 state::PermissionMode::Ask, ls_harmless));
}

TEST(RuleGrammar, ModelIdPrefixes)
{
    // A prefix must end where the id ends or at a separator, so `gpt-5` covers `gpt-5.1` and
    // `gpt-5-mini` but not `gpt-50`.
    const std::string_view prefixes[] = {"gpt-5", "o3"};
    EXPECT_TRUE(model_id_has_prefix(prefixes, "gpt-5"));
    EXPECT_TRUE(model_id_has_prefix(prefixes, "gpt-5.1"));
    EXPECT_TRUE(model_id_has_prefix(prefixes, "gpt-5-mini"));
    EXPECT_FALSE(model_id_has_prefix(prefixes, "gpt-50"));
    EXPECT_TRUE(model_id_has_prefix(prefixes, "o3"));
    EXPECT_FALSE(model_id_has_prefix(prefixes, "o"));
}

} // namespace
} // namespace quarnel::agent
