// ssh host rules: the invocation parser, the comparison with a rule, and remote commands.
#include "agent/permissions/rules/ssh_host_rules.h"

#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

TEST(SshHostRules, ParsesInvocations)
{
    auto t = ssh_target_parse("ssh -p 2222 -l ops -i ~/.ssh/b -i ~/.ssh/a -o StrictHostKeyChecking=No web1 uptime");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->program, "ssh");
    EXPECT_EQ(t->host, "web1");
    EXPECT_EQ(t->user, "ops");
    EXPECT_EQ(t->port, "2222");
    // Identities come back sorted and not in the order typed, so two calls that differ only in the
    // order of `-i` compare equal.
    EXPECT_EQ(t->identities, (std::vector<std::string>{"~/.ssh/a", "~/.ssh/b"}));
    // The value is lowercased, so `No` and `no` mean the same to a rule.
    EXPECT_EQ(t->strict_host_key_checking, "no");
    // The prefix ends with the host; the blank and the remote command after it are not counted.
    EXPECT_EQ(t->prefix_len, std::string_view("ssh -p 2222 -l ops -i ~/.ssh/b -i ~/.ssh/a -o StrictHostKeyChecking=No web1").size());

    // A path before the program name is accepted, and `*` passes as a remote command, so a rule
    // pattern can go through the same parser as a real call.
    auto at = ssh_target_parse("/usr/bin/ssh admin@db *");
    ASSERT_TRUE(at);
    EXPECT_EQ(at->user, "admin");
    EXPECT_EQ(at->host, "db");

    // A form the parser does not know yields no target at all, not a partial one. Ports must lie
    // between 1 and 65535 and be given once, an option value may not itself look like an option,
    // and `user@host` needs both halves.
    const std::string_view failing[] = {
        "ssh web1",                 // no remote command
        "ssh  web1 x",              // empty word
        "ssh -p22 web1 x",          // joined option
        "ssh -oBatchMode=yes h x",  // joined option
        "ssh -p 0 h x",             "ssh -p 65536 h x", "ssh -p + h x", "ssh -p 1 -p 2 h x",
        "ssh -l ops ops@h x",       // user given twice
        "ssh -o ProxyCommand=x h x", "ssh -o StrictHostKeyChecking=maybe h x",
        "ssh -X h x",               "ssh @h x", "ssh u@ x", "ssh h;x y",
        "scp h x",                  "sshx h x", "ssh -i -x h y", "ssh -p",
    };
    for (const std::string_view text : failing)
        EXPECT_FALSE(ssh_target_parse(text)) << text;
    // A plus sign and leading zeros are accepted in front of digits, while a lone `+` fails above.
    EXPECT_TRUE(ssh_target_parse("ssh -p +0022 h x"));
    EXPECT_TRUE(ssh_target_parse("ssh.exe -4 -T h x"));
}

TEST(SshHostRules, RemoteCommandPlainness)
{
    // Refuses every input file, so the table tests the command text alone.
    const auto never = [](std::string_view) { return false; };
    // Words are judged after their quotes are removed: `'-x'` fails just like `-x`. Characters
    // that a shell would act on, such as `*`, `$`, `~`, `|` and `;`, make a command not plain, and
    // so does a leading blank.
    const struct {
        std::string_view remote;
        bool plain;
    } cases[] = {
        {"uptime", true},           {"df -h", true},          {"'ls -la'", true},
        {"cat notes.txt 2>&1", true}, {"uptime; reboot", false}, {"rm *", false},
        {"-x", false},              {"'-x'", false},         {"echo $HOME", false},
        {"echo \"a b\"", true},     {"echo \"$x\"", false},  {"echo 'a", false},
        {"a | b", false},           {"echo ~", false},       {"", false},
        {" uptime", false},         {"wc -l < data.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ssh_remote_command_plain(c.remote, never), c.plain) << c.remote;
    EXPECT_TRUE(ssh_remote_command_plain("wc -l < data.txt 2>&1", [](std::string_view f) { return f == "data.txt"; }));
    // The predicate says yes to everything and `.env` is still refused, so such names are checked
    // apart from the caller's answer.
    EXPECT_FALSE(ssh_remote_command_plain("wc -l < .env", [](std::string_view) { return true; }));
}

TEST(SshHostRules, CommandsAgainstRules)
{
    quarnel::test::TempDir dir;
    // Both files really exist, so a refusal of `.env` below cannot come from a missing file.
    std::ofstream(dir / "data.txt") << "x\n";
    std::ofstream(dir / ".env") << "x\n";
    // The line is passed twice, as the single command and as the whole line around it; tests with
    // pipes or `;` call the function directly to pass two different texts.
    const auto covers = [&](std::string_view pattern, std::string_view line) {
        return rule_matches_command(pattern, line, line, dir.path());
    };
    EXPECT_TRUE(covers("ssh web1 *", "ssh web1 uptime"));
    EXPECT_TRUE(covers("ssh web1 *", "ssh web1 df -h"));
    EXPECT_TRUE(covers("ssh web1 *", "ssh web1 'ls -la'"));
    EXPECT_TRUE(covers("ssh web1 *", "ssh web1 cat notes.txt 2>&1"));
    EXPECT_FALSE(covers("ssh web1 *", "ssh web1"));
    EXPECT_FALSE(covers("ssh web1 *", "ssh web1 -x"));
    EXPECT_FALSE(covers("ssh web1 *", "ssh web2 uptime"));
    // A port that the rule does not name is a mismatch and not a detail to ignore.
    EXPECT_FALSE(covers("ssh web1 *", "ssh -p 2200 web1 uptime"));
    EXPECT_FALSE(covers("ssh web1 *", "ssh web1 rm *"));
    // One entry of a longer line: the remote command is cut at the line's ';'.
    EXPECT_FALSE(rule_matches_command("ssh web1 *", "ssh web1 uptime", "ssh web1 uptime; reboot", dir.path()) &&
                 rule_matches_command("ssh web1 *", "reboot", "ssh web1 uptime; reboot", dir.path()));

    // `-l ops` and `ops@` are two spellings of the same user. A rule with a user does not cover a
    // call without one, and a call that names the user twice does not parse.
    EXPECT_TRUE(covers("ssh -l ops web1 *", "ssh -l ops web1 uptime"));
    EXPECT_TRUE(covers("ssh -l ops web1 *", "ssh ops@web1 uptime"));
    EXPECT_FALSE(covers("ssh -l ops web1 *", "ssh web1 uptime"));
    EXPECT_FALSE(covers("ssh -l ops web1 *", "ssh -l ops ops@web1 uptime"));

    // A rule that accepts `no` also covers the stricter values and a call without the option. A
    // rule without the option covers `yes` but not `accept-new`.
    for (const char* value : {"yes", "no", "accept-new"})
        EXPECT_TRUE(covers("ssh -o StrictHostKeyChecking=no web1 *",
                           std::string("ssh -o StrictHostKeyChecking=") + value + " web1 uptime"));
    EXPECT_TRUE(covers("ssh -o StrictHostKeyChecking=no web1 *", "ssh web1 uptime"));
    EXPECT_TRUE(covers("ssh web1 *", "ssh -o StrictHostKeyChecking=yes web1 uptime"));
    EXPECT_FALSE(covers("ssh web1 *", "ssh -o StrictHostKeyChecking=accept-new web1 uptime"));
    EXPECT_FALSE(covers("ssh web1 *", "ssh -o UserKnownHostsFile=/dev/null web1 uptime"));

    EXPECT_TRUE(covers("ssh -i a -i b web1 *", "ssh -i b -i a web1 uptime"));
    // `timeout` with a duration is skipped before the ssh call is compared; `s` without a number
    // is no duration, so nothing is skipped there.
    EXPECT_TRUE(covers("ssh web1 *", "timeout 30s ssh web1 uptime"));
    EXPECT_FALSE(covers("ssh web1 *", "timeout s ssh web1 uptime"));

    // The last text is the whole line. Sending the output of ssh into another command is fine, but
    // a pipe that feeds ssh is refused, because its input then comes from a command the rule says
    // nothing about.
    EXPECT_TRUE(rule_matches_command("ssh web1 *", "ssh web1 uptime", "ssh web1 uptime | grep load", dir.path()));
    EXPECT_FALSE(rule_matches_command("ssh web1 *", "ssh web1 tee f", "echo x | ssh web1 tee f", dir.path()));
    // An input file has to exist in the directory and must not be a name like `.env`.
    EXPECT_TRUE(covers("ssh web1 *", "ssh web1 wc -l < data.txt"));
    EXPECT_FALSE(covers("ssh web1 *", "ssh web1 wc -l < .env"));
    EXPECT_FALSE(covers("ssh web1 *", "ssh web1 wc -l < missing.txt"));
    // A vertical tab does not separate words here, so no host `web1` is found.
    EXPECT_FALSE(covers("ssh web1 *", "ssh web1\x0buptime"));
}

TEST(SshHostRules, NarrowSshGrantsAndForeignCode)
{
    // Dereferences the parse result without a check, so use it only with rule texts known to
    // parse.
    const auto rule = [](std::string_view text) { return *rule_parse(text, RuleOrigin::Personal); };
    // A host rule needs a named host and a bare `*` as the remote command. `up*` narrows the
    // command, and `ssh *` names no host.
    EXPECT_TRUE(pattern_is_ssh_host_rule("ssh web1 *"));
    EXPECT_FALSE(pattern_is_ssh_host_rule("ssh web1 up*"));
    EXPECT_FALSE(pattern_is_ssh_host_rule("ssh *"));
    // Both kinds run foreign code, but a rule tied to one host is not counted as broad, while `ssh
    // *` is.
    EXPECT_TRUE(rule_runs_foreign_code(rule("bash(ssh web1 *)")));
    EXPECT_FALSE(rule_is_broad_foreign_grant(rule("bash(ssh web1 *)")));
    EXPECT_TRUE(rule_is_broad_foreign_grant(rule("bash(ssh *)")));
}

} // namespace
} // namespace quarnel::agent
