// The rule a permission question offers for a call.
#include "agent/permissions/rules/rule_suggest.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// By default the harmless test is an empty std::function, so the table below also covers a caller
// that has none to give.
std::optional<std::string> suggest_command(std::string_view line,
                                           std::function<bool(std::string_view)> harmless = {})
{
    return rule_suggest_for_call("bash", {RuleTargetKind::Command, std::string(line), {}}, "/work/shop",
                                 std::filesystem::path("/home/me"), harmless);
}

TEST(RuleSuggest, Commands)
{
    // Programs with subcommands widen to that subcommand: `git status --short` gives `git status
    // *`. Others keep the exact call. There is no suggestion where a literal `*` would turn into a
    // wildcard, or where two parts would each need a rule. For ssh the host stays fixed and a
    // simple remote command is opened up, with `-l ops web1` folded into `ops@web1`.
    const struct {
        std::string_view line;
        std::optional<std::string_view> rule;
    } cases[] = {
        {"git status --short", "bash(git status *)"},
        {"cargo test --release", "bash(cargo test *)"},
        // A command that changes something, with no subcommand: the call itself, not every use
        // of its program.
        {"rm -rf ~/important", "bash(rm -rf ~/important)"},
        {"rm notes.txt", "bash(rm notes.txt)"},
        {"rm build", "bash(rm build)"}, // an operand, not a subcommand
        {"kill 4242", "bash(kill 4242)"},
        {"mv old new", "bash(mv old new)"},
        {"chmod -R 777 /srv", "bash(chmod -R 777 /srv)"},
        {"reboot", "bash(reboot)"},
        {"rm -rf build/*", std::nullopt},
        {"rm -rf a && rm -rf b", std::nullopt},
        {"scp -P 2222 ./a.txt web1:/tmp/a.txt", "bash(scp -P 2222 ./a.txt web1:/tmp/a.txt)"},
        {"python tools/gen.py", "bash(python tools/gen.py)"},
        {"python *.py", std::nullopt},
        {"sleep 30", "bash(sleep 30)"},
        {"ssh -p 2222 web1 uptime", "bash(ssh -p 2222 web1 *)"},
        {"ssh -p 2222 -l ops web1 uptime", "bash(ssh -p 2222 ops@web1 *)"},
        {"ssh web1 echo $HOME", "bash(ssh web1 echo $HOME)"},
        {"ssh web1 rm -rf *", std::nullopt},
        {"nohup make all", "bash(make all)"}, // make runs the project's recipes: exact only
        {"nohup git log -5", "bash(git log *)"},
        {"make && rm -rf build", std::nullopt},
        {"", std::nullopt},
        {"echo 'open", std::nullopt},
        {"bash -c 'x'", "bash(bash -c 'x')"},
        {"env", "bash(env)"},
    };
    for (const auto& c : cases) {
        auto rule = suggest_command(c.line);
        // The expected view is turned into an owned string so that both optionals have the same
        // type; an absent rule must equal an absent suggestion.
        EXPECT_EQ(rule, c.rule ? std::optional<std::string>(std::string(*c.rule)) : std::nullopt) << c.line;
    }
    // A harmless program stands for its kind with other operands.
    const auto reads = [](std::string_view c) { return c.starts_with("ls") || c.starts_with("cat"); };
    EXPECT_EQ(suggest_command("ls -la", reads), "bash(ls *)");
    EXPECT_EQ(suggest_command("cat src/main.rs", reads), "bash(cat *)");
    const auto head_harmless = [](std::string_view c) { return c.starts_with("head"); };
    // The harmless `head` needs no rule, which leaves `git log` as the only part to cover, so one
    // rule suffices for the pipeline.
    EXPECT_EQ(suggest_command("git log | head -5", head_harmless), "bash(git log *)");
    EXPECT_EQ(suggest_command("head -5 x", head_harmless), "bash(head *)");
}

TEST(RuleSuggest, OtherTargets)
{
    const auto path = [](const char* p) { return RuleTarget{RuleTargetKind::Path, {}, p}; };
    const std::optional<std::filesystem::path> home = std::filesystem::path("/home/me");
    const auto suggest = [&](std::string_view tool, const RuleTarget& target) {
        return rule_suggest_for_call(tool, target, "/work/shop", home, {});
    };
    EXPECT_EQ(suggest("read", path("/work/shop/src/a/b.rs")), "read(src/a/**)");
    EXPECT_EQ(suggest("read", path("/work/shop/notes.md")), "read(*)");
    // The parent directory here holds the project itself, and in the next two lines it is the home
    // directory or the one above it. A grant that wide is not offered, unlike `/srv/data` further
    // down.
    EXPECT_EQ(suggest("read", path("/work/notes.md")), std::nullopt);
    EXPECT_EQ(suggest("read", path("/home/me/x")), std::nullopt);
    EXPECT_EQ(suggest("read", path("/home/x")), std::nullopt);
    EXPECT_EQ(suggest("edit", path("/srv/data/x.csv")), "edit(/srv/data/**)");
    EXPECT_EQ(suggest("mcp", {RuleTargetKind::Mcp, "docs:search", {}}), "mcp(docs:search)");
    EXPECT_EQ(suggest("task", {RuleTargetKind::SubagentType, "reviewer", {}}), "task(reviewer)");
    EXPECT_EQ(suggest("web_fetch", {RuleTargetKind::Web, "docs.rs", {}}), "web_fetch(docs.rs)");
    // With no target to narrow the rule, it covers the whole tool.
    EXPECT_EQ(suggest("todo", {}), "todo(*)");
}

} // namespace
} // namespace quarnel::agent
