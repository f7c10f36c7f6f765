// Wrapper stripping, the program word, the ssh hint, the expansion and glob scans, and the
// unwrapped form that deny and ask rules also see.
#include "agent/permissions/shell/command_prefixes.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(ShellPrefixes, StripsLeadingWrappers)
{
    // The table pins how much goes with each wrapper. In the first row `nohup` goes alone, `nice`
    // takes `-n 5` with it, `timeout` takes `-s KILL` and the duration 30, and `make test` is
    // left. `time` takes nothing with it, so `-p cmd` remains. A wrapper whose options or duration
    // use up the line leaves an empty string, while a bare `nohup` comes back as it is.
    const struct {
        std::string_view command;
        // Passed as the second argument: leading NAME=value words are dropped when it is true and
        // kept when it is false. `1X=1` stays even when true, because a name cannot begin with a
        // digit.
        bool assignments;
        std::string_view stripped;
    } cases[] = {
        {"nohup nice -n 5 timeout -s KILL 30 make test", false, "make test"},
        {"FOO=1 BAR=2 make", true, "make"},
        {"FOO=1 BAR=2 make", false, "FOO=1 BAR=2 make"},
        {"X=1 ls", false, "X=1 ls"},
        {"1X=1 ls", true, "1X=1 ls"},
        {"{ ls", false, "ls"},
        {"  ! { nohup ls", false, "ls"},
        {"timeout 10", false, ""},
        {"nohup", false, "nohup"},
        {"nice -n", false, ""},
        {"nice  make", false, " make"},
        {"ls }", false, "ls"},
        {"ls}", false, "ls"},
        {"time -p cmd", false, "-p cmd"},
        {"command builtin ls -l", false, "ls -l"},
        {"timeout --foreground 5 make", false, "make"},
        {"echo nohup", false, "echo nohup"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_command_prefixes(c.command, c.assignments), c.stripped) << c.command;
}

TEST(ShellPrefixes, ProgramWordAndSshHint)
{
    // Finding the program means skipping redirections in both spellings: `<in` carries its target
    // in the same word, while `2< err` also uses up the next word. If that word were not skipped,
    // `err` would be taken for the program instead of `cat`.
    EXPECT_EQ(command_program_word("FOO=1 <in 2< err cat file"), "cat");
    EXPECT_EQ(command_program_word("< in"), std::nullopt);
    EXPECT_EQ(command_program_word("nohup 'ls' -l"), "ls");
    EXPECT_EQ(command_program_word(""), std::nullopt);

    // The hint needs a single readable command whose program is the bare word. A second command on
    // the line, a path such as `/usr/bin/ssh` or an unclosed quote gives no hint.
    EXPECT_EQ(ssh_tool_hint_for_command("ssh host uptime"), "ssh_run");
    EXPECT_EQ(ssh_tool_hint_for_command("scp a host:b"), "ssh_put/ssh_get");
    EXPECT_EQ(ssh_tool_hint_for_command("ls; ssh host"), std::nullopt);
    EXPECT_EQ(ssh_tool_hint_for_command("/usr/bin/ssh host"), std::nullopt);
    EXPECT_EQ(ssh_tool_hint_for_command("echo 'open"), std::nullopt);
}

TEST(ShellPrefixes, ShellExpansionScan)
{
    const struct {
        std::string_view text;
        bool expansion;
    } cases[] = {
        {"echo $HOME", true},      {"echo '$HOME'", false},  {"echo \"$HOME\"", true},
        {"echo \"a\\$b\"", false}, {"echo a\\ b", true},      {"echo \"`x`\"", true},
        {"echo `x`", true},        {"echo plain", false},     {"echo \"open", false},
        {"echo \"a\\", false},     {"echo 'it''s'", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_shell_expansion(c.text), c.expansion) << c.text;
}

TEST(ShellPrefixes, RiskyGlobScan)
{
    const struct {
        std::string_view text;
        bool path_globs;
        // Makes an unquoted `*` risky wherever it stands. With both flags off, the scan still
        // flags globs for hidden names, braces that really expand (`{a,b}`, `{1..9}`, but not
        // `{a}`) and a tilde after `=`.
        bool any_globs;
        bool risky;
    } cases[] = {
        {"ls *.rs", false, false, false},
        {"ls .*", false, false, true},
        {"ls {a,b}", false, false, true},
        {"ls {1..9}", false, false, true},
        {"ls {a}", false, false, false},
        {"x=~/y", false, false, true},
        {"ls --dir=~/x", false, false, true},
        {"ls ~/y", false, false, false},
        {"ls '{a,b}'", false, false, false},
        {"ls dir/.c*", false, false, true},
        {"ls src/*.rs", true, false, true},
        {"ls *.rs", true, false, false},
        {"ls ./*", true, false, true},
        {"ls *.rs", false, true, true},
        {"ls '*.rs'", false, true, false},
        {"ls 'a b' *", false, true, true},
        {"ls '*", false, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_risky_glob(c.text, c.path_globs, c.any_globs), c.risky) << c.text;
}

// Deny and ask rules see the program that really runs, whatever wraps or spells it.
TEST(ShellPrefixes, UnwrappedFormForRules)
{
    const struct {
        std::string_view command;
        // No value means that no program was found: the line is empty, holds an assignment alone,
        // or gives `env -S` nothing to split. A wrapper with nothing to wrap, such as `sudo`, is
        // its own program and comes back unchanged.
        std::optional<std::string_view> unwrapped;
    } cases[] = {
        {"/bin/rm -rf x", "rm -rf x"},
        {"\\rm x", "rm x"},
        {"\"rm\" x", "rm x"},
        {"'r'm x", "rm x"},
        {"env rm x", "rm x"},
        {"env -i FOO=1 rm x", "rm x"},
        {"env -u HOME rm x", "rm x"},
        {"sudo rm x", "rm x"},
        {"sudo -u root -E /usr/bin/rm x", "rm x"},
        {"doas -u root rm x", "rm x"},
        {"xargs -n 1 rm", "rm"},
        {"xargs -0 rm -f", "rm -f"},
        {"exec rm x", "rm x"},
        {"command rm x", "rm x"},
        {"nice -n 5 rm x", "rm x"},
        {"timeout 5 rm x", "rm x"},
        {"timeout -s KILL 5 rm x", "rm x"},
        {"time -p rm x", "rm x"},
        {"nohup setsid rm x", "rm x"},
        {"FOO=1 rm x", "rm x"},
        {"sudo env FOO=1 nice rm x", "rm x"},
        {"git\tconfig core.pager x", "git\tconfig core.pager x"},
        {"ls -la", "ls -la"},
        {"sudo", "sudo"},
        {"env", "env"},
        {"env -S 'rm -rf x'", "rm -rf x"},
        {"env -S'rm -rf' x", "rm -rf x"},
        {"env --split-string='sudo rm' x", "rm x"},
        {"env -S", std::nullopt},
        {"FOO=1", std::nullopt},
        {"", std::nullopt},
    };
    // Unwrapping goes further than strip_command_prefixes: `time -p rm x` becomes `rm x` here,
    // where the stripper would leave `-p rm x`. The value of `env -S` is split and unwrapped
    // again, so `--split-string='sudo rm' x` also ends as `rm x`.
    for (const auto& c : cases)
        EXPECT_EQ(command_unwrapped_for_rules(c.command), c.unwrapped) << c.command;
}

} // namespace
} // namespace quarnel::agent
